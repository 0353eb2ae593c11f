/*
 * Checks that text becomes C string literals in two ways: as one quoted string with a
 * caller-chosen line splice, and as a run of quoted paragraphs written to a stream. Each quoting
 * case goes through both the allocating call and the measure-then-write pair, so the two must
 * agree byte for byte. The helpers copy each result into a std::string and free the C buffer.
 */
#include "flagwise.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string quoted(const char* text, const char* nl) {
    char* r = optionQuoteString(text, nl);
    std::string s(r);
    free(r);
    return s;
}

TEST(Quote, QuoteString) {
    const char* c_splice = "\\n\"\n       \"";
    const char* kr_splice = "\\n\\\n";
    const struct {
        const char* text;
        const char* nl;
        const char* want;
    } cases[] = {
        {"", c_splice, "\"\""},
        {"plain", c_splice, "\"plain\""},
        {"say \"hi\"\\", c_splice, "\"say \\\"hi\\\"\\\\\""},
        {"a\tb\r\x01\x7f", c_splice, "\"a\\tb\\r\\001\\177\""},
        {"one\ntwo\n", c_splice, "\"one\\n\"\n       \"two\\n\""},
        {"one\ntwo", kr_splice, "\"one\\n\\\ntwo\""},
        {"x\n", kr_splice, "\"x\\n\""},       // a final newline is an escape
        {"caf\xc3\xa9", c_splice, "\"caf\xc3\xa9\""},
        {"a\n\nb", kr_splice, "\"a\\n\\\n\\n\\\nb\""},  // every inner break spliced
        {"a\nb\x1f", nullptr, "\"a\\nb\\037\""},           // no splice: all escapes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted(c.text, c.nl), c.want) << c.text;
        // Into caller memory: the stated length, then a NUL, nothing beyond.
        size_t n = optionQuotedLength(c.text, c.nl);
        EXPECT_EQ(n, strlen(c.want)) << c.text;
        // Two extra bytes: one for the NUL and one '#' that must survive. For "plain" n is 7, so
        // buf[7] becomes NUL and buf[8] stays '#'.
        std::string buf(n + 2, '#');
        optionQuoteInto(buf.data(), c.text, c.nl);
        EXPECT_EQ(buf.substr(0, n), c.want) << c.text;
        EXPECT_EQ(buf[n], '\0') << c.text;
        EXPECT_EQ(buf[n + 1], '#') << c.text;
    }
}

std::string paragraphs(const char* text, bool plain) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* fp = open_memstream(&buf, &len);
    optionPrintParagraphs(text, plain, fp);
    // open_memstream brings buf and len up to date only on a flush or close, so close before
    // reading them.
    fclose(fp);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(Quote, PrintParagraphs) {
    const char* text = "First line\nsecond line.\n\nNext paragraph.\n";
    EXPECT_EQ(paragraphs(text, true), text);
    EXPECT_EQ(paragraphs(text, false),
              "\"First line\\n\"\n\"second line.\\n\\n\"\n\n\"Next paragraph.\\n\"\n");
    // 101 characters without a newline: the break comes after the blank, which stays on the first
    // piece.
    std::string longline(50, 'a');
    longline += " ";
    longline += std::string(50, 'b');
    std::string out = paragraphs(longline.c_str(), false);
    EXPECT_EQ(out, "\"" + std::string(50, 'a') + " \"\n\"" + std::string(50, 'b') + "\"\n");
    EXPECT_EQ(paragraphs("", false), "");
}

}  // namespace
