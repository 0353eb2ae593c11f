// Fatal file-system errors of gleaner and columns.
#pragma once

// "<prog> fserr <errno> (<text>):  " and the formatted message (a newline
// added when it has none) on standard error, after flushing standard
// output; then zp_die_exit(1).
[[noreturn]] void fserr_die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Defined by each program that uses fserr_die.
const char* zp_die_prog_name();          // the name in the message prefix
[[noreturn]] void zp_die_exit(int status);  // ends the program, with its clean-up
