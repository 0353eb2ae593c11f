// Durations: "90", "[[hh:]mm:]ss", unit forms such as "1h30m" and ISO 8601
// forms such as "P1DT2H", all in seconds.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "flagwise.h"

namespace {

constexpr time_t SEC_PER_MIN = 60;
constexpr time_t SEC_PER_HOUR = 60 * SEC_PER_MIN;
constexpr time_t SEC_PER_DAY = 24 * SEC_PER_HOUR;
constexpr time_t SEC_PER_WEEK = 7 * SEC_PER_DAY;

struct unit_t {
    char name;
    time_t secs;
};

time_t bad_time() {
    errno = EINVAL;
    return BAD_TIME;
}

// Reads a run of decimal digits; false when there are none or on overflow.
bool read_num(const char*& p, time_t& val) {
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    time_t v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, *p - '0', &v)) return false;
        ++p;
    }
    val = v;
    return true;
}

bool add_scaled(time_t& total, time_t n, time_t scale) {
    time_t part;
    return !__builtin_mul_overflow(n, scale, &part) && !__builtin_add_overflow(total, part, &total);
}

// Number-and-unit groups over `units` (largest first); each unit at most
// once and in order.  With `bare_seconds`, a final number without a unit
// counts seconds.  Stops at the first character that starts no group.
bool parse_units(const char*& p, const unit_t* units, size_t unit_ct, bool bare_seconds,
                 time_t& total, bool& any) {
    size_t next_unit = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        time_t n;
        if (!read_num(p, n)) return false;
        char u = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        size_t i = next_unit;
        while (i < unit_ct && units[i].name != u) ++i;
        if (i == unit_ct) {
            // a trailing bare number: seconds, unless seconds were given
            if (!bare_seconds || (unit_ct > 0 && units[unit_ct - 1].name == 's' && next_unit == unit_ct))
                return false;
            if (!add_scaled(total, n, 1)) return false;
            any = true;
            return true;
        }
        ++p;
        if (!add_scaled(total, n, units[i].secs)) return false;
        next_unit = i + 1;
        any = true;
        if (bare_seconds)
            while (*p == ' ' || *p == '\t') ++p;
    }
    return true;
}

constexpr unit_t plain_units[] = {
    {'w', SEC_PER_WEEK}, {'d', SEC_PER_DAY}, {'h', SEC_PER_HOUR}, {'m', SEC_PER_MIN}, {'s', 1}};
constexpr unit_t iso_date_units[] = {{'w', SEC_PER_WEEK}, {'d', SEC_PER_DAY}};
constexpr unit_t iso_time_units[] = {{'h', SEC_PER_HOUR}, {'m', SEC_PER_MIN}, {'s', 1}};

// "P[nW][nD][T[nH][nM][nS]]"; years and months have no fixed length.
time_t parse_iso(const char* p) {
    time_t total = 0;
    bool any = false;
    ++p;  // the P
    if (!parse_units(p, iso_date_units, 2, false, total, any)) return bad_time();
    if (*p == 'T' || *p == 't') {
        ++p;
        bool any_time = false;
        if (!parse_units(p, iso_time_units, 3, false, total, any_time) || !any_time) return bad_time();
        any = true;
    }
    if (!any || *p != '\0') return bad_time();
    return total;
}

// "[[hh:]mm:]ss": the fields after the first stay below 60.
time_t parse_clock(const char* p) {
    time_t fields[3];
    int ct = 0;
    for (;;) {
        if (ct == 3 || !read_num(p, fields[ct])) return bad_time();
        ++ct;
        if (*p != ':') break;
        ++p;
    }
    if (*p != '\0') return bad_time();
    time_t total = 0;
    for (int i = 0; i < ct; ++i) {
        if (i > 0 && fields[i] >= 60) return bad_time();
        if (__builtin_mul_overflow(total, i > 0 ? 60 : 1, &total) ||
            __builtin_add_overflow(total, fields[i], &total))
            return bad_time();
    }
    return total;
}

}  // namespace

time_t option_parse_duration(const char* text) {
    if (text == nullptr) return bad_time();
    while (isspace(static_cast<unsigned char>(*text))) ++text;
    size_t len = strlen(text);
    while (len > 0 && isspace(static_cast<unsigned char>(text[len - 1]))) --len;
    if (len == 0 || len > 256) return bad_time();
    char buf[257];
    memcpy(buf, text, len);
    buf[len] = '\0';

    if (buf[0] == 'P' || buf[0] == 'p') return parse_iso(buf);
    if (strchr(buf, ':') != nullptr) return parse_clock(buf);

    const char* p = buf;
    time_t total = 0;
    bool any = false;
    if (!parse_units(p, plain_units, 5, true, total, any) || !any || *p != '\0') return bad_time();
    return total;
}
