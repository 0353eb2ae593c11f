// Flagwise internals shared by options.cpp, usage.cpp and config.cpp.
#pragma once

#include "flagwise.h"

#include <deque>
#include <string>
#include <vector>

// One option's run-time state, as saved by optionSaveState.
struct fw_snapshot_t {
    int count;
    unsigned state;
    const char* arg;
    long num;
    std::vector<std::string> stack;
    int equiv_seen;
};

// Private processing state, hung on fw_options_t::saved.
struct fw_priv_t {
    bool have_initial = false;
    std::vector<fw_snapshot_t> initial;  // the state optionSaveState took
    std::deque<std::string> texts;       // argument texts read from files and the environment
    std::vector<int> last_src;           // per option: source serial of its last occurrence
    int src = 0;                         // serial of the source being applied
    int src_ct = 0;                      // serials handed out so far
    bool preset = false;                 // the current source is a file or the environment
    bool no_rc = false;                  // no-load-opts given: skip the rc files
    std::string where;                   // " (in FILE, line N)" while loading presets
    int load_depth = 0;                  // nesting of load-opts files
};

fw_priv_t& fw_priv(fw_options_t* opts);
// A copy of `text` that lives as long as the record's private state.
const char* fw_keep(fw_options_t* opts, const std::string& text);
// The program name for messages.
const char* fw_prog(const fw_options_t* opts);
// "--name" for messages (the disabled name when `disabled`).
std::string fw_opt_label(const fw_desc_t& d, bool disabled);

// Look up a long option name (exact, else unique prefix) among the enabled
// and disabled names.  Returns the index, -1 when unknown, -2 when ambiguous.
int fw_find_long(const fw_options_t* opts, const char* name, size_t len, bool* disabled);
// The names an ambiguous prefix matches, for the error message.
std::string fw_prefix_matches(const fw_options_t* opts, const char* name, size_t len);

// Apply one occurrence of option `idx` from the current source.  `arg` is
// null when no argument was given; it must live as long as the record.
void fw_apply(fw_options_t* opts, int idx, bool disabled, const char* arg);
// Apply one configuration line (comments and blank lines ignored).
void fw_apply_line(fw_options_t* opts, const char* line);
// The option's handler, or the library's for a standard option (help,
// version, load-opts, ...) that the table left without one.
fw_handler_t* fw_std_handler(const fw_desc_t& d);
// Start a new source (a file, the environment, the command line).
void fw_begin_source(fw_options_t* opts, bool preset);

// Reset option `idx` to its initial state and tell its handler (FWS_RESET).
void fw_reset_one(fw_options_t* opts, int idx);

// Range and keyword descriptions for usage text and error reports.
std::string fw_range_text(const fw_range_t* ranges, int count);
std::string fw_keyword_text(const char* const* names, int count);

void fw_print_usage(fw_options_t* opts, FILE* fp, bool full);

// Configuration files.
void fw_load_rc_files(fw_options_t* opts);
// Load one file of option lines; false (errno set) when it cannot be read,
// or with `regular_only` when it is not a regular file (a named pipe then
// never holds up the open).
bool fw_load_file(fw_options_t* opts, const char* path, bool regular_only = false);
// Expand a leading "$HOME"-style variable, "$$" or "$@" of a search entry.
bool fw_expand_dir(const fw_options_t* opts, const char* entry, std::string* out);
// Write pending save-opts output and exit, when save-opts was given.
void fw_finish_save(fw_options_t* opts);
