// Name equivalence: comparisons that ignore letter case and treat the
// characters given to option_strequate as one.
#include <cctype>

#include "flagwise.h"

namespace {

// Folds characters through one 256-entry table, so names compare equal when their folded bytes
// match. option_strequate rebuilds this shared table from plain lowercasing and then merges its
// listed characters into one class. The comparisons and option_strtransform only read the table,
// so their results depend on the latest option_strequate call.
struct equiv_map_t {
    unsigned char map[256];
    bool plain_kept = true;  // a-z, 0-9 and _ are their own equivalents
    equiv_map_t() { reset(); }
    void reset() {
        for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(tolower(i));
        plain_kept = true;
    }
    void note_plain() {
        plain_kept = map[static_cast<unsigned char>('_')] == '_';
        for (int c = 'a'; c <= 'z'; ++c) plain_kept = plain_kept && map[c] == c;
        for (int c = '0'; c <= '9'; ++c) plain_kept = plain_kept && map[c] == c;
    }
};

equiv_map_t equiv;

inline unsigned char canon(char ch) { return equiv.map[static_cast<unsigned char>(ch)]; }

}  // namespace

void option_strequate(const char* chars) {
    equiv.reset();
    if (chars == nullptr || *chars == '\0') return;
    // Taken before the loop edits the table, so the first character's lowercase form represents
    // the class. With "-_", '_' becomes '-' and plain_kept turns false; with "_-", '_' stays
    // itself.
    const unsigned char first = canon(chars[0]);
    for (const char* p = chars; *p; ++p) {
        unsigned char ch = static_cast<unsigned char>(*p);
        equiv.map[ch] = first;
        // a listed letter stands for both of its cases
        equiv.map[static_cast<unsigned char>(toupper(ch))] = first;
        equiv.map[static_cast<unsigned char>(tolower(ch))] = first;
    }
    equiv.note_plain();
}

bool option_strequate_keeps_plain() { return equiv.plain_kept; }

int option_streqvcmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int d = canon(*a) - canon(*b);
        // Testing the difference first means a shorter string's NUL already counts as a mismatch.
        if (d != 0 || *a == '\0') return d;
    }
}

int option_strneqvcmp(const char* a, const char* b, int n) {
    for (; n > 0; --n, ++a, ++b) {
        int d = canon(*a) - canon(*b);
        if (d != 0 || *a == '\0') return d;
    }
    return 0;
}

// Needs strlen(src) + 1 bytes at dst.
void option_strtransform(char* dst, const char* src) {
    while (*src) *dst++ = static_cast<char>(canon(*src++));
    *dst = '\0';
}
