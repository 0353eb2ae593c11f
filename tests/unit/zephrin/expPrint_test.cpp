// Formatted printing: argument slots by value kind, positions, the stack
// and heap slot arrays, ports, format-arg-count, hide-email, and bad
// arguments refused before anything is formatted.
#include <gtest/gtest.h>
#include <libguile.h>

#include <string>

#include "defs_fixture.h"
#include "expGuile.h"
#include "expPrint.h"
#include "zephrin.h"

namespace {

// The interpreter with our procedures, once for this file's tests.
void init_once() {
    // The flag is set before the start-up calls, so zp_init and init_scm run at most once from
    // here, however many tests call this.
    static bool done = false;
    if (done) return;
    done = true;
    defs_test::init_once();
    zp_init();
    init_scm();
}

// Evaluates the text, starting the interpreter first if need be, and returns the result as text
// for comparison.
std::string ev(const char* text) {
    init_once();
    SCM v = zp_scm_c_eval_string_from_file_line(text, "print.tpl", 1);
    // A string result skips this step, so expected texts carry no quotes; other values take their
    // written form, as the number 1048575 does in SizeGuard.
    if (!scm_is_string(v)) v = scm_object_to_string(v, SCM_UNDEFINED);
    return zp_scm2zchars(v, "test");
}

// In the position rows the number before the dollar sign picks the value: "%2$s%1$s" with x and y
// gives "yx", and "%9$s%1$s" prints only the ninth and first of nine values.
TEST(ExpPrint, Sprintf) {
    struct { const char* expr; const char* want; } cases[] = {
        // No values: the format itself, "%%" kept.
        {"(sprintf \"100%% sure\")", "100%% sure"},
        {"(sprintf \"%d%%\" 5)", "5%"},
        {"(sprintf \"%s-%d\" \"a\" 7)", "a-7"},
        {"(sprintf \"<%s>\" 'sym)", "<sym>"},
        {"(sprintf \"%s %s\" #t #f)", "#t #f"},
        {"(sprintf \"%2$s%1$s\" \"x\" \"y\")", "yx"},
        {"(sprintf \"%c%c\" #\\o #\\k)", "ok"},
        {"(sprintf \"%s|%s|%s|%s\" '(1) #(1) '() car)", "..|...|...|(*)()"},
        {"(sprintf \"%s\" (if #f #f))", "? Say, what ?"},
        {"(sprintf \"%-4s|%04x|%.2s\" \"ab\" 255 \"xyz\")", "ab  |00ff|xy"},
        {"(sprintf \"%u\" 4294967295)", "4294967295"},
        // Seven values still use the stack slots; nine use the heap.
        {"(sprintf \"%d%d%d%d%d%d%d\" 1 2 3 4 5 6 7)", "1234567"},
        {"(sprintf \"%d%d%d%d%d%d%d%d%d\" 1 2 3 4 5 6 7 8 9)", "123456789"},
        {"(sprintf \"%9$s%1$s\" \"a\" 2 3 4 5 6 7 8 \"i\")", "ia"},
    };
    for (const auto& c : cases) EXPECT_EQ(ev(c.expr), c.want) << c.expr;
}

TEST(ExpPrint, PrintfAndFprintfWriteToPorts) {
    // printf writes to the current output port, which with-output-to-string captures; fprintf
    // takes its port as an argument. In both rows the string compared is what reached the port,
    // not the value of the call.
    EXPECT_EQ(ev("(with-output-to-string (lambda () (printf \"%d-%s\" 1 \"x\")))"), "1-x");
    EXPECT_EQ(ev("(call-with-output-string (lambda (p) (fprintf p \"<%s>\" 'q)))"), "<q>");
    // printf's value is the undefined one (an expression macro emits nothing).
    EXPECT_TRUE(SCM_UNBNDP(zp_scm_c_eval_string_from_file_line("(printf \"\")", "print.tpl", 1)));
}

TEST(ExpPrint, RunPrintfOverAList) {
    // This test builds Scheme values directly instead of going through ev, so it has to start the
    // interpreter itself.
    init_once();
    SCM list = scm_list_3(scm_from_latin1_string("a"), scm_from_int(2), SCM_MAKE_CHAR('c'));
    // The count passed is the length of the list, and each element feeds one conversion in order:
    // a, 2, c.
    SCM s = run_printf("%s%d%c", 3, list);
    EXPECT_EQ(std::string(zp_scm2zchars(s, "test")), "a2c");
}

// "%%" takes no argument, so "%%%d" counts 1: one literal percent sign, then "%d". A lone "%" at
// the end still counts as one.
TEST(ExpPrint, FormatArgCount) {
    init_once();
    struct { const char* fmt; int want; } cases[] = {
        {"%% %s and %d", 2}, {"%2$s%1$s", 2}, {"no conversions", 0},
        {"trailing %", 1},   {"%%%%", 0},     {"%%%d", 1},
    };
    for (const auto& c : cases) {
        SCM n = zp_scm_format_arg_count(scm_from_latin1_string(c.fmt));
        EXPECT_EQ(scm_to_int(n), c.want) << c.fmt;
    }
}

TEST(ExpPrint, HideEmail) {
    std::string s = ev("(hide-email \"Mail me\" \"a@b\")");
    // With a start position of 0, rfind can only match at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(s.rfind("<script language=\"JavaScript\" type=\"text/javascript\">\n", 0), 0u);
    // The address is written as decimal character codes: a is 97, @ is 64 and b is 98.
    EXPECT_NE(s.find("document.write('&#111;:&#97;&#64;&#98;');\n"), std::string::npos);
    const std::string tail = "document.write('\" >Mail me</a>');\n//-->\n</script>";
    // Without this check a shorter result would make the unsigned subtraction below wrap around,
    // and substr would throw.
    ASSERT_GE(s.size(), tail.size());
    EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
    // Three-digit codes take six bytes each; a long address of them fits.
    std::string addr(200, 'z');
    std::string expr = "(hide-email \"x\" \"" + addr + "\")";
    std::string z = ev(expr.c_str());
    std::string ents;
    for (int i = 0; i < 200; i++) ents += "&#122;";
    EXPECT_NE(z.find(":" + ents + "');"), std::string::npos);
    // The 200 codes take 1200 bytes. The 46 covers the four bytes that close the address line plus
    // 42 fixed bytes of the tail, and the 1 is the label x, so the total is 1413.
    EXPECT_EQ(z.size(), 166 + ents.size() + 46 + 1);
}

// EXPECT_EXIT runs its statement in a child process and matches what that writes to stderr, so the
// exits here don't end the test run.
TEST(ExpPrint, WrongKindIsRefusedBeforeFormatting) {
    // A number for %s: refused as bad arguments, never read as a pointer.
    EXPECT_EXIT(ev("(sprintf \"%s\" 3)"), ::testing::ExitedWithCode(1),
                "ERROR:  argument of the wrong kind processing printf format:\n\t%s\n"
                "(.|\n)*Bad args to sprintf");
    EXPECT_EXIT(ev("(sprintf \"%d\" \"text\")"), ::testing::ExitedWithCode(1),
                "Bad args to sprintf");
    EXPECT_EXIT(ev("(sprintf \"%s %s\" \"only one\")"), ::testing::ExitedWithCode(1),
                "missing argument processing printf format(.|\n)*Bad args to sprintf");
    // shellf formats its command first, so a bad argument is reported with the same sprintf
    // message.
    EXPECT_EXIT(ev("(shellf \"echo %s\" 3)"), ::testing::ExitedWithCode(1),
                "Bad args to sprintf");
}

// The limit is 2^32 - 1: 4294967295 is accepted in the Sprintf table, and one more is out of range
// here. A fraction fails on its type, not its range.
TEST(ExpPrint, NumbersMustBeUnsigned32BitIntegers) {
    EXPECT_EXIT(ev("(sprintf \"%d\" -1)"), ::testing::ExitedWithCode(1), "out of range");
    EXPECT_EXIT(ev("(sprintf \"%d\" 4294967296)"), ::testing::ExitedWithCode(1), "out of range");
    EXPECT_EXIT(ev("(sprintf \"%d\" 1.5)"), ::testing::ExitedWithCode(1), "Wrong type");
}

// The returned length appears in hexadecimal: 2000000 is 0x001E8480, and -1 for the unknown
// conversion shows as 0xFFFFFFFF. A length of 1048575, or 2^20 - 1, still passes.
TEST(ExpPrint, SizeGuard) {
    EXPECT_EXIT(ev("(sprintf \"%2000000d\" 1)"), ::testing::ExitedWithCode(1),
                "asprintfv returned 0x001E8480");
    EXPECT_EXIT(ev("(sprintf \"%y\" 1)"), ::testing::ExitedWithCode(1),
                "asprintfv returned 0xFFFFFFFF");
    EXPECT_EQ(ev("(string-length (sprintf \"%1048575d\" 1))"), "1048575");
}

TEST(ExpPrint, FormatMustBeAString) {
    EXPECT_EXIT(ev("(sprintf 'x)"), ::testing::ExitedWithCode(1), "ERROR: format is not a string");
    EXPECT_EXIT(ev("(fprintf 3 \"x\")"), ::testing::ExitedWithCode(1), "Wrong type");
}

}  // namespace
