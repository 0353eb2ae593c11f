/*
 * Checks printf-style formatting whose arguments come from an array of tagged values instead of a
 * variable argument list. Rows of format, arguments and expected text go through the allocating
 * form, and a second table checks that missing slots, wrong kinds and bad formats are refused with
 * an error code. Further tests cover truncation, stream output, slot counting and the
 * variable-argument forms.
 */
#include "flagwise.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct fmt_case {
    const char* fmt;
    std::vector<fv_arg_t> args;
    const char* want;
};

// Formats through the allocating call and turns a negative result into a marker string, so that a
// failure shows up as an ordinary mismatch in the table.
std::string run(const char* fmt, const std::vector<fv_arg_t>& args) {
    char* out = nullptr;
    int n = fv_asprintfv(&out, fmt, args.data(), static_cast<int>(args.size()));
    if (n < 0) return "<error>";
    std::string s(out);
    // The caller owns the text and releases it with free(), once it has been copied.
    free(out);
    EXPECT_EQ(static_cast<size_t>(n), s.size());
    return s;
}

TEST(Fmtvec, Conversions) {
    static const char text[] = "hello";
    // Length modifiers do not narrow the value: 300 under %hhd prints as 300, not 44. A negative
    // width taken from '*' means left alignment, and a negative precision counts as none. In
    // %2$*1$d slot 1 gives the width 5 and slot 2 the value 9.
    const fmt_case cases[] = {
        {"plain", {}, "plain"},
        {"%%", {}, "%"},
        {"%s-%d", {fv_str("a"), fv_int(7)}, "a-7"},
        {"%2$s%1$s", {fv_str("x"), fv_str("y")}, "yx"},
        {"%1$s %1$s", {fv_str("r")}, "r r"},
        {"%5d|%-5d|%05d", {fv_int(42), fv_int(42), fv_int(42)}, "   42|42   |00042"},
        {"%+d % d", {fv_int(3), fv_int(3)}, "+3  3"},
        {"%x %X %o %#x", {fv_int(255), fv_int(255), fv_int(8), fv_int(255)}, "ff FF 10 0xff"},
        {"%u", {fv_int(4000000000LL)}, "4000000000"},
        {"%lld %hhd %ld", {fv_int(-5), fv_int(300), fv_int(1LL << 40)}, "-5 300 1099511627776"},
        {"%c%c", {fv_int('o'), fv_int('k')}, "ok"},
        {"%.3s|%-6s|", {fv_str(text), fv_str("ab")}, "hel|ab    |"},
        {"%*d|%-*d", {fv_int(4), fv_int(1), fv_int(3), fv_int(2)}, "   1|2  "},
        {"%*d", {fv_int(-4), fv_int(1)}, "1   "},
        {"%.*f", {fv_int(2), fv_dbl(3.14159)}, "3.14"},
        {"%.*d", {fv_int(-1), fv_int(5)}, "5"},
        {"%2$*1$d", {fv_int(5), fv_int(9)}, "    9"},
        {"%.2f %e %g", {fv_dbl(1.005), fv_dbl(1500.0), fv_dbl(0.5)}, "1.00 1.500000e+03 0.5"},
        {"%f", {fv_int(2)}, "2.000000"},   // integers convert for floating conversions
        {"%Lf", {fv_dbl(1.5)}, "1.500000"},
        {"%s", {fv_str(nullptr)}, "(null)"},
        {"%-5%|", {}, "%|"},
        {"from %s line %d", {fv_str("f.def"), fv_int(12)}, "from f.def line 12"},
        {"line %2$d of %1$s", {fv_str("f.def"), fv_int(12)}, "line 12 of f.def"},
        {"%s", {fv_str("unused"), fv_int(1)}, "unused"},  // extra slots are fine
    };
    for (const fmt_case& c : cases) EXPECT_EQ(run(c.fmt, c.args), c.want) << c.fmt;
}

TEST(Fmtvec, Pointers) {
    int x = 0;
    char want[64];
    // The text of %p depends on the platform, so the C library supplies the expected value.
    snprintf(want, sizeof want, "%p", static_cast<void*>(&x));
    EXPECT_EQ(run("%p", {fv_ptr(&x)}), want);
    const char* s = "abc";
    snprintf(want, sizeof want, "%p", static_cast<const void*>(s));
    // A text slot is accepted for %p as well and prints its address.
    EXPECT_EQ(run("%p", {fv_str(s)}), want);
}

struct err_case {
    const char* fmt;
    std::vector<fv_arg_t> args;
    fv_error_t want;
};

TEST(Fmtvec, ErrorsAreReportedBeforeWriting) {
    // A '*' uses up a slot of its own: %*d with a single argument takes it as the width and then
    // lacks a value. Numbered and unnumbered conversions may not be mixed, whichever comes first.
    const err_case cases[] = {
        {"%d", {}, FV_ERR_MISSING},
        {"%s %s", {fv_str("a")}, FV_ERR_MISSING},
        {"%3$s", {fv_str("a"), fv_str("b")}, FV_ERR_MISSING},
        {"%*d", {fv_int(1)}, FV_ERR_MISSING},
        {"%s", {fv_int(5)}, FV_ERR_KIND},        // a number is never read as text
        {"%d", {fv_str("x")}, FV_ERR_KIND},
        {"%d", {fv_dbl(1.0)}, FV_ERR_KIND},
        {"%c", {fv_dbl(1.0)}, FV_ERR_KIND},
        {"%f", {fv_str("x")}, FV_ERR_KIND},
        {"%p", {fv_int(1)}, FV_ERR_KIND},
        {"%*d", {fv_str("w"), fv_int(1)}, FV_ERR_KIND},
        {"%n", {fv_ptr(nullptr)}, FV_ERR_FORMAT},
        {"%", {}, FV_ERR_FORMAT},
        {"abc %", {}, FV_ERR_FORMAT},
        {"%y", {fv_int(1)}, FV_ERR_FORMAT},
        {"%1$s %s", {fv_str("a"), fv_str("b")}, FV_ERR_FORMAT},  // mixed
        {"%s %1$s", {fv_str("a")}, FV_ERR_FORMAT},
        {"%0$s", {fv_str("a")}, FV_ERR_FORMAT},
        {"%1$*d", {fv_int(1), fv_int(2)}, FV_ERR_FORMAT},
        {"%99999999999d", {fv_int(1)}, FV_ERR_FORMAT},
        {"%1$%", {}, FV_ERR_FORMAT},
        {"%*%", {fv_int(1)}, FV_ERR_FORMAT},
    };
    for (const err_case& c : cases) {
        // Filled beforehand, so the empty string expected below must come from the call. It also
        // shows that "abc " is not written before the bad '%' is noticed.
        char buf[32] = "untouched";
        int n = fv_sprintfv(buf, sizeof buf, c.fmt, c.args.data(), static_cast<int>(c.args.size()));
        EXPECT_LT(n, 0) << c.fmt;
        EXPECT_EQ(fv_error, c.want) << c.fmt;
        EXPECT_STREQ(buf, "") << c.fmt;
        // A non-null dummy that is never dereferenced; it proves that the failing call itself
        // stores null.
        char* out = reinterpret_cast<char*>(1);
        EXPECT_LT(fv_asprintfv(&out, c.fmt, c.args.data(), static_cast<int>(c.args.size())), 0);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_LT(fv_sprintfv(nullptr, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(fv_error, FV_ERR_FORMAT);
}

TEST(Fmtvec, SprintfvTruncatesLikeSnprintf) {
    fv_arg_t a[] = {fv_str("abcdef")};
    char buf[4];
    // The result is the full length, 8 for <abcdef>, while three characters and the NUL fit into
    // the buffer. Truncation is not an error.
    EXPECT_EQ(fv_sprintfv(buf, sizeof buf, "<%s>", a, 1), 8);
    EXPECT_STREQ(buf, "<ab");
    EXPECT_EQ(fv_error, FV_OK);
    // A null buffer of size zero can be used to measure the text.
    EXPECT_EQ(fv_sprintfv(nullptr, 0, "<%s>", a, 1), 8);
}

TEST(Fmtvec, FprintfvWritesTheText) {
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fv_arg_t a[] = {fv_int(3), fv_str("z")};
    EXPECT_EQ(fv_fprintfv(fp, "%2$s=%1$d\n", a, 2), 4);
    // The stream must be repositioned between writing and reading.
    rewind(fp);
    char buf[16] = {};
    ASSERT_NE(fgets(buf, sizeof buf, fp), nullptr);
    EXPECT_STREQ(buf, "z=3\n");
    fclose(fp);
}

TEST(Fmtvec, CountArgs) {
    // The count is the number of slots the format needs, so %3$d gives 3 although it prints just
    // one of them. Width and precision stars add one each, and a bad format gives -1.
    const struct {
        const char* fmt;
        int want;
    } cases[] = {
        {"none %%", 0},
        {"%s %d", 2},
        {"%*.*f", 3},
        {"%2$s %1$s", 2},
        {"%3$d", 3},
        {"%2$*1$d", 2},
        {"%1$*3$d", 3},
        {"%", -1},
        {"%1$s %s", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(fv_count_args(c.fmt), c.want) << c.fmt;
}

TEST(Fmtvec, VarargsForms) {
    char buf[32];
    // The arguments are used in reverse order but still have to be fetched in the order passed, an
    // int and then a pointer.
    EXPECT_EQ(fv_snprintf(buf, sizeof buf, "%2$s-%1$d", 5, "x"), 3);
    EXPECT_STREQ(buf, "x-5");
    EXPECT_EQ(fv_sprintf(buf, "%03d", 7), 3);
    EXPECT_STREQ(buf, "007");
    EXPECT_EQ(fv_snprintf(buf, 3, "%s", "abcdef"), 6);
    EXPECT_STREQ(buf, "ab");
}

// A va_list can only be made inside a variadic function, hence this wrapper.
int call_vasprintf(char** out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = fv_vasprintf(out, fmt, ap);
    va_end(ap);
    return n;
}

TEST(Fmtvec, Vasprintf) {
    char* out = nullptr;
    std::string big(5000, 'q');
    EXPECT_EQ(call_vasprintf(&out, "[%s]", big.c_str()), 5002);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), "[" + big + "]");
    free(out);
}

TEST(Fmtvec, LongOutput) {
    std::string big(1000, 'w');
    // 1000 characters, the bar and a field of 300 make 1301.
    EXPECT_EQ(run("%s|%300d", {fv_str(big.c_str()), fv_int(1)}).size(), 1301u);
}

}  // namespace
