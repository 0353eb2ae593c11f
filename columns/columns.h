// columns: the column formatter.  Reads lines of text, turns each into an
// entry and lays the entries out in rows, in columns or as filled text.
//
// The layout works on a col_state_t (the entries and the computed geometry)
// under a col_opts_t (the option values), so that every step can be driven
// without the option library.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "flagwise.h"
#include "zp_alloc.h"
#include "zp_die.h"

// ---- the options record ------------------------------------------------
enum col_opt_index_t {
    INDEX_DOC_DIMENSIONS,   // group header: output dimensions
    INDEX_OPT_WIDTH,
    INDEX_OPT_COLUMNS,
    INDEX_OPT_COL_WIDTH,
    INDEX_OPT_TAB_WIDTH,
    INDEX_OPT_SPREAD,
    INDEX_DOC_LAYOUT,       // group header: text layout
    INDEX_OPT_FILL,
    INDEX_OPT_INDENT,
    INDEX_OPT_FIRST_INDENT,
    INDEX_OPT_FORMAT,
    INDEX_OPT_SEPARATION,
    INDEX_OPT_LINE_SEPARATION,
    INDEX_OPT_ENDING,
    INDEX_DOC_ORDERING,     // group header: entry ordering
    INDEX_OPT_BY_COLUMNS,
    INDEX_OPT_SORT,
    INDEX_DOC_INPUT,        // group header: input redirection
    INDEX_OPT_INPUT,
    INDEX_OPT_VERSION,
    INDEX_OPT_HELP,
    INDEX_OPT_MORE_HELP,
    INDEX_OPT_SAVE_OPTS,
    INDEX_OPT_LOAD_OPTS,
    OPTION_CT
};

extern fw_options_t columnsOptions;

#define HAVE_OPT(n)   fw_have(&columnsOptions, INDEX_OPT_##n)
#define OPT_ARG(n)    (columnsOptions.descs[INDEX_OPT_##n].arg)
#define OPT_VALUE(n)  (columnsOptions.descs[INDEX_OPT_##n].num)

// Longest line read as one entry, and longest formatted entry text kept.
constexpr size_t COL_LINE_MAX = 4095;
// Entries are allocated in blocks of this many.
constexpr size_t COL_ENTRY_BLOCK = 128;
// The narrowest width the layout works with.
constexpr long COL_MIN_WIDTH = 16;

// ---- settings and state -----------------------------------------------
// Option values.  Counts of 0 and null texts mean "not given".
struct col_opts_t {
    long width = 79;
    long tab_width = 8;
    long columns = 0;
    long col_width = 0;
    long spread = 0;
    bool fill = false;
    bool by_columns = false;
    bool sort = false;
    const char* indent = nullptr;
    const char* first_indent = nullptr;
    const char* format = nullptr;
    const char* separation = nullptr;
    const char* line_separation = nullptr;
    const char* ending = nullptr;
    const char* input_name = nullptr;  // the named input file; null for standard input
};

// One entry: its text (owned, NUL-terminated) and the text's length.
struct col_entry_t {
    char*  text;
    size_t len;
};

struct col_state_t {
    col_entry_t* entries = nullptr;  // the entries, in input (later sorted) order
    size_t usedCt = 0;
    size_t allocCt = 0;
    long   maxEntryWidth = 0;          // widest entry plus one
    long   columnSz = 0;               // padded width of an entry in a row; 0 until computed
    long   columnCt = 0;               // entries per row; 0 until computed
    long   indentSize = 0;             // display width of the line prefix
    long   width = 79;                 // the width the layout fills
    std::string pzLinePfx;             // prefix of every output line
    std::optional<std::string> pzFirstPfx;  // prefix of the first output line

    col_state_t() = default;
    col_state_t(const col_state_t&) = delete;
    col_state_t& operator=(const col_state_t&) = delete;
    ~col_state_t();
};

// ---- failure -------------------------------------------------------------
// fserr_die (zp_die.h) reports with the program's name and exits with 1;
// allocation goes through the fw_* wrappers (zp_alloc.h).

// ---- steps -------------------------------------------------------------
// The prefix for an `indent` or `first-indent` text: a number below `width`
// stands for that many spaces, anything else for itself.  *size_out gets
// the prefix's display width.
std::string pad_indentation(const char* text, long width, long tab_width, long* size_out);
// Display width of a prefix text: tabs to the next tab stop, newline, form
// feed and carriage return back to 0, BEL nothing, anything else 1.
long col_display_width(const char* text, long tab_width);
// The first-line prefix from the first prefix `first` of display width
// `first_size`, given the line prefix and its width.
std::string construct_first_pfx(const std::string& first, long first_size, long indent_size,
                                const char* line_separation, const std::string& line_pfx);
// True when `fmt` holds exactly one string conversion for the line and no
// other conversion ("%%" aside), so that formatting reads only that line.
bool col_format_ok(const char* fmt);

// Main steps 2 to 5: prefixes and width adjustments.
void col_prepare(col_state_t& st, const col_opts_t& o);
// Read all lines of `in` into entries.  Dies on a read error.
void readLines(col_state_t& st, const col_opts_t& o, FILE* in);
// Append one line of `len` bytes (NUL-terminated at text[len]) as entries do.
void col_add_line(col_state_t& st, const col_opts_t& o, char* text, size_t len);
void col_geometry(col_state_t& st, const col_opts_t& o);
void col_sort(col_state_t& st);

void writeRows(col_state_t& st, const col_opts_t& o, FILE* out);
void writeColumns(col_state_t& st, const col_opts_t& o, FILE* out);
void writeFill(col_state_t& st, const col_opts_t& o, FILE* out);

enum col_status_t { COL_DONE, COL_NO_INPUT };
// Everything after option processing: prepare, read, lay out and write.
col_status_t columns_run(const col_opts_t& o, FILE* in, FILE* out);
// The whole program: options, then the run; the exit status.
int columns_main(int argc, char** argv);
