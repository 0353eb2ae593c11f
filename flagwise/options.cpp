// Flagwise option processing: the command line, the environment, the
// occurrence rules and the standard handlers.
#include "flagwise.h"
#include "options_int.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>

// Turns argv, the environment and single configuration lines into calls of fw_apply, the one place
// where an occurrence is counted, checked, stored and handed to its handler. optionProcess drives
// it: the command line is first scanned into a list without touching any option, then that list is
// applied in two passes with the rc files and the environment between them. The private record
// behind `saved` carries what the steps share: the number of the current source, whether it is a
// preset, the source that last set each option, and the snapshot used for resets. User errors end
// in optionUsage, which does not return, so code after such a call can rely on valid values.
FILE* option_usage_fp = nullptr;
void (*fw_exit_hook)(int status) = exit;

// Both streams are flushed before the hook runs, so a hook that throws still leaves the output
// written. The final exit keeps the noreturn promise when the hook is null or returns.
void fw_exit(int status) {
    fflush(stdout);
    fflush(stderr);
    if (fw_exit_hook) fw_exit_hook(status);
    exit(status);
}

// ---- private state ----

fw_priv_t& fw_priv(fw_options_t* opts) {
    // The record is created on first use, so callers need no set-up call. `last_src` is sized to
    // the table here, with -1 meaning that no source has set the option yet.
    if (!opts->saved) opts->saved = new fw_priv_t;
    auto* p = static_cast<fw_priv_t*>(opts->saved);
    if (p->last_src.size() != static_cast<size_t>(opts->desc_ct)) p->last_src.assign(opts->desc_ct, -1);
    return *p;
}

// Callers store the returned pointer in a descriptor's `arg`, so `texts` must be a container that
// does not move its elements as it grows: a short string may hold its characters inside the object
// itself.
const char* fw_keep(fw_options_t* opts, const std::string& text) {
    return fw_priv(opts).texts.emplace_back(text).c_str();
}

const char* fw_prog(const fw_options_t* opts) {
    if (opts->prog_name && *opts->prog_name) return opts->prog_name;
    return opts->prog_upper ? opts->prog_upper : "program";
}

// The disabled label falls back to the plain name when the option has no disabled name.
std::string fw_opt_label(const fw_desc_t& d, bool disabled) {
    std::string s = "--";
    s += (disabled && d.disable_name) ? d.disable_name : (d.name ? d.name : "?");
    return s;
}

void fw_usage_error(fw_options_t* opts, const char* fmt, ...) {
    fflush(stdout);
    fprintf(stderr, "%s: ", fw_prog(opts));
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    // `saved` is read directly instead of through fw_priv, so reporting an error does not create
    // the record. `where` holds a ready-made suffix such as " (in environment variable X)" and is
    // empty for the command line.
    const fw_priv_t* p = static_cast<const fw_priv_t*>(opts->saved);
    fprintf(stderr, "%s\n", p ? p->where.c_str() : "");
    optionUsage(opts, opts->usage_status);
}

// The snapshot must cover every run-time field of a descriptor. A new run-time field has to be
// added here, in restore_from and in pristine_of, or it will survive a reset.
static fw_snapshot_t snapshot_of(const fw_desc_t& d) {
    return {d.count, d.state, d.arg, d.num, d.stack, d.equiv_seen};
}

static void restore_from(fw_desc_t& d, const fw_snapshot_t& s) {
    d.count = s.count;
    d.state = s.state;
    d.arg = s.arg;
    d.num = s.num;
    d.stack = s.stack;
    d.equiv_seen = s.equiv_seen;
}

// Runtime fields of an option never touched: the defaults.
static fw_snapshot_t pristine_of(const fw_desc_t& d) {
    return {0, 0, d.default_arg, d.default_num, {}, -1};
}

// A static table normally leaves `arg` and `num` empty even where defaults exist. This test finds
// such entries so that optionSaveState can fill the defaults in; an entry the program has preset,
// say with `num` 3, keeps its value as the initial state.
static bool untouched(const fw_desc_t& d) {
    return d.count == 0 && d.state == 0 && d.arg == nullptr && d.num == 0 && d.stack.empty();
}

void optionSaveState(fw_options_t* opts) {
    fw_priv_t& p = fw_priv(opts);
    p.initial.clear();
    for (int i = 0; i < opts->desc_ct; ++i) {
        fw_desc_t& d = opts->descs[i];
        if (untouched(d)) restore_from(d, pristine_of(d));
        p.initial.push_back(snapshot_of(d));
    }
    p.have_initial = true;
}

// Without an earlier snapshot this does nothing. Forgetting the sources along with the values
// makes the next occurrence count as coming from a new source.
void optionRestore(fw_options_t* opts) {
    fw_priv_t& p = fw_priv(opts);
    if (!p.have_initial) return;
    for (int i = 0; i < opts->desc_ct; ++i) restore_from(opts->descs[i], p.initial[i]);
    p.last_src.assign(opts->desc_ct, -1);
    p.no_rc = false;
}

// Releases the library's private state.  The option values stay readable:
// the end of a run still consults the trace level and the time-out.
void optionFree(fw_options_t* opts) {
    delete static_cast<fw_priv_t*>(opts->saved);
    opts->saved = nullptr;
}

// ---- name lookup ----

int fw_find_long(const fw_options_t* opts, const char* name, size_t len, bool* disabled) {
    int found = -1;
    bool found_dis = false;
    int matches = 0;
    for (int i = 0; i < opts->desc_ct; ++i) {
        const fw_desc_t& d = opts->descs[i];
        if ((d.flags & FWF_DOC) || !d.name) continue;
        for (int form = 0; form < 2; ++form) {
            const char* n = form ? d.disable_name : d.name;
            if (!n || strncmp(n, name, len) != 0) continue;
            // strncmp matched `len` characters, so n[len] is within the string. Returning at once
            // lets "help" find that option even if "help-all" stands earlier in the table.
            if (n[len] == '\0') {  // an exact match wins
                *disabled = form != 0;
                return i;
            }
            // Forms are counted, not options: an abbreviation that fits both the plain and the
            // disabled name of one option is ambiguous too.
            ++matches;
            found = i;
            found_dis = form != 0;
        }
    }
    if (matches == 1) {
        *disabled = found_dis;
        return found;
    }
    return matches ? -2 : -1;
}

std::string fw_prefix_matches(const fw_options_t* opts, const char* name, size_t len) {
    std::string alts;
    for (int i = 0; i < opts->desc_ct; ++i) {
        const fw_desc_t& d = opts->descs[i];
        if ((d.flags & FWF_DOC) || !d.name) continue;
        for (const char* n : {d.name, d.disable_name})
            if (n && strncmp(n, name, len) == 0) alts += " '--" + std::string(n) + "'";
    }
    return alts;
}

static int find_flag(const fw_options_t* opts, char c) {
    for (int i = 0; i < opts->desc_ct; ++i) {
        const fw_desc_t& d = opts->descs[i];
        // The test of `c` itself keeps a zero character from matching the entries that have no
        // short flag, whose `flag` is also 0.
        if (d.flag == c && c && !(d.flags & FWF_DOC)) return i;
    }
    return -1;
}

// ---- argument conversion ----

static bool parse_number(const char* text, long* out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 gives C rules: "0x10" is 16 and "010" is 8. Trailing blanks are accepted, but any
    // other rest, as in "12k", is refused, as are empty text and values outside long. *out is left
    // alone on failure.
    long v = strtol(text, &end, 0);
    if (errno == ERANGE || end == text) return false;
    while (isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end) return false;
    *out = v;
    return true;
}

// Index of `text` among `names`: exact match, else unique prefix, both
// ignoring case.  -1 unknown, -2 ambiguous.
static int match_keyword(const char* text, const char* const* names, int count) {
    size_t len = strlen(text);
    int found = -1, matches = 0;
    // Empty text would be a prefix of every keyword, so it is refused as unknown, not reported as
    // ambiguous.
    if (len == 0) return -1;
    for (int i = 0; i < count; ++i) {
        if (strncasecmp(names[i], text, len) != 0) continue;
        // With the keywords "on" and "only", "on" returns index 0 here although it also begins
        // "only", while "o" matches both and gives -2.
        if (names[i][len] == '\0') return i;
        found = i;
        ++matches;
    }
    return matches == 1 ? found : (matches ? -2 : -1);
}

// Both bounds are inclusive. An empty list permits nothing, which is why fw_apply checks
// `range_ct` before asking.
static bool in_ranges(long v, const fw_range_t* r, int count) {
    for (int i = 0; i < count; ++i)
        if (r[i].lo == r[i].hi ? v == r[i].lo : (v >= r[i].lo && v <= r[i].hi)) return true;
    return false;
}

std::string fw_range_text(const fw_range_t* ranges, int count) {
    std::string s;
    char buf[96];
    for (int i = 0; i < count; ++i) {
        const fw_range_t& r = ranges[i];
        if (r.lo == r.hi)
            snprintf(buf, sizeof buf, "exactly %ld", r.lo);
        else if (r.lo == LONG_MIN)
            snprintf(buf, sizeof buf, "at most %ld", r.hi);
        else if (r.hi == LONG_MAX)
            snprintf(buf, sizeof buf, "at least %ld", r.lo);
        else
            snprintf(buf, sizeof buf, "%ld to %ld", r.lo, r.hi);
        // The last separator is " or ": three ranges read "exactly 1, 5 to 9 or at least 20".
        if (i) s += i + 1 == count ? " or " : ", ";
        s += buf;
    }
    return s;
}

std::string fw_keyword_text(const char* const* names, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i) s += ", ";
        s += names[i];
    }
    return s;
}

static FILE* usage_stream(FILE* dflt) { return option_usage_fp ? option_usage_fp : dflt; }

// ---- standard handlers ----

void optionNumericVal(fw_options_t* opts, fw_desc_t* desc) {
    // A null `arg` (a disabled form, or an optional argument left out without a default) leaves
    // `num` as it was. No range is checked here; fw_apply does that for number options.
    if (fw_describe_request(opts) || (desc->state & FWS_RESET) || !desc->arg) return;
    if (!parse_number(desc->arg, &desc->num))
        fw_usage_error(opts, "invalid number '%s' for option '%s'", desc->arg,
                       fw_opt_label(*desc, false).c_str());
}

long optionEnumerationVal(fw_options_t* opts, fw_desc_t* desc, const char* const* names,
                          int count) {
    // The describe request must be answered before `desc` or `opts` is used, because `opts` is
    // then a small number and not a pointer to a record.
    if (fw_describe_request(opts)) {
        fprintf(usage_stream(stdout), "one of: %s\n", fw_keyword_text(names, count).c_str());
        return 0;
    }
    // On a reset, or without an argument, the present value is returned, so a caller may assign
    // the result to `num` unconditionally.
    if ((desc->state & FWS_RESET) || !desc->arg) return desc->num;
    int k = match_keyword(desc->arg, names, count);
    if (k < 0)
        fw_usage_error(opts, "%s keyword '%s' for option '%s' (one of: %s)",
                       k == -2 ? "ambiguous" : "invalid", desc->arg,
                       fw_opt_label(*desc, false).c_str(), fw_keyword_text(names, count).c_str());
    return k;
}

// With a real record this reports an error unconditionally and does not return; the caller has
// already found the value to be outside the ranges.
void optionShowRange(fw_options_t* opts, fw_desc_t* desc, const fw_range_t* ranges, int count) {
    std::string text = fw_range_text(ranges, count);
    if (fw_describe_request(opts)) {
        fprintf(usage_stream(stdout), "it must be %s\n", text.c_str());
        return;
    }
    fflush(stdout);
    fprintf(usage_stream(stderr), "%s: value %ld of option '%s' is out of range: it must be %s\n",
            fw_prog(opts), desc->num, fw_opt_label(*desc, false).c_str(), text.c_str());
    optionUsage(opts, opts->usage_status);
}

void optionStackArg(fw_options_t* opts, fw_desc_t* desc) {
    if (fw_describe_request(opts) || (desc->state & FWS_RESET)) return;
    // The disabled form empties the list, dropping values collected from earlier sources as well.
    // Later occurrences start a new list.
    if (desc->state & FWS_DISABLED)
        desc->stack.clear();
    else if (desc->arg)
        desc->stack.emplace_back(desc->arg);
}

// The name part of a define-style entry: the text before any "=".
static std::string name_part(const char* s) {
    const char* eq = strchr(s, '=');
    return eq ? std::string(s, eq) : std::string(s);
}

void optionUnstackArg(fw_options_t* opts, fw_desc_t* desc) {
    if (fw_describe_request(opts) || (desc->state & FWS_RESET) || !desc->arg) return;
    // An option with `share` edits the stack of another option, as an undefine option does for a
    // define option.
    fw_desc_t& target = desc->share >= 0 ? opts->descs[desc->share] : *desc;
    std::string pattern = name_part(desc->arg);
    // Only the names before "=" are compared, and the argument is a shell pattern: "FOO*" removes
    // "FOOBAR=1", and "A=2" removes "A=1".
    std::erase_if(target.stack, [&](const std::string& entry) {
        return fnmatch(pattern.c_str(), name_part(entry.c_str()).c_str(), 0) == 0;
    });
    if (target.stack.empty()) {  // nothing left: the list counts as not given
        target.count = 0;
        target.state &= ~(FWS_SET | FWS_PRESET | FWS_DEFINED);
    }
}

void optionHelp(fw_options_t* opts, fw_desc_t* desc) {
    if (fw_describe_request(opts) || (desc->state & FWS_RESET)) return;
    optionUsage(opts, 0);
}

static void optionAbbrevUsage(fw_options_t* opts, fw_desc_t* desc) {
    if (fw_describe_request(opts) || (desc->state & FWS_RESET)) return;
    optionUsage(opts, FW_USAGE_ABBREVIATED);
}

void optionPrintVersion(fw_options_t* opts, fw_desc_t* desc) {
    if (fw_describe_request(opts) || (desc->state & FWS_RESET)) return;
    FILE* fp = usage_stream(stdout);
    fprintf(fp, "%s %s\n", fw_prog(opts), opts->version ? opts->version : "");
    fw_exit(0);
}

void optionResetOpt(fw_options_t* opts, fw_desc_t* desc) {
    if (fw_describe_request(opts) || (desc->state & FWS_RESET) || !desc->arg) return;
    const char* name = desc->arg;
    int idx;
    bool disabled = false;
    // A single character is taken as a short flag and is not tried as a long name. Longer text
    // follows the long-name rules, abbreviations included, and either form of the name resets the
    // same option.
    if (name[0] && !name[1])
        idx = find_flag(opts, name[0]);
    else
        idx = fw_find_long(opts, name, strlen(name), &disabled);
    if (idx < 0) fw_usage_error(opts, "cannot reset unknown option '%s'", name);
    fw_reset_one(opts, idx);
}

// Puts one option back to its snapshot, or to its defaults when none was taken, and forgets its
// source. Also used by fw_apply to clear the losing member of an equivalence class.
void fw_reset_one(fw_options_t* opts, int idx) {
    fw_priv_t& p = fw_priv(opts);
    fw_desc_t& d = opts->descs[idx];
    restore_from(d, p.have_initial ? p.initial[idx] : pristine_of(d));
    p.last_src[idx] = -1;
    // The class head remembers which member was given. If that was this option, the memory must go
    // too, or the next member would conflict with one no longer set. When the option is the head
    // itself, restore_from has already put `equiv_seen` back.
    if (d.equiv >= 0 && d.equiv != idx && opts->descs[d.equiv].equiv_seen == idx)
        opts->descs[d.equiv].equiv_seen = -1;
    if (d.handler) {
        // FWS_RESET is set just for the duration of the call, so a handler can tell a reset from
        // an occurrence.
        d.state |= FWS_RESET;
        d.handler(opts, &d);
        d.state &= ~FWS_RESET;
    }
}

fw_handler_t* fw_std_handler(const fw_desc_t& d) {
    static const struct {
        const char* name;
        fw_handler_t* handler;
    } table[] = {
        {"help", optionHelp},           {"more-help", optionPagedUsage},
        {"usage", optionAbbrevUsage},   {"version", optionPrintVersion},
        {"load-opts", optionLoadOpt},   {"save-opts", optionSaveOpt},
        {"reset-option", optionResetOpt},
    };
    // A handler in the table takes precedence over the library's handler for the same name.
    if (d.handler || !d.name) return d.handler;
    for (const auto& t : table)
        if (strcmp(t.name, d.name) == 0) return t.handler;
    return nullptr;
}

// ---- applying an occurrence ----

void fw_begin_source(fw_options_t* opts, bool preset) {
    // Each source gets a fresh number. fw_apply compares it with `last_src` to tell a repetition
    // within one source from a replacement by a later one.
    fw_priv_t& p = fw_priv(opts);
    p.src = ++p.src_ct;
    p.preset = preset;
}

// Applies one occurrence. The order matters: refusals and the equivalence check come first, then
// the count, then state and argument, and the handler last, so that it sees a complete descriptor.
// `arg` is stored as a pointer, not copied, so it must outlive the call.
void fw_apply(fw_options_t* opts, int idx, bool disabled, const char* arg) {
    fw_priv_t& p = fw_priv(opts);
    fw_desc_t& d = opts->descs[idx];
    // This precedes the preset check, so an omitted option is accepted without complaint even from
    // a source where it would otherwise be refused.
    if (d.flags & FWF_OMITTED) return;  // not in this build: accepted, no effect
    if (p.preset && (d.flags & FWF_NO_PRESET))
        fw_usage_error(opts, "option '%s' may only be given on the command line",
                       fw_opt_label(d, disabled).c_str());

    if (d.equiv >= 0) {
        fw_desc_t& head = opts->descs[d.equiv];
        int other = head.equiv_seen;
        // Two members conflict only when both come from the command line. If an rc file gave one
        // and the command line gives the other, the earlier one is reset and the new one stands.
        if (other >= 0 && other != idx) {
            // A member given on the command line excludes the others there;
            // one from an earlier source gives way.
            if (!p.preset && (opts->descs[other].state & FWS_DEFINED))
                fw_usage_error(opts, "options '%s' and '%s' cannot both be given",
                               fw_opt_label(opts->descs[other], false).c_str(),
                               fw_opt_label(d, disabled).c_str());
            fw_reset_one(opts, other);
        }
    }

    // With `max_ct` 1, a value from an rc file followed by one on the command line is fine,
    // because the count drops to 0 first. A second one on the command line finds the same source
    // and a count of 1, and is an error. Stacked options keep counting across sources.
    if (!(d.flags & FWF_STACKED) && p.last_src[idx] != p.src) d.count = 0;  // a later source replaces
    if (d.max_ct > 0 && d.count >= d.max_ct) {
        if (d.max_ct == 1)
            fw_usage_error(opts, "option '%s' may appear only once", fw_opt_label(d, false).c_str());
        fw_usage_error(opts, "option '%s' may appear at most %d times", fw_opt_label(d, false).c_str(),
                       d.max_ct);
    }
    p.last_src[idx] = p.src;
    ++d.count;
    if (d.equiv >= 0) opts->descs[d.equiv].equiv_seen = idx;
    // Only the latest occurrence describes the state, so the four bits are cleared together before
    // one of each pair, SET or DISABLED and PRESET or DEFINED, is set again.
    d.state &= ~(FWS_SET | FWS_DISABLED | FWS_PRESET | FWS_DEFINED);
    d.state |= (disabled ? FWS_DISABLED : FWS_SET) | (p.preset ? FWS_PRESET : FWS_DEFINED);

    if (disabled) {
        d.arg = nullptr;
    } else {
        // An empty text, as from "--name=", is still an argument; the default applies only when
        // `arg` is null.
        d.arg = arg ? arg : d.default_arg;
        if (arg) {
            if (d.arg_type == FW_ARG_NUMBER) {
                if (!parse_number(d.arg, &d.num))
                    fw_usage_error(opts, "invalid number '%s' for option '%s'", d.arg,
                                   fw_opt_label(d, false).c_str());
                if (d.ranges && d.range_ct > 0 && !in_ranges(d.num, d.ranges, d.range_ct))
                    optionShowRange(opts, &d, d.ranges, d.range_ct);
            } else if (d.arg_type == FW_ARG_KEYWORD && d.keywords) {
                d.num = optionEnumerationVal(opts, &d, d.keywords, d.keyword_ct);
            }
        } else if (d.arg_type == FW_ARG_NUMBER || d.arg_type == FW_ARG_KEYWORD) {
            // An earlier occurrence may have left another number in `num`, so leaving out the
            // argument has to put the default back.
            d.num = d.default_num;
        }
    }

    fw_handler_t* h = fw_std_handler(d);
    // Writing now would miss options that come later on the command line. optionProcess calls
    // fw_finish_save once everything has been applied and checked.
    if (h == optionSaveOpt) return;  // written once processing is complete
    if (h)
        h(opts, &d);
    else if (d.flags & FWF_STACKED)
        optionStackArg(opts, &d);
}

// ---- the command line ----

namespace {

// One option found on the command line; `err` set for a malformed one.
struct occurrence_t {
    // Negative when the option was not found, so `err` must be tested before this is used as an
    // index.
    int idx;
    bool disabled;
    // Points into the argv strings. Reordering argv moves just the pointers, so this stays valid.
    const char* arg;
    std::string err;
};

struct scan_t {
    std::vector<occurrence_t> occ;
    // Together with `operands` this holds each element after argv[0] exactly once, which the
    // reordering in optionProcess depends on.
    std::vector<char*> option_elems;   // argv elements that are options or their arguments
    std::vector<char*> operands;
};

}  // namespace

static void scan_long(const fw_options_t* opts, char** argv, int argc, int* i, scan_t* s) {
    char* elem = argv[*i];
    const char* name = elem + 2;
    const char* eq = strchr(name, '=');
    size_t len = eq ? static_cast<size_t>(eq - name) : strlen(name);
    bool disabled = false;
    int idx = fw_find_long(opts, name, len, &disabled);
    occurrence_t o{idx, disabled, nullptr, {}};
    if (idx == -1) {
        o.err = "unrecognized option '--" + std::string(name, len) + "'";
    } else if (idx == -2) {
        o.err = "option '--" + std::string(name, len) + "' is ambiguous; possibilities:" +
                fw_prefix_matches(opts, name, len);
    } else {
        const fw_desc_t& d = opts->descs[idx];
        bool takes_arg = !disabled && d.arg_type != FW_ARG_NONE;
        if (eq && !takes_arg) {
            o.err = "option '" + fw_opt_label(d, disabled) + "' doesn't allow an argument";
        } else if (eq) {
            // This may point at the empty string, which differs from null: the option did get an
            // argument.
            o.arg = eq + 1;
        } else if (takes_arg && !(d.flags & FWF_ARG_OPTIONAL)) {
            // The next element is taken whatever it looks like, even with a leading dash.
            // Advancing *i keeps the caller's loop from scanning it again. An optional argument
            // never reaches this point: it has to be attached with "=".
            if (*i + 1 < argc) {
                o.arg = argv[++*i];
                s->option_elems.push_back(argv[*i]);
            } else {
                o.err = "option '" + fw_opt_label(d, false) + "' requires an argument";
            }
        }
    }
    s->occ.push_back(std::move(o));
}

static void scan_short(const fw_options_t* opts, char** argv, int argc, int* i, scan_t* s) {
    const char* p = argv[*i] + 1;
    // Flags without argument may be bundled, and the first one that takes an argument claims the
    // rest: "-an5" is -a followed by -n with "5", if -a is a plain flag.
    while (*p) {
        char c = *p++;
        int idx = find_flag(opts, c);
        occurrence_t o{idx, false, nullptr, {}};
        if (idx < 0) {
            o.err = "invalid option -- '";
            o.err += c;
            o.err += '\'';
            s->occ.push_back(std::move(o));
            // Scanning of this element stops at an unknown character, since it cannot be known
            // whether the rest would have been its argument.
            return;
        }
        const fw_desc_t& d = opts->descs[idx];
        if (d.arg_type != FW_ARG_NONE) {
            if (*p) {
                o.arg = p;
            } else if (!(d.flags & FWF_ARG_OPTIONAL)) {
                if (*i + 1 < argc) {
                    o.arg = argv[++*i];
                    s->option_elems.push_back(argv[*i]);
                } else {
                    o.err = std::string("option requires an argument -- '") + c + "'";
                }
            }
            s->occ.push_back(std::move(o));
            return;
        }
        s->occ.push_back(std::move(o));
    }
}

// Split the command line into option occurrences and operands.
static void scan_command_line(const fw_options_t* opts, int argc, char** argv, scan_t* s) {
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        char* a = argv[i];
        // A lone "-" is an operand, and so is everything after "--". The "--" itself goes with the
        // option elements and so stays ahead of the operands.
        if (ended || a[0] != '-' || a[1] == '\0') {
            s->operands.push_back(a);
            continue;
        }
        s->option_elems.push_back(a);
        if (strcmp(a, "--") == 0)
            ended = true;
        else if (a[1] == '-')
            scan_long(opts, argv, argc, &i, s);
        else
            scan_short(opts, argv, argc, &i, s);
    }
}

static bool first_pass(const fw_desc_t& d, bool disabled) {
    return (d.flags & FWF_IMMEDIATE) || (disabled && (d.flags & FWF_DISABLE_IMM));
}

// The two calls share out the occurrences: each valid one is applied in exactly one pass.
static void apply_pass(fw_options_t* opts, const scan_t& s, bool immediate) {
    for (const occurrence_t& o : s.occ) {
        if (!o.err.empty()) {
            // Errors are raised in the first pass, in command-line order, before any ordinary
            // option takes effect. "--help --bogus" therefore shows the help and exits, while
            // "--bogus --help" reports the error.
            if (immediate) fw_usage_error(opts, "%s", o.err.c_str());
            continue;
        }
        const fw_desc_t& d = opts->descs[o.idx];
        if (first_pass(d, o.disabled) != immediate) continue;
        fw_apply(opts, o.idx, o.disabled, o.arg);
        if (immediate && o.disabled && (d.flags & FWF_DISABLE_IMM)) fw_priv(opts).no_rc = true;
    }
}

// The environment: PROG_OPTION for each option, in table order.  Options
// for the command line only are not looked up: their variable names are
// free for the program's own use.
static void load_environment(fw_options_t* opts) {
    fw_priv_t& p = fw_priv(opts);
    fw_begin_source(opts, true);
    std::string var;
    for (int i = 0; i < opts->desc_ct; ++i) {
        const fw_desc_t& d = opts->descs[i];
        if ((d.flags & (FWF_DOC | FWF_NO_PRESET)) || !d.name || !opts->prog_upper) continue;
        var = opts->prog_upper;
        var += '_';
        if (d.env_name) {
            var += d.env_name;
        } else {
            // For the prefix "ZEPHRIN" the option "templ-dirs" is looked up as ZEPHRIN_TEMPL_DIRS.
            for (const char* n = d.name; *n; ++n)
                var += *n == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(*n)));
        }
        const char* val = getenv(var.c_str());
        if (!val) continue;
        p.where = " (in environment variable " + var + ")";
        // For an option without argument the mere presence of the variable counts, whatever its
        // value. Other values are copied, because the text getenv returns may change when the
        // environment does.
        fw_apply(opts, i, false, d.arg_type == FW_ARG_NONE ? nullptr : fw_keep(opts, val));
    }
    p.where.clear();
}

static void check_relations(fw_options_t* opts) {
    // An option that is merely enabled by default does not count as present here, unlike in
    // fw_have; it must have been given.
    auto present = [&](int i) {
        const fw_desc_t& d = opts->descs[i];
        return d.count > 0 && !(d.state & FWS_DISABLED);
    };
    for (int i = 0; i < opts->desc_ct; ++i) {
        const fw_desc_t& d = opts->descs[i];
        if (!present(i)) continue;
        for (const int* j = d.cant; j && *j >= 0; ++j)
            if (present(*j))
                fw_usage_error(opts, "options '%s' and '%s' cannot be combined",
                               fw_opt_label(d, false).c_str(), fw_opt_label(opts->descs[*j], false).c_str());
        for (const int* j = d.must; j && *j >= 0; ++j)
            if (!present(*j))
                fw_usage_error(opts, "option '%s' requires option '%s'", fw_opt_label(d, false).c_str(),
                               fw_opt_label(opts->descs[*j], false).c_str());
    }
}

int optionProcess(fw_options_t* opts, int argc, char** argv) {
    fw_priv_t& p = fw_priv(opts);
    // The snapshot is taken once, so a second call keeps the first initial state. It does not
    // restore it: a caller wanting a fresh start calls optionRestore before.
    if (!p.have_initial) optionSaveState(opts);
    p.no_rc = false;
    p.where.clear();
    if (argc > 0 && argv[0]) {
        opts->prog_path = argv[0];
        const char* slash = strrchr(argv[0], '/');
        opts->prog_name = slash ? slash + 1 : argv[0];
    }
    fw_data_dir = opts->data_dir;

    scan_t s;
    scan_command_line(opts, argc, argv, &s);
    // GNU permutation: options first, operands after them.
    int first_operand = 1 + static_cast<int>(s.option_elems.size());
    // "prog a -n 5 b" becomes "prog -n 5 a b" when -n takes an argument, and `first_operand` is 1
    // + 2 = 3.
    int k = 1;
    for (char* e : s.option_elems) argv[k++] = e;
    for (char* e : s.operands) argv[k++] = e;

    fw_begin_source(opts, false);
    // Both passes must run under the same source number, so it is kept while the rc files and the
    // environment take numbers of their own. Otherwise the second pass would pass for a later
    // source and restart counts made in the first.
    int cmdline_src = p.src;
    // This has to precede the rc files: it may set `no_rc`, and options such as help exit before a
    // faulty file could raise an error.
    apply_pass(opts, s, true);
    if (!p.no_rc) fw_load_rc_files(opts);
    load_environment(opts);
    p.src = cmdline_src;
    p.preset = false;
    apply_pass(opts, s, false);

    if (!s.operands.empty()) {
        if (opts->default_opt >= 0) {
            // Each operand is a full occurrence, so the option's `max_ct` and argument checks
            // apply to it as well.
            for (char* e : s.operands) fw_apply(opts, opts->default_opt, false, e);
            first_operand = argc;
        } else if (opts->no_operands) {
            fw_usage_error(opts, "operands are not allowed: '%s'", s.operands[0]);
        }
    }
    // Relations are judged on the final state of all sources, and before saving, so a forbidden
    // combination is not written out.
    check_relations(opts);
    fw_finish_save(opts);
    // With an argc of 0 the index would be 1, past the end of argv, so it is brought down to 0.
    if (first_operand > argc) first_operand = argc < 0 ? 0 : argc;  // no argv[0] at all
    opts->cur_index = first_operand;
    return first_operand;
}

// One option line, as a configuration file has it.
void optionLoadLine(fw_options_t* opts, const char* text) {
    fw_priv_t& p = fw_priv(opts);
    bool was_preset = p.preset;
    int was_src = p.src;
    // The line counts as a source of its own, so it replaces earlier single values. The previous
    // source is put back afterwards, which lets a call from within another source leave that
    // source's counting intact.
    fw_begin_source(opts, true);
    fw_apply_line(opts, text);
    p.preset = was_preset;
    p.src = was_src;
}
