// The template header: markers, output suffixes, header Scheme expressions,
// edit-mode sections and the shell line.
#pragma once

#include <cstddef>

#include <libguile.h>

extern char   st_mac_mark[8];
extern size_t st_mac_len;
extern char   end_mac_mark[8];
extern size_t end_mac_len;
extern int    tpl_line;  // current line of the template file

// Scan the header of the NUL-terminated, writable template `text` read from
// `fname`; sets the markers, tpl_line and the suffix list and returns where
// the body begins.  Every failure is fatal.
const char* load_pseudo_mac(char* text, const char* fname);

// Parse one suffix specification at `text`; `fname` and `lineNo` name the
// template position (null and -1 for the select-suffix option).  Returns the
// position after the specification.
const char* do_suffix(const char* text, const char* fname, int lineNo);

// The Scheme evaluator used for header expressions and suffix formats.
// Fuzz targets replace it with one that evaluates nothing.
extern SCM (*pm_scm_eval)(const char* text, const char* fname, int line);
// The file and text of the header expression being evaluated, for error
// reports (the stand-in macro record then has code -1).
extern const char* pm_scheme_file;
extern const char* pm_scheme_text;
