// Flagwise configuration files: the rc file search, load-opts, save-opts.
#include "flagwise.h"
#include "options_int.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Each level keeps its file open while the inner one is read, so this bounds open files as well as
// recursion; a file that loads itself ends in a usage error.
constexpr int MAX_LOAD_DEPTH = 16;  // load-opts files loading each other
}

// ---- search entries ----

bool fw_expand_dir(const fw_options_t* opts, const char* entry, std::string* out) {
    char buf[PATH_MAX];
    // This sets a global that outlives the call, so it must come before the path is made. When no
    // path can be made, *out keeps its old value.
    if (opts->data_dir) fw_data_dir = opts->data_dir;
    if (!optionMakePath(buf, sizeof buf, entry, opts->prog_path)) return false;
    *out = buf;
    return true;
}

static bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The rc file that search entry `entry` names: rc_name inside a directory,
// the entry itself otherwise.
static bool rc_path(const fw_options_t* opts, const char* entry, std::string* out) {
    if (!fw_expand_dir(opts, entry, out)) return false;
    if (is_dir(*out)) {
        // A directory alone names no file to read, so without rc_name the entry is refused.
        if (!opts->rc_name) return false;
        // Avoids a doubled slash: "conf" and "conf/" with rc_name "toolrc" both give
        // "conf/toolrc".
        if (out->empty() || out->back() != '/') *out += '/';
        *out += opts->rc_name;
    }
    return true;
}

// Loads the files in the order of rc_dirs. An entry that cannot be resolved, read or opened is
// passed over without a message, since an rc file need not exist. Without rc_name nothing is
// loaded, even if an entry names a file itself.
void fw_load_rc_files(fw_options_t* opts) {
    if (!opts->rc_name || !opts->rc_dirs) return;
    std::string path;
    for (const char* const* e = opts->rc_dirs; *e; ++e) {
        if (!rc_path(opts, *e, &path) || access(path.c_str(), R_OK) != 0) continue;
        fw_load_file(opts, path.c_str(), true);
    }
}

// ---- reading ----

// Decode the double-quoted value at `q`, which ends the line.
static bool unquote(const char* q, std::string* out) {
    out->clear();
    for (const char* s = q + 1; *s; ++s) {
        // The closing quote must be the last character; the caller has already trimmed blanks
        // after it. Anything else there makes the value malformed.
        if (*s == '"') return s[1] == '\0';
        if (*s != '\\') {
            *out += *s;
            continue;
        }
        // A backslash at the end of the text makes c NUL, which reaches the default case and
        // returns false before the loop could step past the terminator.
        char c = *++s;
        switch (c) {
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case 'r': *out += '\r'; break;
        case '\\': case '"': *out += c; break;
        default:
            if (c >= '0' && c <= '7') {
                int v = 0, n = 0;
                // Takes one to three digits: for \101, v goes 1, 8, 65, which is "A".
                for (; n < 3 && s[n] >= '0' && s[n] <= '7'; ++n) v = v * 8 + (s[n] - '0');
                *out += static_cast<char>(v);
                // Stops on the last digit used, because the loop's own ++s moves past it.
                s += n - 1;
            } else {
                return false;
            }
        }
    }
    return false;
}

// Applies one line of a file. "color red", "color=red" and "color = red" all give the name "color"
// and the value "red"; blank lines and those starting with # do nothing.
void fw_apply_line(fw_options_t* opts, const char* line) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (blank(*line)) ++line;
    if (!*line || *line == '#') return;
    const char* name = line;
    while (*line && !blank(*line) && *line != '=') ++line;
    size_t len = static_cast<size_t>(line - name);
    while (blank(*line)) ++line;
    if (*line == '=') {
        ++line;
        while (blank(*line)) ++line;
    }
    // Trimming from the end also removes the newline that getline keeps.
    const char* end = line + strlen(line);
    while (end > line && blank(end[-1])) --end;
    std::string value(line, end);

    bool disabled = false;
    int idx = fw_find_long(opts, name, len, &disabled);
    std::string shown(name, len);
    // Both error branches rely on fw_usage_error not returning, as a negative idx would otherwise
    // index descs below.
    if (idx == -1) fw_usage_error(opts, "unknown option '%s'", shown.c_str());
    if (idx == -2)
        fw_usage_error(opts, "option '%s' is ambiguous; possibilities:%s", shown.c_str(),
                       fw_prefix_matches(opts, name, len).c_str());
    const fw_desc_t& d = opts->descs[idx];
    if (disabled || d.arg_type == FW_ARG_NONE) {  // a flag: any value is ignored
        fw_apply(opts, idx, disabled, nullptr);
        return;
    }
    // Quotes tell an empty value from a missing one: name "" passes an empty string on, while the
    // bare name counts as having no argument. Backslashes are decoded only inside quotes.
    if (!value.empty() && value[0] == '"') {
        // unquote clears its output before reading, so it must not read from value itself.
        std::string raw = value;
        if (!unquote(raw.c_str(), &value))
            fw_usage_error(opts, "badly quoted value for option '%s'", shown.c_str());
    } else if (value.empty()) {
        if (!(d.flags & FWF_ARG_OPTIONAL))
            fw_usage_error(opts, "option '%s' requires an argument", fw_opt_label(d, false).c_str());
        fw_apply(opts, idx, false, nullptr);
        return;
    }
    // value ends with this call, so the pointer handed on has to come from fw_keep.
    fw_apply(opts, idx, false, fw_keep(opts, value));
}

// Returns false when the file cannot be opened or is of the wrong kind, with the reason left in
// errno for the caller's message. Bad lines inside the file go to fw_usage_error instead.
bool fw_load_file(fw_options_t* opts, const char* path, bool regular_only) {
    // A file found by the search must not hold up the start on a named pipe;
    // one the user names may be any stream.
    struct stat st;
    int fd = regular_only ? fw_open_input(path, &st) : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || (!regular_only && fstat(fd, &st) != 0)) {
        if (fd >= 0) close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode) || (regular_only && !S_ISREG(st.st_mode))) {
        close(fd);
        // Set after close, which may itself change errno.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    FILE* fp = fdopen(fd, "r");
    if (!fp) {
        int err = errno;
        close(fd);
        errno = err;
        return false;
    }
    fw_priv_t& p = fw_priv(opts);
    if (p.load_depth >= MAX_LOAD_DEPTH) {
        // The guard below does not exist yet, so the stream has to be closed by hand here.
        fclose(fp);
        fw_usage_error(opts, "options files nested too deeply at '%s'", path);
    }
    // Keep the enclosing source so that what follows it still replaces; put
    // it back however the file ends.
    struct source_guard {
        fw_priv_t& p;
        FILE* fp;
        // getline allocates and grows this buffer; it is reused for each line and freed once, by
        // the destructor.
        char* line = nullptr;
        int src;
        bool preset;
        std::string where;
        ~source_guard() {
            free(line);
            fclose(fp);
            --p.load_depth;
            p.src = src;
            p.preset = preset;
            p.where = where;
        }
    } g{p, fp, nullptr, p.src, p.preset, p.where};
    // Raised only once the guard exists, so that each increment is matched by the decrement in its
    // destructor.
    ++p.load_depth;
    // Comes after the guard has copied src and preset, so that what it puts back belongs to the
    // enclosing source.
    fw_begin_source(opts, true);
    size_t cap = 0;
    int line_no = 0;
    while (getline(&g.line, &cap, fp) >= 0) {
        ++line_no;
        p.where = " (in " + std::string(path) + ", line " + std::to_string(line_no) + ")";
        fw_apply_line(opts, g.line);
    }
    return true;
}

void optionLoadOpt(fw_options_t* opts, fw_desc_t* desc) {
    if (fw_describe_request(opts) || (desc->state & (FWS_RESET | FWS_DISABLED)) || !desc->arg) return;
    if (!fw_load_file(opts, desc->arg))
        fw_usage_error(opts, "cannot load options from '%s': %s", desc->arg, strerror(errno));
}

// ---- writing ----

static bool needs_quotes(const std::string& v) {
    // These are forms fw_apply_line would read differently: an empty value as no argument, a
    // leading quote as the start of a quoted value, and edge blanks as padding to trim.
    if (v.empty() || v[0] == '"' || v[0] == ' ' || v[0] == '\t' || v.back() == ' ' || v.back() == '\t')
        return true;
    // A raw newline would end the line early, so control characters force the quoted form. A
    // backslash alone does not, because unquoted values are read literally.
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

static void write_line(FILE* fp, const char* name, const char* value) {
    if (!value) {
        fprintf(fp, "%s\n", name);
        return;
    }
    std::string v = value;
    if (!needs_quotes(v)) {
        fprintf(fp, "%s %s\n", name, value);
        return;
    }
    fprintf(fp, "%s \"", name);
    for (unsigned char c : v) {
        switch (c) {
        case '\n': fputs("\\n", fp); break;
        case '\t': fputs("\\t", fp); break;
        case '\r': fputs("\\r", fp); break;
        case '\\': fputs("\\\\", fp); break;
        case '"': fputs("\\\"", fp); break;
        default:
            // Always three digits, so that a digit following in the value is not taken into the
            // escape: byte 1 followed by "2" is written \0012 and read back as those two
            // characters. Bytes from 0x80 up are written as they are.
            if (c < 0x20 || c == 0x7f)
                fprintf(fp, "\\%03o", c);
            else
                fputc(c, fp);
        }
    }
    fputs("\"\n", fp);
}

// Options that save-opts leaves out: they cannot be preset, act at once,
// or have already left their effect on other options.
static bool not_saved(const fw_desc_t& d) {
    if ((d.flags & (FWF_DOC | FWF_OMITTED | FWF_NO_PRESET | FWF_IMMEDIATE)) || !d.name) return true;
    // The standard options are recognised by their handler, so they are found under whatever name
    // a program gives them.
    fw_handler_t* h = fw_std_handler(d);
    return h == optionLoadOpt || h == optionSaveOpt || h == optionResetOpt || h == optionUnstackArg ||
           h == optionHelp || h == optionPagedUsage || h == optionPrintVersion;
}

// Writes only what differs from the snapshot in p.initial, which runs parallel to descs: entry i
// describes option i.
static void write_state(fw_options_t* opts, FILE* fp) {
    fw_priv_t& p = fw_priv(opts);
    fprintf(fp, "# %s options\n", fw_prog(opts));
    for (int i = 0; i < opts->desc_ct; ++i) {
        const fw_desc_t& d = opts->descs[i];
        if (not_saved(d)) continue;
        const fw_snapshot_t& init = p.initial[i];
        if (d.flags & FWF_STACKED) {
            // Entries the initial state already holds come back by themselves.
            size_t k = 0;
            while (k < d.stack.size() && k < init.stack.size() && d.stack[k] == init.stack[k]) ++k;
            // With "a" initially and "a", "b", "c" now, k stops at 1 and two lines are written,
            // for "b" and "c", in stack order.
            for (; k < d.stack.size(); ++k) write_line(fp, d.name, d.stack[k].c_str());
            continue;
        }
        // Arguments are compared by content as well as by pointer, since equal text may sit in
        // different storage; a null argument equals only another null.
        bool same = d.state == init.state && d.num == init.num &&
                    (d.arg == init.arg || (d.arg && init.arg && strcmp(d.arg, init.arg) == 0));
        if (d.count == 0 || same) continue;
        if (d.state & FWS_DISABLED) {
            if (d.disable_name) write_line(fp, d.disable_name, nullptr);
        } else {
            write_line(fp, d.name, d.arg_type == FW_ARG_NONE ? nullptr : d.arg);
        }
    }
}

// A directory given as argument gets rc_name appended; any other path is taken as it is and need
// not exist. Without an argument the first rc_dirs entry is used, resolved as it is for loading.
static std::string save_target(fw_options_t* opts, const char* arg) {
    std::string path;
    if (arg && *arg) {
        path = arg;
        if (is_dir(path) && opts->rc_name) path += std::string("/") + opts->rc_name;
        return path;
    }
    if (!opts->rc_dirs || !opts->rc_dirs[0] || !rc_path(opts, opts->rc_dirs[0], &path))
        fw_usage_error(opts, "no file to save the options in");
    return path;
}

// Both outcomes end in fw_exit: EXIT_FAILURE after a message when saving failed, 0 when it worked.
// Only a describe request or a reset returns to the caller.
void optionSaveOpt(fw_options_t* opts, fw_desc_t* desc) {
    if (fw_describe_request(opts) || (desc->state & FWS_RESET)) return;
    std::string path = save_target(opts, desc->arg);
    struct stat st;
    // A path that does not exist yet makes stat fail and so counts as ordinary, taking the
    // temporary file route.
    bool special = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    // The temporary name lies in the target's own directory, because rename cannot cross file
    // systems.
    std::string tmp = path + ".XXXXXX";
    FILE* fp = nullptr;
    if (special) {  // e.g. /dev/null: write in place, never replace it
        fp = fopen(path.c_str(), "we");
    } else {
        // Write a temporary file and rename it, so a failure leaves no partial file.
        int fd = mkostemp(tmp.data(), O_CLOEXEC);
        if (fd >= 0) {
            // The mask can be read only by setting it, hence the two calls. mkostemp creates the
            // file for its owner alone, so the usual mode is put back: a mask of 022 gives 0644.
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
            fp = fdopen(fd, "w");
            if (!fp) {
                close(fd);
                unlink(tmp.c_str());
            }
        }
    }
    bool ok = fp != nullptr;
    if (fp) {
        write_state(opts, fp);
        ok = !ferror(fp);
        // fclose flushes the last buffer and can fail where earlier writes did not, for example on
        // a full disk. It stands first in the condition so that it runs even when ok is already
        // false.
        ok = (fclose(fp) == 0) && ok;
        if (!special) {
            // Only a completely written and closed file replaces the old one.
            if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
            if (!ok) unlink(tmp.c_str());
        }
    }
    if (!ok) {
        fprintf(stderr, "%s: cannot save options to '%s': %s\n", fw_prog(opts), path.c_str(), strerror(errno));
        fw_exit(EXIT_FAILURE);
    }
    fw_exit(0);
}

// Saves the state as it stands at this moment, so options applied later would be missing from the
// file. The first option that really saves reaches fw_exit, so further ones are not served.
void fw_finish_save(fw_options_t* opts) {
    for (int i = 0; i < opts->desc_ct; ++i) {
        fw_desc_t& d = opts->descs[i];
        if (fw_std_handler(d) == optionSaveOpt && d.count > 0 && !(d.state & FWS_DISABLED))
            optionSaveOpt(opts, &d);
    }
}
