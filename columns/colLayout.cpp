// Reading the entries, computing the geometry and the three layouts.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "columns.h"

namespace {

// The white space trimmed from lines and separating words.  Bytes above
// 0x7F are never white space.
inline bool col_is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t opt_len(const char* s) { return s ? std::strlen(s) : 0; }

void put_text(FILE* out, const char* s, size_t len) {
    if (len) fwrite_unlocked(s, 1, len, out);
}
// A null text writes nothing, so callers can pass options that were not given.
void put_str(FILE* out, const char* s) {
    if (s) put_text(out, s, std::strlen(s));
}
void put_str(FILE* out, const std::string& s) { put_text(out, s.data(), s.size()); }

// Zero or a negative count writes nothing, which put_padded relies on when an entry is longer than
// its pad.
void put_spaces(FILE* out, long n) {
    static const char blanks[] = "                                                                ";
    constexpr long chunk = sizeof blanks - 1;
    while (n > 0) {
        long k = n < chunk ? n : chunk;
        fwrite_unlocked(blanks, 1, static_cast<size_t>(k), out);
        n -= k;
    }
}

// An entry padded with spaces on the right to `pad` characters.
void put_padded(FILE* out, const col_entry_t& e, long pad) {
    put_text(out, e.text, e.len);
    put_spaces(out, pad - static_cast<long>(e.len));
}

// Entries are released as soon as they are written.
void release(col_entry_t& e) {
    std::free(e.text);
    // The null pointer makes the later free in the state's destructor harmless.
    e.text = nullptr;
    e.len = 0;
}

// Drop the separation text from the end of an entry.
void strip_separation(col_entry_t& e, const col_opts_t& o) {
    size_t sl = opt_len(o.separation);
    if (sl && e.len >= sl && std::memcmp(e.text + e.len - sl, o.separation, sl) == 0) {
        e.len -= sl;
        e.text[e.len] = '\0';
    }
}

}  // namespace

col_state_t::~col_state_t() {
    // Entries already written hold null here, so this frees only what an early return left over.
    for (size_t i = 0; i < usedCt; i++) std::free(entries[i].text);
    std::free(entries);
}

// ---- failure ---------------------------------------------------------------

const char* zp_die_prog_name() {
    return columnsOptions.prog_name ? columnsOptions.prog_name : "columns";
}

void zp_die_exit(int status) { exit(status); }

// ---- prefixes --------------------------------------------------------------

long col_display_width(const char* text, long tab_width) {
    long w = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        switch (*p) {
        case '\t':
            // A tab width below 1 has no tab stops: the tab takes no room.
            if (tab_width > 0) {
                // Moves to the next tab stop: at width 3 with tabs of 8, 3 + 8 = 11, less 11 % 8 =
                // 3, gives 8. At width 8 it gives 16.
                w += tab_width;
                w -= w % tab_width;
            }
            break;
        case '\n':
        case '\f':
        case '\r':
            w = 0;
            break;
        case '\a':
            break;
        default:
            w++;
        }
    }
    return w;
}

std::string pad_indentation(const char* text, long width, long tab_width, long* size_out) {
    // A count of spaces: digits only, so that a sign or blanks make it text.
    if (*text >= '0' && *text <= '9') {
        char* end;
        // strtol reports overflow only through errno and never clears it, so an old error would
        // otherwise turn a valid count into text.
        errno = 0;
        // Base 0 also takes the C prefixes: "010" means 8 spaces and "0x10" means 16.
        long n = std::strtol(text, &end, 0);
        // A number not below the width is kept as literal text: with width 79, "100" becomes a
        // three-character prefix.
        if (*end == '\0' && errno == 0 && n < width) {
            *size_out = n;
            return std::string(static_cast<size_t>(n), ' ');
        }
    }
    *size_out = col_display_width(text, tab_width);
    return text;
}

std::string construct_first_pfx(const std::string& first, long first_size, long indent_size,
                                const char* line_separation, const std::string& line_pfx) {
    std::string res = first;
    // A first prefix wider than the indentation gets a line of its own, and the text starts on the
    // next line after the normal line prefix. A narrower one is filled up with spaces, so "* "
    // with an indentation of 4 becomes "*   " and the text lines up with the lines below.
    if (first_size > indent_size) {
        if (static_cast<long>(res.size()) < first_size) res.resize(static_cast<size_t>(first_size), ' ');
        if (line_separation) res += line_separation;
        res += '\n';
        res += line_pfx;
    } else if (static_cast<long>(res.size()) < indent_size) {
        res.resize(static_cast<size_t>(indent_size), ' ');
    }
    return res;
}

// ---- the format check --------------------------------------------------------

bool col_format_ok(const char* fmt) {
    int conversions = 0;
    for (const char* p = fmt; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        // An optional argument position, which must be the first argument.
        const char* q = p;
        while (*q >= '0' && *q <= '9') q++;
        if (*q == '$') {
            // Only "1$" passes. "%2$s" names an argument that does not exist, and "%$s" has no
            // digit at all.
            if (q - p != 1 || *p != '1') return false;
            p = q + 1;
        }
        while (*p && std::strchr("-+ #0", *p)) p++;
        // Widths and precisions are literal: a '*' would read an argument.
        // Widths and precisions stay within an int.
        const char* d = p;
        while (*p >= '0' && *p <= '9') p++;
        // Nine digits reach 999999999 at most, which fits a 32-bit int.
        if (p - d > 9) return false;
        if (*p == '.') {
            d = ++p;
            while (*p >= '0' && *p <= '9') p++;
            if (p - d > 9) return false;
        }
        // This also catches a format that ends inside a conversion, such as "50%", before the loop
        // could step over the terminator.
        if (*p != 's') return false;
        conversions++;
    }
    return conversions == 1;
}

// ---- main steps ----------------------------------------------------------------

void col_prepare(col_state_t& st, const col_opts_t& o) {
    st.width = o.width;
    if (o.indent) {
        st.pzLinePfx = pad_indentation(o.indent, st.width, o.tab_width, &st.indentSize);
        st.width -= st.indentSize;
        if (o.first_indent) {
            long first_size;
            // The first prefix is checked against the width already reduced by the indentation.
            std::string first = pad_indentation(o.first_indent, st.width, o.tab_width, &first_size);
            st.pzFirstPfx = construct_first_pfx(first, first_size, st.indentSize,
                                                o.line_separation, st.pzLinePfx);
        } else {
            st.pzFirstPfx = st.pzLinePfx;
        }
    }
    if (o.line_separation) st.width -= static_cast<long>(std::strlen(o.line_separation));
    if (o.col_width) st.columnSz = o.col_width;
    if (o.columns) st.columnCt = o.columns;
    // The floor comes last, so a wide prefix can't leave a width too small or negative. Output
    // lines may then exceed the requested width.
    if (st.width <= COL_MIN_WIDTH) st.width = COL_MIN_WIDTH;
}

// Changes the caller's buffer: text[len] must be writable, because the terminator goes there after
// trimming. The entry itself is a fresh copy, so the buffer can be reused at once.
void col_add_line(col_state_t& st, const col_opts_t& o, char* text, size_t len) {
    while (len > 0 && col_is_space(static_cast<unsigned char>(text[len - 1]))) len--;
    text[len] = '\0';
    // Fill mode keeps blank lines because writeFill turns them into paragraph breaks. The other
    // layouts have no use for them.
    if (len == 0 && !o.fill) return;

    char fbuf[COL_LINE_MAX + 1];
    size_t full = len;
    if (o.format) {
        // The format was checked to consume exactly the one string argument.
        int n = snprintf(fbuf, sizeof fbuf, o.format, text);
        if (n < 0) fserr_die("cannot apply the format to an input line");
        // snprintf returns the full length even when the buffer was too small, so the copied
        // length is capped at what fbuf really holds.
        full = static_cast<size_t>(n);
        text = fbuf;
        len = std::min(full, COL_LINE_MAX);
    }

    size_t sl = opt_len(o.separation);
    if (st.usedCt == st.allocCt) {
        st.allocCt += COL_ENTRY_BLOCK;
        st.entries = static_cast<col_entry_t*>(
            fw_realloc(st.entries, st.allocCt * sizeof(col_entry_t)));
    }
    char* ent = static_cast<char*>(fw_malloc(len + sl + 1));
    std::memcpy(ent, text, len);
    if (sl) std::memcpy(ent + len, o.separation, sl);
    ent[len + sl] = '\0';
    st.entries[st.usedCt++] = col_entry_t{ent, len + sl};

    // The extra 1 leaves at least one blank between columns: "abc" with separation "," counts as 3
    // + 1 + 1 = 5. The full formatted length is used, even when the kept text was cut.
    long w = static_cast<long>(std::min<size_t>(full + sl + 1, LONG_MAX));
    if (w > st.maxEntryWidth) st.maxEntryWidth = w;
}

void readLines(col_state_t& st, const col_opts_t& o, FILE* in) {
    // One byte more than the limit, for the terminator col_add_line writes at buf[n].
    char buf[COL_LINE_MAX + 1];
    for (;;) {
        size_t n = 0;
        int c = EOF;
        while (n < COL_LINE_MAX && (c = getc_unlocked(in)) != EOF && c != '\n')
            buf[n++] = static_cast<char>(c);
        if (n == COL_LINE_MAX) {
            // A line of exactly the limit still ends at its own newline;
            // a longer one goes on as the next entry.
            c = getc_unlocked(in);
            if (c != '\n' && c != EOF) ungetc(c, in);
        }
        // End of input right after a newline is not another empty line. Text without a final
        // newline still becomes an entry, because the check below comes after the add.
        if (c == EOF && n == 0) break;
        col_add_line(st, o, buf, n);
        if (c == EOF) break;
    }
    // getc returns EOF both at the end and on a failure, so only this check tells them apart.
    if (ferror(in)) {
        if (o.input_name != nullptr) fserr_die("error reading the input text from %s", o.input_name);
        fserr_die("error reading the input text");
    }
}

// Needs at least one entry: then the widest entry plus one is 1 or more and the divisions by M are
// valid. The last column is never padded but must still hold the widest entry, so the space for
// the other column starts is W - M.
void col_geometry(col_state_t& st, const col_opts_t& o) {
    const long M = st.maxEntryWidth;
    long& W = st.width;
    if (!o.fill && W < M) W = M;

    long C = st.columnCt;
    if (!o.col_width) {
        // With W 79 and M 20 this gives 3 columns. R is then 59 and S is 59 / 2 = 29, so columns
        // start at 0, 29 and 58, and the last one ends by 78.
        if (!o.columns) C = W / M;
        if (C > 1) {
            long R = W - M;
            long S = R / (C - 1);
            if (S >= M) {
                st.columnSz = S;
            } else {
                // The requested columns don't fit, so their number drops to what does. With W 79,
                // M 20 and 5 columns, S would be 59 / 4 = 14, so C becomes 59 / 20 + 1 = 3 and the
                // column size 29.
                C = R / M + 1;
                st.columnSz = C > 1 ? R / (C - 1) : W;
            }
        }
    } else {
        // A column size narrower than the widest entry is raised to it, so entries can't run
        // together.
        long S = std::max(st.columnSz, M);
        st.columnSz = S;
        // A requested count is kept only if it fits. With W 79, M 20 and S 25, 4 columns need 20 +
        // 75 = 95, so C becomes 59 / 25 + 1 = 3.
        if (!o.columns || W < M + S * (C - 1)) C = (W - M) / S + 1;
    }
    st.columnCt = C;

    // Limits the gap after the widest entry: with M 20 and a spread of 5, a column size of 29
    // drops to 24.
    if (o.spread && M + o.spread - 1 < st.columnSz) st.columnSz = M + o.spread - 1;
}

void col_sort(col_state_t& st) {
    std::sort(st.entries, st.entries + st.usedCt,
              [](const col_entry_t& a, const col_entry_t& b) {
                  // Compares bytes as unsigned values, regardless of locale. When one text begins
                  // the other, the shorter comes first.
                  int c = std::memcmp(a.text, b.text, std::min(a.len, b.len));
                  return c != 0 ? c < 0 : a.len < b.len;
              });
}

// ---- row layout ----------------------------------------------------------------

void writeRows(col_state_t& st, const col_opts_t& o, FILE* out) {
    // Without this, usedCt - 1 below would wrap around.
    if (st.usedCt == 0) return;
    col_entry_t* ent = st.entries;
    strip_separation(ent[st.usedCt - 1], o);
    if (st.pzFirstPfx) put_str(out, *st.pzFirstPfx);

    const size_t C = st.columnCt > 1 ? static_cast<size_t>(st.columnCt) : 1;
    size_t in_row = 0;
    for (size_t i = 0; i + 1 < st.usedCt; i++) {
        // With 3 columns, entries 0 and 1 are padded and entry 2 ends the line unpadded, so rows
        // carry no trailing padding.
        if (++in_row < C) {
            put_padded(out, ent[i], st.columnSz);
        } else {
            put_text(out, ent[i].text, ent[i].len);
            put_str(out, o.line_separation);
            putc_unlocked('\n', out);
            if (o.indent) put_str(out, st.pzLinePfx);
            in_row = 0;
        }
        release(ent[i]);
    }
    // The last entry stays out of the loop because it takes the ending text in place of the line
    // separation, even when its row is not full.
    col_entry_t& last = ent[st.usedCt - 1];
    put_text(out, last.text, last.len);
    release(last);
    put_str(out, o.ending);
    putc_unlocked('\n', out);
}

// ---- column layout -------------------------------------------------------------

void writeColumns(col_state_t& st, const col_opts_t& o, FILE* out) {
    if (st.columnCt <= 1) {
        writeRows(st, o, out);
        return;
    }
    const size_t used = st.usedCt;
    const long M = st.maxEntryWidth;
    size_t C = static_cast<size_t>(st.columnCt);
    long pad = st.columnSz;
    // Rounds up, so 10 entries in 4 columns take 3 rows.
    size_t rows = used / C + (used % C ? 1 : 0);
    // Drop columns that would start past the last entry.
    while ((C - 1) * rows >= used) {
        // With 9 entries and 4 columns, 3 rows are needed and the fourth column would start at
        // index 9, past the end. Three columns of 3 hold them all.
        C--;
        rows = used / C + (used % C ? 1 : 0);
        pad = M;
        long rest = st.width - static_cast<long>(C) * M;
        if (st.columnSz == 0 && rest != 0 && C >= 2) pad = M + rest / static_cast<long>(C - 1);
    }

    col_entry_t* ent = st.entries;
    for (size_t r = 0; r < rows; r++) {
        put_str(out, st.pzLinePfx);
        // Once the last column runs out, the remaining rows are one shorter.
        if ((C - 1) * rows + r >= used) C--;
        for (size_t k = 0; k + 1 < C; k++) {
            put_padded(out, ent[k * rows + r], pad);
            release(ent[k * rows + r]);
        }
        col_entry_t& fin = ent[(C - 1) * rows + r];
        bool last_row = r + 1 == rows;
        // The last text written is the end of the bottom row, which need not be the last entry: in
        // the same example it is index 8, while entry 9 went out in row 0.
        if (last_row) strip_separation(fin, o);
        put_text(out, fin.text, fin.len);
        release(fin);
        if (!last_row) {
            put_str(out, o.line_separation);
        } else {
            put_str(out, o.ending);
        }
        putc_unlocked('\n', out);
    }
}

// ---- fill layout ----------------------------------------------------------------

namespace {

struct fill_state_t {
    FILE* out;
    const std::string* line_pfx;
    long width;
    long col = 0;              // output column after the line prefix
    bool after_period = false; // the last word written ended with a period
};

// Write one word: on the current line when the blanks before it and the
// word fit in the width, else at the start of a new line.
void emitWord(fill_state_t& fs, const char* word, size_t len) {
    const long wl = static_cast<long>(len);
    if (fs.col > 0) {
        const long blanks = fs.after_period ? 2 : 1;
        // With width 20, column 15 and a period before, a word of 3 needs 2 + 3 = 5 and fits,
        // while one of 4 moves to a new line. A word longer than the width is never split and
        // overflows its line.
        if (blanks + wl <= fs.width - fs.col) {
            put_spaces(fs.out, blanks);
            fs.col += blanks;
        } else {
            putc_unlocked('\n', fs.out);
            put_str(fs.out, *fs.line_pfx);
            fs.col = 0;
        }
    }
    put_text(fs.out, word, len);
    fs.col += wl;
    fs.after_period = len > 0 && word[len - 1] == '.';
}

}  // namespace

void writeFill(col_state_t& st, const col_opts_t& o, FILE* out) {
    if (st.usedCt == 0) return;
    strip_separation(st.entries[st.usedCt - 1], o);
    if (st.pzFirstPfx) put_str(out, *st.pzFirstPfx);

    // The column starts at 0 because the first prefix is already written and the width already
    // excludes the indentation.
    fill_state_t fs{out, &st.pzLinePfx, st.width};
    bool new_para = false;
    for (size_t i = 0; i < st.usedCt; i++) {
        col_entry_t& e = st.entries[i];
        const char* p = e.text;
        const char* end = e.text + e.len;
        while (p < end && col_is_space(static_cast<unsigned char>(*p))) p++;
        if (p == end) {
            // A blank line is a paragraph break (ignored once sorted).
            if (!o.sort) {
                if (fs.col > 0) putc_unlocked('\n', out);
                putc_unlocked('\n', out);
                fs.col = 0;
                // The prefix waits until a word follows, so blank lines carry none.
                new_para = true;
            }
            release(e);
            continue;
        }
        if (new_para) {
            put_str(out, st.pzLinePfx);
            fs.col = 0;
            new_para = false;
        }
        while (p < end) {
            const char* w = p;
            while (p < end && !col_is_space(static_cast<unsigned char>(*p))) p++;
            emitWord(fs, w, static_cast<size_t>(p - w));
            while (p < end && col_is_space(static_cast<unsigned char>(*p))) p++;
        }
        release(e);
    }
    put_str(out, o.ending);
    putc_unlocked('\n', out);
}

// ---- everything after option processing -------------------------------------------

col_status_t columns_run(const col_opts_t& o, FILE* in, FILE* out) {
    col_state_t st;
    col_prepare(st, o);
    readLines(st, o, in);
    // Stops before the geometry, which would divide by a zero entry width.
    if (st.usedCt == 0) return COL_NO_INPUT;
    col_geometry(st, o);
    if (o.sort) col_sort(st);
    if (o.by_columns)
        writeColumns(st, o, out);
    else if (o.fill)
        writeFill(st, o, out);
    else
        writeRows(st, o, out);
    return COL_DONE;
}
