// makefile-script: shell scripts as make recipe text.
#include <gtest/gtest.h>

#include <iterator>

#include "expMake.h"

namespace {

struct recipe_case_t {
    const char* script;
    const char* recipe;
};

void check(const recipe_case_t* cases, size_t n) {
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(makefile_script(cases[i].script), cases[i].recipe) << cases[i].script;
}

TEST(ExpMake, Continuations) {
    static const recipe_case_t cases[] = {
        {"if test -f x\nthen\necho $HOME\nfi",
         "\tif test -f x ; \\\n\tthen \\\n\techo $$HOME ; \\\n\tfi"},
        {"if x; then\nfoo\nelse\nbar\nfi",
         "\tif x; then \\\n\tfoo ; \\\n\telse \\\n\tbar ; \\\n\tfi"},
        {"case $x in\na) b;;\nesac", "\tcase $$x in \\\n\ta) b;; \\\n\tesac"},
        {"a &&\nb", "\ta && \\\n\tb"},
        {"a |\nb", "\ta | \\\n\tb"},
        {"a ||\nb", "\ta || \\\n\tb"},
        {"a;\nb", "\ta; \\\n\tb"},
        {"a \\\nb", "\ta \\\n\tb"},
        // The shell rejects "& ;", "do ;", "{ ;" and "( ;".
        {"sleep 1 &\nwait", "\tsleep 1 & \\\n\twait"},
        {"for f in a b\ndo\necho $f\ndone", "\tfor f in a b ; \\\n\tdo \\\n\techo $$f ; \\\n\tdone"},
        {"while read x; do\n:\ndone", "\twhile read x; do \\\n\t: ; \\\n\tdone"},
        {"test -d x || {\nmkdir x\n}", "\ttest -d x || { \\\n\tmkdir x ; \\\n\t}"},
        {"(\ncd x\n)", "\t( \\\n\tcd x ; \\\n\t)"},
        // Words only count standing alone.
        {"echo undo\nx=in\necho then", "\techo undo ; \\\n\tx=in ; \\\n\techo then"},
        {"echo fin\nx", "\techo fin ; \\\n\tx"},
    };
    check(cases, std::size(cases));
}

TEST(ExpMake, DollarSigns) {
    static const recipe_case_t cases[] = {
        {"echo $@ $< $(VAR) $% $* $?", "\techo $@ $< $(VAR) $% $* $?"},
        {"echo $$ $x ${y} $", "\techo $$$$ $$x $${y} $$"},
    };
    check(cases, std::size(cases));
}

TEST(ExpMake, WhiteSpaceAndLayout) {
    static const recipe_case_t cases[] = {
        {"", ""},
        {" \n\t \n", ""},
        // Blank lines vanish, trailing blanks are cut.
        {"a  \n\n   \nb  \n\n", "\ta ; \\\n\tb"},
        // A script indented with a tab carries its own tabs.
        {"\tfoo\n\tbar", "\tfoo ; \\\n\tbar"},
        {"\tfoo\n  bar", "\tfoo ; \\\n  bar"},
        // Otherwise each continuation line gets a tab, its own tabs dropped
        // and its spaces kept.
        {"  foo\n  bar\n\t\tbaz", "\tfoo ; \\\n\t  bar ; \\\n\tbaz"},
        {"foo", "\tfoo"},
    };
    check(cases, std::size(cases));
}

TEST(ExpMake, ConditionalLinesStayAsTheyAre) {
    static const recipe_case_t cases[] = {
        {"a\n@ifdef X\nb\n@endif\nc", "\ta ; \\\n\t@ifdef X\nb ; \\\n\t@endif\nc"},
        {"a\n@ifndef X\n@else\nb", "\ta ; \\\n\t@ifndef X\n@else\nb"},
        {"a\n@endif\n\nb", "\ta ; \\\n\t@endif\nb"},
        // Not a directive: a blank must follow ifdef.
        {"a\n@ifdefX\nb", "\ta ; \\\n\t@ifdefX ; \\\n\tb"},
    };
    check(cases, std::size(cases));
}

}  // namespace
