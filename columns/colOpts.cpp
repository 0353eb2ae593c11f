// The columns options record: one static descriptor table for Flagwise.
#include "columns.h"

#ifndef COL_VERSION
// Applies only when the build defines no version. Any replacement must be a string literal too,
// because the usage title joins it to its neighbours at compile time.
#define COL_VERSION "0.0"
#endif

namespace {

// The lower limit equals COL_MIN_WIDTH, the floor col_prepare applies again after taking off the
// prefixes.
const fw_range_t width_range[]  = {{16, 4095}};
// Starting at 1 keeps 0 free to mean "not given" in col_opts_t. The column count and the column
// width share this range.
const fw_range_t count_range[]  = {{1, 2048}};
// A spread of 1 adds nothing to the widest entry's width, since col_geometry caps the column at M
// + spread - 1.
const fw_range_t spread_range[] = {{1, 1024}};

// `fill` excludes the options that size or order columns; `first-indent`
// only makes sense next to `indent`.
const int fill_cant[]         = {INDEX_OPT_SPREAD, INDEX_OPT_COL_WIDTH, INDEX_OPT_BY_COLUMNS, -1};
// Holds option indexes, with -1 after the last one because no count goes with the list.
const int first_indent_must[] = {INDEX_OPT_INDENT, -1};

// The null ends the list, as the options record holds no count for it.
const char* const rc_dirs[] = {".", "$HOME", nullptr};

// A descriptor with every field not given here empty.
fw_desc_t col_opt(const char* name, char flag, fw_arg_type_t type, const char* arg_name,
                  unsigned flags, int max_ct, const char* text, fw_handler_t* handler,
                  long dnum = 0, const fw_range_t* ranges = nullptr, int range_ct = 0,
                  const int* must = nullptr, const int* cant = nullptr) {
    fw_desc_t d = fw_option_row(name, flag, type, arg_name, flags, max_ct, text, handler);
    d.default_num = dnum;
    d.ranges = ranges;
    d.range_ct = range_ct;
    d.must = must;
    d.cant = cant;
    // -1 stands for no related option. Zero would not do, since it is a valid index, that of the
    // first group header.
    d.equiv = -1;
    d.share = -1;
    return d;
}

// Group headers carry their title as usage text and have no name.
fw_desc_t col_doc(const char* title) {
    return col_opt(nullptr, 0, FW_ARG_NONE, nullptr, FWF_DOC, 0, title, nullptr);
}

// A null range gives a range count of 0, so the number has no limits here. The tab width uses
// this, which is why col_display_width copes with values below 1.
fw_desc_t col_num(const char* name, char flag, const char* text, long dnum,
                  const fw_range_t* range) {
    return col_opt(name, flag, FW_ARG_NUMBER, "num", 0, 1, text, optionNumericVal, dnum, range,
                   range ? 1 : 0);
}

fw_desc_t col_str(const char* name, char flag, const char* text, const int* must = nullptr) {
    return col_opt(name, flag, FW_ARG_STRING, "str", 0, 1, text, nullptr, 0, nullptr, 0, must);
}

// These options have no flag character, only the long name, and their value is simply whether they
// were given.
fw_desc_t col_flag(const char* name, const char* text, const int* cant = nullptr) {
    return col_opt(name, 0, FW_ARG_NONE, nullptr, 0, 1, text, nullptr, 0, nullptr, 0, nullptr,
                   cant);
}

// Rows must stay in the order of col_opt_index_t, because HAVE_OPT, OPT_ARG and OPT_VALUE use its
// values as indexes into this table. Group headers take a slot in both. A new option therefore
// needs an enum entry and a row at the same position; a row too few would still compile and leave
// an empty one at the end. The table is not const, as the option values are read back from its
// rows.
fw_desc_t col_descs[OPTION_CT] = {
    col_doc("Specify the output dimensions:"),
    col_num("width", 'W', "Maximum Line Width", 79, width_range),
    col_num("columns", 'c', "Desired number of columns", 0, count_range),
    col_num("col-width", 'w', "Set width of each column", 0, count_range),
    col_num("tab-width", 0, "tab width", 8, nullptr),
    col_num("spread", 0, "maximum spread added to column width", 0, spread_range),

    col_doc("Specify how to lay out the text:"),
    col_flag("fill", "Fill lines with input", fill_cant),
    col_str("indent", 'I', "Line prefix or indentation"),
    col_str("first-indent", 0, "First line prefix", first_indent_must),
    col_str("format", 'f', "Formatting string for each input"),
    col_str("separation", 'S', "Separation string - follows all but last"),
    col_str("line-separation", 0, "string at end of all lines but last"),
    col_str("ending", 0, "string at end of last line"),

    col_doc("Specify the ordering of the entries:"),
    col_flag("by-columns", "Print entries in column order"),
    col_opt("sort", 's', FW_ARG_STRING, "str", FWF_ARG_OPTIONAL, 1, "Sort input text",
            nullptr),

    col_doc("Redirecting stdin to an alternate file:"),
    col_opt("input", 'i', FW_ARG_STRING, "file", 0, 1, "Input file (if not stdin)", nullptr),

    fw_version_row('v'),
    fw_help_row('?'),
    fw_more_help_row('!'),
    fw_save_opts_row('>', "file"),
    fw_load_opts_row('<', "file", FWF_STACKED | FWF_IMMEDIATE),
};

}  // namespace

// Designated initializers must follow the order in which the struct declares its fields. Every
// source of option values in the program goes through this one object.
fw_options_t columnsOptions = {
    .prog_upper = "COLUMNS",
    .rc_name = ".columnsrc",
    .rc_dirs = rc_dirs,
    .data_dir = nullptr,
    .version = COL_VERSION,
    .usage_title = "columns - Columnize Input Text - Ver. " COL_VERSION "\n"
                   "Usage:  %s [ -<flag> [<val>] | --<name>[{=| }<val>] ]...\n",
    .explain =
        "The --format string is applied to each input line and must hold exactly one\n"
        "string conversion for it (%s, with optional flags, a width and a precision,\n"
        "or %1$s) and no other conversion; write %% for a percent sign.  Any other\n"
        "format is rejected as a usage error.\n",
    .detail = nullptr,
    .descs = col_descs,
    .desc_ct = OPTION_CT,
    .default_opt = -1,
    .no_operands = true,
    .usage_status = 1,
};
