// Starting the Scheme interpreter on first use.  A run whose definitions and
// templates hold no Scheme never boots Guile; the first thing that needs it
// (the definitions reader, a template header or macro, the version line of
// the trace output) starts it, once, with the same start-up state a run that
// started it first thing would have.
#pragma once

#include <libguile.h>

// Remember the command line (for `command-line') and the environment entries
// the interpreter reads while it boots.  Called by the entry, before anything
// changes either.
void zp_boot_note(int argc, char** argv);
// Boot Guile, register our procedures and evaluate the start-up library.
void zp_boot_start();
// Every entry into the interpreter calls this first.  A test harness that
// booted Guile itself is left alone.
inline void zp_need_guile() {
    if (!scm_initialized_p) zp_boot_start();
}
// Option processing has finished: the settings it chose that the interpreter
// must reflect are applied now, or when it starts.
void zp_boot_options_done();
// The interpreter's backtrace of the current stack, under the continuation
// barrier every run's code sat in when it entered the interpreter first
// thing, so that the report keeps its form.
void zp_boot_backtrace();
