// The zephrin options record: 31 options and 6 group headers, and the
// option handlers.
#include "opts.h"

#include <cstdlib>
#include <cstring>

#include "tpLoad.h"
#include "zephrin.h"
#include "zpDep.h"
#include "zpInit.h"
#include "zpShell.h"

// Holds the command line as one table of descriptors and the handlers that act on single options.
// The table starts with neutral fields; a file-scope object then fills in numbers, ranges, keyword
// lists and links between rows during static initialization. The option library gets it all
// through zephrinOptions. Handlers set program globals, load a template on the spot, or store a
// result back in their descriptor. Other code reads results by enum index through the macros of
// opts.h, so table and enum must keep the same order.
static void doOptOverride_Tpl(fw_options_t*, fw_desc_t*);
static void doOptLib_Template(fw_options_t*, fw_desc_t*);
static void doOptShell(fw_options_t*, fw_desc_t*);
static void doOptLoop_Limit(fw_options_t*, fw_desc_t*);
static void doOptTimeout(fw_options_t*, fw_desc_t*);
static void doOptTrace(fw_options_t*, fw_desc_t*);
static void doOptSelect_Suffix(fw_options_t*, fw_desc_t*);
static void doOptDefs_Keyword(fw_options_t*, fw_desc_t*);
static void doUsageOpt(fw_options_t*, fw_desc_t*);

// The pair {-1, -1} admits one single value, so -1 and 1 to 16777216 are accepted while 0 falls
// between the two ranges.
static const fw_range_t loop_limit_ranges[] = {{-1, -1}, {1, 16777216}};
static const fw_range_t timeout_range[] = {{0, 3600}};

// The length 7 is written out in both opts_setup and doOptTrace; a name added here needs both
// changed.
static const char* const trace_names[] = {
    "nothing", "debug-message", "server-shell", "templates",
    "block-macros", "expressions", "everything"};

// The length of this list is given once, in opts_setup; the handler takes it from the descriptor.
static const char* const defs_format_names[] = {"auto", "json", "yaml"};
static const char* const dump_format_names[] = {"json"};

// The cant field has no count beside it, so -1, which cannot be a row index, ends the list.
static const int cant_select_suffix[] = {INDEX_OPT_SELECT_SUFFIX, -1};

// A header fills a table slot like an option does, which is why the enum has INDEX_DOC_ entries.
// The link fields equiv and share hold -1 for "none" because 0 is a valid row index.
#define DOC(text) \
    {.name = nullptr, .flag = 0, .disable_name = nullptr, .arg_type = FW_ARG_NONE, \
     .arg_name = nullptr, .flags = FWF_DOC, .max_ct = 0, .usage_text = text, \
     .handler = nullptr, .default_arg = nullptr, .default_num = 0, .ranges = nullptr, \
     .range_ct = 0, .keywords = nullptr, .keyword_ct = 0, .must = nullptr, \
     .cant = nullptr, .equiv = -1, .share = -1, .env_name = nullptr, .count = 0, .state = 0, .arg = nullptr, .num = 0, .stack = {}, .equiv_seen = -1}

// Fields that few rows need, such as ranges, keywords, cant and share, stay empty here and are set
// by opts_setup. The initializers must follow the member order of fw_desc_t.
#define OPT(nm, fl, dis, ty, an, fg, mx, txt, hd) \
    {.name = nm, .flag = fl, .disable_name = dis, .arg_type = ty, .arg_name = an, \
     .flags = fg, .max_ct = mx, .usage_text = txt, .handler = hd, .default_arg = nullptr, \
     .default_num = 0, .ranges = nullptr, .range_ct = 0, .keywords = nullptr, \
     .keyword_ct = 0, .must = nullptr, .cant = nullptr, .equiv = -1, .share = -1, \
     .env_name = nullptr, .count = 0, .state = 0, .arg = nullptr, .num = 0, .stack = {}, \
     .equiv_seen = -1}

// Rows must stand in the order of zp_opt_index_t, headers included: the header at 0 counts, so
// "shell" is row 7 and HAVE_OPT(SHELL) looks there. A surplus row fails to compile, but a missing
// or swapped one compiles and shifts options onto the wrong index.
static fw_desc_t zp_descs[OPTION_CT] = {
    DOC("The following options select definitions, templates and scheme functions\nto use:"),
    OPT("templ-dirs", 'L', nullptr, FW_ARG_STRING, "DIR", FWF_STACKED, 0,
        "Search for templates in DIR", nullptr),
    OPT("override-tpl", 'T', nullptr, FW_ARG_STRING, "TPL-FILE", FWF_NO_PRESET, 1,
        "Use TPL-FILE for the template", doOptOverride_Tpl),
    OPT("lib-template", 'l', nullptr, FW_ARG_STRING, "TPL-FILE", FWF_DEPRECATED, 0,
        "Load Zephrin macros from TPL-FILE (deprecated)", doOptLib_Template),
    OPT("definitions", 0, "no-definitions", FW_ARG_STRING, "FILE", FWF_NO_PRESET | FWF_ENABLED, 1,
        "Read definitions from FILE", nullptr),
    OPT("definitions-format", 0, nullptr, FW_ARG_KEYWORD, "FORMAT", 0, 1,
        "Read definitions written in FORMAT", doOptDefs_Keyword),
    OPT("dump-definitions", 0, nullptr, FW_ARG_KEYWORD, "FORMAT", FWF_NO_PRESET, 1,
        "Write the definitions as FORMAT and exit", doOptDefs_Keyword),
    OPT("shell", 0, nullptr, FW_ARG_STRING, "SHELL", 0, 1,
        "name or path name of shell to use", doOptShell),
    OPT("no-fmemopen", 'm', nullptr, FW_ARG_NONE, nullptr, 0, 1,
        "Do not use in-mem streams", nullptr),
    OPT("equate", 0, nullptr, FW_ARG_STRING, "CHARS", 0, 1,
        "characters considered equivalent", nullptr),

    DOC("The following options modify how output is handled:"),
    OPT("base-name", 'b', nullptr, FW_ARG_STRING, "NAME", FWF_NO_PRESET, 1,
        "Specify NAME as the base name for output", nullptr),
    OPT("source-time", 0, "no-source-time", FW_ARG_NONE, nullptr, 0, 1,
        "set mod times to latest source", nullptr),
    OPT("writable", 0, "not-writable", FW_ARG_NONE, nullptr, 0, 1,
        "Allow output files to be writable", nullptr),

    DOC("The following options are often useful while debugging new templates:"),
    OPT("loop-limit", 0, nullptr, FW_ARG_NUMBER, "LIM", 0, 1,
        "Limit on increment loops", doOptLoop_Limit),
    OPT("timeout", 't', nullptr, FW_ARG_NUMBER, "SECONDS", 0, 1,
        "Limit server shell operations to SECONDS", doOptTimeout),
    OPT("trace", 0, nullptr, FW_ARG_KEYWORD, "LEVEL", 0, 1,
        "tracing level of detail", doOptTrace),
    OPT("trace-out", 0, nullptr, FW_ARG_STRING, "FILE", 0, 1,
        "tracing output file or filter", nullptr),
    OPT("show-defs", 0, nullptr, FW_ARG_NONE, nullptr, FWF_NO_PRESET | FWF_OMITTED, 1,
        nullptr, nullptr),
    OPT("used-defines", 0, nullptr, FW_ARG_NONE, nullptr, FWF_NO_PRESET, 1,
        "Show the definitions used", nullptr),
    OPT("core", 'C', nullptr, FW_ARG_NONE, nullptr, 0, 1,
        "Leave a core dump on a failure exit", nullptr),

    DOC("These options can be used to control what gets processed in the\ndefinitions files and template files:"),
    OPT("skip-suffix", 's', nullptr, FW_ARG_STRING, "SUFFIX", FWF_STACKED | FWF_NO_PRESET, 0,
        "Skip the file with this SUFFIX", nullptr),
    OPT("select-suffix", 'o', nullptr, FW_ARG_STRING, "SUFFIX", FWF_STACKED | FWF_NO_PRESET, 0,
        "specify this output suffix", doOptSelect_Suffix),
    OPT("define", 'D', nullptr, FW_ARG_STRING, "VALUE", FWF_STACKED, 0,
        "name to add to definition list", nullptr),
    OPT("undefine", 'U', nullptr, FW_ARG_STRING, "NAME-PAT", FWF_STACKED | FWF_NO_PRESET, 0,
        "definition list removal pattern", optionUnstackArg),

    DOC("This option is used to automate dependency tracking:"),
    OPT("make-dep", 'M', nullptr, FW_ARG_STRING, "TYPE", FWF_STACKED | FWF_NO_PRESET | FWF_ARG_OPTIONAL, 0,
        "emit make dependency file", config_dep),

    DOC("help, version and option handling:"),
    OPT("reset-option", 'R', nullptr, FW_ARG_STRING, "OPT", FWF_NO_PRESET, 1,
        "reset an option's state", optionResetOpt),
    fw_version_row('v', "CODE"),
    fw_help_row('?', doUsageOpt),
    fw_more_help_row('!'),
    OPT("usage", 'u', nullptr, FW_ARG_NONE, nullptr, FWF_IMMEDIATE | FWF_NO_PRESET, 1,
        "abbreviated usage to stdout", doUsageOpt),
    fw_save_opts_row('>', "FILE"),
    fw_load_opts_row('<', "FILE", 0),
};

static const char* const zp_rc_dirs[] = {"$HOME", ".", nullptr};

// ZP_VERSION is joined to the neighbouring text by the compiler, so it must be a string literal.
// default_opt is -1 for the same reason as the link fields: 0 would name a row.
fw_options_t zephrinOptions = {
    .prog_upper = "ZEPHRIN",
    .rc_name = ".zephrinrc",
    .rc_dirs = zp_rc_dirs,
    .data_dir = ZP_DATA_DIR,
    .version = ZP_VERSION,
    .usage_title =
        "zephrin (Zephrin) - The Template Processor - Ver. " ZP_VERSION "\n"
        "Usage:  %s [ -<flag> [<val>] | --<name>[{=| }<val>] ]... [ <def-file> ]\n",
    .explain = "Zephrin creates text files from templates using external definitions.\n",
    .detail = "Zephrin is a tool designed for generating program files that contain\n"
              "repetitive text with varied substitutions.\n",
    .descs = zp_descs,
    .desc_ct = OPTION_CT,
    .default_opt = -1,
    .no_operands = false,
    .usage_status = ZEPHRIN_EXIT_USAGE_ERROR,
};

// Numbers, ranges and keywords are set up here rather than in the macro
// above, which keeps the table readable.
static struct opts_setup_t {
    // Objects in one file are initialized in order of definition, so this one must stay below
    // zp_descs to write into a finished table.
    opts_setup_t() {
        fw_desc_t& ll = zp_descs[INDEX_OPT_LOOP_LIMIT];
        ll.default_num = 256;
        // OPT_VALUE reads num, so it has to start at 256 as well for the limit to hold when the
        // option is not given.
        ll.num = 256;
        ll.ranges = loop_limit_ranges;
        ll.range_ct = 2;
        fw_desc_t& to = zp_descs[INDEX_OPT_TIMEOUT];
        // No number is set for the timeout; the 0 from OPT stands, and it lies inside the range.
        to.ranges = timeout_range;
        to.range_ct = 1;
        fw_desc_t& tr = zp_descs[INDEX_OPT_TRACE];
        tr.keywords = trace_names;
        tr.keyword_ct = 7;
        zp_descs[INDEX_OPT_DEFINITIONS_FORMAT].keywords = defs_format_names;
        zp_descs[INDEX_OPT_DEFINITIONS_FORMAT].keyword_ct = 3;
        zp_descs[INDEX_OPT_DUMP_DEFINITIONS].keywords = dump_format_names;
        zp_descs[INDEX_OPT_DUMP_DEFINITIONS].keyword_ct = 1;
        zp_descs[INDEX_OPT_EQUATE].default_arg = "_-^";
        // Setting arg too lets OPT_ARG(EQUATE) return the default before an option is parsed.
        zp_descs[INDEX_OPT_EQUATE].arg = "_-^";
        zp_descs[INDEX_OPT_SKIP_SUFFIX].cant = cant_select_suffix;
        // The names to remove are on the stack of "define", so "undefine" is pointed at that row.
        zp_descs[INDEX_OPT_UNDEFINE].share = INDEX_OPT_DEFINE;
        zp_descs[INDEX_OPT_MAKE_DEP].usage_note =
            "TYPE N: one plain rule 'targets: prerequisites' (Ninja, CMake DEPFILE)";
    }
} opts_setup;

// Handlers are also entered while an option is being reset; those that act on the argument test
// this first.
static bool resetting(fw_desc_t* desc) { return (desc->state & FWS_RESET) != 0; }

static void doOptOverride_Tpl(fw_options_t*, fw_desc_t* desc) {
    if (!resetting(desc)) tpl_fname = desc->arg;
}

// Stores the pointer, not a copy, so the descriptor's text must live as long as shell_program uses
// it. A reset leaves the current shell in place.
static void doOptShell(fw_options_t*, fw_desc_t* desc) {
    if (!resetting(desc)) shell_program = desc->arg;
}

// Loads the file at once, while options are still being handled, and then frees its block; only
// what parsing leaves behind elsewhere remains. A file that cannot be found ends the run inside
// tpl_load.
static void doOptLib_Template(fw_options_t*, fw_desc_t* desc) {
    if (resetting(desc)) return;
    // In this state select_suffixes returns early, so the library load does not use up its single
    // pass, which is meant for the main template.
    processing_state = PROC_STATE_LIB_LOAD;
    templ_t* tpl = tpl_load(desc->arg, nullptr);
    tpl_unload(tpl);
    // digest_tpl left current_tpl on the block just freed, so it must be cleared.
    current_tpl = nullptr;
    processing_state = PROC_STATE_OPTIONS;
}

// The range checks themselves are made by the library from the descriptor's
// ranges; these handlers describe the ranges when asked.
static void doOptLoop_Limit(fw_options_t* opts, fw_desc_t* desc) {
    if (fw_describe_request(opts)) {
        optionShowRange(opts, desc, loop_limit_ranges, 2);
        return;
    }
}

static void doOptTimeout(fw_options_t* opts, fw_desc_t* desc) {
    if (fw_describe_request(opts)) {
        optionShowRange(opts, desc, timeout_range, 1);
        return;
    }
}

static void doOptTrace(fw_options_t* opts, fw_desc_t* desc) {
    if (resetting(desc)) return;
    // Turns the keyword into a number and keeps it in num, where OPT_VALUE(TRACE) finds it.
    desc->num = optionEnumerationVal(opts, desc, trace_names, 7);
}

// Serves both format options by taking the list from the descriptor: three names for
// "definitions-format", one for "dump-definitions".
static void doOptDefs_Keyword(fw_options_t* opts, fw_desc_t* desc) {
    if (resetting(desc)) return;
    desc->num = optionEnumerationVal(opts, desc, desc->keywords, desc->keyword_ct);
}

// A non-empty argument names an output suffix; the template's own suffix
// list is then not used (the template loader reads this list).
static void doOptSelect_Suffix(fw_options_t* opts, fw_desc_t* desc) {
    if (resetting(desc) || desc->arg == nullptr || *desc->arg == '\0') return;
    // The loader walks this stack in order and hands its entries to do_suffix.
    optionStackArg(opts, desc);
}

static void doUsageOpt(fw_options_t* opts, fw_desc_t* desc) {
    if (resetting(desc)) return;
    // Rows are told apart by address, so desc must point into zp_descs itself: the help row gives
    // 0 for the full text, the "usage" row the abbreviated flag.
    optionUsage(opts, desc == &zp_descs[INDEX_OPT_HELP] ? 0 : FW_USAGE_ABBREVIATED);
}
