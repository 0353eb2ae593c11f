// fmtvec: printf formatting, over C varargs and over typed argument slots.
//
// The slot forms parse the format themselves, check every conversion
// against its slot before writing anything, and then format each
// conversion with snprintf from a one-conversion format, so flag, width
// and precision handling is exactly the C library's.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "flagwise.h"

// Turns a format and its arguments into text for a buffer, a malloc'd string or a stream. The
// varargs forms hand over to the C library and leave fv_error alone. The slot forms build the text
// in a std::string through format_guarded and copy it out once it is complete. Parsing yields
// conversions that hold slot numbers and offsets into the format, so the format must stay
// unchanged until the text is built. fv_error is one global, set by a slot call to FV_OK or to the
// reason the formatting failed.
fv_error_t fv_error = FV_OK;

// ---- varargs forms ------------------------------------------------------

int fv_vfprintf(FILE* fp, const char* fmt, va_list ap) { return vfprintf(fp, fmt, ap); }

int fv_fprintf(FILE* fp, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vfprintf(fp, fmt, ap);
    va_end(ap);
    return r;
}

// Nothing bounds the output here, so the caller must know that buf has room for the whole text and
// its terminator.
int fv_sprintf(char* buf, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vsprintf(buf, fmt, ap);
    va_end(ap);
    return r;
}

// The result is the length the full text would have, so a value of size or more means the text was
// cut.
int fv_snprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return r;
}

// Measures first, then allocates exactly and formats again. On success the caller owns *out and
// releases it with free; on failure *out is null and the result negative.
int fv_vasprintf(char** out, const char* fmt, va_list ap) {
    *out = nullptr;
    va_list cp;
    // The measuring pass uses up the list it is given, so it gets a copy and ap stays fresh for
    // the second pass.
    va_copy(cp, ap);
    int len = vsnprintf(nullptr, 0, fmt, cp);
    va_end(cp);
    if (len < 0) return len;
    char* buf = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
    if (buf == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    vsnprintf(buf, static_cast<size_t>(len) + 1, fmt, ap);
    *out = buf;
    return len;
}

// ---- slot forms ---------------------------------------------------------

namespace {

enum conv_class_t { CONV_INT, CONV_CHAR, CONV_FLOAT, CONV_STRING, CONV_POINTER, CONV_PERCENT };

// Width or precision: absent, a number, or taken from a slot.
struct fv_num_t {
    enum { NONE, VALUE, SLOT } how = NONE;
    // Also 0 when how is NONE, so test how before reading it.
    int value = 0;  // the number, or the 0-based slot index
};

// One conversion as parsed. It holds no text of its own: the literal before it is an offset and
// length into the format string.
struct fv_conv_t {
    size_t lit_start;  // literal text before the conversion
    size_t lit_len;
    // The parser accepts six different flag characters and drops repeats, so eight places suffice.
    char flags[8];     // each flag once, in the order first seen
    int flag_ct;
    fv_num_t width;
    fv_num_t prec;
    char conv;
    conv_class_t cls;
    int slot;          // 0-based slot of the value (-1 for %%)
};

struct fv_parse_t {
    std::vector<fv_conv_t> convs;
    size_t tail_start = 0;  // literal text after the last conversion
    int slot_ct = 0;        // slots consumed
};

// Reads a decimal number at *p; false on overflow.
bool read_number(const char*& p, int& val) {
    // v is at most INT_MAX before each step, so ten times that plus a digit fits long long.
    // 2147483648 is refused at its last digit. With no digits the result is 0, which is how "%.f"
    // gets precision 0.
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > INT_MAX) return false;
    }
    val = static_cast<int>(v);
    return true;
}

inline bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Parsing state shared by the conversions of one format: positional or
// sequential (decided by the first conversion that takes a slot).
struct slot_mode_t {
    // The two styles cannot be mixed in one format: "%1$d %d" fails at the second conversion,
    // because a positional index leaves no defined next slot.
    enum { UNDECIDED, SEQUENTIAL, POSITIONAL } mode = UNDECIDED;
    int next = 0;     // next sequential slot
    int highest = 0;  // highest positional index

    // Hands out slots in reading order. For "%*.*f" the width gets slot 0, the precision slot 1
    // and the value slot 2.
    bool take_sequential(int& slot) {
        if (mode == POSITIONAL) return false;
        mode = SEQUENTIAL;
        slot = next++;
        return true;
    }
    // Indexes in the format count from 1 and slots from 0, so "2$" gives slot 1. The same index
    // may be used repeatedly.
    bool take_positional(int index, int& slot) {
        if (mode == SEQUENTIAL || index < 1) return false;
        mode = POSITIONAL;
        if (index > highest) highest = index;
        slot = index - 1;
        return true;
    }
    // For positional formats this is the highest index, not the number of uses: "%3$s" alone
    // counts 3, even though slots 0 and 1 are never read.
    int count() const { return mode == POSITIONAL ? highest : next; }
};

// "n$" right after p?  Leaves p after the dollar when so.
bool read_position(const char*& p, int& index) {
    // Works on a copy of p, because the digits may turn out to be a width: in "%5d" no dollar
    // follows the 5, so p stays put and the 5 is read again later.
    const char* q = p;
    if (!is_digit(*q)) return false;
    int v;
    if (!read_number(q, v) || *q != '$') return false;
    index = v;
    p = q + 1;
    return true;
}

// A width or precision given as "*" or "*n$".
bool read_star(const char*& p, slot_mode_t& sm, fv_num_t& num) {
    ++p;  // the star
    int index;
    int slot;
    // Takes the slot at once, before the precision or value is parsed, which keeps sequential
    // slots in C argument order.
    if (read_position(p, index)) {
        if (!sm.take_positional(index, slot)) return false;
    } else if (!sm.take_sequential(slot)) {
        return false;
    }
    num.how = fv_num_t::SLOT;
    num.value = slot;
    return true;
}

// Walks from one percent sign to the next, with lit marking where the pending literal text begins.
// Returns false for a malformed format; out may then be partly filled and must not be used.
bool parse_format(const char* fmt, fv_parse_t& out) {
    slot_mode_t sm;
    const char* lit = fmt;
    const char* p = fmt;
    while ((p = strchr(p, '%')) != nullptr) {
        fv_conv_t c {};
        c.lit_start = static_cast<size_t>(lit - fmt);
        c.lit_len = static_cast<size_t>(p - lit);
        c.slot = -1;
        ++p;
        if (*p == '%') {
            c.conv = '%';
            c.cls = CONV_PERCENT;
            out.convs.push_back(c);
            lit = ++p;
            continue;
        }
        int position = 0;
        bool positional = read_position(p, position);
        // "%0$d" does read as a position, but positions start at 1.
        if (positional && position < 1) return false;

        for (;; ++p) {
            // strchr also finds the terminator of its set, so the end of the format needs its own
            // test here and in the length modifier loop. Zeros are taken as flags, so in "%08d"
            // the width read below is 8.
            const char* f = strchr("-+ #0'", *p);
            if (*p == '\0' || f == nullptr) break;
            if (memchr(c.flags, *p, static_cast<size_t>(c.flag_ct)) == nullptr)
                c.flags[c.flag_ct++] = *p;
        }
        if (*p == '*') {
            if (!read_star(p, sm, c.width)) return false;
        } else if (is_digit(*p)) {
            c.width.how = fv_num_t::VALUE;
            if (!read_number(p, c.width.value)) return false;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                if (!read_star(p, sm, c.prec)) return false;
            } else {
                // A dot alone counts as a given precision of 0, which differs from having none.
                c.prec.how = fv_num_t::VALUE;
                if (!read_number(p, c.prec.value)) return false;
            }
        }
        // Length modifiers: every slot is 64 bits wide, so they change nothing.
        while (*p != '\0' && strchr("hljztLq", *p) != nullptr) ++p;

        // Length modifiers are not kept: "%hhd" with 300 prints 300, without narrowing to a char.
        c.conv = *p;
        switch (*p) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            c.cls = CONV_INT;
            break;
        case 'c':
            c.cls = CONV_CHAR;
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            c.cls = CONV_FLOAT;
            break;
        case 's':
            c.cls = CONV_STRING;
            break;
        case 'p':
            c.cls = CONV_POINTER;
            break;
        case '%':  // "%-5%" and the like: a percent sign, no slot
            c.cls = CONV_PERCENT;
            break;
        default:  // %n, unknown conversions, a format ending early
            return false;
        }
        ++p;
        if (c.cls != CONV_PERCENT) {
            // The value takes its slot last, after any starred width and precision.
            bool ok = positional ? sm.take_positional(position, c.slot) : sm.take_sequential(c.slot);
            if (!ok) return false;
        } else if (positional || c.width.how == fv_num_t::SLOT || c.prec.how == fv_num_t::SLOT) {
            return false;  // a percent sign takes no argument
        }
        out.convs.push_back(c);
        // Literal text resumes after the conversion letter; strchr continues from the same place.
        lit = p;
    }
    out.tail_start = static_cast<size_t>(lit - fmt);
    out.slot_ct = sm.count();
    return true;
}

// Does the slot suit the conversion?
bool kind_fits(conv_class_t cls, fv_kind_t kind) {
    switch (cls) {
    case CONV_INT:
    case CONV_CHAR:    return kind == FV_INT;
    case CONV_FLOAT:   return kind == FV_DOUBLE || kind == FV_INT;
    case CONV_STRING:  return kind == FV_STRING;
    case CONV_POINTER: return kind == FV_POINTER || kind == FV_STRING;
    case CONV_PERCENT: return true;
    }
    return false;
}

// The range test must come before args is indexed, since a positional format can name any slot. A
// format without arguments never gets here, so null args is fine for plain text.
fv_error_t check_slot(int slot, conv_class_t cls, const fv_arg_t* args, int argc) {
    if (slot < 0 || slot >= argc || args == nullptr) return FV_ERR_MISSING;
    return kind_fits(cls, args[slot].kind) ? FV_OK : FV_ERR_KIND;
}

// Reports the first mismatch in the order width, precision, value. Positional slots that no
// conversion names are not checked.
fv_error_t check_args(const fv_parse_t& parsed, const fv_arg_t* args, int argc) {
    for (const fv_conv_t& c : parsed.convs) {
        // A percent sign has slot -1, which check_slot would report as missing.
        if (c.cls == CONV_PERCENT) continue;
        for (const fv_num_t* n : {&c.width, &c.prec}) {
            if (n->how != fv_num_t::SLOT) continue;
            fv_error_t e = check_slot(n->value, CONV_INT, args, argc);
            if (e != FV_OK) return e;
        }
        fv_error_t e = check_slot(c.slot, c.cls, args, argc);
        if (e != FV_OK) return e;
    }
    return FV_OK;
}

// A width or precision from a slot, clamped into int.
int slot_int(const fv_arg_t& a) {
    if (a.i > INT_MAX) return INT_MAX;
    // Stops at -INT_MAX rather than INT_MIN, so that format_conv can negate a negative width
    // without overflow.
    if (a.i < -INT_MAX) return -INT_MAX;
    return static_cast<int>(a.i);
}

// Appends one formatted conversion; false when the C library fails.
template <typename T>
bool append_one(std::string& out, const char* conv_fmt, T value) {
    char small[128];
    int n = snprintf(small, sizeof small, conv_fmt, value);
    if (n < 0) return false;
    // n leaves out the terminator, so 127 characters still fit and 128 take the second pass.
    // Appending by length keeps a zero byte written by "%c".
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return true;
    }
    size_t at = out.size();
    // Makes room for the terminator snprintf writes, then trims it off again below.
    out.resize(at + static_cast<size_t>(n) + 1);
    snprintf(&out[at], static_cast<size_t>(n) + 1, conv_fmt, value);
    out.resize(at + static_cast<size_t>(n));
    return true;
}

// Relies on check_args having passed: slots are indexed here without another test. For width and
// prec, -1 stands for not given.
bool format_conv(std::string& out, const fv_conv_t& c, const fv_arg_t* args) {
    if (c.cls == CONV_PERCENT) {
        out += '%';
        return true;
    }
    int width = -1;
    int prec = -1;
    bool left = false;
    if (c.width.how == fv_num_t::VALUE) width = c.width.value;
    if (c.width.how == fv_num_t::SLOT) {
        width = slot_int(args[c.width.value]);
        if (width < 0) {  // a negative width asks for left adjustment
            left = true;
            width = -width;
        }
    }
    if (c.prec.how == fv_num_t::VALUE) prec = c.prec.value;
    if (c.prec.how == fv_num_t::SLOT) prec = slot_int(args[c.prec.value]);  // negative: none

    // The longest result has a percent sign, six flags, ten width digits, a dot and ten precision
    // digits, "ll", the letter and the terminator: 32 bytes.
    char conv_fmt[64];
    size_t n = 0;
    conv_fmt[n++] = '%';
    for (int i = 0; i < c.flag_ct; ++i) conv_fmt[n++] = c.flags[i];
    if (left && memchr(c.flags, '-', static_cast<size_t>(c.flag_ct)) == nullptr) conv_fmt[n++] = '-';
    if (width >= 0) n += static_cast<size_t>(snprintf(conv_fmt + n, sizeof conv_fmt - n, "%d", width));
    if (prec >= 0) n += static_cast<size_t>(snprintf(conv_fmt + n, sizeof conv_fmt - n, ".%d", prec));
    // Integer slots are passed as long long, so the rebuilt format must carry "ll" whatever
    // modifier the caller wrote.
    if (c.cls == CONV_INT) {
        conv_fmt[n++] = 'l';
        conv_fmt[n++] = 'l';
    }
    conv_fmt[n++] = c.conv;
    conv_fmt[n] = '\0';

    const fv_arg_t& a = args[c.slot];
    switch (c.cls) {
    case CONV_INT:
        if (c.conv == 'd' || c.conv == 'i') return append_one(out, conv_fmt, a.i);
        // The unsigned conversions see the same 64 bits: -1 under "%x" prints sixteen f's.
        return append_one(out, conv_fmt, static_cast<unsigned long long>(a.i));
    case CONV_CHAR:
        // Keeps the low byte alone, so 321 prints as character 65, "A".
        return append_one(out, conv_fmt, static_cast<int>(static_cast<unsigned char>(a.i)));
    case CONV_FLOAT:
        return append_one(out, conv_fmt, a.kind == FV_INT ? static_cast<double>(a.i) : a.d);
    case CONV_STRING:
        return append_one(out, conv_fmt, a.s != nullptr ? a.s : "(null)");
    case CONV_POINTER:
        return append_one(out, conv_fmt, a.kind == FV_STRING ? static_cast<const void*>(a.s) : a.p);
    case CONV_PERCENT:
        break;
    }
    return true;
}

// Formats the whole text into `out`; negative (fv_error set) on failure.
int format_slots(std::string& out, const char* fmt, const fv_arg_t* args, int argc) {
    fv_parse_t parsed;
    if (fmt == nullptr || !parse_format(fmt, parsed)) {
        fv_error = FV_ERR_FORMAT;
        return -1;
    }
    fv_error_t e = check_args(parsed, args, argc);
    if (e != FV_OK) {
        fv_error = e;
        return -1;
    }
    for (const fv_conv_t& c : parsed.convs) {
        out.append(fmt + c.lit_start, c.lit_len);
        if (!format_conv(out, c, args)) {
            fv_error = FV_ERR_FORMAT;
            return -1;
        }
        // The length is returned as int. Testing after each conversion stops a huge text early
        // instead of once the whole has been built.
        if (out.size() > INT_MAX) {
            fv_error = FV_ERR_NOMEM;
            return -1;
        }
    }
    out.append(fmt + parsed.tail_start);
    if (out.size() > INT_MAX) {
        fv_error = FV_ERR_NOMEM;
        return -1;
    }
    fv_error = FV_OK;
    return static_cast<int>(out.size());
}

// Runs format_slots, turning a failed allocation into FV_ERR_NOMEM.
int format_guarded(std::string& out, const char* fmt, const fv_arg_t* args, int argc) {
    try {
        return format_slots(out, fmt, args, argc);
    } catch (const std::bad_alloc&) {
        fv_error = FV_ERR_NOMEM;
        return -1;
    } catch (const std::length_error&) {
        fv_error = FV_ERR_NOMEM;
        return -1;
    }
}

}  // namespace

// Returns the full length even when the text is cut: "hello" with size 4 stores "hel" and returns
// 5. A null buf or size 0 just measures. On failure a usable buf becomes the empty string.
int fv_sprintfv(char* buf, size_t size, const char* fmt, const fv_arg_t* args, int argc) {
    std::string out;
    int len = format_guarded(out, fmt, args, argc);
    if (len < 0) {
        if (buf != nullptr && size > 0) buf[0] = '\0';
        return len;
    }
    if (buf != nullptr && size > 0) {
        // size - 1 cannot wrap, as size is known to be above 0 here.
        size_t n = out.size() < size - 1 ? out.size() : size - 1;
        memcpy(buf, out.data(), n);
        buf[n] = '\0';
    }
    return len;
}

// The caller releases *out with free. It is null after a failure, and the returned length leaves
// out the terminator.
int fv_asprintfv(char** out, const char* fmt, const fv_arg_t* args, int argc) {
    *out = nullptr;
    std::string text;
    int len = format_guarded(text, fmt, args, argc);
    if (len < 0) return len;
    char* buf = static_cast<char*>(malloc(text.size() + 1));
    if (buf == nullptr) {
        fv_error = FV_ERR_NOMEM;
        return -1;
    }
    memcpy(buf, text.c_str(), text.size() + 1);
    *out = buf;
    return len;
}

// The text is complete before the first write, so a bad format or slot leaves the stream
// untouched.
int fv_fprintfv(FILE* fp, const char* fmt, const fv_arg_t* args, int argc) {
    std::string text;
    int len = format_guarded(text, fmt, args, argc);
    if (len < 0) return len;
    if (fwrite(text.data(), 1, text.size(), fp) != text.size()) return -1;
    return len;
}

// Tells how many slots a caller must supply, starred widths and precisions included: "%d %*s"
// gives 3. Negative for a malformed format.
int fv_count_args(const char* fmt) {
    fv_parse_t parsed;
    try {
        if (fmt == nullptr || !parse_format(fmt, parsed)) {
            fv_error = FV_ERR_FORMAT;
            return -1;
        }
    } catch (const std::bad_alloc&) {
        fv_error = FV_ERR_NOMEM;
        return -1;
    }
    fv_error = FV_OK;
    return parsed.slot_ct;
}
