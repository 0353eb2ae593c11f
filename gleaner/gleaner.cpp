// gleaner driver: run order, fatal errors, comment scanning, block building,
// the index database and the two block orderings.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "gleaner.h"
#include "zp_char_map.h"
#include "zp_std_fds.h"

std::string index_text;
bool        have_index = false;
size_t      pzIndexEOF = 0;

std::vector<std::string> papzBlocks;
time_t      modtime = 0;
pid_t       zpPid = -1;
const char* pzZephrin = "zephrin";
char        zUserNameCh[256];
regex_t     define_re;
regex_t     attrib_re;

void (*gn_exit_hook)(int status) = nullptr;
bool gn_in_child = false;

const char* volatile gn_sig_output = nullptr;
volatile sig_atomic_t gn_sig_child = 0;

namespace {

// ---- index database bookkeeping ----

// Lookups into index_text: the offset of the first entry of each key, and
// of the last entry of each type ("`type " prefix).  They stand for
// searching the text itself, so that numbering stays linear in the input.
std::unordered_map<std::string, size_t> idx_keys;
std::unordered_map<std::string, size_t> idx_types;

std::string idx_path;        // the index file
int         idx_fd = -1;     // open and locked while the run lasts
bool        idx_placeholder = false;  // we created the (empty) file at idx_path
struct stat idx_stat;        // the locked file
const char* volatile sig_index = nullptr;  // idx_path while it is our placeholder

// Records the entry line that starts at `pos` in the lookups.
void index_line(size_t pos) {
    const std::string& t = index_text;
    if (pos >= t.size() || t[pos] != '`') return;
    size_t eol = t.find('\n', pos);
    if (eol == std::string::npos) eol = t.size();
    size_t sp = t.find(' ', pos);
    if (sp != std::string::npos && sp < eol) idx_types[t.substr(pos, sp + 1 - pos)] = pos;
    size_t q = t.find('\'', pos);
    if (q != std::string::npos && q < eol) idx_keys.emplace(t.substr(pos, q + 1 - pos), pos);
}

void index_text_lines(size_t from) {
    for (size_t pos = from; pos < index_text.size();) {
        index_line(pos);
        size_t eol = index_text.find('\n', pos);
        if (eol == std::string::npos) break;
        pos = eol + 1;
    }
}

[[noreturn]] void not_regular(const char* name) {
    fprintf(stderr, "error file %s is not a regular file\n", name);
    gn_exit(1);
}

// Reads the whole of an open file; `name` is for the messages.
char* load_fd_text(int fd, const char* name) {
    struct stat st;
    if (fstat(fd, &st) != 0) fserr_die("stat-ing %s\n", name);
    if (!S_ISREG(st.st_mode)) not_regular(name);
    if (st.st_size < 16)
        die("Error file %s only contains %d bytes.\n\tit cannot contain zephrin definitions\n",
            name, static_cast<int>(st.st_size));
    text_file_t f = text_read_fd(fd);
    if (f.text == nullptr) fserr_die("reading file %s\n", name);
    return f.text;
}

void start_new_index() {
    index_text.reserve(16384);
    index_text = INDEX_HEADER;
    pzIndexEOF = 0;
    index_text_lines(0);
}

// Removes the placeholder at `path` if it is still the file we locked (only
// async-signal-safe calls: the signal handler uses it too).
void remove_placeholder(const char* path) {
    struct stat st;
    if (stat(path, &st) == 0 && st.st_ino == idx_stat.st_ino && st.st_dev == idx_stat.st_dev)
        unlink(path);
}

// The index file has become (or stopped being) our placeholder.
void set_placeholder(bool on) {
    idx_placeholder = on;
    sig_index = on ? idx_path.c_str() : nullptr;
}

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP};
bool caught[sizeof(fatal_signals) / sizeof(fatal_signals[0])];

void on_fatal_signal(int sig) {
    pid_t child = gn_sig_child;
    if (child > 0) kill(child, SIGTERM);
    if (const char* out = gn_sig_output) unlink(out);
    if (const char* idx = sig_index) remove_placeholder(idx);
    // Delivered again once the handler returns, now with the default
    // action, so that the exit status tells which signal ended the run.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Removes what an unfinished run left: a created output file and an index
// placeholder.
void gn_cleanup() {
    if (gn_in_child) return;
    // A child fed only part of the definitions must not act on them.
    if (zpPid != -1) kill(zpPid, SIGTERM);
    if (!gn_output_name.empty()) {
        unlink(gn_output_name.c_str());
        gn_output_name.clear();
    }
    if (idx_placeholder) {
        remove_placeholder(idx_path.c_str());
        set_placeholder(false);
    }
}

// The span of the type line of a block (the line holding the name tag), or
// npos when the block has none.
size_t type_line_of(const std::string& blk) {
    size_t tag = blk.find(NAME_TAG);
    if (tag == std::string::npos) return tag;
    size_t nl = blk.rfind('\n', tag);
    return nl == std::string::npos ? 0 : nl + 1;
}

bool is_global(const std::string& blk) {
    return blk.compare(0, GLOBAL_HDR_LEN, GLOBAL_HDR) == 0;
}

[[noreturn]] void bogus(const std::string& blk) { die("Bogus definition:\n%s\n", blk.c_str()); }

// Orders blocks without a name tag: globals first, anything else is fatal.
// Returns true (and sets *res) when one of the two has no name tag.
bool untagged_order(const std::string& a, size_t ta, const std::string& b, size_t tb, int* res) {
    if (ta != std::string::npos && tb != std::string::npos) return false;
    if (ta == std::string::npos && !is_global(a)) bogus(a);
    if (tb == std::string::npos && !is_global(b)) bogus(b);
    *res = (ta == std::string::npos ? 0 : 1) - (tb == std::string::npos ? 0 : 1);
    return true;
}

// Copies the block name (after the name tag, up to the next quote).
void block_name(const std::string& blk, char (&buf)[MAX_NAME_LEN + 1]) {
    size_t start = blk.find(NAME_TAG) + NAME_TAG_LEN;
    size_t q = blk.find('\'', start);
    if (q == std::string::npos) bogus(blk);
    size_t n = std::min(q - start, static_cast<size_t>(MAX_NAME_LEN));
    memcpy(buf, blk.data() + start, n);
    buf[n] = '\0';
}

// The line of `pos`, counting on from the last position asked about.
int line_of(const char* pos, const char** last, int* last_line) {
    for (const char* p = *last; p < pos; p++)
        if (*p == '\n') ++*last_line;
    *last = pos;
    return *last_line;
}

void line_marker(std::string& out, const char* fileName, int line) {
    char buf[64];
    snprintf(buf, sizeof(buf), "\n#line %d \"", line);
    out += buf;
    out += fileName;
    out += "\"\n";
}

}  // namespace

// ---- fatal signals ----

void gn_catch_signals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : fatal_signals) sigaddset(&sa.sa_mask, sig);
    for (size_t i = 0; i < std::size(fatal_signals); i++) {
        struct sigaction old;
        // A signal ignored on entry (nohup, a background job) stays ignored.
        caught[i] = sigaction(fatal_signals[i], nullptr, &old) == 0 && old.sa_handler != SIG_IGN &&
                    sigaction(fatal_signals[i], &sa, nullptr) == 0;
    }
}

void gn_hold_signals(sigset_t* saved) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : fatal_signals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, saved);
}

void gn_release_signals(const sigset_t* saved) { sigprocmask(SIG_SETMASK, saved, nullptr); }

void gn_child_signals(const sigset_t* saved) {
    for (size_t i = 0; i < std::size(fatal_signals); i++)
        if (caught[i]) signal(fatal_signals[i], SIG_DFL);
    gn_release_signals(saved);
}

// ---- fatal errors ----

[[noreturn]] void gn_exit(int status) {
    if (gn_exit_hook != nullptr) gn_exit_hook(status);
    if (gn_in_child) _exit(status);
    exit(status);
}

static const char* prog_name() {
    return gleanerOptions.prog_name != nullptr ? gleanerOptions.prog_name : "gleaner";
}

void die(const char* fmt, ...) {
    fprintf(stderr, "%s error:  ", prog_name());
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    gn_exit(1);
}

const char* zp_die_prog_name() { return prog_name(); }

void zp_die_exit(int status) { gn_exit(status); }

// ---- reading and scanning ----

char* loadFile(const char* fileName) {
    struct stat st;
    int fd = fw_open_input(fileName, &st);
    if (fd < 0) return nullptr;
    char* text = load_fd_text(fd, fileName);
    close(fd);
    return text;
}

void processFile(const char* fileName) {
    char* text = loadFile(fileName);
    if (text == nullptr) fserr_die("read opening %s\n", fileName);
    processEmbeddedOptions(text);
    scanText(text, fileName);
    free(text);
}

void scanText(char* text, const char* fileName) {
    char* scan = text;
    const char* counted = text;  // newlines before this point are in `line`
    int line = 1;
    regmatch_t m[2];
    while (*scan != '\0' && regexec(&define_re, scan, 2, m, 0) == 0) {
        char* match = scan + m[0].rm_so;
        char* match_end = scan + m[0].rm_eo;
        if (m[1].rm_so < 0) {
            int ln = line_of(match, &counted, &line);
            fprintf(stderr, "Warning: entry type not found on line %d in %s:\n\t%.30s\n", ln,
                    fileName, match);
            scan = match_end > match ? match_end : match + 1;
            continue;
        }
        // The definition text starts after "/*=" (a user pattern may match
        // less than that at the end of the text).
        char* def = match;
        for (int i = 0; i < 3 && *def != '\0'; i++) def++;
        int ln = line_of(match, &counted, &line);
        char* end = strstr(def, "=*/");
        if (end == nullptr) die("Error:  definition in %s at line %d has no end\n", fileName, ln);
        line_of(end, &counted, &line);  // before the text is cut up
        *end = '\0';
        scan = end + 3;
        counted = scan;

        // Built in one buffer kept from block to block (it grows as a block
        // needs), then stored at its size.
        static std::string work;
        work.clear();
        work.reserve(2 * static_cast<size_t>(end - def) + 8000);
        buildDefinition(def, fileName, ln, work);
        papzBlocks.emplace_back(work);  // the list grows geometrically
    }
}

bool buildPreamble(char** textp, std::string& out, const char* fileName, int line,
                   bool* has_cond) {
    char* p = *textp;
    const char* type = p;
    while (is_zp_char_map_char(static_cast<unsigned char>(*p),
                               ZP_CLASS(CC_NAME_CHAR) | ZP_CLASS(CC_INDEX_PUNCT)))
        p++;
    size_t type_len = static_cast<size_t>(p - type);
    while (*p == '*' || *p == ' ' || *p == '\t') p++;
    const char* name = p;
    p = spn_zp_char_map_chars(p, CC_NAME_CHAR);
    size_t name_len = static_cast<size_t>(p - name);

    char* eol = strchr(p, '\n');
    if (type_len == 0 || name_len == 0 || eol == nullptr) {
        fprintf(stderr, "error no data for definition in file %s line %d\n", fileName, line);
        return false;
    }
    if (type_len > MAX_NAME_LEN - 2 || name_len > MAX_NAME_LEN - 1)
        die("names are constrained to %d bytes\n", MAX_NAME_LEN);

    // ", if..." after the name: the condition runs to the end of the line.
    const char* cond = nullptr;
    p = spn_zp_char_map_chars(p, CC_BLANK);
    if (*p == ',') {
        p = spn_zp_char_map_chars(p + 1, CC_BLANK);
        if (p[0] == 'i' && p[1] == 'f') cond = p;
    }

    line_marker(out, fileName, line);
    if (cond != nullptr) {
        out += '#';
        out.append(cond, static_cast<size_t>(eol - cond));
        out += '\n';
    }
    *has_cond = cond != nullptr;
    out.append(type, type_len);
    if (have_index) {
        std::string key = "`";
        key.append(type, type_len);
        key += "  ";
        key.append(name, name_len);
        key += '\'';
        if (key.size() > MAX_NAME_LEN - 1) die("names are constrained to %d bytes\n", MAX_NAME_LEN);
        assignIndex(out, key.c_str());
    }
    out += NAME_TAG;
    out.append(name, name_len);
    out += "';\n";
    *textp = eol;
    return true;
}

void buildDefinition(char* text, const char* fileName, int line, std::string& out) {
    bool global = false;
    bool cond = false;
    if (*text == '*') {
        out += GLOBAL_HDR;
        line_marker(out, fileName, line);
        char* eol = strchr(text, '\n');
        text = eol != nullptr ? eol : text + strlen(text);
        global = true;
    } else {
        if (!buildPreamble(&text, out, fileName, line, &cond)) {
            out.clear();
            return;
        }
    }

    const char* attr = nullptr;  // the previous attribute's text
    regmatch_t m[2];
    for (;;) {
        int rc = regexec(&attrib_re, text, 2, m, 0);
        if (rc == REG_NOMATCH) break;
        if (rc != 0) {
            char msg[256];
            regerror(rc, &attrib_re, msg, sizeof(msg));
            char* rep = nullptr;
            if (asprintf(&rep, "error %d (%s) finding `%s' in\n%s\n\n", rc, msg,
                         "\n[^*\n]*\\*[ \t]*([a-z][a-z0-9_-]*):", text) < 0)
                rep = nullptr;
            out += "\n#";
            if (rep != nullptr) {
                out += rep;
                fprintf(stderr, "gleaner:  %s", rep);
                free(rep);
            }
            return;
        }
        text[m[0].rm_so] = '\0';
        if (attr != nullptr) emitDefinition(attr, out);
        attr = text + m[1].rm_so;
        text += m[1].rm_so;
    }
    if (attr == nullptr) {
        char buf[64];
        snprintf(buf, sizeof(buf), " line %d\n", line);
        out += "\n#error no data for definition in file ";
        out += fileName;
        out += buf;
        fprintf(stderr, "error no data for definition in file %s line %d\n", fileName, line);
        return;
    }
    emitDefinition(attr, out);
    if (global) return;

    for (const std::string& ca : STACK_OPT(COMMON_ASSIGN)) {
        out += "    ";
        out += ca;
        out += ";\n";
    }
    if (HAVE_OPT(SRCFILE)) {
        out += "    ";
        out += OPT_ARG(SRCFILE);
        out += " = '";
        out += fileName;
        out += "';\n";
    }
    if (HAVE_OPT(LINENUM)) {
        char buf[32];
        snprintf(buf, sizeof(buf), " = '%d';\n", line);
        out += "    ";
        out += OPT_ARG(LINENUM);
        out += buf;
    }
    out += cond ? "};\n#endif\n" : "};\n";
}

// ---- index database ----

void gn_load_index(const char* path) {
    idx_path = path;
    have_index = true;
    for (;;) {
        struct stat opened;
        int fd = fw_open_input(path, &opened);
        if (fd >= 0) {
            if (!S_ISREG(opened.st_mode)) not_regular(path);
            // Hold the lock until the run ends; the file may have been
            // replaced or removed while we waited for it.
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
            struct stat now;
            if (fstat(fd, &idx_stat) != 0 || stat(path, &now) != 0 ||
                now.st_ino != idx_stat.st_ino || now.st_dev != idx_stat.st_dev) {
                close(fd);
                continue;
            }
            if (idx_stat.st_size == 0 && (idx_stat.st_mode & 07777) == 0444) {
                // The empty read-only placeholder of a run that died before
                // writing it (we hold its lock, so no run is still filling
                // it): take it over as a new index.
                idx_fd = fd;
                set_placeholder(true);
                break;
            }
            char* text = load_fd_text(fd, path);
            index_text = text;
            free(text);
            pzIndexEOF = index_text.size();
            idx_fd = fd;
            index_text_lines(0);
            return;
        }
        if (errno != ENOENT) break;
        // No index yet: put an empty file in place, locked before it
        // appears, so that concurrent runs wait for this one.  A fatal
        // signal waits until the file is recorded for removal.
        sigset_t held;
        gn_hold_signals(&held);
        std::string tmp = idx_path + ".XXXXXX";
        int tfd = mkostemp(tmp.data(), O_CLOEXEC);
        if (tfd < 0) {
            gn_release_signals(&held);
            break;
        }
        flock(tfd, LOCK_EX);
        fchmod(tfd, 0444);
        if (link(tmp.c_str(), path) == 0) {
            unlink(tmp.c_str());
            fstat(tfd, &idx_stat);
            idx_fd = tfd;
            set_placeholder(true);
            gn_release_signals(&held);
            break;
        }
        int err = errno;
        unlink(tmp.c_str());
        close(tfd);
        gn_release_signals(&held);
        if (err != EEXIST) break;
    }
    start_new_index();
}

void assignIndex(std::string& out, const char* key) {
    char canon[MAX_NAME_LEN + 8];
    size_t klen = strlen(key);
    if (klen >= sizeof(canon)) die("names are constrained to %d bytes\n", MAX_NAME_LEN);
    option_strtransform(canon, key);

    auto found = idx_keys.find(canon);
    if (found != idx_keys.end()) {
        size_t p = found->second + strlen(canon);
        while (p < index_text.size() &&
               is_zp_char_map_char(static_cast<unsigned char>(index_text[p]),
                                   ZP_CLASS(CC_WHITE_SPACE)))
            p++;
        size_t close = index_text.find(']', p);
        if (close != std::string::npos) {
            out.append(index_text, p, close + 1 - p);
            return;
        }
    }

    long idx = OPT_VALUE(FIRST_INDEX);
    const char* sp = strchr(canon, ' ');
    if (sp != nullptr) {
        auto type = idx_types.find(std::string(canon, static_cast<size_t>(sp + 1 - canon)));
        if (type != idx_types.end()) {
            size_t br = index_text.find('[', type->second);
            if (br != std::string::npos) idx = strtol(index_text.c_str() + br + 1, nullptr, 0) + 1;
        }
    }

    char line[MAX_NAME_LEN + 64];
    snprintf(line, sizeof(line), "%-40s  [%d]\n", canon, static_cast<int>(idx));
    size_t pos = index_text.size();
    try {
        index_text += line;
    } catch (const std::bad_alloc&) {
        fputs("Realloc of index text failed\n", stderr);
        gn_exit(1);
    }
    index_line(pos);
    snprintf(line, sizeof(line), "[%d]", static_cast<int>(idx));
    out += line;
}

// Writes the bytes of the index text from `from` on to fd; false on failure.
static bool write_index(int fd, size_t from) {
    const char* p = index_text.data() + from;
    size_t left = index_text.size() - from;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void update_db() {
    if (!have_index || index_text.size() == pzIndexEOF) return;
    const char* path = idx_path.c_str();
    if (chmod(path, 0666) == 0) {
        // Add this run's entries; a failed write is taken back so that the
        // file never holds a partial entry.
        int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) fserr_die("opening %s for write/append\n", path);
        struct stat st;
        off_t old = fstat(fd, &st) == 0 ? st.st_size : -1;
        if (!write_index(fd, pzIndexEOF)) {
            int err = errno;
            if (old >= 0 && ftruncate(fd, old) != 0) {}
            fchmod(fd, 0444);
            errno = err;
            fserr_die("opening %s for write/append\n", path);
        }
        fchmod(fd, 0444);
        close(fd);
    } else {
        // The whole text goes into a new file that replaces the old one.
        std::string tmp = idx_path + ".XXXXXX";
        int fd = mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) fserr_die("opening %s for write/append\n", path);
        if (!write_index(fd, 0) || fchmod(fd, 0444) != 0 || close(fd) != 0 ||
            rename(tmp.c_str(), path) != 0) {
            int err = errno;
            unlink(tmp.c_str());
            errno = err;
            fserr_die("opening %s for write/append\n", path);
        }
    }
    pzIndexEOF = index_text.size();
    set_placeholder(false);
}

// ---- ordering ----

int compar_defname(const std::string& a, const std::string& b) {
    size_t ta = type_line_of(a), tb = type_line_of(b);
    int res;
    if (untagged_order(a, ta, b, tb, &res)) return res;
    // From the newline before the type line: type, then name, then the rest.
    return strcmp(a.c_str() + (ta > 0 ? ta - 1 : 0), b.c_str() + (tb > 0 ? tb - 1 : 0));
}

int compar_text(const std::string& a, const std::string& b) {
    size_t ta = a.find(NAME_TAG), tb = b.find(NAME_TAG);
    int res;
    if (untagged_order(a, ta, b, tb, &res)) return res;
    char na[MAX_NAME_LEN + 1], nb[MAX_NAME_LEN + 1];
    block_name(a, na);
    block_name(b, nb);
    if (GIVEN_OPT(ORDERING) && HAVE_OPT(ORDERING)) return option_streqvcmp(na, nb);
    return strcmp(na, nb);
}

void set_first_idx() {
    if (papzBlocks.empty()) gn_exit(1);
    std::string type;  // of the last block numbered
    bool have_type = false;
    for (std::string& blk : papzBlocks) {
        size_t tl = type_line_of(blk);
        if (tl == std::string::npos) continue;
        const char* line = blk.c_str() + tl;
        if (have_type &&
            option_strneqvcmp(line, type.c_str(), static_cast<int>(type.size())) == 0 &&
            (line[type.size()] == '[' ||
             is_zp_char_map_char(static_cast<unsigned char>(line[type.size()]),
                                 ZP_CLASS(CC_WHITE_SPACE))))
            continue;
        const char* e = spn_zp_char_map_chars(line, CC_OPTION_NAME_CHAR);
        type.assign(line, static_cast<size_t>(e - line));
        have_type = true;
        if (*e != '[') {
            char buf[32];
            snprintf(buf, sizeof(buf), "[%d]", static_cast<int>(OPT_VALUE(FIRST_INDEX)));
            blk.insert(tl + type.size(), buf);
        }
    }
}

void gn_order_blocks() {
    auto by = [](int (*cmp)(const std::string&, const std::string&)) {
        return [cmp](const std::string& a, const std::string& b) { return cmp(a, b) < 0; };
    };
    if (!have_index && GIVEN_OPT(FIRST_INDEX)) {
        std::stable_sort(papzBlocks.begin(), papzBlocks.end(), by(compar_defname));
        set_first_idx();
    } else if (HAVE_OPT(ORDERING) && papzBlocks.size() >= 2) {
        std::stable_sort(papzBlocks.begin(), papzBlocks.end(), by(compar_text));
    }
}

void gn_reset_state() {
    papzBlocks.clear();
    index_text.clear();
    have_index = false;
    pzIndexEOF = 0;
    idx_keys.clear();
    idx_types.clear();
    if (idx_fd >= 0) close(idx_fd);
    idx_fd = -1;
    set_placeholder(false);
}

// ---- run order ----

static int gleaner_run(int argc, char** argv) {
    optionProcess(&gleanerOptions, argc, argv);
    validateOptions();

    FILE* fp = startZephrin();
    doPreamble(fp);
    // Embedded options may add input files; those are scanned too.
    for (size_t i = 0; i < STACK_OPT(INPUT).size(); i++) {
        std::string name = STACK_OPT(INPUT)[i];
        processFile(name.c_str());
    }
    gn_order_blocks();
    printEntries(fp);
    gn_close_output(fp);

    int status = zpPid != -1 ? awaitZephrin() : 0;
    // The index changes only when the whole run succeeded; a signal that
    // comes now waits until it is stored, and then leaves the files be.
    sigset_t held;
    gn_hold_signals(&held);
    if (status == 0) update_db();
    const char* kept = gn_sig_output;  // the copy open_output_file made
    gn_sig_output = nullptr;
    gn_release_signals(&held);
    free(const_cast<char*>(kept));
    return status;
}

int gleaner_main(int argc, char** argv) {
    zp_open_std_fds();
    atexit(gn_cleanup);
    gn_catch_signals();
    try {
        return gleaner_run(argc, argv);
    } catch (const std::bad_alloc&) {
        die("out of memory\n");
    }
}
