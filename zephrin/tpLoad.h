// Finding template files, loading them into template records, the list of
// named templates, and the end-of-run teardown.
#pragma once

#include <ctime>

#include "zephrin.h"

#define ZP_PATH_MAX 1024  // size of a find_file result buffer

extern templ_t* named_tpls;  // named (DEFINE) templates, newest first, linked by td_scan
extern const tlib_mark_t magic_marker;

extern time_t outfile_time;  // newest source time

templ_t* tpl_load(const char* fname, const char* referrer);
void tpl_unload(templ_t* tpl);
void cleanup(templ_t* tpl);
// Unload every named template; no template or macro is current any more.
void unload_named_tpls();
// Search for a readable file the way templates are searched; 0 on success
// with the path in res_name (ZP_PATH_MAX bytes), -1 on failure.
int find_file(const char* in_name, char* res_name, const char* const* sfx_list,
              const char* referring_tpl);

// The named template called `name` (equivalence comparison), or null.
templ_t* find_tpl(const char* name);

// Build a template record from the writable, NUL-terminated template text
// `text` read from `fname`: header, macro count, allocation, parse.
templ_t* digest_tpl(char* text, const char* fname);

// Non-zero when `path` is a regular file the process may read.
int read_okay(const char* path);
