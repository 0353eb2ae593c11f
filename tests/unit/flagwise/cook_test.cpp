#include "flagwise.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct esc_case {
    const char* in;  // text after the backslash
    char want;
    unsigned used;
};

TEST(Cook, EscapeChar) {
    const esc_case cases[] = {
        {"n", '\n', 1}, {"t", '\t', 1}, {"a", '\a', 1}, {"b", '\b', 1},
        {"f", '\f', 1}, {"r", '\r', 1}, {"v", '\v', 1}, {"\\", '\\', 1},
        {"\"", '"', 1}, {"'", '\'', 1}, {"?", '?', 1}, {"q", 'q', 1},
        {"0", '\0', 1}, {"101x", 'A', 3}, {"12", '\n', 2}, {"1234", 'S', 3},
        {"477", '\047', 2},  // a third digit would leave the byte range
        {"x41", 'A', 3}, {"x4g", '\x04', 2}, {"xff", '\xff', 3}, {"x414", 'A', 3},
        {"xg", 'x', 1},
        {"\n", '\x7f', 1},  // backslash-newline yields the caller's value
        {"", '\0', 0},      // nothing after the backslash
    };
    for (const esc_case& c : cases) {
        char out = '#';
        EXPECT_EQ(fw_string_cook_escape_char(c.in, &out, 0x7F), c.used) << c.in;
        EXPECT_EQ(out, c.want) << c.in;
    }
}

struct cook_case {
    const char* in;
    const char* want;  // text after cooking, or null when unterminated
    size_t rest;       // offset of the returned position
    int lines;
};

TEST(Cook, StringCook) {
    const cook_case cases[] = {
        {"\"a\\tb\" x", "a\tb", 6, 0},
        {"\"a\nb\"", "a\nb", 5, 1},
        {"\"a\\\nb\"", "ab", 6, 1},           // a continued line disappears
        {"\"\\101\\x42\\\"\"", "AB\"", 12, 0},
        {"'a\\tb'", "a\\tb", 6, 0},           // single quotes keep the backslash
        {"'it\\'s'", "it's", 7, 0},
        {"'\\#x'", "#x", 5, 0},
        {"'a\\\\b'", "a\\b", 6, 0},
        {"'a\\\nb'", "a\\\nb", 6, 1},
        {"`echo \\`x\\``", "echo `x`", 12, 0},
        {"\"one\" \"two\"", "one", 5, 0},     // adjacent strings stay apart
        {"\"\"", "", 2, 0},
        {"\"abc", nullptr, 0, 0},
        {"\"ab\\", nullptr, 0, 0},
        {"'ab\\'", nullptr, 0, 0},
    };
    for (const cook_case& c : cases) {
        std::string buf = c.in;
        int lines = 0;
        char* res = fw_string_cook(buf.data(), &lines);
        if (c.want == nullptr) {
            EXPECT_EQ(res, nullptr) << c.in;
            continue;
        }
        ASSERT_NE(res, nullptr) << c.in;
        EXPECT_STREQ(buf.c_str(), c.want) << c.in;
        EXPECT_EQ(static_cast<size_t>(res - buf.data()), c.rest) << c.in;
        EXPECT_EQ(lines, c.lines) << c.in;
    }
    std::string plain = "abc";
    EXPECT_EQ(fw_string_cook(plain.data(), nullptr), nullptr);  // not a quote
    std::string noline = "\"x\ny\"";
    EXPECT_NE(fw_string_cook(noline.data(), nullptr), nullptr);
}

}  // namespace
