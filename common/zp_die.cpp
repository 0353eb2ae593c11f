// The fatal file-system error report shared by gleaner and columns.
#include "zp_die.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void fserr_die(const char* fmt, ...) {
    int err = errno;
    fflush(stdout);
    fprintf(stderr, "%s fserr %d (%s):  ", zp_die_prog_name(), err, strerror(err));
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    size_t fl = strlen(fmt);
    if (fl == 0 || fmt[fl - 1] != '\n') fputc('\n', stderr);
    zp_die_exit(1);
}
