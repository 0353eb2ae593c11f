// Formatting into newly allocated memory.
#include "zpUtils.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "zephrin.h"

char* aprf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char* res = nullptr;
    int len = fv_vasprintf(&res, fmt, ap);
    va_end(ap);
    if (len < 0 || res == nullptr) {
        // The message uses a fixed stack buffer because allocation may be what just failed; a long
        // fmt is cut to fit, its arguments left unexpanded.
        char msg[512];
        snprintf(msg, sizeof msg, "could not allocate for or formatting failed on:\n%s", fmt);
        zp_abend_at(msg);
    }
    return res;
}
