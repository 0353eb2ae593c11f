// Option normalisation: sub-block specifications, the definition pattern
// and the text of embedded option comments.
#include <cstdlib>
#include <cstring>
#include <string>

#include "gn_fixture.h"

namespace {

// Checks how option values are prepared before attributes are processed: sub-block specifications
// are split into a name and a member list, the definition pattern is compiled, and option text
// taken from a comment is cleaned. The fixture compiles define_re once per process, so a test that
// compiles another pattern must put the default back for those that follow.
TEST_F(GleanerTest, SubblockSpecification) {
    using namespace std::string_literals;
    // The `s` suffix keeps the whole literal; as a plain C string the expected value would end at
    // the NUL after `arg`.
    EXPECT_EQ(fixupSubblockString("arg =type,  name  desc"), "arg\0type name desc"s);
    EXPECT_EQ(fixupSubblockString("a\t=\n x-y ,z^1 , "), "a\0x-y z^1"s);
    EXPECT_EQ(fatal_stderr([] { fixupSubblockString("arg"); }),
              "gleaner error:  ERROR:  block attr must have name list:\n\targ\n");
    EXPECT_EQ(fatal_stderr([] { fixupSubblockString("arg=  "); }),
              "gleaner error:  ERROR:  block attr must have name list:\n\targ=  \n");
}

TEST_F(GleanerTest, MemberNotStartingWithLetterIsUsageError) {
    // The statement runs in a child process, so clearing the hook there brings back the real exit
    // without affecting the other tests.
    EXPECT_EXIT(
        {
            gn_exit_hook = nullptr;
            fixupSubblockString("arg=type,1name");
        },
        ::testing::ExitedWithCode(1),
        "ERROR:  attribute names must start with an alphabetic character:\n\targ\n");
}

TEST_F(GleanerTest, DefaultDefinitionPattern) {
    // Keywords match in either case, an index has to be numeric, and the name may be followed by a
    // blank or tab but not by a newline.
    struct {
        const char* text;
        bool match;
    } cases[] = {
        {"/*=func foo", true},   {"/*=FUNC Foo", true},   {"/*=*", true},
        {"/*=* x", true},        {"/*=a_1[3] b", true},   {"/*=a[x] b", false},
        {"/*=func\tfoo", true},  {"/*=1func foo", false}, {"/*= func", false},
        {"/*=func\nfoo", false}, {"/*=--opt", false},
    };
    for (const auto& c : cases) {
        regmatch_t m[2];
        EXPECT_EQ(regexec(&define_re, c.text, 2, m, 0) == 0, c.match) << c.text;
    }
    regmatch_t m[2];
    const char* line = "\n * note: see above";
    ASSERT_EQ(regexec(&attrib_re, line, 2, m, 0), 0);
    EXPECT_EQ(std::string(line + m[1].rm_so, line + m[1].rm_eo), "note");
    EXPECT_NE(regexec(&attrib_re, "\n *x * a: b", 2, m, 0), 0);  // not the first asterisk
}

TEST_F(GleanerTest, BadPatternIsFatal) {
    give(INDEX_OPT_DEFS_TO_GET, "a(");
    std::string err = fatal_stderr([] { set_define_re(); });
    // The wording between this prefix and the pattern comes from the C library, so just the two
    // ends are compared.
    EXPECT_EQ(err.rfind("gleaner error:  Regex error ", 0), 0u) << err;
    EXPECT_NE(err.find("):  Cannot compile reg expr:\n\t/\\*=(a()\n"), std::string::npos) << err;
    // Dropping the count selects the default pattern again; without the recompile, define_re would
    // stay as the failed attempt left it.
    DESC(DEFS_TO_GET).count = 0;
    set_define_re();
}

TEST_F(GleanerTest, EmbeddedOptionText) {
    // Lines whose first visible character is not an asterisk, here `c` and the trailing blanks,
    // are dropped; the others lose their indentation but keep the asterisk.
    std::string text = "subblock=arg=a,\n   * b\n  c\n*d\n  ";
    char* copy = compressOptionText(text.data(), text.data() + text.size());
    EXPECT_STREQ(copy, "subblock=arg=a,\n* b\n*d\n");
    free(copy);
}

}  // namespace
