// Formatted printing for templates: sprintf, printf, fprintf, the count of
// a format's conversions and the mailto link hidden in JavaScript.
#pragma once

#include <libguile.h>

#include "flagwise.h"

// Format `format` over the `count` values of `list` (one argument slot per
// value, filled by the value's kind) into a new Scheme string.  A value of
// the wrong kind for its conversion, or a conversion without a value, is
// fatal: "Bad args to sprintf".
SCM run_printf(const char* format, int count, SCM list);

// Format over `count` slots into a heap buffer (*buffer, the caller frees)
// and return its length.  Bad slots and oversized or failed results are
// fatal; nothing is written before the slots are checked.
int safePrintf(char** buffer, const char* format, const fv_arg_t* slots, int count);

SCM zp_scm_format_arg_count(SCM fmt);
SCM zp_scm_fprintf(SCM port, SCM fmt, SCM args);
SCM zp_scm_hide_email(SCM display, SCM eaddr);
SCM zp_scm_printf(SCM fmt, SCM args);
SCM zp_scm_sprintf(SCM fmt, SCM args);
