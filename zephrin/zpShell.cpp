// zpShell: the persistent server shell.
//
// One shell process per run is started on the first command and kept until
// exit.  Each command is wrapped so that it starts in the recorded directory
// and ends with a marker line; its output is read back line by line up to
// that marker.  The two pipes are used through raw descriptors with our own
// buffering: the signal handler only records what happened, and every wait
// goes through poll() with the time-out per line, so no stream is ever
// released under an interrupted call.
#include "zpShell.h"

#include "tpProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "expGuile.h"
#include "expPrint.h"
#include "zephrin.h"

const char* shell_program = "/bin/bash";
const char* server_args[2] = {nullptr, nullptr};
pid_t serv_id = 0;  // 0: none (NULLPROCESS); -1: the start failed

namespace {

constexpr char shell_marker[] = "ShElL-OuTpUt-HaS-bEeN-cOmPlEtEd";
constexpr size_t marker_len = sizeof(shell_marker) - 1;  // 31
constexpr size_t line_max = 1023;       // bytes of one line read (1024-byte buffer)
constexpr size_t result_chunk = 4096;   // result buffer start and growth unit
constexpr int max_timeouts = 5;
constexpr int max_read_fails = 5;
constexpr const char* no_cmd_text = "? Say, what ?";
constexpr const char* trim_chars = "\n \t\r\f\v\b";

// Closing: the server first gets end of file on its input and this long to
// exit by itself (its exit trap removes the temporary directory), then
// SIGTERM and this long, then SIGKILL.
// An idle server only has its exit trap to run; one busy with a command
// that failed is not expected to read its input again.
constexpr long close_grace_idle_ms = 3000;
constexpr long close_grace_busy_ms = 200;
constexpr long term_grace_ms = 1000;
constexpr long term_again_ms = 50;

// The start-up script: the shell-side environment every command relies on.
// "%u" is the process id of zephrin, "%s" its program path.
constexpr char startup_script[] = R"zp(exec 8>&2 2>/dev/null

if test -n "${ZSH_VERSION+set}" && (emulate sh) 1>&2
then
  emulate sh
  NULLCMD=:

else case `set -o` in *posix*) set -o posix ;; esac
fi
trap_exit() {
    case "$1" in
    0 | 10 | 15 )
        exec 1>&- 2>&-
        test -d "${tmp_dir}" && rm -rf "${tmp_dir}"
        ;;

    * )
        exec 1>&8
        echo "trapped on signal ${1}"
        test -d "${tmp_dir}" && \
            echo "temp directory has been retained:  ${tmp_dir}"
    esac
}
for f in 0 1 2 5 6 7 10 13 14 15
do trap "trap_exit ${f}" $f ; done

test -n "${CDPATH}" && {
  CDPATH=''
  unset CDPATH
}
( exec 1>&2 ; unalias cd ) && unalias cd
die() {
  echo "Killing Zephrin ${ZP_pid}"
  echo "FAILURE REASON:  $*"
  kill -15 ${ZP_pid}
  kill -1  ${ZP_pid}
  kill -2  ${ZP_pid}
  exit 1
} >&8
test -z "${TMPDIR}" && TMPDIR=/tmp
tmp_dir=''
mk_tmp_dir() {
  test -d "${tmp_dir}" && return 0
  tmp_dir=`
    t=\`mktemp -d ${TMPDIR}/.zp-XXXXXX\`
    test -d "${t}" || {
      t=${TMPDIR}/.zp-$$
      rm -rf ${t}
      mkdir ${t} || die cannot mkdir ${t}
    }
    chmod 700 ${t} || die cannot chmod 700 ${t}
    echo ${t}
    ` 2>/dev/null
}
exec 2>&8
export ZP_pid
ZP_pid="%u"
ZPexe='%s')zp";

// The read side of the server: its standard output, buffered here.  Bytes
// read while a command is still being written collect in the same buffer.
struct serv_reader_t {
    int fd = -1;
    bool at_eof = false;
    std::vector<char> buf;
    size_t beg = 0, end = 0;
};
// The write side: the server's standard input (non-blocking, so that a long
// command can be written while its output is drained).
struct serv_writer_t {
    int fd = -1;
};
struct fd_pair_t {
    int fd_read;
    int fd_write;
};

serv_reader_t serv_reader;
serv_writer_t serv_writer;

char* cur_dir = nullptr;       // owned; where every command starts
const char* last_cmd = nullptr;
int log_ct = 0;
volatile sig_atomic_t was_close_err = 0;
volatile sig_atomic_t pending_sig = 0;  // signal recorded by the handler
int timeout_limit = max_timeouts;
int was_started = 0;
bool in_flight = false;        // a command was sent and its output not yet read

bool tracing(int lvl) { return OPT_VALUE_TRACE >= lvl; }

// ---- the signal handler ------------------------------------------------
//
// SIGPIPE and SIGALRM only mark the failure here; the server is closed and
// reported by server_failure() once the interrupted call has returned.
extern "C" void handle_signal(int sig) {
    pending_sig = sig;
    was_close_err = 1;
}

// The command wrapper: start in the recorded directory, run the command,
// put the marker with the sequence number on a line of its own.
std::string wrap_cmd(const char* cmd, int seq) {
    std::string w;
    w.reserve(strlen(cmd) + 80 + (cur_dir ? strlen(cur_dir) : 0));
    w += "cd ";
    w += cur_dir ? cur_dir : "";
    w += '\n';
    w += cmd;
    w += "\n\necho\necho ";
    w += shell_marker;
    w += " - ";
    w += std::to_string(seq);
    w += '\n';
    return w;
}

// The server failed (a broken pipe or a time-out): report it and close it.
// The fifth time-out of a run is fatal.
void server_failure(int sig) {
    pending_sig = 0;
    if (sig == SIGALRM && --timeout_limit <= 0) {
        close_server_shell();
        zp_abend_at("Server shell timed out 5 times");
    }
    fprintf(trace_fp, "Closing server:  %s signal (%d) received\n", strsignal(sig), sig);
    was_close_err = 1;
    fprintf(trace_fp, "\nLast command issued:\n%s",
            wrap_cmd(last_cmd ? last_cmd : no_cmd_text, log_ct).c_str());
    last_cmd = nullptr;
    close_server_shell();
}

// Act on a signal the handler recorded.  True when there was one.
bool take_pending_failure() {
    int sig = pending_sig;
    if (sig == 0) return false;
    if (serv_id > 0)
        server_failure(sig);
    else
        pending_sig = 0;
    return true;
}

// ---- time-outs ----------------------------------------------------------

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
// Deadline of one wait under the `timeout` option; -1 for none.
long long deadline_ms() {
    long secs = OPT_VALUE(TIMEOUT);
    return secs > 0 ? now_ms() + secs * 1000LL : -1;
}
// Milliseconds left until `deadline` for poll(): -1 waits for ever.
int poll_wait(long long deadline) {
    if (deadline < 0) return -1;
    long long left = deadline - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

// ---- reading ------------------------------------------------------------

enum fill_res_t { FILL_OK, FILL_EOF, FILL_ERR, FILL_INTR };

// Read what the server has written into the buffer.
fill_res_t fill_reader(int* err) {
    serv_reader_t& r = serv_reader;
    if (r.beg == r.end) r.beg = r.end = 0;
    constexpr size_t chunk = 65536;
    if (r.buf.size() - r.end < chunk) {
        if (r.beg > 0) {  // compact before growing
            memmove(r.buf.data(), r.buf.data() + r.beg, r.end - r.beg);
            r.end -= r.beg;
            r.beg = 0;
        }
        if (r.buf.size() - r.end < chunk) r.buf.resize(r.end + chunk);
    }
    ssize_t n = read(r.fd, r.buf.data() + r.end, r.buf.size() - r.end);
    if (n > 0) {
        r.end += static_cast<size_t>(n);
        return FILL_OK;
    }
    if (n == 0) {
        r.at_eof = true;
        return FILL_EOF;
    }
    if (errno == EINTR || errno == EAGAIN) return FILL_INTR;
    *err = errno;
    return FILL_ERR;
}

enum line_res_t { LINE_OK, LINE_EOF, LINE_ERR, LINE_TIMEOUT, LINE_GONE };

// One line of output, at most line_max bytes, into `line` (NUL-terminated).
// The wait for the line is bounded by the `timeout` option.
line_res_t get_line(char* line, size_t* len, int* err) {
    serv_reader_t& r = serv_reader;
    long long deadline = deadline_ms();
    for (;;) {
        size_t avail = r.end - r.beg;
        size_t lim = std::min(avail, line_max);
        const char* p = r.buf.data() + r.beg;
        const char* nl = lim > 0 ? static_cast<const char*>(memchr(p, '\n', lim)) : nullptr;
        size_t n = nl ? static_cast<size_t>(nl - p) + 1
                      : (avail >= line_max || (r.at_eof && avail > 0)) ? lim : 0;
        if (n > 0) {
            memcpy(line, p, n);
            line[n] = '\0';
            r.beg += n;
            *len = n;
            return LINE_OK;
        }
        if (r.at_eof) {
            *err = 0;
            return LINE_EOF;
        }
        pollfd pfd = {r.fd, POLLIN, 0};
        int pr = poll(&pfd, 1, poll_wait(deadline));
        if (pr == 0) return LINE_TIMEOUT;
        if (pr < 0) {
            if (errno != EINTR) {
                *err = errno;
                return LINE_ERR;
            }
            if (take_pending_failure()) return LINE_GONE;
            continue;
        }
        switch (fill_reader(err)) {
        case FILL_ERR: return LINE_ERR;
        case FILL_INTR:
            if (take_pending_failure()) return LINE_GONE;
            break;
        default: break;
        }
    }
}

bool starts_with_marker(const char* line, size_t len) {
    return len >= marker_len && memcmp(line, shell_marker, marker_len) == 0;
}

// A result under construction: grows in whole multiples of result_chunk.
struct result_buf_t {
    char* data = static_cast<char*>(fw_malloc(result_chunk));
    size_t size = result_chunk;
    size_t used = 0;
    result_buf_t() { data[0] = '\0'; }
    ~result_buf_t() { free(data); }
    void append(const char* s, size_t n) {
        if (used + n >= size) {
            size = (size + n + result_chunk - 1) & ~(result_chunk - 1);
            data = static_cast<char*>(fw_realloc(data, size));
        }
        memcpy(data + used, s, n);
        used += n;
        data[used] = '\0';
    }
    char* release() {
        char* d = static_cast<char*>(fw_realloc(data, used + 1));
        data = nullptr;
        return d;
    }
};

// Read the output of the command in flight up to its marker line.
char* load_data() {
    result_buf_t res;
    char line[line_max + 1] = "";
    size_t len = 0;
    int fail_ct = 0;
    bool line_start = true;  // the next piece begins a line
    const std::string own_marker =
        std::string(shell_marker) + " - " + std::to_string(log_ct) + "\n";
    bool skipping = false;   // a marker inside the output ended the result

    for (;;) {
        int err = 0;
        line_res_t lr = get_line(line, &len, &err);
        if (lr == LINE_TIMEOUT) server_failure(SIGALRM);
        if (lr != LINE_OK) {
            if (serv_id == 0) break;
            ++fail_ct;
            if (tracing(TRACE_SERVER_SHELL) || fail_ct > 1)
                fprintf(trace_fp, "fs err %d (%s) reading from server shell\n", err, strerror(err));
            if (lr == LINE_EOF || fail_ct >= max_read_fails) break;
            continue;
        }
        bool at_start = line_start;
        line_start = line[len - 1] == '\n';
        if (at_start && starts_with_marker(line, len)) {
            // Any marker line ends the result; the output of this command
            // that follows a stray one is read up to its own marker and
            // dropped, so that it cannot become the next command's result.
            if (own_marker.compare(0, std::string::npos, line, len) == 0) break;
            skipping = true;
        }
        if (!skipping) res.append(line, len);
        if (serv_reader.at_eof && serv_reader.beg == serv_reader.end && !line_start) {
            fputs("feof on data load\n", trace_fp);
            break;
        }
    }
    in_flight = false;
    // End of file: the server has gone (the command exited it or closed its
    // output).  Close it, so that the next command starts a new one.
    if (serv_id > 0 && serv_reader.at_eof) close_server_shell();

    size_t n = res.used;
    while (n > 0 && strchr(trim_chars, res.data[n - 1]) != nullptr && res.data[n - 1] != '\0') --n;
    res.used = n;
    res.data[n] = '\0';
    ZP_TRACE(TRACE_SERVER_SHELL, "\n= = = RESULT %d bytes:\n%s%s\n= = = = = = = = = = = = = = =\n",
             static_cast<int>(n + 1), res.data, line);
    return res.release();
}

// ---- writing ------------------------------------------------------------

// Write all of `text` to the server; the server's output is drained into
// the read buffer meanwhile.  False when the server failed; the failure
// has then been reported and the server closed.
bool write_server(const std::string& text) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // A broken pipe shows as EPIPE; its signal is taken back below.
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    const char* p = text.data();
    size_t left = text.size();
    int failed = 0;
    long long deadline = deadline_ms();
    while (left > 0 && failed == 0) {
        ssize_t n = write(serv_writer.fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            deadline = deadline_ms();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (pending_sig != 0) failed = pending_sig;
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            failed = SIGPIPE;
            break;
        }
        pollfd pfd[2] = {{serv_writer.fd, POLLOUT, 0}, {serv_reader.fd, POLLIN, 0}};
        int pr = poll(pfd, serv_reader.at_eof ? 1 : 2, poll_wait(deadline));
        if (pr == 0) failed = SIGALRM;
        else if (pr < 0 && errno == EINTR && pending_sig != 0) failed = pending_sig;
        else if (pr > 0 && (pfd[1].revents & (POLLIN | POLLHUP)) != 0) {
            int err = 0;
            fill_reader(&err);
            deadline = deadline_ms();
        }
    }
    if (failed == SIGPIPE || pending_sig == SIGPIPE) {
        timespec zero = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    if (failed != 0) server_failure(failed);
    else take_pending_failure();
    return serv_id > 0;
}

// Send one command, wrapped.  False when it could not be delivered.
bool send_cmd_ok(const char* cmd) {
    last_cmd = cmd;
    ++log_ct;
    std::string text = wrap_cmd(cmd, log_ct);
    ZP_TRACE(TRACE_SERVER_SHELL, "\n\n* * * * LOG ENTRY %d * * * *\n%s", log_ct, text.c_str());
    in_flight = true;
    bool ok = write_server(text);
    if (!ok || was_close_err) {
        in_flight = false;
        fprintf(trace_fp, "CLOSING SHELL SERVER - command failure:\n\t%s\n", cmd);
        return false;
    }
    return true;
}

// ---- starting -----------------------------------------------------------

// Move a descriptor out of the range 0-2, so that setting up the standard
// descriptors cannot overwrite it.
int above_stdio(int fd) {
    return fd > 2 ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void put_str(int fd, const char* s) {
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}

// The server child: standard input from pipe A, standard output into pipe
// B, error output to the trace output when that is not standard error.  It
// touches nothing of zephrin's state: after a failed exec it reports and
// ends at once.
[[noreturn]] void server_child(int in_fd, int out_fd, int trace_fd, const char* start_msg) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A process group of its own, so that stopping a busy server also stops
    // the command it is running (and what that started).
    setpgid(0, 0);
    in_fd = above_stdio(in_fd);
    out_fd = above_stdio(out_fd);
    if (trace_fd >= 0) trace_fd = above_stdio(trace_fd);
    dup2(out_fd, STDOUT_FILENO);
    dup2(in_fd, STDIN_FILENO);
    if (trace_fd >= 0) dup2(trace_fd, STDERR_FILENO);
    if (start_msg != nullptr) put_str(STDERR_FILENO, start_msg);
    execvp(server_args[0], const_cast<char* const*>(server_args));
    int e = errno;
    char num[16];
    int i = sizeof(num) - 1;
    num[i] = '\0';
    unsigned v = static_cast<unsigned>(e);
    do num[--i] = static_cast<char>('0' + v % 10); while ((v /= 10) != 0 && i > 0);
    put_str(STDERR_FILENO, "fserr ");
    put_str(STDERR_FILENO, num + i);
    put_str(STDERR_FILENO, ": cannot execvp ");
    put_str(STDERR_FILENO, server_args[0]);
    put_str(STDERR_FILENO, ":  ");
    put_str(STDERR_FILENO, strerror(e));
    put_str(STDERR_FILENO, "\n");
    _exit(1);
}

// Start the server process.  Its process id, or -1 when it cannot start.
pid_t server_open() {
    fd_pair_t pipe_a, pipe_b;  // A: commands to the server; B: its output
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pipe_a = {fds[0], fds[1]};
    if (server_args[0] == nullptr || *server_args[0] == '\0') server_args[0] = shell_program;
    if (pipe2(fds, O_CLOEXEC) != 0) {
        close(pipe_a.fd_read);
        close(pipe_a.fd_write);
        return -1;
    }
    pipe_b = {fds[0], fds[1]};
    fflush(stdout);
    fflush(stderr);
    if (trace_fp != stderr) fflush(trace_fp);

    // Everything the child writes is prepared here: after fork it only
    // makes system calls.
    int trace_fd = trace_fp != stderr ? fileno(trace_fp) : -1;
    std::string start_msg;
    if (tracing(TRACE_SERVER_SHELL))
        start_msg = std::string("Server shell ") + server_args[0] + " starts\n";

    pid_t pid = fork();
    if (pid < 0) {
        close(pipe_a.fd_read);
        close(pipe_a.fd_write);
        close(pipe_b.fd_read);
        close(pipe_b.fd_write);
        return -1;
    }
    if (pid == 0)
        server_child(pipe_a.fd_read, pipe_b.fd_write, trace_fd,
                     start_msg.empty() ? nullptr : start_msg.c_str());

    setpgid(pid, pid);  // also here: the group exists before we may signal it
    close(pipe_a.fd_read);
    close(pipe_b.fd_write);
    if (tracing(TRACE_SERVER_SHELL)) {
        fprintf(trace_fp, "Server shell is pid %u\n", static_cast<unsigned>(pid));
        fflush(trace_fp);
    }
    fcntl(pipe_a.fd_write, F_SETFL, fcntl(pipe_a.fd_write, F_GETFL) | O_NONBLOCK);
    serv_reader.fd = pipe_b.fd_read;
    serv_reader.at_eof = false;
    serv_reader.beg = serv_reader.end = 0;
    serv_writer.fd = pipe_a.fd_write;
    return pid;
}

// Give a new server its environment: the start-up script, the handler.
void server_setup() {
    if (cur_dir == nullptr) {
        cur_dir = static_cast<char*>(malloc(1024));
        if (cur_dir == nullptr) zp_abend_at("cannot allocate path name");
        if (getcwd(cur_dir, 1024) == nullptr) strcpy(cur_dir, ".");
        ZP_TRACE(TRACE_SERVER_SHELL, "\nServer First Start\n");
    } else {
        ZP_TRACE(TRACE_SERVER_SHELL, "\nServer Restart\n");
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = handle_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGPIPE, &sa, nullptr);
    sigaction(SIGALRM, &sa, nullptr);

    was_close_err = 0;
    pending_sig = 0;
    const char* prog = zephrinOptions.prog_path ? zephrinOptions.prog_path : "";
    char* script = aprf(startup_script, static_cast<unsigned>(getpid()), prog);
    if (send_cmd_ok(script)) free(load_data());
    free(script);
    ZP_TRACE(TRACE_SERVER_SHELL, "(result discarded)\n");

    if (tracing(TRACE_EVERYTHING) && serv_id > 0) {
        fputs("Server traps set\n", trace_fp);
        char* res = send_cmd_ok("set -x\ntrap\necho server setup done\n") ? load_data() : nullptr;
        fprintf(trace_fp, "(result discarded)\nTrap state:\n%s\n", res ? res : "");
        free(res);
    }
    last_cmd = nullptr;
}

void start_server() {
    if (was_started++ > 0) {
        static const char restart_msg[] = "SERVER RESTART:  serv_id is NULLPROCESS\n";
        fputs(restart_msg, stderr);
        if (trace_fp != stderr) fputs(restart_msg, trace_fp);
    }
    static char ps4_env[] = "PS4=>${FUNCNAME:-zp}> ";
    putenv(ps4_env);
    serv_id = server_open();
    if (serv_id > 0) server_setup();
}

// Wait up to `ms` milliseconds for `pid` to end, draining its output
// meanwhile; true when it has been reaped.
bool reap_within(pid_t pid, long ms, bool* by_signal) {
    long long deadline = now_ms() + ms;
    int step = 1;
    for (;;) {
        int st;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid && by_signal != nullptr) *by_signal = WIFSIGNALED(st);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        long long left = deadline - now_ms();
        if (left <= 0) return false;
        int wait = static_cast<int>(std::min<long long>(left, step));
        if (serv_reader.fd >= 0 && !serv_reader.at_eof) {
            pollfd pfd = {serv_reader.fd, POLLIN, 0};
            if (poll(&pfd, 1, wait) > 0) {
                char sink[4096];
                if (read(serv_reader.fd, sink, sizeof(sink)) == 0) serv_reader.at_eof = true;
            }
        } else {
            timespec ts = {0, wait * 1000000L};
            nanosleep(&ts, nullptr);
        }
        step = std::min(step * 2, 50);
    }
}

// The formatting of shellf: the format over the values, as a Scheme string.
SCM shellf_format(SCM fmt, SCM args) {
    const char* f = zp_scm2zchars(fmt, "format");
    if (scm_is_null(args)) return fmt;
    return run_printf(f, static_cast<int>(std::max(scm_ilength(args), 0L)), args);
}

// Join strings and nested lists of strings without separator; the
// undefined value when an element is neither.
SCM join_cmd(SCM list) {
    SCM parts = SCM_EOL;
    for (; scm_is_pair(list); list = SCM_CDR(list)) {
        SCM e = SCM_CAR(list);
        if (!scm_is_string(e)) {
            if (!scm_is_true(scm_list_p(e))) return SCM_UNDEFINED;
            e = join_cmd(e);
            if (SCM_UNBNDP(e)) return SCM_UNDEFINED;
        }
        parts = scm_cons(e, parts);
    }
    return scm_string_append(scm_reverse_x(parts, SCM_EOL));
}

// Run a command for a Scheme procedure; its output as a Scheme string.
SCM run_for_scheme(const char* cmd) {
    char* out = shell_cmd(cmd);
    if (out == nullptr) zp_abend_at("shell_cmd result is NULL");
    SCM res = scm_from_latin1_string(out);
    free(out);
    return res;
}

}  // namespace

// ---- interface ----------------------------------------------------------

char* shell_cmd(const char* cmd) {
    // The command may read what the template has written so far.
    flush_outputs();
    take_pending_failure();
    // A command abandoned by a non-local exit leaves its output unread:
    // start afresh rather than read it as this command's result.
    if (in_flight) close_server_shell();
    if (serv_id == 0) {
        start_server();
        if (serv_id == 0) {  // it died while being set up
            last_cmd = nullptr;
            return nullptr;
        }
    }
    if (serv_id < 0) return fw_strdup("");
    if (!send_cmd_ok(cmd)) {
        last_cmd = nullptr;
        return nullptr;
    }
    char* res = load_data();
    if (was_close_err)
        fprintf(trace_fp, "CLOSING SHELL SERVER - command failure:\n\t%s\n", cmd);
    last_cmd = nullptr;
    return res;
}

// Stop the server: only system calls, so the fatal-signal path may use it.
// With `now`, a server busy with a command is signalled at once (and once
// more shortly after, for a command it started meanwhile).
static void stop_server(bool now) {
    if (serv_id <= 0) return;
    pid_t pid = serv_id;
    bool busy = in_flight;
    long grace = !busy ? close_grace_idle_ms : now ? term_again_ms : close_grace_busy_ms;
    serv_id = 0;
    in_flight = false;
    // End of input first: an idle server exits by itself and its exit trap
    // removes the temporary directory.  Then SIGTERM, then SIGKILL.
    if (serv_writer.fd >= 0) close(serv_writer.fd);
    serv_writer.fd = -1;
    if (now && busy) kill(-pid, SIGTERM);
    // A server that does not exit by itself is stopped with its whole group:
    // the command in flight goes too.  One that exits keeps what it left
    // running in the background (the detached clean-up commands).
    bool killed = false;
    if (!reap_within(pid, grace, &killed)) {
        kill(-pid, SIGTERM);
        if (!reap_within(pid, term_grace_ms, nullptr)) {
            kill(-pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
    } else if (killed) {
        // A server killed from outside leaves its command running on: stop
        // what is left of its group.
        kill(-pid, SIGKILL);
    }
}

void close_server_shell() {
    if (serv_id <= 0) return;
    stop_server(false);
    ZP_TRACE(TRACE_SERVER_SHELL, "close_server_shell in %u state\n",
             static_cast<unsigned>(processing_state));
    if (serv_reader.fd >= 0) close(serv_reader.fd);
    serv_reader.fd = -1;
    serv_reader.at_eof = false;
    serv_reader.beg = serv_reader.end = 0;
}

void kill_server_group() { stop_server(true); }

SCM zp_scm_chdir(SCM dir) {
    if (!scm_is_string(dir)) zp_scm_wrong_type("chdir", 1, dir);
    if (chdir(zp_scm2zchars(dir, "directory")) != 0) {
        int e = errno;
        throw zp_scheme_error{scm_from_utf8_symbol("system-error"),
                              scm_list_4(scm_from_utf8_string("chdir"), scm_from_utf8_string("~A"),
                                         scm_list_1(scm_from_locale_string(strerror(e))),
                                         scm_list_1(scm_from_int(e)))};
    }
    // Record where we are now, so that a relative name keeps meaning the
    // directory it named here.
    char* here = getcwd(nullptr, 0);
    if (here == nullptr) here = fw_strdup(zp_scm2zchars(dir, "directory"));
    free(cur_dir);
    cur_dir = here;
    return dir;
}

SCM zp_scm_shell(SCM args) {
    SCM cmd = join_cmd(args);
    if (SCM_UNBNDP(cmd)) return SCM_UNDEFINED;
    return run_for_scheme(zp_scm2zchars(cmd, "command"));
}

SCM zp_scm_shellf(SCM fmt, SCM args) {
    SCM text = shellf_format(fmt, args);
    return run_for_scheme(zp_scm2zchars(text, "shell script"));
}
