// Flagwise: the option library shared by zephrin, gleaner and columns.
//
// A program describes its options in one static table of fw_desc_t entries
// held by an fw_options_t record.  optionProcess() then applies, in order:
// configuration files (rc files found on the record's search list), the
// environment (PROGRAM_OPTION variables) and the command line, calling each
// option's handler as the option is seen.  Immediate options (help, version,
// more-help, usage, load-opts, reset-option) are handled first.
//
// The library also offers the string, file and formatting services the
// programs lean on: escape cooking, name equivalence, C quoting, paragraph
// printing, duration parsing, path expansion, text mapping and the vector
// formatter fmtvec (fv_*).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

struct fw_options_t;
struct fw_desc_t;

// An option handler.  `opts` is normally the options record; a value of at
// most FW_DESCRIBE_MAX (15) instead asks the handler only to describe itself
// (its ranges or keywords) for the usage text.  On reset the descriptor's
// state has FWS_RESET set.
typedef void fw_handler_t(fw_options_t* opts, fw_desc_t* desc);

constexpr uintptr_t FW_DESCRIBE_MAX = 15;
inline bool fw_describe_request(const fw_options_t* opts) {
    return reinterpret_cast<uintptr_t>(opts) <= FW_DESCRIBE_MAX;
}

enum fw_arg_type_t {
    FW_ARG_NONE,     // a flag without argument
    FW_ARG_STRING,   // text (file names, patterns, ...)
    FW_ARG_NUMBER,   // integer with optional ranges; C rules (0x, leading 0)
    FW_ARG_KEYWORD,  // one of `keywords`, abbreviations allowed; index in `num`
};

// Static option flags (fw_desc_t::flags).
enum : unsigned {
    FWF_STACKED      = 1u << 0,  // may repeat; values collect in `stack`
    FWF_NO_PRESET    = 1u << 1,  // command line only (no rc file, no environment)
    FWF_IMMEDIATE    = 1u << 2,  // handled in the first pass, before the others
    FWF_ARG_OPTIONAL = 1u << 3,  // the argument may be left out
    FWF_ENABLED      = 1u << 4,  // enabled by default (has a disabled form)
    FWF_DEPRECATED   = 1u << 5,  // accepted; usage marks it deprecated
    FWF_OMITTED      = 1u << 6,  // not in this build: accepted, no effect, hidden
    FWF_DOC          = 1u << 7,  // not an option: a group header for the usage text
    FWF_DISABLE_IMM  = 1u << 8,  // the disabled form is acted on at once (no-load-opts)
};

// Run-time option state (fw_desc_t::state).
enum : unsigned {
    FWS_SET      = 1u << 0,  // given (from any source), enabled form
    FWS_PRESET   = 1u << 1,  // last set from an rc file or the environment
    FWS_DEFINED  = 1u << 2,  // last set on the command line
    FWS_DISABLED = 1u << 3,  // the disabled form was given last
    FWS_RESET    = 1u << 4,  // being reset (handlers must do nothing)
};

struct fw_range_t {
    long lo;
    long hi;  // lo == hi: exactly that value
};

struct fw_desc_t {
    // ---- static description ----
    const char* name = nullptr;          // long name, e.g. "templ-dirs"; null for FWF_DOC
    char        flag = 0;          // short flag character, or 0
    const char* disable_name = nullptr;  // full disabled name ("no-definitions"), or null
    fw_arg_type_t arg_type = FW_ARG_NONE;
    const char* arg_name = nullptr;      // argument placeholder in the usage ("DIR"), or null
    unsigned    flags = 0;         // FWF_*
    int         max_ct = 0;        // most occurrences allowed; 0 means no limit
    const char* usage_text = nullptr;    // one-line description, or null (option hidden); header text for FWF_DOC
    fw_handler_t* handler = nullptr;     // called on each occurrence, or null
    const char* default_arg = nullptr;   // text default (string options), or null
    long        default_num = 0;   // default for number and keyword options
    const fw_range_t* ranges = nullptr;  // permitted number ranges, or null
    int         range_ct = 0;
    const char* const* keywords = nullptr;  // keyword names for FW_ARG_KEYWORD
    int         keyword_ct = 0;
    const int*  must = nullptr;          // indexes of options this one requires; -1 ends
    const int*  cant = nullptr;          // indexes of options this one excludes; -1 ends
    int         equiv = -1;    // index of the first member of its equivalence class, or -1
    int         share = -1;    // index of the option whose stack this one edits, or -1
    const char* env_name = nullptr;      // upper-case name override, or null (derived from `name`)
    const char* usage_note = nullptr;    // an extra note line under the option in the full usage

    // ---- run-time state ----
    int         count = 0;     // occurrences so far
    unsigned    state = 0;     // FWS_*
    const char* arg = nullptr; // last argument text (or default_arg)
    long        num = 0;       // numeric / keyword value (or default_num)
    std::vector<std::string> stack{};  // values of a stacked option
    int         equiv_seen = -1;     // for the class head: which member was given
};

// The options record of one program.
struct fw_options_t {
    const char* prog_upper = nullptr;       // "ZEPHRIN": environment prefix
    const char* rc_name = nullptr;          // ".zephrinrc", or null for none
    const char* const* rc_dirs = nullptr;   // directories searched, in order; null ends
    const char* data_dir = nullptr;         // what "$@" stands for
    const char* version = nullptr;          // version string, e.g. "5.18.16"
    const char* usage_title = nullptr;      // full usage title; "%s" is the program name
    const char* explain = nullptr;          // text after the option list, or null
    const char* detail = nullptr;           // text shown by --help after the title, or null
    fw_desc_t*  descs = nullptr;
    int         desc_ct = 0;
    int         default_opt = -1; // index of the option that takes operands, or -1
    bool        no_operands = false;      // operands are a usage error
    int         usage_status = 64;    // exit status for usage errors

    // ---- run-time ----
    const char* prog_name = nullptr;  // argv[0] without directories
    const char* prog_path = nullptr;  // argv[0] as given (for "$$")
    int         cur_index = 0;        // index of the next argv element
    void*       saved = nullptr;      // private: state saved by optionSaveState
};

// Is option `i` present?  Given in its enabled form (or enabled by default
// and not disabled).
inline bool fw_have(const fw_options_t* o, int i) {
    const fw_desc_t& d = o->descs[i];
    if (d.state & FWS_DISABLED) return false;
    return (d.state & FWS_SET) || (d.flags & FWF_ENABLED);
}
// Was option `i` given at all, in either form?
inline bool fw_given(const fw_options_t* o, int i) { return o->descs[i].count > 0; }

// ---- processing ----
int  optionProcess(fw_options_t* opts, int argc, char** argv);
void optionSaveState(fw_options_t* opts);
void optionRestore(fw_options_t* opts);
void optionFree(fw_options_t* opts);
void optionLoadLine(fw_options_t* opts, const char* text);
[[noreturn]] void optionUsage(fw_options_t* opts, int status);  // 10064: abbreviated
// A bash completion script for the program `prog`, made from its options.
void fw_print_bash_completion(const fw_options_t* opts, const char* prog, FILE* fp);
extern FILE* option_usage_fp;  // usage stream (null: by status)
constexpr int FW_USAGE_ABBREVIATED = 10064;

// Every exit of the library goes through fw_exit, which calls fw_exit_hook
// (default: exit) and exits itself should the hook return.  Test and fuzz
// drivers may install a hook that throws.
extern void (*fw_exit_hook)(int status);
[[noreturn]] void fw_exit(int status);
// A usage error: "PROGRAM: <message>" on standard error (with the file and
// line while loading a configuration file), then the abbreviated usage on
// standard error, then exit with the record's usage_status.
[[noreturn]] void fw_usage_error(fw_options_t* opts, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Processing rules, in brief:
// - Order: a first pass over the command line acts on FWF_IMMEDIATE options
//   and on the disabled form of FWF_DISABLE_IMM options; then the rc files
//   (rc_name in each rc_dirs entry; an entry that is not a directory is read
//   as the file itself), the environment (PROG_OPTION), the rest of the
//   command line, the operands (default_opt / no_operands), the cant/must
//   checks and finally save-opts.  A single-valued option given by a later
//   source replaces the earlier value (its count starts again); stacked
//   options append.
// - Each occurrence first stores its argument: `arg` (null for a disabled
//   form; default_arg for a missing optional argument), `num` for numbers
//   (range-checked against `ranges`) and keywords (index in `keywords`).
//   Then the handler runs; an option without handler that is FWF_STACKED
//   has the argument appended to `stack` by the library.  Options named
//   help, more-help, usage, version, load-opts, save-opts and reset-option
//   that have no handler get the library's.
// - The usage text describes ranges and keywords from the `ranges` and
//   `keywords` fields; the library never calls handlers with a describe
//   request, so custom handlers need not support one.
// - FWF_DOC entries are group headers: their text is `usage_text` (`name`
//   null); they are never matched as options.
// - Configuration lines: NAME VALUE, NAME=VALUE or NAME = VALUE; "#" lines
//   and blank lines are comments.  A value starting with a double quote is
//   a C-style quoted string (save-opts writes such values for texts that
//   would not read back unquoted).
// - With a default_opt, operands become its occurrences and optionProcess
//   returns argc (no operands are left for the program).

// ---- standard handlers ----
void optionStackArg(fw_options_t* opts, fw_desc_t* desc);
void optionUnstackArg(fw_options_t* opts, fw_desc_t* desc);  // by name before '='
void optionNumericVal(fw_options_t* opts, fw_desc_t* desc);
long optionEnumerationVal(fw_options_t* opts, fw_desc_t* desc,
                          const char* const* names, int count);
void optionShowRange(fw_options_t* opts, fw_desc_t* desc,
                     const fw_range_t* ranges, int count);
void optionPagedUsage(fw_options_t* opts, fw_desc_t* desc);
void optionPrintVersion(fw_options_t* opts, fw_desc_t* desc);
void optionResetOpt(fw_options_t* opts, fw_desc_t* desc);
void optionLoadOpt(fw_options_t* opts, fw_desc_t* desc);
void optionSaveOpt(fw_options_t* opts, fw_desc_t* desc);
void optionHelp(fw_options_t* opts, fw_desc_t* desc);

// ---- option rows ----
// A descriptor with every field not given here empty.
constexpr fw_desc_t fw_option_row(const char* name, char flag, fw_arg_type_t type,
                                  const char* arg_name, unsigned flags, int max_ct,
                                  const char* text, fw_handler_t* handler) {
    fw_desc_t d{};
    d.name = name;
    d.flag = flag;
    d.arg_type = type;
    d.arg_name = arg_name;
    d.flags = flags;
    d.max_ct = max_ct;
    d.usage_text = text;
    d.handler = handler;
    return d;
}

// The version, help, more-help, save-opts and load-opts rows that end each
// program's table.  `flag` is the short flag, or 0 for none; `arg_name` is
// the placeholder of an argument.  With an `arg_name`, the version option
// takes an optional argument.
constexpr fw_desc_t fw_version_row(char flag, const char* arg_name = nullptr) {
    return fw_option_row("version", flag, arg_name ? FW_ARG_STRING : FW_ARG_NONE, arg_name,
                         FWF_IMMEDIATE | FWF_NO_PRESET | (arg_name ? FWF_ARG_OPTIONAL : 0u), 1,
                         "output version information and exit", optionPrintVersion);
}
constexpr fw_desc_t fw_help_row(char flag, fw_handler_t* handler = optionHelp) {
    return fw_option_row("help", flag, FW_ARG_NONE, nullptr, FWF_IMMEDIATE | FWF_NO_PRESET, 1,
                         "display extended usage information and exit", handler);
}
constexpr fw_desc_t fw_more_help_row(char flag) {
    return fw_option_row("more-help", flag, FW_ARG_NONE, nullptr, FWF_IMMEDIATE | FWF_NO_PRESET,
                         1, "extended usage information passed thru pager", optionPagedUsage);
}
constexpr fw_desc_t fw_save_opts_row(char flag, const char* arg_name) {
    return fw_option_row("save-opts", flag, FW_ARG_STRING, arg_name,
                         FWF_ARG_OPTIONAL | FWF_NO_PRESET, 1,
                         "save the option state to a config file", optionSaveOpt);
}
// `flags` are added to FWF_DISABLE_IMM (no-load-opts acts at once).
constexpr fw_desc_t fw_load_opts_row(char flag, const char* arg_name, unsigned flags) {
    fw_desc_t d = fw_option_row("load-opts", flag, FW_ARG_STRING, arg_name,
                                FWF_DISABLE_IMM | flags, 0, "load options from a config file",
                                optionLoadOpt);
    d.disable_name = "no-load-opts";
    return d;
}

// ---- string services ----
void option_strequate(const char* chars);
int  option_streqvcmp(const char* a, const char* b);
int  option_strneqvcmp(const char* a, const char* b, int n);
void option_strtransform(char* dst, const char* src);
// Whether option_strtransform leaves a text of lower-case letters, digits and
// underscores as it is (no equated character changes one of them).
bool option_strequate_keeps_plain();
// Unquote the ", ' or ` string at `text` in place; newlines are counted into
// *line_ct.  Returns the position after the closing quote, null if unterminated.
char* fw_string_cook(char* text, int* line_ct);
// Decode the C escape whose first character (after the backslash) is at
// `in`.  Backslash-newline yields `nl`.  Returns the characters consumed.
unsigned fw_string_cook_escape_char(const char* in, char* out, unsigned nl);
// A new (malloc'd) C string literal of `text`; at each newline, `nl` is
// written between the closing and reopening quote.
char* optionQuoteString(const char* text, const char* nl);
// The same literal written into caller memory: optionQuotedLength gives its
// length (no NUL), optionQuoteInto writes it and a NUL after it.
size_t optionQuotedLength(const char* text, const char* nl);
void optionQuoteInto(char* out, const char* text, const char* nl);
void optionPrintParagraphs(const char* text, bool plain, FILE* fp);
constexpr time_t BAD_TIME = static_cast<time_t>(-1);
time_t option_parse_duration(const char* text);
// Expand a leading "$$" (program's directory), "$@" (data directory) or
// "$NAME" (environment) in `name` into buf.  False on failure.
bool optionMakePath(char* buf, int size, const char* name, const char* progpath);
extern const char* fw_data_dir;  // "$@"; set by optionProcess from the record

// ---- text mapping ----
struct tmap_info_t {
    void*  txt_data = nullptr;  // NUL-terminated text
    size_t txt_size = 0;        // bytes of the file
    size_t txt_full_size = 0;   // bytes mapped or allocated
    int    txt_fd = -1;
    int    txt_errno = 0;
    int    txt_prot = 0;
    int    txt_flags = 0;
    bool   txt_alloc = false;   // read into heap memory instead of mapped
    bool   txt_opened = false;  // the file was opened (a later step may have failed)
};
// Returns the text, or MAP_FAILED with txt_errno set.
void* text_mmap(const char* name, int prot, int flags, tmap_info_t* info);
int   text_munmap(tmap_info_t* info);

// ---- opening a named input ----
// Opens `name` for reading without waiting for a writer, as the open of a
// named pipe would, and fills *st from the descriptor: the caller examines
// what it opened before reading it.  The descriptor (close-on-exec, reads
// block again) or -1 with errno set.
struct stat;
int fw_open_input(const char* name, struct stat* st);

// The whole of a file, read through text_mmap into heap memory.
struct text_file_t {
    char*  text = nullptr;  // NUL-terminated; the caller frees it; null on failure
    size_t size = 0;        // bytes of the file
    int    err = 0;         // errno of the failure
    bool   opened = false;  // the failure came after the file was opened
};
text_file_t text_read_file(const char* name);
// The same for an open file, read from its offset to its end; `fd` stays
// open (a failure always comes after the opening).
text_file_t text_read_fd(int fd);

// ---- fmtvec: printf over typed argument slots ----
enum fv_kind_t { FV_INT, FV_DOUBLE, FV_STRING, FV_POINTER };
struct fv_arg_t {
    fv_kind_t kind;
    union {
        long long   i;
        double      d;
        const char* s;
        const void* p;
    };
};
inline fv_arg_t fv_int(long long v)      { fv_arg_t a; a.kind = FV_INT; a.i = v; return a; }
inline fv_arg_t fv_dbl(double v)         { fv_arg_t a; a.kind = FV_DOUBLE; a.d = v; return a; }
inline fv_arg_t fv_str(const char* v)    { fv_arg_t a; a.kind = FV_STRING; a.s = v; return a; }
inline fv_arg_t fv_ptr(const void* v)    { fv_arg_t a; a.kind = FV_POINTER; a.p = v; return a; }

// Errors of the -v forms: the result is negative and fv_error tells why.
enum fv_error_t {
    FV_OK = 0,
    FV_ERR_FORMAT,    // malformed conversion
    FV_ERR_MISSING,   // a conversion names a slot that is not there
    FV_ERR_KIND,      // a slot has the wrong kind for its conversion
    FV_ERR_NOMEM,
};
extern fv_error_t fv_error;

int fv_fprintf(FILE* fp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int fv_sprintf(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int fv_snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int fv_vfprintf(FILE* fp, const char* fmt, va_list ap);
int fv_vasprintf(char** out, const char* fmt, va_list ap);
// Format over `argc` slots.  sprintfv writes at most `size` bytes (NUL
// included); asprintfv allocates the result (malloc) into *out.
int fv_sprintfv(char* buf, size_t size, const char* fmt, const fv_arg_t* args, int argc);
int fv_asprintfv(char** out, const char* fmt, const fv_arg_t* args, int argc);
int fv_fprintfv(FILE* fp, const char* fmt, const fv_arg_t* args, int argc);
// Number of argument slots the format consumes (highest positional index or
// count of sequential conversions); negative on a malformed format.
int fv_count_args(const char* fmt);
