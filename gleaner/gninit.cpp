// gleaner options: the option table, option validation, the definition and
// attribute patterns, the input list and options embedded in input files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gleaner.h"
#include "zp_char_map.h"

#ifndef GN_VERSION
// Stands in when the build gives no version. It has to be a string literal, because usage_title
// joins it to its neighbours at compile time.
#define GN_VERSION "0.0"
#endif

namespace {

// Shared by the zparg and base-name rows. A row passes just a pointer and no length, so the -1
// marks the end of the list.
const int cant_with_output[] = {INDEX_OPT_OUTPUT, -1};

const char usage_title[] =
    "gleaner (zephrin) - Zephrin Definition Extraction Tool - Ver. " GN_VERSION "\n"
    "Usage:  %s [ <option-name>[{=| }<val>] ]...\n";

const char explain_text[] =
    "If no 'input' argument is provided or is set to simply \"-\", and if 'stdin'\n"
    "is not a 'tty', then the list of input files will be read from 'stdin'.\n";

const char detail_text[] =
    "This program extracts Zephrin definitions from a list of source files.\n"
    "Definitions are delimited by '/*=<entry-type> <entry-name>\\n' and '=*/\\n'.\n";

const char* const rc_dirs[] = {"/dev/null", nullptr};

// Group headers carry their title in usage_text and no name.
#define GN_DOC(title) \
    {.name = nullptr, .flag = 0, .disable_name = nullptr, .arg_type = FW_ARG_NONE, \
     .arg_name = nullptr, .flags = FWF_DOC, .max_ct = 0, .usage_text = title,     \
     .handler = nullptr, .default_arg = nullptr, .default_num = 0,               \
     .ranges = nullptr, .range_ct = 0, .keywords = nullptr, .keyword_ct = 0,     \
     .must = nullptr, .cant = nullptr, .equiv = -1, .share = -1,                 \
     .env_name = nullptr}

// One option: long name only.
#define GN_OPT(nm, dis, atype, aname, flg, max, text, hdl, cnt, eqv)              \
    {.name = nm, .flag = 0, .disable_name = dis, .arg_type = atype,              \
     .arg_name = aname, .flags = flg, .max_ct = max, .usage_text = text,         \
     .handler = hdl, .default_arg = nullptr, .default_num = 0,                   \
     .ranges = nullptr, .range_ct = 0, .keywords = nullptr, .keyword_ct = 0,     \
     .must = nullptr, .cant = cnt, .equiv = eqv, .share = -1, .env_name = nullptr}

// Rows are reached by position through the INDEX_OPT_ constants, and a group header takes up a
// slot like an option does. Adding, removing or moving a row therefore means changing those
// constants and GN_OPTION_CT with it; too few rows would compile and leave zeroed ones at the end.
fw_desc_t gleanerDescs[GN_OPTION_CT] = {
    GN_DOC("Specify which definitions are of interest and what to say about them:"),
    GN_OPT("defs-to-get", nullptr, FW_ARG_STRING, "reg-ex", 0, 1,
           "Regexp to look for after the \"/*=\"", nullptr, nullptr, -1),
    GN_OPT("subblock", nullptr, FW_ARG_STRING, "sub-def", FWF_STACKED, 0,
           "subblock definition names", optionStackArg, nullptr, -1),
    GN_OPT("listattr", nullptr, FW_ARG_STRING, "def", FWF_STACKED, 0,
           "attribute with list of values", optionStackArg, nullptr, -1),

    GN_DOC("specify how to number the definitions:"),
    GN_OPT("ordering", "no-ordering", FW_ARG_STRING, "file-name",
           FWF_ENABLED | FWF_ARG_OPTIONAL, 1,
           "Alphabetize or use named file", nullptr, nullptr, -1),
    GN_OPT("first-index", nullptr, FW_ARG_NUMBER, "first-index", 0, 1,
           "The first index to apply to groups", optionNumericVal, nullptr, -1),

    GN_DOC("Definition insertion options:"),
    GN_OPT("filelist", nullptr, FW_ARG_STRING, "file", FWF_ARG_OPTIONAL, 1,
           "Insert source file names into defs", nullptr, nullptr, -1),
    GN_OPT("assign", nullptr, FW_ARG_STRING, "ag-def", FWF_STACKED, 0,
           "Global assignments", optionStackArg, nullptr, -1),
    GN_OPT("common-assign", nullptr, FW_ARG_STRING, "ag-def", FWF_STACKED, 0,
           "Assignments common to all blocks", optionStackArg, nullptr, -1),
    GN_OPT("copy", nullptr, FW_ARG_STRING, "file", FWF_STACKED, 0,
           "File(s) to copy into definitions", optionStackArg, nullptr, -1),
    GN_OPT("srcfile", nullptr, FW_ARG_STRING, "file", FWF_ARG_OPTIONAL, 1,
           "Insert source file name into each def", nullptr, nullptr, -1),
    GN_OPT("linenum", nullptr, FW_ARG_STRING, "def-name", FWF_ARG_OPTIONAL, 1,
           "Insert source line number into each def", nullptr, nullptr, -1),

    GN_DOC("specify which files to search for markers:"),
    GN_OPT("input", nullptr, FW_ARG_STRING, "src-file", FWF_STACKED, 0,
           "Input file to search for defs", optionStackArg, nullptr, -1),

    GN_DOC("Definition output disposition options::"),
    GN_OPT("output", nullptr, FW_ARG_STRING, "file", 0, 1,
           "Output file to open", nullptr, nullptr, INDEX_OPT_OUTPUT),
    GN_OPT("zephrin", "no-zephrin", FW_ARG_STRING, "path",
           FWF_ENABLED | FWF_ARG_OPTIONAL, 1,
           "Invoke Zephrin with defs", nullptr, nullptr, INDEX_OPT_OUTPUT),
    GN_OPT("template", nullptr, FW_ARG_STRING, "file", 0, 1,
           "Template Name", nullptr, nullptr, -1),
    GN_OPT("zparg", nullptr, FW_ARG_STRING, "ag-opt", FWF_STACKED, 0,
           "Zephrin Argument", optionStackArg, cant_with_output, -1),
    GN_OPT("base-name", nullptr, FW_ARG_STRING, "name", 0, 1,
           "Base name for output file(s)", nullptr, cant_with_output, -1),

    fw_version_row(0),
    fw_help_row(0),
    fw_more_help_row(0),
    fw_save_opts_row(0, "file"),
    fw_load_opts_row(0, "file", FWF_STACKED),
};

// The option's own text is fixed; the full usage tells of the index lock.
static const bool ordering_note_set =
    (gleanerDescs[INDEX_OPT_ORDERING].usage_note =
         "the index file is locked while a run uses it: concurrent runs take turns",
     true);

#undef GN_DOC
#undef GN_OPT

// Default definition pattern: "/*=" then "*" alone (global values), or a
// type name (optionally indexed) or "*", blanks and the name's first letter.
const char default_define_pat[] =
    "/\\*=(\\*|([a-z][a-z0-9_]*(\\[[0-9]+\\]){0,1}|\\*)[ \t]+[a-z])";
// Matches a line whose first star is followed by optional blanks and a name ending in a colon, and
// captures the name: "\n * foo-bar:" gives "foo-bar". Leaving star and newline out of the first
// run keeps the match from spilling over into a later line.
const char attrib_pat[] = "\n[^*\n]*\\*[ \t]*([a-z][a-z0-9_-]*):";

// Case is ignored, so the [a-z] ranges in the patterns accept capitals too. A pattern that does
// not compile ends in die with the text from regerror.
void compile_re(regex_t* re, const char* pat) {
    int rc = regcomp(re, pat, REG_EXTENDED | REG_ICASE);
    if (rc != 0) {
        char msg[256];
        regerror(rc, re, msg, sizeof(msg));
        die("Regex error %d (%s):  Cannot compile reg expr:\n\t%s\n", rc, msg, pat);
    }
}

// Sets an optional-argument option's attribute name to `dflt` when it was
// given without one (or with an empty one).
void default_attr_name(fw_desc_t& d, const char* dflt) {
    // The test looks at the argument alone, so an option that was not given gets the default as
    // well. The pointer itself is stored, so dflt must outlive the descriptor, as the string
    // literals passed by validateOptions do.
    if (d.arg == nullptr || *d.arg == '\0') d.arg = dflt;
}

// Does nothing unless ordering was given, is still enabled and carries a file name. The name is
// optional for this option, so a bare one leaves here without loading an index.
void load_index_db() {
    if (!GIVEN_OPT(ORDERING) || !HAVE_OPT(ORDERING)) return;
    const char* name = OPT_ARG(ORDERING);
    if (name == nullptr || *name == '\0') return;
    gn_load_index(name);
    option_strequate("_-^");
}

}  // namespace

// This record ties the texts and the table together. processEmbeddedOptions loads into it, so
// options found in input files change the same gleanerDescs rows that the code here reads through
// DESC and STACK_OPT.
fw_options_t gleanerOptions = {
    .prog_upper = "GLEANER",
    .rc_name = ".gleanerrc",
    .rc_dirs = rc_dirs,
    .data_dir = nullptr,
    .version = GN_VERSION,
    .usage_title = usage_title,
    .explain = explain_text,
    .detail = detail_text,
    .descs = gleanerDescs,
    .desc_ct = GN_OPTION_CT,
    .default_opt = INDEX_OPT_INPUT,
    .no_operands = false,
    .usage_status = 1,
};

void set_define_re() {
    // Compiled again (by tests), the previous patterns are released first.
    static bool compiled = false;
    // regfree may be given a compiled pattern only, hence the flag for the first call. It stays
    // false until both patterns have been compiled again.
    if (compiled) {
        regfree(&define_re);
        regfree(&attrib_re);
        compiled = false;
    }
    const char* val = OPT_ARG(DEFS_TO_GET);
    if (!GIVEN_OPT(DEFS_TO_GET) || val == nullptr || *val == '\0') {
        compile_re(&define_re, default_define_pat);
    } else if (strncmp(val, default_define_pat, 4) == 0) {
        // The four characters compared are the marker "/\*=" as a regular expression. A value that
        // begins with them is taken as the whole pattern.
        compile_re(&define_re, val);
    } else {
        // Other values get the marker put in front. The parentheses keep alternatives together:
        // "foo|bar" becomes "/\*=(foo|bar)", where without them "bar" would match anywhere, marker
        // or not.
        std::string pat = std::string("/\\*=(") + val + ")";
        compile_re(&define_re, pat.c_str());
    }
    compile_re(&attrib_re, attrib_pat);
    compiled = true;
}

// Turns "arg = type, name" into "arg", a NUL byte and "type name". A string may pass through here
// once: its result, read again as a C string, ends at the NUL, shows no "=" and would be fatal.
std::string fixupSubblockString(const char* text) {
    const char* eq = strchr(text, '=');
    if (eq == nullptr) die("ERROR:  block attr must have name list:\n\t%s\n", text);

    const char* name_end = eq > text ? spn_zp_char_map_back(text, eq, CC_BLANK) : text;
    std::string res(text, static_cast<size_t>(name_end - text));

    const char* p = spn_zp_char_map_chars(eq + 1, CC_WHITE_SPACE);
    if (*p == '\0') die("ERROR:  block attr must have name list:\n\t%s\n", text);

    // The NUL parts the name from its list inside one std::string. c_str() therefore shows the
    // name alone, while size() covers both, and a copy made from c_str() would lose the list.
    res.push_back('\0');
    for (;;) {
        if (!is_zp_char_map_char(static_cast<unsigned char>(*p), ZP_CLASS(CC_LETTER))) {
            fprintf(stderr,
                    "ERROR:  attribute names must start with an alphabetic character:\n\t%s\n",
                    res.c_str());
            optionUsage(&gleanerOptions, 1);
        }
        const char* e = spn_zp_char_map_chars(p, CC_OPTION_NAME_CHAR);
        res.append(p, static_cast<size_t>(e - p));
        p = spn_zp_char_map_chars(e, CC_BLANK);
        // One comma at most is skipped between names, and blanks alone will do as well. "a, b" and
        // "a b" give the same list and a trailing comma is accepted, but "a,,b" fails the letter
        // check on the next round.
        if (*p == ',') p++;
        p = spn_zp_char_map_chars(p, CC_WHITE_SPACE);
        if (*p == '\0') break;
        res.push_back(' ');
    }
    return res;
}

// Reads file names from stdin, one to a line, into the input list in place of its "-" entry. A
// terminal on stdin counts as a usage error, so the program does not sit waiting for typed names.
void loadStdin() {
    if (isatty(STDIN_FILENO)) {
        fputs("gleaner error:  no inputs were specified and stdin is a tty\n", stderr);
        optionUsage(&gleanerOptions, 1);
    }
    auto& list = STACK_OPT(INPUT);
    bool first = true;
    char line[4096];
    while (fgets(line, sizeof(line), stdin) != nullptr) {
        size_t len = strlen(line);
        // fgets stores up to 4095 characters, so this catches both a last line without a newline
        // and a name too long for the buffer. Either one ends the run instead of using a cut-off
        // name.
        if (len == 0 || line[len - 1] != '\n') {
            fputs("gleaner error: input line not newline terminated\n", stderr);
            gn_exit(1);
        }
        char* end = spn_zp_char_map_back(line, line + len, CC_WHITE_SPACE);
        *end = '\0';
        char* p = spn_zp_char_map_chars(line, CC_WHITE_SPACE);
        // Blank lines, lines starting with "#" and files that cannot be read are passed over
        // without a message.
        if (*p == '\0' || *p == '#' || access(p, R_OK) != 0) continue;
        if (first) {
            // The first usable name overwrites the "-" entry and later ones are appended. If no
            // line is usable, "-" stays in the list and set_modtime goes on to stat it as a file
            // name.
            list.assign(1, p);
            first = false;
        } else {
            list.emplace_back(p);
        }
        DESC(INPUT).count++;
    }
}

// Checks that each input is a regular file and raises modtime to one second past the newest of
// them. Names from stdin must be in the list before the loop, since loadStdin rewrites the list
// being walked.
void set_modtime() {
    auto& list = STACK_OPT(INPUT);
    if (list.size() == 1 && list[0] == "-") loadStdin();
    for (const std::string& name : list) {
        struct stat st;
        if (stat(name.c_str(), &st) != 0)
            fserr_die("stat-ing %s for text file\n", name.c_str());
        if (!S_ISREG(st.st_mode)) {
            // stat has succeeded at this point, so errno holds no error of its own and is set by
            // hand.
            errno = EINVAL;
            fserr_die("stat-ing %s for text file\n", name.c_str());
        }
        // With inputs changed at 100 and 250, modtime becomes 251, unless it was higher already.
        time_t t = st.st_mtime + 1;
        if (t > modtime) modtime = t;
    }
}

// Squeezes the text in place and returns a separate NUL-terminated copy, which the caller must
// free. Writing in place works because d cannot get ahead of s.
char* compressOptionText(char* start, char* end) {
    char* d = start;
    char* s = start;
    while (s < end) {
        char ch = *s++;
        *d++ = ch;
        // What stands between a newline and the next star is dropped, further newlines included.
        // With no star left, the rest of the text goes.
        if (ch == '\n' && s < end && *s != '*') {
            while (s < end && *s != '*') s++;
        }
    }
    size_t len = static_cast<size_t>(d - start);
    char* copy = static_cast<char*>(fw_malloc(len + 1));
    memcpy(copy, start, len);
    copy[len] = '\0';
    return copy;
}

void processEmbeddedOptions(const char* fileText) {
    const char* p = fileText;
    for (;;) {
        const char* open = strstr(p, "/*=--");
        if (open == nullptr) return;
        auto& sub = STACK_OPT(SUBBLOCK);
        // Entries below this index were converted earlier, and fixupSubblockString would die on
        // them a second time. The loop after loading therefore starts here.
        size_t before = sub.size();
        const char* close = strstr(open + 5, "=*/");
        if (close == nullptr) return;
        // The text is compressed in a copy: the file text itself is still
        // scanned for definitions afterwards.
        std::string raw(open + 5, static_cast<size_t>(close - (open + 5)));
        char* line = compressOptionText(raw.data(), raw.data() + raw.size());
        optionLoadLine(&gleanerOptions, line);  // the options keep copies of their values
        free(line);
        for (size_t i = before; i < sub.size(); i++)
            sub[i] = fixupSubblockString(sub[i].c_str());
        p = close + 3;
    }
}

// Order matters: the input list needs its default before set_modtime looks at it. All subblock
// strings present are converted here, so this must run before processEmbeddedOptions, which
// converts just the ones it adds.
void validateOptions() {
    set_define_re();

    for (std::string& s : STACK_OPT(SUBBLOCK)) s = fixupSubblockString(s.c_str());

    if (STACK_OPT(INPUT).empty()) {
        // The "-" entry is what makes set_modtime read the list from stdin.
        STACK_OPT(INPUT).assign(1, "-");
        DESC(INPUT).count = 1;
    }

    set_modtime();
    load_index_db();

    default_attr_name(DESC(SRCFILE), "srcfile");
    default_attr_name(DESC(LINENUM), "linenum");

    gn_fill_name_chars();
}

void gn_fill_name_chars() {
    static const char name_chars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-^";
    // Clearing the table first makes a repeated call give the same result, with zero for
    // characters outside name_chars.
    memset(zUserNameCh, 0, sizeof(zUserNameCh));
    // The cast keeps the index from going negative where char is signed.
    for (const char* p = name_chars; *p; p++) zUserNameCh[static_cast<unsigned char>(*p)] = 3;
}
