// zpShell: the persistent server shell.  One long-lived shell per run runs
// every shell command; commands go to its standard input and their output
// is read back up to a marker line.  shell_cmd, close_server_shell and
// shell_program are declared in zephrin.h.
#pragma once

#include <libguile.h>
#include <csignal>
#include <sys/types.h>

// Argument vector of the server: element 0 is the program (a template's
// interpreter line sets it; when null or empty at start it becomes
// shell_program), element 1 stays null.
extern const char* server_args[2];

// The server's process id; 0 while there is none, -1 once its start
// failed: from then on every shell command yields empty text.
extern pid_t serv_id;

// Non-zero only while the run waits for the server in poll(): the one place
// where a signal handler may safely run more Scheme and shell commands.
extern volatile sig_atomic_t zp_shell_waiting;

// Scheme procedures.
SCM zp_scm_chdir(SCM dir);
SCM zp_scm_shell(SCM args);
SCM zp_scm_shellf(SCM fmt, SCM args);
