// Formatted printing for templates.  Scheme values become typed argument
// slots of the option library's vector formatter, which checks every
// conversion against its slot before it writes anything: a %s given a
// number is refused as bad arguments, never read as a pointer.
#include "expPrint.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "expGuile.h"
#include "scribble.h"
#include "zephrin.h"

namespace {

constexpr int STACK_SLOTS = 8;  // up to 7 values format without allocating

// The interpreter's own conversion errors for a number that is not an
// unsigned 32-bit integer.
[[noreturn]] void not_u32(SCM v) {
    // Only exact integers pass this test and go on to the range error, so 1.5 reports the wrong
    // type while -1 and 4294967296 report a value out of range.
    if (!scm_is_exact_integer(v))
        throw zp_scheme_error{scm_from_utf8_symbol("wrong-type-arg"),
                              scm_list_4(SCM_BOOL_F,
                                         scm_from_utf8_string(
                                             "Wrong type argument (expecting exact integer): ~S"),
                                         scm_list_1(v), scm_list_1(v))};
    // The three values in the first list fill the three ~S places of the message in order: lower
    // bound, upper bound, offending number.
    throw zp_scheme_error{scm_from_utf8_symbol("out-of-range"),
                          scm_list_4(SCM_BOOL_F,
                                     scm_from_utf8_string("Value out of range ~S to ~S: ~S"),
                                     scm_list_3(SCM_INUM0, scm_from_uint32(UINT32_MAX), v),
                                     scm_list_1(v))};
}

// Each value fills one slot, whatever its kind. Compound and unknown values get a fixed
// placeholder text, so %s accepts them but their contents are not printed.
fv_arg_t value_slot(SCM v) {
    switch (zp_scm_type_e(v)) {
    case GH_TYPE_BOOLEAN:
        return fv_str(scm_is_true(v) ? "#t" : "#f");
    case GH_TYPE_SYMBOL:
        return fv_str(zp_scm2zchars(scm_symbol_to_string(v), "printf str"));
    case GH_TYPE_STRING:
        return fv_str(zp_scm2zchars(v, "printf str"));
    case GH_TYPE_CHAR:
        // A character travels as its integer code, so it needs an integer conversion such as %c
        // and is refused by %s like a number.
        return fv_int(SCM_CHAR(v));
    case GH_TYPE_NUMBER:
        // Tested before the conversion because scm_to_uint32 would signal its own Guile error,
        // which can leave run_printf without running the destructor that frees its heap slots.
        if (!scm_is_unsigned_integer(v, 0, UINT32_MAX)) not_u32(v);
        return fv_int(scm_to_uint32(v));
    case GH_TYPE_PAIR:
        return fv_str("..");
    case GH_TYPE_VECTOR:
    case GH_TYPE_LIST:
        return fv_str("...");
    case GH_TYPE_PROCEDURE:
        return fv_str("(*)()");
    default:
        return fv_str("? Say, what ?");
    }
}

const char* prog_name() {
    return zephrinOptions.prog_name != nullptr ? zephrinOptions.prog_name : "zephrin";
}

// Carries both arguments of scm_display through the single void pointer that zp_guile_call passes
// to its body.
struct port_text_t {
    SCM text;
    SCM port;
};

SCM display_body(void* p) {
    port_text_t* pt = static_cast<port_text_t*>(p);
    scm_display(pt->text, pt->port);
    return SCM_UNSPECIFIED;
}

// Write through the interpreter (its errors are reported the interpreter's way).
void display_to(SCM text, SCM port) {
    port_text_t pt{text, port};
    zp_guile_call(display_body, &pt);
}

}  // namespace

int safePrintf(char** buffer, const char* format, const fv_arg_t* slots, int count) {
    int len = fv_asprintfv(buffer, format, slots, count);
    if (len < 0 && (fv_error == FV_ERR_KIND || fv_error == FV_ERR_MISSING)) {
        fprintf(trace_fp, "%s ERROR:  %s processing printf format:\n\t%s\n", prog_name(),
                fv_error == FV_ERR_KIND ? "argument of the wrong kind" : "missing argument",
                format);
        fflush(trace_fp);
        zp_abend_at("Bad args to sprintf");
    }
    if ((static_cast<unsigned>(len) & ~0xFFFFFu) != 0) {
        free(*buffer);
        *buffer = nullptr;
        zp_abend_fmt("asprintfv returned 0x%08X\n", static_cast<unsigned>(len));
    }
    return len;
}

// Seven values use the stack array; eight or more move to the heap.
SCM run_printf(const char* format, int count, SCM list) {
    fv_arg_t stack_slots[STACK_SLOTS];
    std::unique_ptr<fv_arg_t[]> heap_slots;
    fv_arg_t* slots = stack_slots;
    if (count >= STACK_SLOTS) {
        heap_slots.reset(new fv_arg_t[static_cast<size_t>(count) + 1]);
        slots = heap_slots.get();
    }
    int n = 0;
    // Stops at whichever ends first, the count or the list. Only the n filled slots are passed on,
    // so a conversion beyond them counts as missing.
    for (; n < count && scm_is_pair(list); n++, list = SCM_CDR(list))
        slots[n] = value_slot(SCM_CAR(list));

    char* buf = nullptr;
    int len = safePrintf(&buf, format, slots, n);
    SCM res = scm_from_latin1_stringn(buf, static_cast<size_t>(len));
    free(buf);
    return res;
}

// scm_ilength gives -1 for an improper or circular list, which is treated here as no values.
static int list_count(SCM list) {
    long n = scm_ilength(list);
    return n > 0 ? static_cast<int>(n) : 0;
}

SCM zp_scm_sprintf(SCM fmt, SCM args) {
    const char* f = zp_scm2zchars(fmt, "format");
    // Without values the format is the text itself: no "%%" processing.
    if (scm_is_null(args)) return fmt;
    return run_printf(f, list_count(args), args);
}

// Unlike zp_scm_sprintf, this formats even without values, so "100%%" prints as "100%" and a lone
// "%d" is fatal.
SCM zp_scm_printf(SCM fmt, SCM args) {
    const char* f = zp_scm2zchars(fmt, "format");
    display_to(run_printf(f, list_count(args), args), scm_current_output_port());
    return SCM_UNDEFINED;
}

SCM zp_scm_fprintf(SCM port, SCM fmt, SCM args) {
    const char* f = zp_scm2zchars(fmt, "format");
    // The port is checked before any formatting, so a bad port is reported even when the values
    // are bad too.
    if (!SCM_PORTP(port) || scm_is_false(scm_output_port_p(port)))
        zp_scm_wrong_type("fprintf", 1, port);
    display_to(run_printf(f, list_count(args), args), port);
    return SCM_UNSPECIFIED;
}

SCM zp_scm_format_arg_count(SCM fmt) {
    const char* f = zp_scm2zchars(fmt, "format");
    int ct = 0;
    // Counts conversions, not values: "%d of %d%%" gives 2, and "%1$s %1$s" also gives 2. A lone
    // "%" at the end counts as one.
    for (const char* p = strchr(f, '%'); p != nullptr; p = strchr(p, '%')) {
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        ct++;
        p++;
    }
    return scm_from_int(ct);
}

SCM zp_scm_hide_email(SCM display, SCM eaddr) {
    static const char head[] =
        "<script language=\"JavaScript\" type=\"text/javascript\">\n"
        "<!--\nvar one = 'm&#97;';\nvar two = 'i&#108;t';\n"
        "document.write('<a href=\"' + one + two );\ndocument.write('&#111;:";
    static const char tail_fmt[] = "');\ndocument.write('\" >%s</a>');\n//-->\n</script>";
    static_assert(sizeof(head) - 1 == 166);

    const char* disp = zp_scm2zchars(display, "fmt");
    const char* addr = zp_scm2zchars(eaddr, "eaddr");
    // This bound must cover the whole text, because snprintf returns the length it wanted and p
    // advances by that amount even if the output was cut short.
    size_t alen = strlen(addr);
    // An entity takes up to 6 bytes ("&#255;").
    size_t size = sizeof(head) + sizeof(tail_fmt) + 6 * alen + strlen(disp);
    char* res = scribble_get(size);
    char* p = res;
    memcpy(p, head, sizeof(head) - 1);
    p += sizeof(head) - 1;
    // Read as unsigned so that bytes above 127 give positive codes: 0xE9 becomes "&#233;", and
    // "a@b" becomes "&#97;&#64;&#98;".
    for (const unsigned char* a = reinterpret_cast<const unsigned char*>(addr); *a; a++)
        p += snprintf(p, size - static_cast<size_t>(p - res), "&#%d;", *a);
    p += snprintf(p, size - static_cast<size_t>(p - res), tail_fmt, disp);
    return scm_from_latin1_stringn(res, static_cast<size_t>(p - res));
}
