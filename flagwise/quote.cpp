// C string literals and paragraph printing.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "flagwise.h"

namespace {

// How each byte appears inside a C string literal: the letter after the
// backslash for the named escapes, 1 for a byte written as it is, 0 for a
// byte written as a three-digit octal escape.
constexpr std::array<char, 256> quote_class = [] {
    std::array<char, 256> t{};
    for (int ch = 0; ch < 256; ch++) t[ch] = (ch < ' ' || ch == 0x7F) ? 0 : 1;
    t['"'] = '"';
    t['\\'] = '\\';
    t['\n'] = 'n';
    t['\t'] = 't';
    t['\a'] = 'a';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['\v'] = 'v';
    return t;
}();

inline char qclass(char ch) { return quote_class[static_cast<unsigned char>(ch)]; }

// A line break followed by more text becomes `nl` when one is given.
inline bool spliced(const char* p, const char* nl) { return *p == '\n' && p[1] != '\0' && nl != nullptr; }

// The length of the literal quote_into writes, quotes included.  Runs of
// bytes written as they are go in one step (a NUL ends every run).
size_t quoted_len(const char* text, const char* nl, size_t nl_len) {
    size_t n = 2;
    for (const char* p = text;; ++p) {
        const char* run = p;
        while (qclass(*p) == 1) ++p;
        n += static_cast<size_t>(p - run);
        if (*p == '\0') return n;
        if (spliced(p, nl))
            n += nl_len;
        else
            n += qclass(*p) == 0 ? 4 : 2;
    }
}

// Writes the literal for `text` at `out` (quoted_len bytes, no NUL); the
// position after it.
char* quote_into(char* out, const char* text, const char* nl, size_t nl_len) {
    *out++ = '"';
    for (const char* p = text;; ++p) {
        const char* run = p;
        while (qclass(*p) == 1) ++p;
        memcpy(out, run, static_cast<size_t>(p - run));
        out += p - run;
        if (*p == '\0') break;
        unsigned char ch = static_cast<unsigned char>(*p);
        char c = qclass(*p);
        if (spliced(p, nl)) {
            memcpy(out, nl, nl_len);
            out += nl_len;
        } else if (c == 0) {
            out[0] = '\\';
            out[1] = static_cast<char>('0' + (ch >> 6));
            out[2] = static_cast<char>('0' + ((ch >> 3) & 7));
            out[3] = static_cast<char>('0' + (ch & 7));
            out += 4;
        } else {
            out[0] = '\\';
            out[1] = c;
            out += 2;
        }
    }
    *out++ = '"';
    return out;
}

std::string quote_text(const char* text, const char* nl) {
    size_t nl_len = nl != nullptr ? strlen(nl) : 0;
    std::string out(quoted_len(text, nl, nl_len), '\0');
    quote_into(out.data(), text, nl, nl_len);
    return out;
}

constexpr size_t PARA_WIDTH = 72;

// One paragraph as adjacent C literals, one per line of text, a line
// longer than the page broken after a space.  The literals concatenate
// back to exactly the paragraph's text.
void print_paragraph(const std::string& para, FILE* fp) {
    size_t at = 0;
    while (at < para.size()) {
        size_t eol = para.find('\n', at);
        size_t end = eol == std::string::npos ? para.size() : eol + 1;
        while (end < para.size() && para[end] == '\n') ++end;  // blank lines stay with it
        if (end - at > PARA_WIDTH) {
            size_t sp = para.rfind(' ', at + PARA_WIDTH);
            if (sp != std::string::npos && sp > at) end = sp + 1;
        }
        std::string piece = para.substr(at, end - at);
        fprintf(fp, "%s\n", quote_text(piece.c_str(), nullptr).c_str());
        at = end;
    }
}

}  // namespace

char* optionQuoteString(const char* text, const char* nl) {
    if (text == nullptr) text = "";
    size_t nl_len = nl != nullptr ? strlen(nl) : 0;
    size_t n = quoted_len(text, nl, nl_len);
    char* res = static_cast<char*>(malloc(n + 1));
    if (res == nullptr) return nullptr;
    quote_into(res, text, nl, nl_len);
    res[n] = '\0';
    return res;
}

size_t optionQuotedLength(const char* text, const char* nl) {
    return quoted_len(text != nullptr ? text : "", nl, nl != nullptr ? strlen(nl) : 0);
}

void optionQuoteInto(char* out, const char* text, const char* nl) {
    if (text == nullptr) text = "";
    size_t nl_len = nl != nullptr ? strlen(nl) : 0;
    *quote_into(out, text, nl, nl_len) = '\0';
}

void optionPrintParagraphs(const char* text, bool plain, FILE* fp) {
    if (text == nullptr || fp == nullptr) return;
    if (plain) {
        fputs(text, fp);
        return;
    }
    // Paragraphs end after a run of blank lines; each becomes its own
    // group of literals, separated by an empty line.
    const char* p = text;
    bool first = true;
    while (*p) {
        const char* end = strstr(p, "\n\n");
        if (end == nullptr) {
            end = p + strlen(p);
        } else {
            end += 1;
            while (*end == '\n') ++end;
        }
        if (!first) fputc('\n', fp);
        print_paragraph(std::string(p, end), fp);
        first = false;
        p = end;
    }
}
