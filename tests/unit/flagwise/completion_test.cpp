// Bash completion scripts made from an options record: each case sources
// the script in bash, fills in the words as bash would and reads COMPREPLY.
#include "flagwise.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const colours[] = {"red", "green", "blue"};

std::vector<fw_desc_t> make_table() {
    std::vector<fw_desc_t> t(7);
    t[0] = {.name = nullptr, .flags = FWF_DOC, .usage_text = "Things:"};
    t[1] = {.name = "colour", .flag = 'c', .arg_type = FW_ARG_KEYWORD, .arg_name = "NAME",
            .usage_text = "a colour", .keywords = colours, .keyword_ct = 3};
    t[2] = {.name = "input", .flag = 'i', .disable_name = "no-input", .arg_type = FW_ARG_STRING,
            .arg_name = "src-file", .usage_text = "read it"};
    t[3] = {.name = "dir", .arg_type = FW_ARG_STRING, .arg_name = "DIR", .usage_text = "look here"};
    t[4] = {.name = "count", .arg_type = FW_ARG_NUMBER, .arg_name = "num", .usage_text = "how many"};
    t[5] = {.name = "hidden", .arg_type = FW_ARG_NONE, .usage_text = nullptr};
    t[6] = {.name = "save", .arg_type = FW_ARG_STRING, .arg_name = "FILE",
            .flags = FWF_ARG_OPTIONAL, .usage_text = "save"};
    return t;
}

class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("fw-completion-" + std::to_string(getpid()));
        fs::create_directories(dir / "adir");
        std::ofstream(dir / "a.txt") << "x\n";
        table = make_table();
        fw_options_t opts{};
        opts.descs = table.data();
        opts.desc_ct = static_cast<int>(table.size());
        FILE* fp = fopen((dir / "prog.bash").c_str(), "w");
        ASSERT_NE(fp, nullptr);
        fw_print_bash_completion(&opts, "my-prog", fp);
        fclose(fp);
    }
    void TearDown() override { fs::remove_all(dir); }

    // What bash prints for `script` run in the directory after sourcing.
    std::string bash(const std::string& script) {
        fs::path s = dir / "case.sh";
        std::ofstream(s) << "cd '" << dir.string() << "' && source ./prog.bash\n" << script << "\n";
        std::string out;
        FILE* p = popen(("bash " + s.string()).c_str(), "r");
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }

    fs::path dir;
    std::vector<fw_desc_t> table;
};

TEST_F(CompletionTest, RegisteredForTheProgram) {
    EXPECT_EQ(bash("complete -p my-prog"), "complete -F _my_prog_complete my-prog\n");
}

TEST_F(CompletionTest, WordsComplete) {
    struct { const char* words; int cword; const char* want; } cases[] = {
        // long names; "=" on those that need an argument; hidden ones left out
        {"--co", 1, "--colour=\n--count=\n"},
        {"--hid", 1, ""},
        {"--no-", 1, "--no-input\n"},
        {"--sa", 1, "--save\n"},
        // keywords, in one word, split at "=", and as the next word
        {"--colour=g", 1, "--colour=green\n"},
        {"--colour = b", 3, "blue\n"},
        {"--colour =", 2, "blue\ngreen\nred\n"},
        {"-c r", 2, "red\n"},
        {"--colour r", 2, "red\n"},
        // file and directory arguments; none for a number
        {"--input=a", 1, "--input=a.txt\n--input=adir\n"},
        {"-i a.", 2, "a.txt\n"},
        {"--dir=a", 1, "--dir=adir\n"},
        {"--dir a", 2, "adir\n"},
        {"--count=", 1, ""},
        // operands are files; so is the word after an optional argument
        {"a", 1, "a.txt\nadir\n"},
        {"--save a.", 2, "a.txt\n"},
    };
    // Replies are compared sorted: file names come in directory order.
    for (const auto& c : cases) {
        std::string script = std::string("COMP_WORDS=(my-prog ") + c.words + "); COMP_CWORD=" +
                             std::to_string(c.cword) + "\n_my_prog_complete\n" +
                             "[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
        EXPECT_EQ(bash(script), c.want) << c.words;
    }
}

}  // namespace
