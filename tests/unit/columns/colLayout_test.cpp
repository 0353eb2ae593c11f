// The layout steps of columns, driven without the option library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "columns.h"

namespace {

// Run the layout over `input`; the warning case yields "<no input>".
std::string run(const col_opts_t& o, const std::string& input) {
    FILE* in = tmpfile();
    fwrite(input.data(), 1, input.size(), in);
    rewind(in);
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    col_status_t st = columns_run(o, in, out);
    // open_memstream brings buf and len up to date on a flush or close, so they may be read only
    // after this.
    fclose(out);
    fclose(in);
    // Built with the length, so NUL bytes in the output survive for the comparison.
    std::string res(buf, len);
    free(buf);
    return st == COL_NO_INPUT ? "<no input>" : res;
}

std::string lines(int n, const std::string& word) {
    std::string s;
    for (int i = 0; i < n; i++) s += word + "\n";
    return s;
}

// Entries and geometry after reading `input` under `o`.
void geometry(col_state_t& st, const col_opts_t& o, const std::string& input) {
    // Feeds lines through col_add_line without a stream, so the state can be examined before
    // anything is printed. Each newline in the copy becomes a NUL to end its line. The input must
    // end with a newline, or find returns npos and the index is out of range.
    col_prepare(st, o);
    std::string copy = input;
    size_t start = 0;
    while (start < copy.size()) {
        size_t nl = copy.find('\n', start);
        copy[nl] = '\0';
        col_add_line(st, o, &copy[start], nl - start);
        start = nl + 1;
    }
    col_geometry(st, o);
}

TEST(PadIndentation, NumbersAndTexts) {
    struct Case {
        const char* text;
        long width;
        long tab;
        const char* want;
        long size;
    } cases[] = {
        {"4", 79, 8, "    ", 4},
        {"100", 79, 8, "100", 3},        // not below the width: literal
        {"0x3", 79, 8, "   ", 3},        // C rules: hexadecimal
        {"010", 79, 8, "        ", 8},   // and octal
        {"08", 79, 8, "08", 2},          // not a valid octal number
        {"-3", 79, 8, "-3", 2},          // a sign makes it text
        {"\t", 79, 8, "\t", 8},
        {"a\tb", 79, 4, "a\tb", 5},
        {"ab\rcd\n", 79, 8, "ab\rcd\n", 0},
        {"x\ay", 79, 8, "x\ay", 2},
        {"\t", 79, 0, "\t", 0},          // no tab stops: the tab takes no room
        {"", 79, 8, "", 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows whether the call stored a size at all. The expected sizes are
        // columns, not bytes: with tab stops of 4, "a\tb" goes from 1 to 4 and ends at 5, while a
        // final newline brings the column back to 0.
        long size = -1;
        EXPECT_EQ(pad_indentation(c.text, c.width, c.tab, &size), c.want) << c.text;
        EXPECT_EQ(size, c.size) << c.text;
    }
}

// The numbers are the width of the first prefix and that of the indentation. A narrower prefix is
// padded (2 to 4), a wider one gets a line of its own with the line separation before the newline,
// and an equal one stays as it is.
TEST(FirstPrefix, WiderOrNarrower) {
    EXPECT_EQ(construct_first_pfx("ab", 2, 4, nullptr, "    "), "ab  ");
    EXPECT_EQ(construct_first_pfx("abcdef", 6, 4, nullptr, "    "), "abcdef\n    ");
    EXPECT_EQ(construct_first_pfx("\t", 8, 4, " \\", ">>"), "\t        \\\n>>");
    EXPECT_EQ(construct_first_pfx("abcdef", 4, 4, nullptr, "    "), "abcdef");
}

TEST(FormatCheck, OneStringConversionOnly) {
    const char* good[] = {"%s", "<%s>", "%-10s|", "%10.3s", "%1$s", "100%% %s", "%%%s%%", "% s"};
    // These have no conversion, one that is not a plain string, more than one, or one that wants
    // an argument beyond the first. The long width does not fit in an int.
    const char* bad[] = {"", "plain", "%d", "%s %s", "%*s", "%.*s", "%2$s", "%ls", "%n%s",
                         "%s%", "%", "%1$s%1$s", "%9999999999s", "%c", "%12$s"};
    for (const char* f : good) EXPECT_TRUE(col_format_ok(f)) << f;
    for (const char* f : bad) EXPECT_FALSE(col_format_ok(f)) << f;
}

// Each entry takes its 4 characters and a blank, 5 in all, and 15 of those fit into the default
// width of 79.
TEST(Geometry, TenShortEntries) {
    col_opts_t o;
    col_state_t st;
    geometry(st, o, lines(10, "abcd"));
    EXPECT_EQ(st.maxEntryWidth, 5);
    EXPECT_EQ(st.columnCt, 15);
    EXPECT_EQ(st.columnSz, 5);
}

// Three columns of 30 would need 90, more than 79, so two remain. The second starts at 79 - 30 =
// 49, which puts its right edge at the full width.
TEST(Geometry, TooManyColumnsRequested) {
    col_opts_t o;
    o.columns = 3;
    col_state_t st;
    geometry(st, o, lines(4, std::string(29, 'x')));
    EXPECT_EQ(st.maxEntryWidth, 30);
    EXPECT_EQ(st.columnCt, 2);
    EXPECT_EQ(st.columnSz, 49);
}

TEST(Geometry, ColWidthAndSpread) {
    col_opts_t o;
    o.col_width = 20;
    col_state_t st;
    geometry(st, o, lines(3, "abcd"));
    EXPECT_EQ(st.columnSz, 20);
    // 74 / 20 + 1 gives 4 columns: the last one needs room for its entry, not for a whole column
    // width.
    EXPECT_EQ(st.columnCt, (79 - 5) / 20 + 1);

    col_opts_t s;
    s.spread = 1;
    s.columns = 2;
    s.separation = ",";
    col_state_t st2;
    geometry(st2, s, lines(3, "abcd"));
    // Four characters, the comma and a blank. With the spread limited to 1 the column size stays
    // at 6 too, where two columns would otherwise be 79 - 6 = 73 apart.
    EXPECT_EQ(st2.maxEntryWidth, 6);
    EXPECT_EQ(st2.columnSz, 6);
}

TEST(Geometry, WidthAdjustments) {
    col_opts_t o;
    o.width = 20;
    o.indent = "\t";
    o.line_separation = " \\";
    col_state_t st;
    col_prepare(st, o);
    EXPECT_EQ(st.indentSize, 8);
    EXPECT_EQ(st.width, 16);  // 20 - 8 - 2, raised to the minimum
    geometry(st, o, lines(1, std::string(30, 'x')));
    EXPECT_EQ(st.width, 31);  // never below the widest entry
}

TEST(Reading, BlankLinesLongLinesAndFormat) {
    col_opts_t o;
    o.width = 4095;
    std::string long_line(5000, 'a');
    std::string exact(COL_LINE_MAX, 'b');
    col_state_t st;
    FILE* in = tmpfile();
    // Five entries are expected: "one" without its trailing blanks, the long line in two pieces,
    // the line of exactly COL_LINE_MAX, and "last", which has no newline. The two blank lines
    // yield none.
    std::string text = "one  \t\n\n   \n" + long_line + "\n" + exact + "\nlast";
    fwrite(text.data(), 1, text.size(), in);
    rewind(in);
    col_prepare(st, o);
    readLines(st, o, in);
    fclose(in);
    // An ASSERT, because the checks below index the entries and must not run with fewer.
    ASSERT_EQ(st.usedCt, 5u);
    EXPECT_STREQ(st.entries[0].text, "one");
    EXPECT_EQ(st.entries[1].len, COL_LINE_MAX);
    EXPECT_EQ(st.entries[2].len, 5000 - COL_LINE_MAX);
    EXPECT_EQ(st.entries[3].len, COL_LINE_MAX);  // exactly the limit: one entry
    EXPECT_STREQ(st.entries[4].text, "last");

    col_opts_t f;
    f.format = "%-6000s|";
    f.separation = ",";
    col_state_t fs;
    geometry(fs, f, "ab\n");
    EXPECT_EQ(fs.entries[0].len, COL_LINE_MAX + 1);  // cut, then separated
    EXPECT_EQ(fs.maxEntryWidth, 6001 + 1 + 1);         // counts the full length
}

// When filling, a blank line parts paragraphs and so counts as an entry. Otherwise blank lines are
// dropped, and input made of nothing else is reported as no input.
TEST(Reading, FillKeepsBlankLines) {
    col_opts_t o;
    o.fill = true;
    col_state_t st;
    geometry(st, o, "a\n\n \nb\n");
    EXPECT_EQ(st.usedCt, 4u);
    EXPECT_EQ(run(col_opts_t{}, "\n \n\t\n"), "<no input>");
    EXPECT_EQ(run(col_opts_t{}, ""), "<no input>");
}

TEST(Rows, DefaultAndSeparators) {
    col_opts_t o;
    EXPECT_EQ(run(o, lines(10, "abcd")),
              "abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd\n");
    o.separation = ",";
    o.ending = ";";
    EXPECT_EQ(run(o, "a\nb\nc\n"), "a, b, c;\n");
    col_opts_t c;
    c.columns = 2;
    c.line_separation = " \\";
    c.indent = "2";
    // The width left is 79 - 2 - 2 = 75, less the indentation and the line separation. An entry
    // takes 2, so the second column starts at 73, and "a" is followed by 72 blanks.
    EXPECT_EQ(run(c, "a\nb\nc\n"), "  a" + std::string(72, ' ') + "b \\\n  c\n");
}

TEST(Columns, ShortLastColumn) {
    col_opts_t o;
    o.by_columns = true;
    o.columns = 3;
    o.separation = ",";
    o.ending = ";";
    // An entry takes 3 (letter, comma, blank), so the columns start (20 - 3) / 2 = 8 apart.
    o.width = 20;
    // Five entries in three columns of two rows: the last written entry
    // loses its separation, the final one in input order keeps it.
    EXPECT_EQ(run(o, "a\nb\nc\nd\ne\n"), "a,      c,      e,\nb,      d;\n");
}

// No filled line may be longer than the width, counting the two blanks
// after a period.
TEST(Fill, NoLineExceedsWidth) {
    col_opts_t o;
    o.fill = true;
    o.width = 16;
    // The word and its period take 12, and with two blanks and "bbb" that makes 17, one too many
    // for 16. One letter less gives exactly 16 and stays on one line.
    EXPECT_EQ(run(o, "aaaaaaaaaaa. bbb\n"), "aaaaaaaaaaa.\nbbb\n");
    EXPECT_EQ(run(o, "aaaaaaaaaa. bbb\n"), "aaaaaaaaaa.  bbb\n");

    std::string text;
    // The fixed seed gives the same text on each run. Words have 1 to 12 letters, so even with a
    // period they fit the narrowest line, and an overlong line cannot be blamed on a single word.
    unsigned seed = 7;
    for (int i = 0; i < 2000; i++) {
        seed = seed * 1103515245u + 12345u;
        int wl = 1 + static_cast<int>((seed >> 16) % 12);
        text += std::string(static_cast<size_t>(wl), 'w');
        text += (seed >> 8) % 3 == 0 ? ". " : " ";
        if (i % 17 == 0) text += "\n";
    }
    // Width 16 is the special case: 16 - 3 = 13 is raised to 16, so its lines may reach 19.
    for (long width : {16L, 23L, 40L, 79L}) {
        o.width = width;
        o.indent = "3";
        // The width left after the prefix is never below 16.
        const long limit = std::max(width - 3, 16L) + 3;
        std::istringstream out(run(o, text));
        std::string line;
        while (std::getline(out, line)) EXPECT_LE(static_cast<long>(line.size()), limit) << line;
    }
}

TEST(Fill, ParagraphsAndPrefixes) {
    col_opts_t o;
    o.fill = true;
    o.indent = "2";
    o.first_indent = "1";
    EXPECT_EQ(run(o, "Hello there. World\n\nnext\n"), "  Hello there.  World\n\n  next\n");
    // Sorting takes the blank line away as a paragraph break, so both words end up in one
    // paragraph.
    o.sort = true;
    EXPECT_EQ(run(o, "b\n\na\n"), "  a b\n");
}

TEST(Bytes, HighBytesAndNul) {
    col_opts_t o;
    EXPECT_EQ(run(o, "\xc3\xa9t\xc3\xa9\n\xff\n"), "\xc3\xa9t\xc3\xa9 \xff\n");
    // The length is given because a string built from the literal alone would end at the NUL.
    EXPECT_EQ(run(o, std::string("a\0b\nc\n", 6)), std::string("a\0b c\n", 6));
    o.fill = true;
    // The byte 0xa0 is a no-break space in Latin-1, and filling must not split or trim words at
    // it.
    EXPECT_EQ(run(o, "\xa0x \xa0y\n"), "\xa0x \xa0y\n");
}

}  // namespace
