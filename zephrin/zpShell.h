// zpShell: the persistent server shell.  One long-lived shell per run runs
// every shell command; commands go to its standard input and their output
// is read back up to a marker line.
#pragma once

#include <libguile.h>
#include <csignal>
#include <sys/types.h>

// The program the server runs unless a template names another.
extern const char* shell_program;

// The output of `cmd`, newly allocated, or null when the server shell failed.
char* shell_cmd(const char* cmd);
void close_server_shell();

// Argument vector of the server: element 0 is the program (a template's
// interpreter line sets it; when null or empty at start it becomes
// shell_program), element 1 stays null.
extern const char* server_args[2];

// The server's process id; 0 while there is none, -1 once its start
// failed: from then on every shell command yields empty text.
extern pid_t serv_id;

// For the fatal-signal path, so only system calls: stop the server as
// close_server_shell does (end of input, then its whole process group is
// signalled; at once when it is busy with a command), without tracing or
// releasing its streams.
void kill_server_group();

// Scheme procedures.
SCM zp_scm_chdir(SCM dir);
SCM zp_scm_shell(SCM args);
SCM zp_scm_shellf(SCM fmt, SCM args);
