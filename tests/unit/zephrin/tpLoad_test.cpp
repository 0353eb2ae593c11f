// The template search order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tpLoad.h"
#include "zephrin.h"

namespace fs = std::filesystem;

namespace {

struct Search : ::testing::Test {
    fs::path root;
    std::vector<std::string> saved_dirs;
    void SetUp() override {
        root = fs::temp_directory_path() / ("zp-find-" + std::to_string(getpid()));
        fs::create_directories(root);
        saved_dirs = STACK_OPT(TEMPL_DIRS);
        STACK_OPT(TEMPL_DIRS).clear();
    }
    void TearDown() override {
        STACK_OPT(TEMPL_DIRS) = saved_dirs;
        fs::remove_all(root);
    }
    std::string put(const std::string& rel, const std::string& text = "x") {
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, so the file is closed at the end of this statement and is
        // complete before find looks for it.
        std::ofstream(p) << text;
        return p.string();
    }
    std::string find(const std::string& name, const char* referrer = nullptr) {
        static const char* const sfx[] = {"tpl", "zpl", nullptr};
        char buf[ZP_PATH_MAX];
        if (find_file(name.c_str(), buf, sfx, referrer) != 0) return "<none>";
        return buf;
    }
};

TEST_F(Search, LastGivenDirectoryFirstThenReferrer) {
    std::string a = (root / "a").string(), b = (root / "b").string();
    STACK_OPT(TEMPL_DIRS) = {a, b};
    put("a/x.tpl");
    put("ref/x.tpl");
    EXPECT_EQ(find("x"), a + "/x.tpl");
    put("b/x.zpl");
    EXPECT_EQ(find("x"), b + "/x.zpl");  // every suffix in b before a
    STACK_OPT(TEMPL_DIRS).clear();
    std::string ref = (root / "ref" / "main.tpl").string();
    EXPECT_EQ(find("x", ref.c_str()), (root / "ref").string() + "/x.tpl");
    EXPECT_EQ(find("x", "noslash.tpl"), "<none>");
}

TEST_F(Search, NameWithDotIsTriedOnlyAsWritten) {
    STACK_OPT(TEMPL_DIRS) = {root.string()};
    put("y.v.tpl");
    EXPECT_EQ(find("y.v"), "<none>");
    put("y.v");
    EXPECT_EQ(find("y.v"), root.string() + "/y.v");
}

TEST_F(Search, AbsoluteNameIgnoresTheDirectoryList) {
    STACK_OPT(TEMPL_DIRS) = {root.string()};
    std::string p = put("abs.tpl");
    EXPECT_EQ(find((root / "abs").string()), p);
    EXPECT_EQ(find("/nonexistent-dir/abs"), "<none>");
}

TEST_F(Search, DollarEntriesExpandOnceOrBecomeDot) {
    setenv("ZP_FIND_TEST_DIR", root.c_str(), 1);
    STACK_OPT(TEMPL_DIRS) = {"$ZP_NO_SUCH_VARIABLE_X", "$ZP_FIND_TEST_DIR"};
    put("e.tpl");
    EXPECT_EQ(find("e"), root.string() + "/e.tpl");
    // The first search stops at the last entry and writes the expanded value back into the list.
    // The miss that follows also reaches entry 0, whose unset variable turns it into ".".
    EXPECT_EQ(STACK_OPT(TEMPL_DIRS)[1], root.string());
    EXPECT_EQ(find("nothing-here"), "<none>");
    EXPECT_EQ(STACK_OPT(TEMPL_DIRS)[0], ".");
}

TEST_F(Search, OverlongNamesFail) {
    EXPECT_EQ(find(std::string(1016, 'n')), "<none>");
    // The directory, a slash and the name come to 1010 + 1 + 8 = 1019 characters before a suffix
    // is added.
    STACK_OPT(TEMPL_DIRS) = {std::string(1010, 'd')};
    EXPECT_EQ(find("abcdefgh"), "<none>");
}

}  // namespace
