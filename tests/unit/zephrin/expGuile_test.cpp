// The Scheme binding: start-up, the numeric procedures, value classes and
// the C++ / Guile boundary.
#include <gtest/gtest.h>
#include <libguile.h>

#include <stdexcept>
#include <string>

#include "expGuile.h"
#include "zephrin.h"

namespace {

struct GuileEnv : ::testing::Environment {
    void SetUp() override {
        // Guile runs helper threads; death tests must re-execute.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        trace_fp = stderr;
        scm_init_guile();
        scribble_init();
        zp_init();
        init_scm();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new GuileEnv);

std::string show(SCM v) {
    if (SCM_UNBNDP(v)) return "#<undefined>";
    SCM s = scm_object_to_string(v, SCM_UNDEFINED);
    return zp_scm2zchars(s, "test");
}

std::string ev(const char* text) {
    return show(zp_scm_c_eval_string_from_file_line(text, "test.tpl", 1));
}

TEST(ExpGuile, NumericProcedures) {
    struct { const char* expr; const char* want; } cases[] = {
        {"(max \"12\" #\\a #t)", "97"},
        {"(min 'sym)", "2147483647"},
        {"(max 'sym)", "-2147483648"},
        {"(max)", "#<undefined>"},
        {"(min)", "#<undefined>"},
        {"(min 3 \" -7\" 5)", "-7"},
        {"(sum)", "0"},
        {"(sum 1 \"0x10\" \"010\")", "25"},
        {"(sum 1 #t)", "#<undefined>"},
        {"(sum #\\a)", "97"},
        {"(sum 2147483647 1)", "-2147483648"},
        {"(max \"junk\" -1)", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(ev(c.expr), c.want) << c.expr;
}

TEST(ExpGuile, NonIntegerIsAConversionError) {
    EXPECT_EXIT(ev("(max 1.5)"), ::testing::ExitedWithCode(1), "Wrong type argument");
}

TEST(ExpGuile, TypeClassification) {
    struct { const char* expr; teGuileType want; } cases[] = {
        {"#t", GH_TYPE_BOOLEAN},       {"'a", GH_TYPE_SYMBOL},
        {"#\\a", GH_TYPE_CHAR},        {"#(1)", GH_TYPE_VECTOR},
        {"'(1 2)", GH_TYPE_PAIR},      {"42", GH_TYPE_NUMBER},
        {"\"s\"", GH_TYPE_STRING},     {"car", GH_TYPE_PROCEDURE},
        {"'()", GH_TYPE_LIST},         {"(if #f #f)", GH_TYPE_UNDEFINED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zp_scm_type_e(zp_scm_c_eval_string_from_file_line(c.expr, "t", 1)), c.want)
            << c.expr;
}

TEST(ExpGuile, EvaluationYieldsTheLastForm) {
    EXPECT_EQ(ev("(define x 2) (* x 21)"), "42");
    // Only comments and blanks: the unspecified value.
    EXPECT_EQ(zp_scm_type_e(zp_scm_c_eval_string_from_file_line("  ; nothing\n", "t", 1)),
              GH_TYPE_UNDEFINED);
    // Each form is read after the previous one ran.
    EXPECT_EQ(ev("(define y 5) y"), "5");
}

TEST(ExpGuile, BytesSurviveTheRoundTrip) {
    std::string text = "\"a\xe9\xff" "b\"";
    SCM v = zp_scm_c_eval_string_from_file_line(text.c_str(), "t", 1);
    EXPECT_EQ(std::string(zp_scm2zchars(v, "v")), "a\xe9\xff" "b");
}

TEST(ExpGuile, NonStringIsFatal) {
    EXPECT_EXIT(zp_scm2zchars(scm_from_int(1), "my-arg"), ::testing::ExitedWithCode(1),
                "ERROR: my-arg is not a string");
}

// A C++ exception thrown inside a procedure that Guile calls crosses the
// interpreter as a throw and comes back out as the same exception.
SCM throwing_proc() { throw std::runtime_error("from C++"); }

TEST(ExpGuile, ExceptionsCrossTheBoundary) {
    scm_c_define_gsubr("zp-test-throw", 0, 0, 0,
                       reinterpret_cast<scm_t_subr>(ZP_GUARDED(throwing_proc)));
    try {
        zp_scm_c_eval_string_from_file_line("(list 1 (zp-test-throw) 2)", "t", 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "from C++");
    }
    // Scheme's own catch does not see our jump as a value it can keep.
    EXPECT_THROW(zp_scm_c_eval_string_from_file_line(
                     "(dynamic-wind (lambda () #f) zp-test-throw (lambda () #f))", "t", 1),
                 std::runtime_error);
}

// With the exit hook set, a Scheme error or quit reaches it (with the status
// the run would have ended with) once Guile has returned, and the
// interpreter stays usable.
TEST(ExpGuile, ExitHookReplacesTheExit) {
    struct hook_exit { int status; };
    zp_scheme_exit_hook = [](int st) { throw hook_exit{st}; };
    struct { const char* expr; int status; } cases[] = {
        {"(car 1)", 1}, {"(quit 3)", 3}, {"(quit #f)", 1}, {"(quit)", 0},
        {"(list (max 1.5))", 1},
    };
    for (const auto& c : cases) {
        try {
            zp_scm_c_eval_string_from_file_line(c.expr, "t", 1);
            ADD_FAILURE() << "no exit: " << c.expr;
        } catch (const hook_exit& e) {
            EXPECT_EQ(e.status, c.status) << c.expr;
        }
    }
    zp_scheme_exit_hook = nullptr;
    EXPECT_EQ(ev("(+ 1 2)"), "3");
}

TEST(ExpGuile, StartupLibrary) {
    struct { const char* expr; const char* want; } cases[] = {
        {"(coerce->string (list 1 \"a\" 'b))", "\"1\\\"a\\\"b\""},
        {"(alist->zephrin-def '((a . \"x\") (b . 1)))", "\"a = \\\"x\\\";\\nb = 1;\\n\""},
        {"(alist->zephrin-def '((blk ((c . 1)))) #t)", "\"{\\nblk = {\\nc = 1;\\n};\\n}\""},
        {"(begin (add-cleanup \"a\") (add-cleanup \"b\") shell-cleanup)", "\"\\na\\n\\nb\\n\""},
        {"c-file-line-fmt", "\"#line %2$d \\\"%1$s\\\"\\n\""},
        {"(defined-as string? c-file-line-fmt)", "#t"},
        {"(defined-as string? no-such-variable)", "#f"},
        {"(html-escape-encode \"a<b&c\")", "\"a&lt;b&amp;c\""},
        {"(string? zephrin-version)", "#t"},
        {"(list tmp-dir header-file header-guard)", "(\"\" \"\" \"\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(ev(c.expr), c.want) << c.expr;
    EXPECT_EXIT(ev("(coerce->string #(1))"), ::testing::ExitedWithCode(1),
                "Wrong type to coerce->string");
}

}  // namespace
