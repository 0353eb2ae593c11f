// Finding template files, loading them into template records, the list of
// named templates, and the end-of-run teardown.
#pragma once

#include <ctime>

#include "zephrin.h"

#define ZP_PATH_MAX 1024  // size of a find_file result buffer

extern templ_t* named_tpls;  // named (DEFINE) templates, newest first, linked by td_scan
extern const tlib_mark_t magic_marker;

// Declared in zephrin.h: tpl_load, tpl_unload, cleanup, find_file,
// current_tpl, outfile_time.

// The named template called `name` (equivalence comparison), or null.
templ_t* find_tpl(const char* name);

// Build a template record from the writable, NUL-terminated template text
// `text` read from `fname`: header, macro count, allocation, parse.
templ_t* digest_tpl(char* text, const char* fname);

// Non-zero when `path` is a regular file the process may read.
int read_okay(const char* path);
