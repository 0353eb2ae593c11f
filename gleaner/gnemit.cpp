// gleaner emission: attribute assignments, list and sub-block values, the
// head of the definitions file, and where the definitions go (a file,
// standard output or a zephrin child fed through a pipe).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "gleaner.h"
#include "zp_char_map.h"

std::string gn_output_name;
std::string gn_base_name;
std::string gn_template_name;

namespace {

bool output_created = false;  // gn_output_name is a file this run created
std::string output_label;     // the output's name for write-error reports

const char* skip_ws(const char* p) { return spn_zp_char_map_chars(p, CC_WHITE_SPACE); }

// The element separator of a list value: a leading punctuation character
// other than a quote (skipped), else a comma.
char list_separator(const char** pp) {
    const char* p = skip_ws(*pp);
    char sep = ',';
    if (*p != '"' && *p != '\'' &&
        is_zp_char_map_char(static_cast<unsigned char>(*p), ZP_CLASS(CC_PUNCTUATION_CHAR))) {
        sep = *p++;
    }
    *pp = p;
    return sep;
}

// Writes one list element starting at p; returns the position of the
// separator that ends it (or of the end of the text).
const char* write_element(const char* p, char sep, std::string& out) {
    p = skip_ws(p);
    if (*p == '"' || *p == '\'') {
        char q = *p;
        const char* s = p++;
        while (*p != '\0' && *p != q) {
            if (*p == '\\' && p[1] != '\0') p++;
            p++;
        }
        out.append(s, static_cast<size_t>(p - s));
        out += q;
        if (*p == q) p++;
        while (*p != '\0' && *p != sep) p++;
        return p;
    }
    const char* s = p;
    while (*p != '\0' && *p != sep) p++;
    const char* e = p > s ? spn_zp_char_map_back(s, p, CC_WHITE_SPACE) : s;
    if (e <= s) {
        out += "''";
        return p;
    }
    out += '\'';
    for (; s < e; s++) {
        if (*s == '\'') out += '\\';
        out += *s;
    }
    out += '\'';
    return p;
}

[[noreturn]] void write_error() {
    fserr_die("writing %s\n", output_label.c_str());
}

}  // namespace

// ---- attribute values ----

std::string compress_def(const char* value) {
    std::string res;
    const char* p = spn_zp_char_map_chars(value, CC_WHITE_SPACE_BUT_NEWLINE);
    bool first = true, any = false, later = false;
    int breaks = 0;  // line breaks since the last text
    for (;;) {
        const char* eol = strchr(p, '\n');
        const char* lend = eol != nullptr ? eol : p + strlen(p);
        const char* s = p;
        if (!first) {
            // Drop the decoration: up to and including the first run of
            // asterisks and the blanks after it; no asterisk, no text.
            const char* star = static_cast<const char*>(memchr(s, '*', static_cast<size_t>(lend - s)));
            if (star == nullptr) {
                s = lend;
            } else {
                s = star;
                while (s < lend && *s == '*') s++;
                while (s < lend && is_zp_char_map_char(static_cast<unsigned char>(*s),
                                                       ZP_CLASS(CC_WHITE_SPACE_BUT_NEWLINE)))
                    s++;
            }
        }
        const char* e = lend;
        while (e > s && (e[-1] == ' ' || e[-1] == '\t')) e--;
        if (e > s) {
            if (!any)
                later = !first;
            else
                res += breaks > 1 ? "\n\n" : "\n";
            res.append(s, static_cast<size_t>(e - s));
            any = true;
            breaks = 0;
        }
        if (eol == nullptr) break;
        breaks++;
        first = false;
        p = eol + 1;
    }
    if (later) res.insert(0, 1, '\n');
    return res;
}

void list_attrib(const char* value, std::string& out) {
    const char* p = value;
    char sep = list_separator(&p);
    if (*skip_ws(p) == '\0') {
        out += ";\n";
        return;
    }
    out += " = ";
    for (bool first = true;; first = false) {
        if (!first) out += ',';
        p = write_element(p, sep, out);
        if (*p != sep) break;
        p++;
        if (*skip_ws(p) == '\0') break;  // a trailing separator ends the list
    }
    out += ";\n";
}

void emit_subblock(const char* subblk, const char* value, std::string& out) {
    const char* members = subblk + strlen(subblk) + 1;
    const char* p = value;
    char sep = list_separator(&p);
    bool written = false;
    out += " = {";
    for (const char* m = members; *m != '\0';) {
        const char* me = strchr(m, ' ');
        size_t mlen = me != nullptr ? static_cast<size_t>(me - m) : strlen(m);
        const char* next = me != nullptr ? me + 1 : m + mlen;
        if (*p == sep) {  // no value: the member is left out
            p++;
            m = next;
            continue;
        }
        const char* q = skip_ws(p);
        if (*q == '\0') {
            if (!written) {
                out += "\n        ";
                out.append(m, mlen);
                out += ';';
            }
            break;
        }
        out += "\n        ";
        out.append(m, mlen);
        written = true;
        if (*q == sep) {
            out += ';';
            p = q + 1;
        } else {
            out += " = ";
            p = write_element(q, sep, out);
            out += ';';
            if (*p == sep) p++;
        }
        m = next;
    }
    out += "\n    };\n";
}

void emitDefinition(const char* attr, std::string& out) {
    const char* p = attr;
    while (zUserNameCh[static_cast<unsigned char>(*p)] != 0) p++;
    size_t nlen = static_cast<size_t>(p - attr);
    if (nlen >= MAX_NAME_LEN) die("names are constrained to %d bytes\n", MAX_NAME_LEN);
    out += "    ";
    out.append(attr, nlen);
    if (*p == ':') p++;
    std::string val = compress_def(p);
    std::string name(attr, nlen);

    for (const std::string& sb : STACK_OPT(SUBBLOCK)) {
        if (name == sb.c_str()) {
            emit_subblock(sb.c_str(), val.c_str(), out);
            return;
        }
    }
    for (const std::string& la : STACK_OPT(LISTATTR)) {
        if (name == la) {
            list_attrib(val.c_str(), out);
            return;
        }
    }
    if (val.empty()) {
        out += ";\n";
        return;
    }
    const char* v = val.c_str();
    char sep = ' ';
    if (*v == '\n') {
        sep = '\n';
        v++;
    }
    out += " =";
    out += sep;
    if (*v == '"' || *v == '\'' || *v == '{') {
        out += v;
        out += ";\n";
        return;
    }
    out += '\'';
    for (; *v != '\0'; v++) {
        if (*v == '\'' || *v == '\\') out += '\\';
        out += *v;
    }
    out += "';\n";
}

// ---- the definitions file ----

// The head of the definitions is held until the blocks are written, so that
// a run that fails while scanning writes nothing at all.
static std::string held_head;
static bool holding = true;

void gn_write(FILE* fp, const std::string& text) {
    if (holding) {
        held_head += text;
        return;
    }
    if (ferror(fp)) return;
    fwrite(text.data(), 1, text.size(), fp);
}

void doPreamble(FILE* fp) {
    std::string out = "zephrin definitions ";
    out += gn_template_name;
    out += ";\n";
    if (HAVE_OPT(FILELIST)) {
        const char* attr = OPT_ARG(FILELIST);
        if (attr == nullptr || *attr == '\0') attr = "infile";
        char* line = nullptr;
        auto add = [&](const std::string& file) {
            if (asprintf(&line, "%-12s = '%s';\n", attr, file.c_str()) >= 0) {
                out += line;
                free(line);
            }
        };
        for (const std::string& f : STACK_OPT(INPUT)) add(f);
        for (const std::string& f : STACK_OPT(COPY)) add(f);
        out += '\n';
    }
    if (!STACK_OPT(COPY).empty()) {
        for (const std::string& f : STACK_OPT(COPY)) out += "#include " + f + "\n";
        out += '\n';
    }
    if (!STACK_OPT(ASSIGN).empty()) {
        for (const std::string& a : STACK_OPT(ASSIGN)) out += a + ";\n";
        out += '\n';
    }
    gn_write(fp, out);
}

void printEntries(FILE* fp) {
    if (papzBlocks.empty()) gn_exit(1);
    holding = false;
    gn_write(fp, held_head);
    held_head.clear();
    for (size_t i = 0; i < papzBlocks.size(); i++) {
        if (i > 0) gn_write(fp, "\n");
        gn_write(fp, papzBlocks[i]);
        std::string().swap(papzBlocks[i]);
    }
    papzBlocks.clear();
}

// ---- destination ----

static void choose_names() {
    if (GIVEN_OPT(BASE_NAME) && OPT_ARG(BASE_NAME) != nullptr) {
        gn_base_name = OPT_ARG(BASE_NAME);
    } else {
        const char* dg = GIVEN_OPT(DEFS_TO_GET) ? OPT_ARG(DEFS_TO_GET) : nullptr;
        if (dg != nullptr)
            gn_base_name.assign(dg, static_cast<size_t>(spn_zp_char_map_chars(dg, CC_NAME_CHAR) - dg));
        if (gn_base_name.empty()) {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof(cwd)) == nullptr) fserr_die("on getcwd\n");
            const char* slash = strrchr(cwd, '/');
            gn_base_name = slash != nullptr && slash[1] != '\0' ? slash + 1 : cwd;
        }
    }
    gn_template_name = GIVEN_OPT(TEMPLATE) && OPT_ARG(TEMPLATE) != nullptr ? OPT_ARG(TEMPLATE)
                                                                          : gn_base_name;
}

// Opens the named output file.  A regular file (or nothing) at that name is
// replaced by a new file; anything else (a device, a pipe, or a link to
// one) is written as it is and keeps its mode.
static FILE* open_output_file(const char* name) {
    struct stat st;
    bool special = stat(name, &st) == 0 && !S_ISREG(st.st_mode);
    FILE* fp;
    if (special) {
        fp = fopen(name, "w");
        if (fp == nullptr) fserr_die("cannot open output file %s\n", name);
    } else {
        // Recorded for a fatal signal as it is created; the copy lives for
        // the rest of the run.
        const char* kept = fw_strdup(name);
        sigset_t held;
        gn_hold_signals(&held);
        unlink(name);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) gn_sig_output = kept;
        gn_release_signals(&held);
        fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (fp == nullptr) fserr_die("cannot create output file %s\n", name);
        gn_output_name = name;
        output_created = true;
    }
    output_label = name;
    std::string head =
        "/*  -*- buffer-read-only: t -*- vi: set ro:\n *\n *\n *  DO NOT EDIT THIS FILE   (";
    head += name;
    head += ")\n *\n *  It has been extracted by gleaner from the following files:\n *\n";
    for (const std::string& f : STACK_OPT(INPUT)) head += " *      " + f + "\n";
    head += " */\n";
    gn_write(fp, head);
    return fp;
}

FILE* startZephrin() {
    choose_names();
    output_label = "standard output";

    if (GIVEN_OPT(OUTPUT)) {
        const char* name = OPT_ARG(OUTPUT);
        if (name == nullptr || strcmp(name, "-") == 0) return stdout;
        return open_output_file(name);
    }
    if (GIVEN_OPT(ZEPHRIN)) {
        if (!HAVE_OPT(ZEPHRIN)) return stdout;
        const char* prog = OPT_ARG(ZEPHRIN);
        if (prog != nullptr && *prog != '\0') pzZephrin = prog;
    }

    int fds[2];
    if (pipe(fds) != 0) fserr_die("creating pipe\n");
    fflush(nullptr);
    // The child is recorded for a fatal signal before one can be handled.
    sigset_t held;
    gn_hold_signals(&held);
    pid_t pid = fork();
    if (pid < 0) fserr_die("on fork()\n");
    if (pid == 0) {
        gn_in_child = true;
        gn_child_signals(&held);
        close(fds[1]);
        if (dup2(fds[0], STDIN_FILENO) < 0) fserr_die("dup pipe[0]\n");
        if (fds[0] != STDIN_FILENO) close(fds[0]);
        std::vector<std::string> args;
        args.emplace_back(pzZephrin);
        for (const std::string& a : STACK_OPT(ZPARG)) args.push_back(a);
        args.push_back("-b" + gn_base_name);
        args.emplace_back("--");
        args.emplace_back("-");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        fserr_die("exec of %s %s %s %s\n", argv[0], argv[1], argv[2], argv[3]);
    }
    zpPid = pid;
    gn_sig_child = pid;
    gn_release_signals(&held);
    close(fds[0]);
    // A child that stops reading must not kill us: write errors are noted
    // and the child's status decides the outcome.
    signal(SIGPIPE, SIG_IGN);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    FILE* fp = fdopen(fds[1], "w");
    if (fp == nullptr) fserr_die("fdopening pipe[1]\n");
    output_label = pzZephrin;
    return fp;
}

void gn_close_output(FILE* fp) {
    bool failed = ferror(fp) != 0 || fflush(fp) != 0;
    if (output_created) fchmod(fileno(fp), 0444);
    if (fp == stdout) {
        failed |= ferror(fp) != 0;
    } else {
        failed |= fclose(fp) != 0;
    }
    if (failed && zpPid == -1) write_error();
    if (output_created) {
        struct timespec ts[2];
        ts[0].tv_sec = 0;
        ts[0].tv_nsec = UTIME_NOW;
        ts[1].tv_sec = modtime + 1;
        ts[1].tv_nsec = 0;
        utimensat(AT_FDCWD, gn_output_name.c_str(), ts, 0);
        gn_output_name.clear();  // complete: kept
    }
}

int awaitZephrin() {
    // Once it has ended (not yet reaped, so its id cannot be reused) a
    // fatal signal has no child to stop.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(zpPid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    gn_sig_child = 0;
    int st = 0;
    while (waitpid(zpPid, &st, 0) < 0) {
        if (errno != EINTR) {
            zpPid = -1;
            fserr_die("waiting for %s\n", pzZephrin);
        }
    }
    zpPid = -1;
    if (WIFEXITED(st)) {
        int code = WEXITSTATUS(st);
        if (code != 0) fprintf(stderr, "ERROR:  %s exited with status %d\n", pzZephrin, code);
        return code;
    }
    if (WIFSIGNALED(st)) {
        int sig = WTERMSIG(st);
        fprintf(stderr, "ERROR:  %s exited due to %d signal (%s)\n", pzZephrin, sig,
                strsignal(sig));
        return 1;
    }
    fprintf(stderr, "ERROR:  %s exited due to unknown reason %d\n", pzZephrin, st);
    return 1;
}
