// C string literals and paragraph printing.
#include <cstdlib>
#include <cstring>
#include <string>

#include "flagwise.h"

namespace {

// Appends `ch` as it must appear inside a C string literal.
void quote_char(std::string& out, unsigned char ch) {
    switch (ch) {
    case '"':  out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case '\v': out += "\\v"; return;
    default:
        break;
    }
    if (ch < ' ' || ch == 0x7F) {
        char oct[5];
        snprintf(oct, sizeof oct, "\\%03o", ch);
        out += oct;
    } else {
        out += static_cast<char>(ch);
    }
}

std::string quote_text(const char* text, const char* nl) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '\n' && p[1] != '\0' && nl != nullptr) {
            out += nl;  // a line break followed by more text
            continue;
        }
        quote_char(out, static_cast<unsigned char>(*p));
    }
    out += '"';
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
    std::string out = quote_text(text != nullptr ? text : "", nl);
    char* res = static_cast<char*>(malloc(out.size() + 1));
    if (res != nullptr) memcpy(res, out.c_str(), out.size() + 1);
    return res;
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
