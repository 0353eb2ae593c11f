/*
 * Checks the expansion of path names that begin with an environment variable, the data directory
 * marker $@ or the program directory marker $$. A fixture creates a temporary directory with a
 * small program in it, and expand() turns a refused path into a marker string.
 */
#include "flagwise.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class MakePath : public ::testing::Test {
protected:
    std::string dir;
    // Program directories come back with symbolic links resolved, so the expected text needs the
    // resolved form of the temporary directory.
    std::string real_dir;
    void SetUp() override {
        char tmpl[] = "/tmp/fw_makepath_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char* r = realpath(tmpl, nullptr);
        real_dir = r;
        free(r);
        std::string prog = dir + "/myprog";
        FILE* fp = fopen(prog.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        fputs("#!/bin/sh\n", fp);
        fclose(fp);
        chmod(prog.c_str(), 0755);
        setenv("FW_MP_VAR", "/var/x", 1);
        unsetenv("FW_MP_UNSET");
    }
    void TearDown() override {
        unlink((dir + "/myprog").c_str());
        rmdir(dir.c_str());
        // This global outlives the test and would break the check that $@ fails while none is set.
        fw_data_dir = nullptr;
    }
    // The size is passed on separately from the real buffer and must not exceed 1024.
    std::string expand(const char* name, const char* prog = nullptr, int size = 1024) {
        char buf[1024];
        if (!optionMakePath(buf, size, name, prog)) return "<false>";
        return buf;
    }
};

TEST_F(MakePath, PlainAndEnvironment) {
    EXPECT_EQ(expand("/usr/share/x"), "/usr/share/x");
    EXPECT_EQ(expand("rel/dir"), "rel/dir");
    EXPECT_EQ(expand("$FW_MP_VAR/sub"), "/var/x/sub");
    EXPECT_EQ(expand("${FW_MP_VAR}sub"), "/var/xsub");
    EXPECT_EQ(expand("$FW_MP_UNSET/sub"), "<false>");
    EXPECT_EQ(expand("${FW_MP_VAR"), "<false>");
    EXPECT_EQ(expand("${}"), "<false>");
    // A dollar sign with no name after it is kept as ordinary text.
    EXPECT_EQ(expand("$/x"), "$/x");
}

TEST_F(MakePath, DataDirectory) {
    EXPECT_EQ(expand("$@/tpl"), "<false>");  // none set
    fw_data_dir = "/opt/share/zp";
    EXPECT_EQ(expand("$@/tpl"), "/opt/share/zp/tpl");
    EXPECT_EQ(expand("$@"), "/opt/share/zp");
}

TEST_F(MakePath, ProgramDirectory) {
    std::string prog = dir + "/myprog";
    EXPECT_EQ(expand("$$/../lib", prog.c_str()), real_dir + "/../lib");
    EXPECT_EQ(expand("$$", prog.c_str()), real_dir);
    // No slash: found on PATH.
    const char* old = getenv("PATH");
    std::string saved = old ? old : "";
    // The search has to get past a missing directory and an empty element before it reaches the
    // right one.
    setenv("PATH", ("/nonexistent::" + dir).c_str(), 1);
    EXPECT_EQ(expand("$$/x", "myprog"), real_dir + "/x");
    EXPECT_EQ(expand("$$/x", "no-such-prog"), "<false>");
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(expand("$$/x", nullptr), "<false>");
    EXPECT_EQ(expand("$$/x", (dir + "/missing").c_str()), "<false>");
}

TEST_F(MakePath, MustFit) {
    // Five bytes hold four characters and the NUL. The value /var/x needs seven, so six are
    // refused, not cut short.
    EXPECT_EQ(expand("abcd", nullptr, 5), "abcd");
    EXPECT_EQ(expand("abcde", nullptr, 5), "<false>");
    EXPECT_EQ(expand("$FW_MP_VAR", nullptr, 6), "<false>");
    char buf[4];
    EXPECT_FALSE(optionMakePath(buf, 0, "a", nullptr));
}

}  // namespace
