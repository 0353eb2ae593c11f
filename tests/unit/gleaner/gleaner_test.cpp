// Comment scanning, block building, the index database and the orderings.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gn_fixture.h"

namespace {

// Blocks collect in papzBlocks across scans, so a test that scans twice calls gn_reset_state in
// between to see only the second result.
class ScanTest : public GleanerTest {
protected:
    // Scans `text` as file f.c; returns the blocks joined by "|".
    static std::string scan(const std::string& text) {
        // scanText takes a writable buffer, so it works on a copy and the caller's text stays
        // intact.
        std::string buf = text;
        scanText(buf.data(), "f.c");
        std::string res;
        for (size_t i = 0; i < papzBlocks.size(); i++) res += (i ? "|" : "") + papzBlocks[i];
        return res;
    }
};

TEST_F(ScanTest, BlockLayout) {
    EXPECT_EQ(scan("x\n/*=func foo, ifdef HAVE_FOO\n * ignored text\n * what: it\n=*/\n"),
              "\n#line 2 \"f.c\"\n#ifdef HAVE_FOO\nfunc = {\n    name    = 'foo';\n"
              "    what = 'it';\n};\n#endif\n");
    gn_reset_state();
    EXPECT_EQ(scan("/*=* globals\n * v: 1\n=*/ /*=t  n\n * note: see above\n *=*/"),
              "\n/* GLOBALDEFS */\n\n#line 1 \"f.c\"\n    v = '1';\n|"
              "\n#line 3 \"f.c\"\nt = {\n    name    = 'n';\n    note = 'see above';\n};\n");
}

TEST_F(ScanTest, LineNumbersAndAddedAttributes) {
    give(INDEX_OPT_COMMON_ASSIGN, "kind = 'x'");
    give(INDEX_OPT_SRCFILE, "src");
    give(INDEX_OPT_LINENUM, "ln");
    std::string text = "\n\n/*=a b\n * x: 1\n *\n=*/\n\n/*=c d\n * y:\n=*/\n";
    EXPECT_EQ(scan(text),
              "\n#line 3 \"f.c\"\na = {\n    name    = 'b';\n    x = '1';\n"
              "    kind = 'x';\n    src = 'f.c';\n    ln = '3';\n};\n|"
              "\n#line 8 \"f.c\"\nc = {\n    name    = 'd';\n    y;\n"
              "    kind = 'x';\n    src = 'f.c';\n    ln = '8';\n};\n");
}

TEST_F(ScanTest, BlockLargerThanFirstBufferIsWhole) {
    std::string big(50000, 'v');
    give(INDEX_OPT_COMMON_ASSIGN, big.c_str());
    // Giving the option twice adds both values, so the block exceeds 100,000 bytes and must hold
    // each one uncut.
    give(INDEX_OPT_COMMON_ASSIGN, big.c_str());
    std::string out = scan("/*=a b\n * x: 1\n=*/");
    EXPECT_NE(out.find("    " + big + ";\n    " + big + ";\n};\n"), std::string::npos);
}

TEST_F(ScanTest, NoAttributesGivesErrorDirective) {
    ::testing::internal::CaptureStderr();
    // Without any attribute the block ends in an #error directive instead of its closing brace,
    // and the same message goes to stderr.
    std::string out = scan("/*=func foo\n * no attribute here\n=*/");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error no data for definition in file f.c line 1\n");
    EXPECT_EQ(out, "\n#line 1 \"f.c\"\nfunc = {\n    name    = 'foo';\n"
                   "\n#error no data for definition in file f.c line 1\n");
}

// Compiles the definition pattern for a defs-to-get value (null: default).
void use_pattern(const char* defs_to_get) {
    // The old patterns are released first, since compiling over a live regex_t would leak its
    // storage.
    regfree(&define_re);
    regfree(&attrib_re);
    fw_desc_t& d = DESC(DEFS_TO_GET);
    d.count = defs_to_get != nullptr;
    d.arg = defs_to_get;
    set_define_re();
}

TEST_F(ScanTest, MissingNameOrNewlineGivesEmptyBlock) {
    use_pattern("func");
    for (const char* text : {"/*=func  \n * a: b\n=*/", "/*=func foo =*/"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(scan(text), "") << text;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "error no data for definition in file f.c line 1\n");
        // An empty result string could also mean no blocks at all; the count shows that an empty
        // entry was added.
        EXPECT_EQ(papzBlocks.size(), 1u);
        gn_reset_state();
    }
    // The compiled pattern is shared between tests, so the default is put back.
    use_pattern(nullptr);
}

TEST_F(ScanTest, UserPatterns) {
    use_pattern("FUNC");  // wrapped, any letter case
    EXPECT_EQ(scan("/*=var a\n * x: 1\n=*/\n/*=func b\n * y: 2\n=*/"),
              "\n#line 4 \"f.c\"\nfunc = {\n    name    = 'b';\n    y = '2';\n};\n");
    gn_reset_state();
    use_pattern("/\\*=x");  // used unchanged; no group: the opener is skipped
    ::testing::internal::CaptureStderr();
    // The warning quotes just the first 30 characters from the opener, so the final word is cut
    // off.
    EXPECT_EQ(scan("\n/*=xyz abc def ghi jkl mno pqr stu\n * a: b\n=*/"), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: entry type not found on line 2 in f.c:\n\t/*=xyz abc def ghi jkl mno pqr\n");
    use_pattern(nullptr);
}

TEST_F(ScanTest, FatalInput) {
    EXPECT_EQ(fatal_stderr([] { scan("\n/*=func foo\n * a: b\n"); }),
              "gleaner error:  Error:  definition in f.c at line 2 has no end\n");
    // Each is one character too long: types may have at most 254 characters and names 255.
    // Dropping one character from both below brings them exactly to the limits.
    std::string type(255, 't'), name(256, 'n');
    EXPECT_EQ(fatal_stderr([&] { scan("/*=" + type + " x\n * a: b\n=*/"); }),
              "gleaner error:  names are constrained to 256 bytes\n");
    EXPECT_EQ(fatal_stderr([&] { scan("/*=t " + name + "\n * a: b\n=*/"); }),
              "gleaner error:  names are constrained to 256 bytes\n");
    // At the limits the block is built.
    scan("/*=" + type.substr(1) + " " + name.substr(1) + "\n * a: b\n=*/");
    EXPECT_EQ(papzBlocks.size(), 1u);
}

TEST_F(ScanTest, TextEndsAtNulByte) {
    std::string text = "/*=a b\n * x: 1\n=*/";
    // The std::string keeps growing past the NUL, but the scanner sees a C string and stops there,
    // so the second entry is not found.
    text += '\0';
    text += "/*=c d\n * y: 2\n=*/";
    scan(text);
    EXPECT_EQ(papzBlocks.size(), 1u);
}

// ---- index database ----

class IndexTest : public GleanerTest {
protected:
    std::string dir, path;
    void SetUp() override {
        GleanerTest::SetUp();
        char tmpl[] = "/tmp/gnidxXXXXXX";
        dir = mkdtemp(tmpl);
        // Only the path is chosen here; no file exists until a test or update_db creates it.
        path = dir + "/defs.idx";
        option_strequate("_-^");
    }
    void TearDown() override {
        GleanerTest::TearDown();
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    static std::string idx(const char* key) {
        std::string out;
        assignIndex(out, key);
        return out;
    }
    std::string file_text() {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(IndexTest, NewDatabaseThenStableAcrossRuns) {
    // The option's text and its numeric value are set separately, and both are in place before the
    // index is loaded.
    give(INDEX_OPT_FIRST_INDEX, "3");
    OPT_VALUE(FIRST_INDEX) = 3;
    gn_load_index(path.c_str());
    // Numbering runs separately for each type: func takes 3, 4 and 5, while var starts again at 3.
    // Asking for foo again returns its existing 3.
    EXPECT_EQ(idx("`func  foo'"), "[3]");
    EXPECT_EQ(idx("`func  bar'"), "[4]");
    EXPECT_EQ(idx("`var  x'"), "[3]");
    EXPECT_EQ(idx("`func  foo'"), "[3]");
    EXPECT_EQ(idx("`func  b_r'"), "[5]");
    EXPECT_EQ(idx("`Func  B-r'"), "[5]");  // canonical: case and "_-^" equal
    update_db();
    // Entries are written in the order they were first assigned, not grouped by type.
    std::string want = std::string(INDEX_HEADER) +
                       "`func  foo'                               [3]\n"
                       "`func  bar'                               [4]\n"
                       "`var  x'                                  [3]\n"
                       "`func  b_r'                               [5]\n";
    EXPECT_EQ(file_text(), want);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The finished database is read-only even for its owner, yet the later run below must still be
    // able to extend it.
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    // A later run reuses the entries and appends new ones.
    gn_reset_state();
    gn_load_index(path.c_str());
    // After the reset this 5 can only come from the file. The next func gets 6, and the unseen
    // type starts at 3.
    EXPECT_EQ(idx("`func  b^r'"), "[5]");
    EXPECT_EQ(idx("`func  new'"), "[6]");
    EXPECT_EQ(idx("`type  t'"), "[3]");
    update_db();
    EXPECT_EQ(file_text(), want +
                               "`func  new'                               [6]\n"
                               "`type  t'                                 [3]\n");
}

TEST_F(IndexTest, ShortOrIrregularIndexFileIsFatal) {
    {
        std::ofstream f(path);
        f << "# short\n";
    }
    EXPECT_EQ(fatal_stderr([&] { gn_load_index(path.c_str()); }),
              "gleaner error:  Error file " + path +
                  " only contains 8 bytes.\n\tit cannot contain zephrin definitions\n");
    gn_reset_state();
    EXPECT_EQ(fatal_stderr([&] { gn_load_index(dir.c_str()); }),
              "error file " + dir + " is not a regular file\n");
}

TEST_F(IndexTest, UnwritableDatabaseIsFatal) {
    std::string missing = dir + "/no/such/dir.idx";
    // Loading a path that does not exist is accepted; the failure surfaces only when update_db
    // tries to open it, with errno 2 because the parent directories are absent.
    gn_load_index(missing.c_str());
    idx("`a  b'");
    std::string err = fatal_stderr([] { update_db(); });
    EXPECT_EQ(err, "gleaner fserr 2 (No such file or directory):  opening " + missing +
                       " for write/append\n");
}

// ---- orderings ----

std::string block(const char* type, const char* name) {
    return std::string("\n#line 1 \"f.c\"\n") + type + " = {\n    name    = '" + name +
           "';\n};\n";
}

TEST_F(GleanerTest, Orderings) {
    std::string glob = std::string(GLOBAL_HDR) + "\n#line 1 \"f.c\"\n    v = '1';\n";
    EXPECT_LT(compar_text(glob, block("z", "a")), 0);
    EXPECT_GT(compar_text(block("z", "a"), glob), 0);
    // compar_text goes by name and ignores the type, so z/a precedes a/b. compar_defname compares
    // the type first, so there a/z precedes b/a.
    EXPECT_LT(compar_text(block("z", "a"), block("a", "b")), 0);
    EXPECT_LT(compar_text(block("a", "Zed"), block("a", "alpha")), 0);  // bytes
    EXPECT_LT(compar_defname(block("a", "z"), block("b", "a")), 0);
    EXPECT_LT(compar_defname(block("a", "a"), block("a", "b")), 0);
    EXPECT_EQ(fatal_stderr([&] { compar_text("\nbogus\n", block("a", "b")); }),
              "gleaner error:  Bogus definition:\n\nbogus\n\n");
    // By bytes Z (0x5A) sorts before a (0x61); with this option case is folded, and zed then
    // follows alpha.
    give(INDEX_OPT_ORDERING, nullptr);
    EXPECT_GT(compar_text(block("a", "Zed"), block("a", "alpha")), 0);  // equivalence
}

TEST_F(GleanerTest, FirstIndexNumbersFirstBlockOfEachType) {
    give(INDEX_OPT_FIRST_INDEX, "5");
    OPT_VALUE(FIRST_INDEX) = 5;
    // Sorting gives a/x, a/y, b/x, c[2]/z. The first a and the first b receive [5], the second a
    // stays unnumbered, and c keeps the index it already has.
    papzBlocks = {block("b", "x"), block("a", "y"), block("a", "x"), block("c[2]", "z")};
    gn_order_blocks();
    ASSERT_EQ(papzBlocks.size(), 4u);
    EXPECT_EQ(papzBlocks[0], block("a[5]", "x"));
    EXPECT_EQ(papzBlocks[1], block("a", "y"));
    EXPECT_EQ(papzBlocks[2], block("b[5]", "x"));
    EXPECT_EQ(papzBlocks[3], block("c[2]", "z"));
    papzBlocks.clear();
    int status = 0;
    try {
        // With no blocks left this must throw with status 1; status starts at 0, so a normal
        // return would fail the check.
        set_first_idx();
    } catch (const gn_exit_t& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 1);
}

}  // namespace
