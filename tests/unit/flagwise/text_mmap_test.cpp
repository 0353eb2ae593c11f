/*
 * Exercises mapping a file as NUL-terminated text, and reading one whole into owned memory, mostly
 * on real files in a temporary directory made afresh for each test. A mapping test writes a file,
 * maps it, looks at the text through the returned pointer and releases it through the same
 * tmap_info_t that the mapping call filled. Sizes around the page recur because a file that ends
 * exactly on a page boundary leaves no zero-filled tail in its last page to serve as the
 * terminator.
 */
#include "flagwise.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

class TextMmap : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/fw_tmap_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string write_file(const char* name, const std::string& text) {
        std::string path = dir + "/" + name;
        FILE* fp = fopen(path.c_str(), "w");
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
        return path;
    }
    static std::string read_file(const std::string& path) {
        FILE* fp = fopen(path.c_str(), "r");
        std::string s;
        // An int, so that EOF stays distinct from a 0xff byte.
        int ch;
        while ((ch = fgetc(fp)) != EOF) s += static_cast<char>(ch);
        fclose(fp);
        return s;
    }
};

TEST_F(TextMmap, SizesAroundThePage) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t sizes[] = {0, 1, 100, page - 1, page, page + 1, 2 * page};
    for (size_t size : sizes) {
        std::string text(size, 'a');
        // Newlines go at offsets 0, 7, 14 and so on. The text holds no NUL, so strlen has to run
        // exactly to the terminator.
        for (size_t i = 0; i < size; i += 7) text[i] = '\n';
        std::string path = write_file("f.txt", text);
        tmap_info_t info;
        void* p = text_mmap(path.c_str(), PROT_READ, MAP_PRIVATE, &info);
        ASSERT_NE(p, MAP_FAILED) << size;
        EXPECT_EQ(info.txt_size, size);
        EXPECT_EQ(strlen(static_cast<char*>(p)), size);  // NUL right after the text
        EXPECT_EQ(std::string(static_cast<char*>(p)), text);
        EXPECT_EQ(text_munmap(&info), 0);
        EXPECT_EQ(info.txt_data, nullptr);
    }
}

TEST_F(TextMmap, PrivateWritesLeaveTheFile) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Ten bytes leave room for the NUL within the page, a full page does not; private writes must
    // stay out of the file in both cases.
    for (size_t size : {size_t{10}, page}) {
        std::string text(size, 'x');
        std::string path = write_file("w.txt", text);
        tmap_info_t info;
        char* p = static_cast<char*>(text_mmap(path.c_str(), PROT_READ | PROT_WRITE, MAP_PRIVATE, &info));
        ASSERT_NE(static_cast<void*>(p), MAP_FAILED);
        p[0] = 'y';
        p[size / 2] = '\0';
        EXPECT_EQ(text_munmap(&info), 0);
        EXPECT_EQ(read_file(path), text) << size;
    }
}

TEST_F(TextMmap, SharedWritesReachTheFile) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t size : {size_t{10}, page}) {
        std::string path = write_file("s.txt", std::string(size, 'x'));
        tmap_info_t info;
        char* p = static_cast<char*>(text_mmap(path.c_str(), PROT_READ | PROT_WRITE, MAP_SHARED, &info));
        ASSERT_NE(static_cast<void*>(p), MAP_FAILED);
        p[0] = 'y';
        EXPECT_EQ(text_munmap(&info), 0);
        // The length is compared too: the terminator must not reach the file as an extra byte.
        EXPECT_EQ(read_file(path), "y" + std::string(size - 1, 'x')) << size;
    }
}

TEST_F(TextMmap, Failures) {
    tmap_info_t info;
    EXPECT_EQ(text_mmap((dir + "/missing").c_str(), PROT_READ, MAP_PRIVATE, &info), MAP_FAILED);
    EXPECT_EQ(info.txt_errno, ENOENT);
    EXPECT_EQ(text_mmap(dir.c_str(), PROT_READ, MAP_PRIVATE, &info), MAP_FAILED);
    EXPECT_EQ(info.txt_errno, EISDIR);
    // The file is there and readable, so only the arguments can be at fault: PROT_WRITE without
    // PROT_READ, then flags with neither MAP_PRIVATE nor MAP_SHARED.
    std::string path = write_file("ok.txt", "ok");
    EXPECT_EQ(text_mmap(path.c_str(), PROT_WRITE, MAP_PRIVATE, &info), MAP_FAILED);
    EXPECT_EQ(info.txt_errno, EINVAL);
    EXPECT_EQ(text_mmap(path.c_str(), PROT_READ, 0, &info), MAP_FAILED);
    EXPECT_EQ(info.txt_errno, EINVAL);
}

TEST_F(TextMmap, StreamsAreRead) {
    tmap_info_t info;
    // Not a regular file, so there are no contents to map; the first read meets end of file, and
    // the result must still be a valid empty string.
    void* p = text_mmap("/dev/null", PROT_READ, MAP_PRIVATE, &info);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_STREQ(static_cast<char*>(p), "");
    EXPECT_EQ(text_munmap(&info), 0);
}

// Whole-file reads: the mapped and the read-into-memory paths give the same
// owned text; failures say whether the file was opened.
TEST_F(TextMmap, ReadFileWhole) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t size : {size_t{0}, size_t{5}, page, page + 3}) {
        std::string text(size, 'x');
        if (size > 0) text[size - 1] = '\n';
        std::string path = write_file("r.txt", text);
        text_file_t f = text_read_file(path.c_str());
        ASSERT_NE(f.text, nullptr) << size;
        EXPECT_EQ(f.size, size);
        // Built from size + 1 bytes so that the NUL after the text takes part in the comparison.
        EXPECT_EQ(std::string(f.text, f.size + 1), text + '\0');
        free(f.text);
    }

    // From an open file: from its offset on, and the file stays open.
    std::string path = write_file("fd.txt", "head\nbody\n");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Offset 5 is just past "head\n", so only "body\n" may come back.
    ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
    text_file_t f = text_read_fd(fd);
    ASSERT_NE(f.text, nullptr);
    EXPECT_EQ(std::string(f.text, f.size + 1), std::string("body\n") + '\0');
    free(f.text);
    EXPECT_EQ(close(fd), 0);

    // A directory can be opened read-only and fails only when it is read, so opened is true for it
    // and false for the missing path.
    struct { std::string path; int err; bool opened; } bad[] = {
        {dir + "/missing", ENOENT, false},
        {dir, EISDIR, true},
    };
    for (const auto& b : bad) {
        text_file_t f = text_read_file(b.path.c_str());
        EXPECT_EQ(f.text, nullptr) << b.path;
        EXPECT_EQ(f.err, b.err) << b.path;
        EXPECT_EQ(errno, b.err) << b.path;
        EXPECT_EQ(f.opened, b.opened) << b.path;
    }
}

}  // namespace
