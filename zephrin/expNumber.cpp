// The numeric procedures max, min and sum over mixed lists of numbers,
// strings, characters and booleans.
#include "expNumber.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "expGuile.h"

// A number as a 32-bit integer, or the interpreter's conversion error.
static int32_t num_to_i32(const char* proc, SCM v) {
    if (!scm_is_signed_integer(v, INT32_MIN, INT32_MAX)) zp_scm_wrong_type(proc, 1, v);
    return scm_to_int32(v);
}

static long str_to_long(SCM v) {
    return strtol(zp_scm2zchars(v, "number-in-string"), nullptr, 0);
}

static SCM max_or_min(SCM list, bool want_max, const char* proc) {
    if (scm_ilength(list) < 1) return SCM_UNDEFINED;
    long run = want_max ? INT32_MIN : INT32_MAX;
    for (; scm_is_pair(list); list = SCM_CDR(list)) {
        SCM v = SCM_CAR(list);
        long val;
        if (scm_is_bool(v))
            val = scm_is_true(v) ? 1 : 0;
        else if (SCM_CHARP(v))
            val = SCM_CHAR(v);
        else if (scm_is_number(v))
            val = num_to_i32(proc, v);
        else if (scm_is_string(v))
            val = str_to_long(v);
        else
            continue;
        if (want_max ? val > run : val < run) run = val;
    }
    return scm_from_long(run);
}

SCM zp_scm_max(SCM list) { return max_or_min(list, true, "max"); }
SCM zp_scm_min(SCM list) { return max_or_min(list, false, "min"); }

SCM zp_scm_sum(SCM list) {
    uint32_t sum = 0;  // wraps like the 32-bit accumulator it models
    for (; scm_is_pair(list); list = SCM_CDR(list)) {
        SCM v = SCM_CAR(list);
        if (SCM_CHARP(v))
            sum += SCM_CHAR(v) & 0xFF;
        else if (scm_is_number(v))
            sum += static_cast<uint32_t>(num_to_i32("sum", v));
        else if (scm_is_string(v))
            sum += static_cast<uint32_t>(str_to_long(v));
        else
            return SCM_UNDEFINED;
    }
    return scm_from_int32(static_cast<int32_t>(sum));
}
