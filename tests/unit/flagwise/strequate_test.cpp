/*
 * Checks string comparison and transformation under a configurable set of characters that count as
 * equal. That set is shared state behind the option_ functions, so the fixture installs one before
 * each test and replaces it afterwards. A test may install another list midway, and later calls
 * then follow it.
 */
#include "flagwise.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class StrEquate : public ::testing::Test {
protected:
    void SetUp() override { option_strequate("_-^"); }
    void TearDown() override { option_strequate(""); }
};

TEST_F(StrEquate, Compare) {
    EXPECT_EQ(option_streqvcmp("Foo_Bar", "foo-bar"), 0);
    EXPECT_EQ(option_streqvcmp("a^b", "A_B"), 0);
    EXPECT_EQ(option_streqvcmp("", ""), 0);
    EXPECT_LT(option_streqvcmp("abc", "abd"), 0);
    EXPECT_GT(option_streqvcmp("abd", "ABC"), 0);
    EXPECT_LT(option_streqvcmp("ab", "abc"), 0);
    EXPECT_GT(option_streqvcmp("abc", "ab"), 0);
    EXPECT_NE(option_streqvcmp("a.b", "a_b"), 0);
}

TEST_F(StrEquate, CompareLimited) {
    // The first six characters match once case and the dash are folded; the seventh, r against z,
    // differs.
    EXPECT_EQ(option_strneqvcmp("Foo-Bar", "foo_baz", 6), 0);
    EXPECT_NE(option_strneqvcmp("Foo-Bar", "foo_baz", 7), 0);
    EXPECT_EQ(option_strneqvcmp("ab", "ab", 10), 0);
    EXPECT_NE(option_strneqvcmp("ab", "abc", 10), 0);
    EXPECT_EQ(option_strneqvcmp("x", "y", 0), 0);
}

TEST_F(StrEquate, Transform) {
    char buf[32];
    option_strtransform(buf, "My-Name^X_y");
    EXPECT_STREQ(buf, "my_name_x_y");
    std::string inplace = "A-B";
    // Source and destination are the same buffer, so the transform must work in place.
    option_strtransform(inplace.data(), inplace.c_str());
    EXPECT_EQ(inplace, "a_b");
}

TEST_F(StrEquate, OtherLists) {
    option_strequate("-_");
    char buf[16];
    option_strtransform(buf, "a_b^c");
    EXPECT_STREQ(buf, "a-b^c");  // the list's first character; caret no longer listed
    option_strequate("");
    EXPECT_NE(option_streqvcmp("a-b", "a_b"), 0);
    EXPECT_EQ(option_streqvcmp("ABC", "abc"), 0);  // case is always ignored
}

}  // namespace
