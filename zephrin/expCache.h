// The kept forms of template texts and the call-tree evaluator: a template
// text that runs again and again is read once; one made only of calls of
// side-effect-free procedures on literals runs straight from C.
#pragma once

#include <libguile.h>

// Watch the reader options and look up the call-tree procedures; once, at
// start-up, before any template text runs.
void zp_cache_init();
// Evaluate `text`, a text of the current template read from `file` at
// `line`, through the kept forms.  With `disp`, a call tree may store the
// display text of its string result there (valid until the next macro)
// instead of making the string.
SCM zp_cached_eval(const char* text, const char* file, int line, const char** disp);
// Before the interpreter has started: evaluate `text` without it when it
// is only calls, on string literals, of the procedures with a text form.
// True with the value in *res (or, with `disp`, the display text of a
// string value there); false when the interpreter is needed for it.
bool zp_unbooted_eval(const char* text, const char** disp, SCM* res);
