/*
 * Checks a character classification table and the text scanners that go with it. The first tests
 * compare class membership with hand-written strings, code by code, and confirm that bytes above
 * 127 belong to no class. The later ones check span, break and backward searches, which return
 * pointers into the text they are given, and then the routines that skip or unquote quoted text,
 * parenthesised expressions and comments. Expected positions are written as offsets from the start
 * of the input, so a changed literal needs its offsets counted again.
 */
#include "zp_char_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

// Every member of a class, as a string of the codes 1..127 (NUL listed apart).
std::string members(int cls) {
    std::string s;
    // Counting upward leaves the result in ascending code order, which is why expected strings
    // pass through sorted() before the comparison.
    for (int ch = 1; ch < 128; ++ch)
        if (is_zp_char_map_char(static_cast<unsigned char>(ch), ZP_CLASS(cls))) s += static_cast<char>(ch);
    return s;
}

// Both ends are included. The loop ends by stepping past hi, so hi must be below the largest char
// value; the highest one used here is '~', code 126.
std::string range(char lo, char hi) {
    std::string s;
    for (char c = lo; c <= hi; ++c) s += c;
    return s;
}

const std::string DIGITS = range('0', '9');
const std::string UPPER = range('A', 'Z');
const std::string LOWER = range('a', 'z');
// Backspace counts as white space here, unlike in isspace(), which makes seven characters.
const std::string WHITE = "\b\t\n\v\f\r ";

// NUL has its own flag because a string built from a literal ends at the first NUL and could not
// list it.
struct class_case {
    int cls;
    std::string want;  // sorted members among 1..127
    bool has_nul;
};

// Takes its argument by value, so the table row keeps its own order and a copy is sorted.
std::string sorted(std::string s) {
    std::sort(s.begin(), s.end());
    return s;
}

TEST(ZpCharMap, ClassMembers) {
    std::string printable = range('!', '~');
    // Derived rather than typed out: 94 printable characters less 62 letters and digits and the
    // underscore leaves 31.
    std::string punct;
    for (char c : printable)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') punct += c;
    // Rows must stand in the numeric order of the class constants, because the loop below uses the
    // position as the expected class number.
    const class_case cases[] = {
        {CC_NEWLINE, "\n", false},
        {CC_NUL, "", true},
        {CC_PATH_SEPARATOR, "/\\", false},
        {CC_PERCENT, "%", false},
        {CC_COMMA, ",", false},
        {CC_COLON, ":", false},
        {CC_UNDERSCORE, "_", false},
        {CC_PLUS, "+", false},
        {CC_DOLLAR, "$", false},
        {CC_HYPHEN, "-", false},
        {CC_BLANK, "\t ", false},
        {CC_OTHER_SPACE, "\b\v\f\r", false},
        {CC_WHITE_SPACE, WHITE, false},
        {CC_WHITE_SPACE_BUT_NEWLINE, "\b\t\v\f\r ", false},
        {CC_QUOTE_CHAR, "\"'", false},
        {CC_PAREN, "()", false},
        {CC_PRINTABLE, printable, false},
        {CC_HYPHEN_OR_TILDE, "-~", false},
        {CC_OCTAL_DIGIT, "01234567", false},
        {CC_DECIMAL_DIGIT, DIGITS, false},
        {CC_HEX_DIGIT, DIGITS + "ABCDEFabcdef", false},
        {CC_LOWER_LETTER, LOWER, false},
        {CC_UPPER_LETTER, UPPER, false},
        {CC_LETTER, UPPER + LOWER, false},
        {CC_LETTER_OR_DIGIT, DIGITS + UPPER + LOWER, false},
        {CC_NAME_START, UPPER + LOWER + "_", false},
        {CC_NAME_CHAR, DIGITS + UPPER + LOWER + "_", false},
        {CC_OPTION_NAME_CHAR, DIGITS + UPPER + LOWER + "_-^", false},
        {CC_VALUE_NAME_CHAR, DIGITS + UPPER + LOWER + "_-^:", false},
        {CC_INDEX_PUNCT, ".[]", false},
        {CC_COMPOUND_NAME_CHAR, DIGITS + UPPER + LOWER + "_-^:.[]\t ", false},
        {CC_SCHEME_START, "\"'()", false},
        {CC_BARE_VALUE_CHAR, "!$%&+-./" + DIGITS + ":@" + UPPER + "^_" + LOWER + "|~", false},
        {CC_TAG_END, WHITE + "/>", false},
        {CC_WHITE_SPACE_OR_PLUS, WHITE + "+", false},
        {CC_PUNCTUATION_CHAR, punct, false},
        {CC_SUFFIX_CHAR, DIGITS + UPPER + LOWER + "_-.", false},
        {CC_SUFFIX_FORMAT_CHAR, DIGITS + UPPER + LOWER + "_-./\\%", false},
        {CC_FALSE_START, "0FNfn", true},
        {CC_FILE_NAME_CHAR, DIGITS + UPPER + LOWER + "_-./\\", false},
        {CC_TOKEN_END, WHITE, true},
        {CC_LIST_ENTRY_END, WHITE + ",", true},
        {CC_SET_SEPARATOR, WHITE + "+,|", true},
        {CC_DIGIT_HYPHEN_TILDE, DIGITS + "-~", false},
        {CC_NEWLINE_OR_DOLLAR, "\n$", false},
        {CC_BLANK_OR_HYPHEN, "\t -", false},
    };
    // A class added without a row here fails at this point instead of going untested.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(ZP_CHAR_CLASS_CT));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const class_case& c = cases[i];
        // Stops at the first misplaced row, since the rows after it would probably be shifted as
        // well and only add noise.
        ASSERT_EQ(c.cls, static_cast<int>(i)) << "table out of order";
        EXPECT_EQ(members(c.cls), sorted(c.want)) << "class " << c.cls;
        // members() starts at code 1, so NUL has to be asked about separately.
        EXPECT_EQ(is_zp_char_map_char(0, ZP_CLASS(c.cls)), c.has_nul) << "class " << c.cls;
    }
}

TEST(ZpCharMap, CombinedMaskAndHighBytes) {
    // The test function takes a mask, not a class number, so several classes can be joined with OR
    // and checked in one call.
    zp_char_map_mask_t m = ZP_CLASS(CC_DECIMAL_DIGIT) | ZP_CLASS(CC_COMMA);
    EXPECT_TRUE(is_zp_char_map_char('7', m));
    EXPECT_TRUE(is_zp_char_map_char(',', m));
    EXPECT_FALSE(is_zp_char_map_char('a', m));
    // With all mask bits set, a false result means that the byte is in no class whatever.
    for (int ch = 128; ch < 256; ++ch)
        EXPECT_FALSE(is_zp_char_map_char(static_cast<unsigned char>(ch), ~zp_char_map_mask_t{0}));
}

// A span returns the first character outside the class, a break the first one inside it. Both take
// a class number rather than a mask. In t the characters 0 to 3 are blanks and 'x' is at 4, so the
// two searches meet there.
TEST(ZpCharMap, SpanAndBreak) {
    const char* t = "  \t x y";
    EXPECT_EQ(spn_zp_char_map_chars(t, CC_WHITE_SPACE), t + 4);
    EXPECT_EQ(brk_zp_char_map_chars(t, CC_LETTER), t + 4);
    const char* none = "abc";
    // When nothing matches, the result is the address of the terminating NUL, not a null pointer.
    EXPECT_EQ(brk_zp_char_map_chars(none, CC_DECIMAL_DIGIT), none + 3);
    // A class holding NUL still stops at the end of the string.
    const char* ws = " \t ";
    EXPECT_EQ(spn_zp_char_map_chars(ws, CC_TOKEN_END), ws + 3);
    const char* empty = "";
    // Even a class made of NUL alone must not carry the span past the terminator.
    EXPECT_EQ(spn_zp_char_map_chars(empty, CC_NUL), empty);
    // Bytes above 127: white-space spans stop at them, breaks pass over them.
    const char* hi = " \xc3\xa9 x";
    EXPECT_EQ(spn_zp_char_map_chars(hi, CC_WHITE_SPACE), hi + 1);
    EXPECT_EQ(brk_zp_char_map_chars(hi + 1, CC_LETTER), hi + 4);
    calc_zp_char_map_spanners(CC_COMMA);  // building twice is harmless
    EXPECT_EQ(spn_zp_char_map_chars(",,x", CC_COMMA)[0], 'x');
}

// The backward span takes a start and an exclusive end and returns the new end after trailing
// class members are dropped. A null end means the end of the string: "abc  \n" has length 6 and is
// trimmed to 3.
TEST(ZpCharMap, SpanBack) {
    const char* t = "abc  \n";
    EXPECT_EQ(spn_zp_char_map_back(t, nullptr, CC_WHITE_SPACE), t + 3);
    EXPECT_EQ(spn_zp_char_map_back(t, t, CC_WHITE_SPACE), t + 3);  // end not after start
    EXPECT_EQ(spn_zp_char_map_back(t, t + 4, CC_WHITE_SPACE), t + 3);
    const char* all = "   ";
    // If the whole text belongs to the class, the search stops at the start and does not step
    // before it.
    EXPECT_EQ(spn_zp_char_map_back(all, nullptr, CC_WHITE_SPACE), all);
    // Here 'c' at offset 2 lies outside the range; 'b' and 'a' are dropped and the start is
    // returned.
    EXPECT_EQ(spn_zp_char_map_back(t, t + 2, CC_LETTER), t);
}

struct quote_case {
    const char* in;
    const char* want;     // the unquoted text
    size_t rest;          // offset of the returned position
};

// Unquoting works in place: the text moves down over the opening quote, while the returned pointer
// refers to the original layout, just past the closing quote. For \x41 and \101, four source
// characters each shrink to one 'A'. In single quotes \t stays as two characters, but a backslash
// before a quote, a backslash or '#' is removed.
TEST(ZpCharMap, SpanQuote) {
    const quote_case cases[] = {
        {"\"a\\tb\"x", "a\tb", 6},
        {"'a\\tb'x", "a\\tb", 6},
        {"'it\\'s'", "it's", 7},
        {"'a\\\\b\\#c'", "a\\b#c", 9},
        {"\"a\\\nb\"", "ab", 6},              // backslash-newline vanishes
        {"\"a\\x41\\101\\\"q\"", "aAA\"q", 14},
        {"\"abc", "abc", 4},                   // unterminated: at the NUL
        {"\"ab\\", "ab", 4},
        {"'ab\\", "ab", 4},
        {"\"\"", "", 2},
        {"`a\\nb` c", "a\nb", 6},
        {"|a\\|b|", "a|b", 6},                 // any delimiter
        {"'a\"b'", "a\"b", 5},
    };
    for (const quote_case& c : cases) {
        // A fresh writable copy for each row, as span_quote changes its input and literals must
        // not be written to.
        std::string buf = c.in;
        char* res = span_quote(buf.data());
        // Compared as C strings because the std::string keeps its old length and still holds
        // leftover bytes after the new NUL.
        EXPECT_STREQ(buf.c_str(), c.want) << c.in;
        EXPECT_EQ(static_cast<size_t>(res - buf.data()), c.rest) << c.in;
        // skip_quote agrees on the end without changing the text
        std::string orig = c.in;
        const char* sk = skip_quote(orig.c_str());
        EXPECT_EQ(static_cast<size_t>(sk - orig.c_str()), c.rest) << c.in;
        EXPECT_EQ(orig, c.in);
    }
}

TEST(ZpCharMap, SkipScheme) {
    const char* t = "(a \"(\" b) tail";
    // The parenthesis inside the string at offset 4 does not count, so the one at 8 closes the
    // expression and 9 is returned.
    EXPECT_EQ(skip_scheme(t, t + strlen(t)), t + 9);
    const char* nested = "(x (y 'z) \"\\\")\") rest";
    // A lone apostrophe does not open a string, and the escaped quote at 12 does not close one.
    // The parenthesis at 13 is therefore text and the one at 15 ends the expression.
    EXPECT_EQ(skip_scheme(nested, nested + strlen(nested)), nested + 16);
    const char* open = "(a (b)";
    // One level is still open when the text runs out, so the result is the end limit.
    EXPECT_EQ(skip_scheme(open, open + strlen(open)), open + strlen(open));
    const char* lim = "(abc)";
    EXPECT_EQ(skip_scheme(lim, lim + 3), lim + 3);  // the end limit wins
}

TEST(ZpCharMap, SkipExpr) {
    struct expr_case {
        const char* in;
        size_t limit;  // 0: whole string
        size_t want;
    } cases[] = {
        {"  word next", 0, 6},
        {"(f \"x)\" y) z", 0, 10},
        {" \"a b\" c", 0, 6},
        {"'q r' s", 0, 5},
        {"`cmd x` y", 0, 7},
        {"; note\n  val x", 0, 12},
        {"; only a comment", 0, 16},
        {"   ", 0, 3},
        {"\"open", 0, 5},
        {"abcdef", 3, 3},            // capped at the limit
        {"\"abcdef\"", 4, 4},
        {"; c\nx", 3, 3},            // comment with no newline inside the limit
    };
    for (const expr_case& c : cases) {
        // Zero stands for the full length, so this table cannot express a real limit of zero.
        size_t len = c.limit ? c.limit : strlen(c.in);
        EXPECT_EQ(static_cast<size_t>(skip_expr(c.in, len) - c.in), c.want) << c.in;
    }
}

TEST(ZpCharMap, CountNl) {
    EXPECT_EQ(count_nl(""), 0);
    // Newline characters are counted, not lines: the empty line adds one, the unterminated last
    // line none.
    EXPECT_EQ(count_nl("a\nb\n\nc"), 3);
}

}  // namespace
