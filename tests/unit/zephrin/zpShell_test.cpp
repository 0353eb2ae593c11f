// The server shell, driven through shell_cmd and close_server_shell.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "expGuile.h"
#include "zephrin.h"
#include "zpShell.h"

namespace {

// Drives the long-lived shell process behind shell_cmd, both directly and through the Scheme
// procedures shell, shellf and chdir. A command goes to the server through a pipe and its output
// is read up to a marker line; a server that dies, hangs or closes its output is replaced when the
// next command comes. The server outlives a single test, so tests that need a fresh one call
// close_server_shell first. Cases that end the process or spoil its settings run in a forked
// child.
struct free_del {
    void operator()(char* p) const { free(p); }
};
using out_ptr = std::unique_ptr<char, free_del>;

const std::string marker = "ShElL-OuTpUt-HaS-bEeN-cOmPlEtEd";

// The output of `cmd`; "<null>" when there was no result.
std::string ShellRun(const std::string& cmd) {
    // A null result means the command failed, which is not the same as empty output, so the two
    // are kept apart here.
    out_ptr r(shell_cmd(cmd.c_str()));
    return r ? std::string(r.get()) : std::string("<null>");
}

class ShellTest : public ::testing::Test {
protected:
    // The time limit and trace level are globals that some tests change, so they are set anew
    // before each test.
    void SetUp() override {
        trace_fp = stderr;
        OPT_VALUE(TIMEOUT) = 10;
        OPT_VALUE_TRACE = TRACE_NOTHING;
    }
    static std::string run(const std::string& cmd) { return ShellRun(cmd); }
    static pid_t server_pid() { return static_cast<pid_t>(std::stol(run("echo $$"))); }
    // Signal 0 only asks whether the process exists. A zombie still does, so ESRCH shows that the
    // server was also waited for.
    static bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }
};

TEST_F(ShellTest, OutputIsTrimmedAtTheEndOnly) {
    struct { const char* cmd; const char* out; } cases[] = {
        {"echo hello", "hello"},
        {"printf abc", "abc"},                         // no final newline
        {"printf 'a\\n\\n\\n'", "a"},
        {"printf ' \\t\\r\\f\\v\\b\\n'", ""},          // white space only
        {"printf '  lead\\n'", "  lead"},
        {"printf 'one\\ntwo\\n\\n'", "one\ntwo"},
        {"", ""},
        {"true", ""},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.cmd), c.out) << c.cmd;
}

TEST_F(ShellTest, LongLinesAndLargeOutputArriveWhole) {
    std::string line(5000, 'x');
    EXPECT_EQ(run("printf '%5000s' '' | tr ' ' x"), line);
    // A piece boundary followed by marker text is not a line start.
    std::string split = std::string(1023, 'y') + marker + " - 1";
    EXPECT_EQ(run("printf '%1023s' '' | tr ' ' y; echo '" + marker + " - 1'"), split);
    // 2 MB in 20000 lines.
    std::string big = run("i=0; while [ $i -lt 20000 ]; do printf '%099d\\n' $i; i=$((i+1)); done");
    // Each line is 99 digits and a newline, 100 bytes in all. One byte is missing from the total
    // because the final newline is trimmed.
    ASSERT_EQ(big.size(), 20000u * 100 - 1);
    EXPECT_EQ(big.substr(0, 100), std::string(99, '0') + "\n");
    EXPECT_EQ(big.substr(big.size() - 5), "19999");
}

TEST_F(ShellTest, LongCommandWhoseOutputFillsThePipeWhileItIsWritten) {
    // The loop runs and writes 300 kB while the 200 kB comment line after
    // it is still being sent: output is drained during the write.
    std::string cmd = "i=0; while [ $i -lt 3000 ]; do printf '%099d\\n' $i; i=$((i+1)); done\n# " +
                      std::string(200000, 'c') + "\necho tail";
    std::string out = run(cmd);
    // The loop gives 3000 lines of 100 bytes, newlines included, and "tail" adds 4 since its own
    // newline is trimmed.
    ASSERT_EQ(out.size(), 3000u * 100 + 4);
    EXPECT_EQ(out.substr(out.size() - 5), "\ntail");
}

TEST_F(ShellTest, MarkerLineInsideOutputEndsTheResultOnly) {
    // A line that begins with the marker ends the result even though its number is not the one the
    // server would send.
    EXPECT_EQ(run("echo before; echo '" + marker + " - 99999'; echo after"), "before");
    // The rest of that command's output does not leak into the next one.
    EXPECT_EQ(run("echo next"), "next");
    // The marker text at the start of a line is enough, whatever follows it.
    EXPECT_EQ(run("printf '%s-x\\nmore\\n' " + marker), "");
    EXPECT_EQ(run("echo again"), "again");
}

TEST_F(ShellTest, ShellStatePersistsButEachCommandStartsInTheRecordedDirectory) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
    EXPECT_EQ(run("zp_test_var=persisted; zp_fn() { echo fn:$1; }"), "");
    EXPECT_EQ(run("echo $zp_test_var"), "persisted");
    EXPECT_EQ(run("zp_fn 7"), "fn:7");
    // This leaves the shell itself in "/". The next command would print "/" if it were not sent
    // back to the recorded directory first.
    EXPECT_EQ(run("cd / && pwd"), "/");
    EXPECT_EQ(run("pwd -P"), run("cd '" + std::string(here) + "' && pwd -P"));
}

TEST_F(ShellTest, StartupEnvironment) {
    EXPECT_EQ(run("echo $ZP_pid"), std::to_string(getpid()));
    // env lists exported variables only, so this shows that programs started by the shell see the
    // value too.
    EXPECT_EQ(run("env | grep '^ZP_pid='"), "ZP_pid=" + std::to_string(getpid()));
    EXPECT_EQ(run("type die >/dev/null && type trap_exit >/dev/null && echo ok"), "ok");
    EXPECT_EQ(run("set -o | grep '^posix' | tr -s ' \\t' ' '"), "posix on");
    EXPECT_EQ(run("echo hi >&8 && echo fd8"), "fd8");
    // /proc shows the environment the server was started with. The value ends in a blank, which is
    // turned into "_" because trimming would remove it.
    EXPECT_EQ(run("tr '\\0' '\\n' </proc/$$/environ | grep '^PS4=' | tr ' ' _"), "PS4=>${FUNCNAME:-zp}>_");
    std::string dir = run("mk_tmp_dir; echo $tmp_dir");
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(run("mk_tmp_dir; echo $tmp_dir"), dir);  // once per server
}

TEST_F(ShellTest, CloseRemovesTheTemporaryDirectoryAndReapsTheServer) {
    std::string dir = run("mk_tmp_dir; echo $tmp_dir");
    // The pid has to be asked for now, since asking after the close would start a new server.
    pid_t pid = server_pid();
    close_server_shell();
    EXPECT_TRUE(process_gone(pid));  // reaped, not a zombie
    struct stat st;
    EXPECT_NE(stat(dir.c_str(), &st), 0) << dir;
    close_server_shell();  // no server: nothing happens
}

TEST_F(ShellTest, ServerThatExitsOrClosesItsOutputIsRestarted) {
    // The first command ends the shell. The other two leave it running without an output, the last
    // one after a partial line.
    for (const char* kill_cmd : {"echo partial; exit 3", "exec 1>&-", "printf cut; exec >&-"}) {
        pid_t pid = server_pid();
        // The capture spans both commands, so the restart message is found whichever of them
        // causes it.
        testing::internal::CaptureStderr();
        std::string out = run(kill_cmd);
        std::string next = run("echo alive");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(next, "alive") << kill_cmd;
        EXPECT_NE(err.find("SERVER RESTART:  serv_id is NULLPROCESS\n"), std::string::npos) << err;
        EXPECT_TRUE(process_gone(pid));
        EXPECT_NE(server_pid(), pid);
        if (std::string(kill_cmd) == "echo partial; exit 3") {
            EXPECT_EQ(out, "partial");
        }
        if (std::string(kill_cmd) == "printf cut; exec >&-") {
            EXPECT_EQ(out, "cut");
            EXPECT_NE(err.find("feof on data load\n"), std::string::npos) << err;
        }
    }
}

TEST_F(ShellTest, WriteToADeadServerYieldsNoResultAndRestarts) {
    pid_t pid = server_pid();
    kill(pid, SIGKILL);
    // Gives the signal time to take effect, so that the command is written to a pipe nobody reads.
    usleep(100000);
    testing::internal::CaptureStderr();
    std::string out = run("echo lost");
    std::string next = run("echo back");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "<null>");
    EXPECT_EQ(next, "back");
    EXPECT_TRUE(process_gone(pid));
    for (const char* want : {"Closing server:  Broken pipe signal (13) received\n",
                             "\nLast command issued:\ncd ",
                             "CLOSING SHELL SERVER - command failure:\n\techo lost\n",
                             "SERVER RESTART:  serv_id is NULLPROCESS\n"})
        EXPECT_NE(err.find(want), std::string::npos) << want << "\n---\n" << err;
}

TEST_F(ShellTest, TimeOutClosesTheServerAndKeepsTheOutputSoFar) {
    OPT_VALUE(TIMEOUT) = 1;
    pid_t pid = server_pid();
    testing::internal::CaptureStderr();
    // exec replaces the shell with sleep, so no marker line can follow "early" and only the time
    // limit ends the wait.
    std::string out = run("echo early; exec sleep 30");
    std::string next = run("echo fine");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "early");
    EXPECT_EQ(next, "fine");
    EXPECT_TRUE(process_gone(pid));
    EXPECT_NE(err.find("Closing server:  Alarm clock signal (14) received\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nLast command issued:\ncd "), std::string::npos) << err;
    // The command is followed by a bare echo and then the marker. The bare echo ends an unfinished
    // line, so after "printf abc" the marker still starts a line of its own.
    EXPECT_NE(err.find("\necho early; exec sleep 30\n\necho\necho " + marker + " - "),
              std::string::npos) << err;
    EXPECT_NE(err.find("CLOSING SHELL SERVER - command failure:\n\techo early; exec sleep 30\n"),
              std::string::npos) << err;
    EXPECT_NE(err.find("SERVER RESTART:  serv_id is NULLPROCESS\n"), std::string::npos) << err;
}

TEST_F(ShellTest, ZeroTimeOutWaitsForEver) {
    OPT_VALUE(TIMEOUT) = 0;
    // The sleep is longer than the one-second limit that other tests use, so a zero taken as a
    // very short limit would lose the output.
    EXPECT_EQ(run("sleep 1.2; echo slow"), "slow");
}

// Death tests run in a fork: the server is closed first, so that the child
// starts its own instead of sharing this one.
TEST_F(ShellTest, FifthTimeOutIsFatal) {
    close_server_shell();
    // The loop allows one more round than the limit. If the fifth time-out did not end the
    // process, the child would exit with 0 and fail the test.
    EXPECT_EXIT(
        {
            OPT_VALUE(TIMEOUT) = 1;
            for (int i = 0; i < 6; ++i) free(shell_cmd("exec sleep 30"));
            _exit(0);
        },
        testing::ExitedWithCode(1), "Server shell timed out 5 times");
}

TEST_F(ShellTest, ProgramThatCannotRunYieldsNoResult) {
    close_server_shell();
    // The program name is changed in the child only, so the parent's later tests still start the
    // real shell. Status 7 stands for a null result and 8 for anything else.
    EXPECT_EXIT(
        {
            server_args[0] = "/nonexistent/zp-shell";
            char* r = shell_cmd("echo x");
            _exit(r == nullptr ? 7 : 8);
        },
        testing::ExitedWithCode(7),
        "fserr 2: cannot execvp /nonexistent/zp-shell:  No such file or directory");
}

// With no descriptors left for the pipes, every command yields empty text.
[[noreturn]] void run_without_descriptors() {
    rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    // A low limit keeps the dup loop below short.
    lim.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &lim);
    while (dup(0) >= 0) {}
    for (int i = 0; i < 3; ++i) {
        char* r = shell_cmd("echo x");
        // A start that fails for want of descriptors has to yield empty text, not null, and to do
        // so on all three calls.
        if (r == nullptr || *r != '\0') _exit(9);
        free(r);
    }
    fputs("all empty\n", stderr);
    _exit(0);
}

TEST_F(ShellTest, FailedStartYieldsEmptyTextWithoutRestart) {
    close_server_shell();
    // A restart may be announced for the attempt that fails, never after it.
    EXPECT_EXIT(run_without_descriptors(), testing::ExitedWithCode(0),
                "^(SERVER RESTART:  serv_id is NULLPROCESS\n)?all empty\n$");
}

TEST_F(ShellTest, TraceShowsTheExchange) {
    // The server must start while tracing is on, or its start-up lines would be missing from the
    // captured text.
    close_server_shell();
    OPT_VALUE_TRACE = TRACE_SERVER_SHELL;
    testing::internal::CaptureStderr();
    std::string out = run("echo traced");
    // Closing before the capture ends brings the trace of the close into the text as well. The
    // traced result has 7 bytes, one more than the 6 characters left after trimming.
    close_server_shell();
    std::string err = testing::internal::GetCapturedStderr();
    OPT_VALUE_TRACE = TRACE_NOTHING;
    EXPECT_EQ(out, "traced");
    for (const char* want : {"Server shell is pid ", "Server shell /bin/bash starts\n",
                             "\nServer ", "(result discarded)\n",
                             "* * * * LOG ENTRY ", "\necho traced\n\necho\necho ",
                             "\n= = = RESULT 7 bytes:\ntraced", "close_server_shell in "})
        EXPECT_NE(err.find(want), std::string::npos) << want << "\n---\n" << err;
}

}  // namespace

// ---- the Scheme procedures ----------------------------------------------

namespace {

std::string scm_ev(const std::string& text) {
    // An undefined value cannot be printed as an object, so it gets a text of its own. Other
    // values are converted in written form, which is why expected strings carry quotes.
    SCM v = zp_scm_c_eval_string_from_file_line(text.c_str(), "test.tpl", 1);
    if (SCM_UNBNDP(v)) return "#<undefined>";
    return zp_scm2zchars(scm_object_to_string(v, SCM_UNDEFINED), "test");
}

TEST_F(ShellTest, SchemeShellJoinsItsArguments) {
    struct { const char* expr; const char* want; } cases[] = {
        {"(shell \"echo \" \"a\" '(\"b\" (\"c\")) \"d\")", "\"abcd\""},
        {"(shell)", "\"\""},
        {"(shell \"printf 'x\\\\n\\\\n'\")", "\"x\""},
        {"(shell \"echo \" 3)", "#<undefined>"},
        {"(shell '(\"echo\" (\" nested\")))", "\"nested\""},
        {"(shellf \"echo 100%\")", "\"100%\""},           // no values: the text as it is
        {"(shellf \"echo %s-%d-%c\" \"x\" 5 #\\z)", "\"x-5-z\""},
    };
    // Nested lists are flattened in order, so "a", ("b" ("c")) and "d" give "abcd". An argument
    // that is not a string, such as 3, gives the undefined value.
    for (auto& c : cases) EXPECT_EQ(scm_ev(c.expr), c.want) << c.expr;
}

TEST_F(ShellTest, SchemeChdirRecordsAnAbsoluteDirectory) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
    char tmpl[] = "/tmp/zp-chdir-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string base = tmpl;
    ASSERT_EQ(mkdir((base + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(chdir(base.c_str()), 0);
    EXPECT_EQ(scm_ev("(chdir \"sub\")"), "\"sub\"");
    // pwd -P resolves symbolic links, so the expected path is also taken from the shell in case
    // the temporary directory is reached through one.
    std::string real = run("cd '" + base + "/sub' && pwd -P");
    EXPECT_EQ(run("pwd -P"), real);
    EXPECT_EQ(run("cd .. && pwd -P"), run("cd '" + base + "' && pwd -P"));
    EXPECT_EQ(run("pwd -P"), real);  // every command starts there again
    // The handler returns the key of the error. The check after it shows that a failed chdir
    // leaves the recorded directory as it was.
    EXPECT_EQ(scm_ev("(catch #t (lambda () (chdir \"no-such-dir\")) (lambda (k . a) k))"),
              "system-error");
    EXPECT_EQ(run("pwd -P"), real);
    ASSERT_EQ(chdir(here), 0);
    // The recorded directory has to go back along with the process's own. Otherwise later commands
    // would start in a directory that is removed below.
    scm_ev("(chdir \"" + std::string(here) + "\")");
    rmdir((base + "/sub").c_str());
    rmdir(base.c_str());
}

TEST_F(ShellTest, SchemeShellWithoutResultIsFatal) {
    close_server_shell();
    EXPECT_EXIT(
        {
            server_args[0] = "/nonexistent/zp-shell";
            scm_ev("(shell \"echo x\")");
            _exit(0);
        },
        testing::ExitedWithCode(1), "shell_cmd result is NULL");
}

// The exit clean-up runs the collected clean-up commands through the server,
// detached, then closes it: the server is reaped and its directory removed.
[[noreturn]] void exit_with_cleanup(const std::string& flag) {
    // Asking for the temporary directory makes the server create it, which gives the clean-up
    // something to remove.
    std::string dir = ShellRun("mk_tmp_dir; echo $tmp_dir");
    pid_t pid = static_cast<pid_t>(std::stol(ShellRun("echo $$")));
    // The delay keeps the clean-up command busy for a while, so it can still be at work when the
    // server is closed.
    scm_ev("(define shell-cleanup \"sleep 0.2; echo noise; touch " + flag + "\")");
    exit_cleanup(EXIT_PCLOSE_WAIT);
    struct stat st;
    // Checked straight after the clean-up and without waiting, because the server must be reaped
    // and its directory removed by the time exit_cleanup returns.
    bool gone = kill(pid, 0) != 0 && stat(dir.c_str(), &st) != 0;
    // The detached commands may finish later, so the flag file is polled up to 100 times at 20 ms,
    // about 2 seconds.
    for (int i = 0; i < 100 && stat(flag.c_str(), &st) != 0; ++i) usleep(20000);
    bool ran = stat(flag.c_str(), &st) == 0;
    fprintf(stderr, "%s %s\n", gone ? "closed" : "open", ran ? "ran" : "not-run");
    // _exit skips the exit handlers, so nothing registered there runs after the clean-up made by
    // hand.
    _exit(0);
}

TEST_F(ShellTest, ExitCleanupRunsTheCleanupCommandsThenCloses) {
    close_server_shell();
    char tmpl[] = "/tmp/zp-cleanup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string flag = std::string(tmpl) + "/done";
    // The anchored expression allows nothing else on standard error. Both words must be right:
    // "closed" for the server and its directory, "ran" for the flag file.
    EXPECT_EXIT(exit_with_cleanup(flag), testing::ExitedWithCode(0), "^closed ran\n$");
    unlink(flag.c_str());
    rmdir(tmpl);
}

}  // namespace
