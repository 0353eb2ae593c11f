// The shared character-class table and the scanners built on it.
#pragma once

#include <cstddef>
#include <cstdint>

// The 46 classes, in their fixed order.
enum zp_char_class_t {
    CC_NEWLINE, CC_NUL, CC_PATH_SEPARATOR, CC_PERCENT, CC_COMMA, CC_COLON,
    CC_UNDERSCORE, CC_PLUS, CC_DOLLAR, CC_HYPHEN, CC_BLANK, CC_OTHER_SPACE,
    CC_WHITE_SPACE, CC_WHITE_SPACE_BUT_NEWLINE, CC_QUOTE_CHAR, CC_PAREN,
    CC_PRINTABLE, CC_HYPHEN_OR_TILDE, CC_OCTAL_DIGIT, CC_DECIMAL_DIGIT,
    CC_HEX_DIGIT, CC_LOWER_LETTER, CC_UPPER_LETTER, CC_LETTER,
    CC_LETTER_OR_DIGIT, CC_NAME_START, CC_NAME_CHAR, CC_OPTION_NAME_CHAR,
    CC_VALUE_NAME_CHAR, CC_INDEX_PUNCT, CC_COMPOUND_NAME_CHAR, CC_SCHEME_START,
    CC_BARE_VALUE_CHAR, CC_TAG_END, CC_WHITE_SPACE_OR_PLUS, CC_PUNCTUATION_CHAR,
    CC_SUFFIX_CHAR, CC_SUFFIX_FORMAT_CHAR, CC_FALSE_START, CC_FILE_NAME_CHAR,
    CC_TOKEN_END, CC_LIST_ENTRY_END, CC_SET_SEPARATOR, CC_DIGIT_HYPHEN_TILDE,
    CC_NEWLINE_OR_DOLLAR, CC_BLANK_OR_HYPHEN,
    ZP_CHAR_CLASS_CT
};

typedef uint64_t zp_char_map_mask_t;
#define ZP_CLASS(c) (static_cast<zp_char_map_mask_t>(1) << (c))

// Membership bits of each ASCII code (index 0..127).
extern const zp_char_map_mask_t zp_char_map[128];

// True when `ch` is ASCII and in one of the classes of `mask`.
inline bool is_zp_char_map_char(unsigned char ch, zp_char_map_mask_t mask) {
    return ch < 128 && (zp_char_map[ch] & mask) != 0;
}

// Span maps (built lazily, one per class, never set for NUL).
void calc_zp_char_map_spanners(int cls);
char* spn_zp_char_map_chars(const char* text, int cls);
char* brk_zp_char_map_chars(const char* text, int cls);
char* spn_zp_char_map_back(const char* start, const char* end, int cls);

// Scanners over NUL-terminated text.
char* span_quote(char* text);
const char* skip_quote(const char* text);
const char* skip_scheme(const char* text, const char* end);
const char* skip_expr(const char* text, size_t length);
int count_nl(const char* text);
