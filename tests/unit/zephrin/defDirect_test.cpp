// Preprocessor directives: conditionals and their skipping, define and
// undef, line, macdef, shell blocks, assertions and the fatal reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "defs_fixture.h"

using namespace defs_test;

namespace {

const std::string hdr = "zephrin definitions t;\n";

std::string tree(const std::string& body) { return dump(parse_text(hdr + body)); }

// Joins the DEFINE list with blanks. A name defined without a value shows up as "X=", equals sign
// included.
std::string defines() {
    std::string r;
    for (const std::string& s : DESC(DEFINE).stack) r += (r.empty() ? "" : " ") + s;
    return r;
}

TEST(DefDirect, Conditionals) {
    set_defines({"X"});
    // Set only in the environment, which #ifdef must not consult: the ONLY_ENV case has to take
    // its #else branch.
    setenv("ONLY_ENV", "1", 1);
    // An #if block is dropped whole, whatever its expression and with its #elif and #else parts,
    // so `#if 1` around a, b and c leaves only d. Conditionals nested in skipped text still have
    // to be paired, or the inner #endif would end the outer block.
    struct { const char* in; const char* want; } cases[] = {
        {"#ifdef X\na;\n#else\nb;\n#endif\nc;", "a[0]= c[0]="},
        {"#ifndef X\na;\n#else\nb;\n#endif\nc;", "b[0]= c[0]="},
        {"#ifdef ONLY_ENV\na;\n#else\nb;\n#endif", "b[0]="},
        {"#if 1\na;\n#elif 2\nb;\n#else\nc;\n#endif\nd;", "d[0]="},
        {"#ifdef NOPE\n#ifdef X\na;\n#else\nb;\n#endif\nc;\n#else\nd;\n#endif", "d[0]="},
        {"#ifdef NOPE\n#if 0\n#elif\n#endif\n#endif\ne;", "e[0]="},
        {"#ifdef X\n#ifndef X\na;\n#endif\nb;\n#endif", "b[0]="},
        {"# ifdef X\na;\n#  endif", "a[0]="},
        {"#macdef m\nnot = parsed;\n#endmac\na;", "a[0]="},
        {"#!/usr/bin/zephrin\n#let x\n#pragma y\n#ident z\na;", "a[0]="},
        {"#include <stdio.h>\n#include \"x.h\"\na;", "a[0]="},
    };
    for (auto& c : cases) EXPECT_EQ(tree(c.in), c.want) << c.in;
    unsetenv("ONLY_ENV");
    // The list is global and outlives the test, so it is emptied for the ones that follow.
    set_defines({});
}

TEST(DefDirect, DefineAndUndef) {
    set_defines({});
    // A value ends at the first blank, so `0x10 more` is kept as 0x10. F(a), with its parameter
    // list, and 9, which is no name, add nothing.
    tree("#define X\n# define Y 5\n#define Z 0x10 more\n#define F(a) a\n#define 9\n");
    EXPECT_EQ(defines(), "X= Y=5 Z=0x10");
    EXPECT_EQ(tree("#define IDX 3\nv[IDX] = a;\n#ifdef X\nx;\n#endif"), "v[3]=a x[0]=");
    // The first three are all forms of X and must go; XY=1 stays because the whole name has to
    // match, not a prefix.
    set_defines({"X=", "X", "X=value", "XY=1"});
    tree("#undef X \n");
    EXPECT_EQ(defines(), "XY=1");
    set_defines({});
}

TEST(DefDirect, LineNumbers) {
    def_ent_t* e = parse_text(hdr + "#define A \\\n  more\na;\n#line 40 \"other.def\"\nb;\n"
                                    "#ifdef NOPE\n\n\n#endif\nc;");
    EXPECT_EQ(e->de_line, 4);
    EXPECT_EQ(e->de_next->de_line, 40);
    EXPECT_STREQ(def_file(e->de_next), "other.def");
    EXPECT_EQ(e->de_next->de_next->de_line, 45);
}

TEST(DefDirect, InvalidDirectiveWarns) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(tree("#DEFINE X\n#defines Y\na;"), "a[0]=");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "WARNING:  in test.def on line 2 unknown directive:\n\t#DEFINE X\n"
              "WARNING:  in test.def on line 3 unknown directive:\n\t#defines Y\n");
}

TEST(DefDirect, ShellBlock) {
    // The output counts its lines from 0, which puts a on 0 and b on 1. The outer count then goes
    // on past #endshell: c is on 6, and d on 9 after an empty block that adds no entry.
    def_ent_t* e = parse_text(hdr + "#shell\necho 'a = 1;'\necho 'b = 2;'\n#endshell\nc;\n"
                                    "#shell\n#endshell\nd;");
    EXPECT_EQ(dump(e), "a[0]=1 b[0]=2 c[0]= d[0]=");
    EXPECT_STREQ(def_file(e), "Computed Definitions");
    EXPECT_EQ(e->de_line, 0);
    EXPECT_EQ(e->de_next->de_line, 1);
    EXPECT_EQ(e->de_next->de_next->de_line, 6);
    EXPECT_EQ(e->de_next->de_next->de_next->de_line, 9);
}

TEST(DefDirect, Backquote) {
    // The newline that echo prints is dropped. `true` prints nothing, yet b keeps an entry with
    // empty text, so x gets index 1.
    EXPECT_EQ(tree("a = `echo hi`; b = `true`, x;"), "a[0]=hi b[0]= b[1]=x");
}

TEST(DefDirect, Errors) {
    set_defines({"X"});
    struct { const char* in; const char* msg; } cases[] = {
        {"#ifdef X\n#elif\n#endif", "'#elif' directive encountered out of context\n"
                                    "\tin test.def on line 3\n"},
        {"#endif", "'#endif' directive encountered out of context"},
        {"#ifdef X\n#else\n#else\n", "#endif not found"},
        {"#else", "'#else' directive encountered out of context"},
        {"#endshell", "'#endshell' directive encountered out of context"},
        {"#ifdef X\n#else\n#if 1\n#elif\n#endif\n#elif\n#endif", "#elif directive found out of context"},
        {"\n#ifdef NOPE\na;", "Definition error:  in test.def line 3, #endif not found\n"},
        {"#macdef x\n", "#endmac not found"},
        {"#shell\necho\n", "Missing #endshell after '#shell' in test.def on line 2\n"},
        {"#error  stop here ", "#error directive -- in test.def on line 2\n\tstop here \n"},
        {"#assert `echo no`", "#assert yielded \"no\":\n\t`echo no`"},
        {"#assert (= 1 2)", "#assert yielded \"0\""},
    };
    // Each case ends the process, so it runs in a child; msg is a regular expression searched for
    // in the child's standard error and may give just part of the report.
    for (auto& c : cases)
        EXPECT_EXIT(tree(c.in), ::testing::ExitedWithCode(1), c.msg) << c.in;
    // Asserts that hold leave no entry behind, and text that is neither a backquoted command nor a
    // parenthesized expression does not stop the run.
    EXPECT_EQ(tree("#assert `echo yes`\n#assert (= 1 1)\n#assert junk\na;"), "a[0]=");
    set_defines({});
}

}  // namespace
