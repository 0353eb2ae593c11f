// Option processing: command-line forms, presets, relations, handlers.
#include "flagwise.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Thrown in place of ending the process, so that a test can look at the exit status and carry on.
struct exit_called {
    int status;
};
// Leaving by an exception keeps the promise not to return to the caller, which may rely on it.
[[noreturn]] void throwing_exit(int status) { throw exit_called{status}; }

// Each value is an index into the option table, and the descriptors refer to one another by these
// numbers. O_CT must stay last because it gives the table size.
enum {
    D_SELECT, O_TEMPL, O_DEFS, O_WRITABLE, O_LOOP, O_TRACE, O_DEFINE, O_UNDEFINE,
    O_OUTPUT, O_ZEPHRIN, O_FILL, O_SPREAD, O_FIRST_INDENT, O_INDENT, O_SORT, O_COUNT,
    O_SHOW_DEFS, O_HANDLED, O_INPUT, D_OPTIONS, O_RESET, O_VERSION, O_HELP, O_USAGE,
    O_SAVE, O_LOAD, O_CT
};

// Both bounds are included; a pair with equal bounds allows a single value.
const fw_range_t loop_ranges[] = {{-1, -1}, {1, 16777216}};
// The position of a keyword is the number stored for the option, so server-shell gives 2.
// Reordering the names changes the expected values below.
const char* const trace_names[] = {"nothing", "debug-message", "server-shell", "templates", "texts"};
// Lists of option indexes end with -1.
const int fill_cant[] = {O_SPREAD, -1};
const int first_must[] = {O_INDENT, -1};

// The counters are global because the handler is a plain function that the test cannot hand a
// context to. SetUp() clears them.
int handled_calls = 0;
int handled_resets = 0;
void handled_opt(fw_options_t* opts, fw_desc_t* desc) {
    // The handler is also called when its option is reset, with this state bit set, and such calls
    // are counted apart.
    if (desc->state & FWS_RESET) {
        ++handled_resets;
        return;
    }
    (void)opts;
    ++handled_calls;
}

// Builds a new table each time, because processing records counts, states and arguments in the
// descriptors themselves. A test that processes unrelated command lines needs either a new table
// or optionRestore().
std::vector<fw_desc_t> make_table() {
    std::vector<fw_desc_t> t(O_CT);
    // An entry without a name that carries FWF_DOC is a heading in the full usage text, not an
    // option.
    t[D_SELECT] = {.name = nullptr, .flags = FWF_DOC, .usage_text = "Selecting things:"};
    t[O_TEMPL] = {.name = "templ-dirs", .flag = 'L', .arg_type = FW_ARG_STRING, .arg_name = "DIR",
                  .flags = FWF_STACKED, .usage_text = "Search for templates in DIR"};
    t[O_DEFS] = {.name = "definitions", .disable_name = "no-definitions", .arg_type = FW_ARG_STRING,
                 .arg_name = "FILE", .flags = FWF_NO_PRESET | FWF_ENABLED, .max_ct = 1,
                 .usage_text = "Read definitions from FILE"};
    t[O_WRITABLE] = {.name = "writable", .disable_name = "not-writable", .max_ct = 1,
                     .usage_text = "Allow output files to be writable"};
    t[O_LOOP] = {.name = "loop-limit", .arg_type = FW_ARG_NUMBER, .max_ct = 1,
                 .usage_text = "Limit on increment loops", .default_num = 256,
                 .ranges = loop_ranges, .range_ct = 2};
    t[O_TRACE] = {.name = "trace", .arg_type = FW_ARG_KEYWORD, .max_ct = 1,
                  .usage_text = "tracing level of detail", .keywords = trace_names, .keyword_ct = 5};
    t[O_DEFINE] = {.name = "define", .flag = 'D', .arg_type = FW_ARG_STRING, .flags = FWF_STACKED,
                   .usage_text = "name to add to definition list"};
    // Has no list of its own: share names the option whose stacked arguments the handler removes.
    t[O_UNDEFINE] = {.name = "undefine", .flag = 'U', .arg_type = FW_ARG_STRING, .flags = FWF_NO_PRESET,
                     .usage_text = "definition list removal pattern", .handler = optionUnstackArg,
                     .share = O_DEFINE};
    // Both members of the equivalence set point to O_OUTPUT, and that descriptor's equiv_seen
    // records which member was used.
    t[O_OUTPUT] = {.name = "output", .flag = 'o', .arg_type = FW_ARG_STRING, .max_ct = 1,
                   .usage_text = "Output file to open", .equiv = O_OUTPUT};
    t[O_ZEPHRIN] = {.name = "zephrin", .flag = 'z', .disable_name = "no-zephrin", .arg_type = FW_ARG_STRING,
                    .flags = FWF_ARG_OPTIONAL | FWF_ENABLED, .max_ct = 1,
                    .usage_text = "Invoke Zephrin with defs", .equiv = O_OUTPUT};
    t[O_FILL] = {.name = "fill", .max_ct = 1, .usage_text = "Fill lines with input", .cant = fill_cant};
    t[O_SPREAD] = {.name = "spread", .arg_type = FW_ARG_NUMBER, .max_ct = 1,
                   .usage_text = "maximum spread added to column width"};
    t[O_FIRST_INDENT] = {.name = "first-indent", .arg_type = FW_ARG_STRING, .max_ct = 1,
                         .usage_text = "First line prefix", .must = first_must};
    // The variable for this option is built from env_name, so TPROG_INDENTATION presets it.
    t[O_INDENT] = {.name = "indent", .flag = 'I', .arg_type = FW_ARG_STRING, .max_ct = 1,
                   .usage_text = "Line prefix or indentation", .env_name = "INDENTATION"};
    t[O_SORT] = {.name = "sort", .flag = 's', .arg_type = FW_ARG_STRING, .flags = FWF_ARG_OPTIONAL,
                 .max_ct = 1, .usage_text = "Sort input text", .default_arg = "dflt"};
    t[O_COUNT] = {.name = "count-me", .flag = 'c', .max_ct = 2, .usage_text = "counted flag"};
    // Still recognised on the command line, but it leaves no trace in the state and does not
    // appear in the usage text.
    t[O_SHOW_DEFS] = {.name = "show-defs", .flags = FWF_OMITTED, .max_ct = 1};
    t[O_HANDLED] = {.name = "handled", .flag = 'H', .arg_type = FW_ARG_STRING, .usage_text = "with a handler",
                    .handler = handled_opt};
    t[O_INPUT] = {.name = "input", .arg_type = FW_ARG_STRING, .flags = FWF_STACKED,
                  .usage_text = "Input file to search for defs"};
    t[D_OPTIONS] = {.name = nullptr, .flags = FWF_DOC, .usage_text = "help, version and option handling:"};
    t[O_RESET] = {.name = "reset-option", .flag = 'R', .arg_type = FW_ARG_STRING, .flags = FWF_NO_PRESET,
                  .usage_text = "reset an option's state", .handler = optionResetOpt};
    t[O_VERSION] = {.name = "version", .flag = 'v', .arg_type = FW_ARG_STRING,
                    .flags = FWF_ARG_OPTIONAL | FWF_IMMEDIATE | FWF_NO_PRESET, .max_ct = 1,
                    .usage_text = "output version information and exit", .handler = optionPrintVersion};
    t[O_HELP] = {.name = "help", .flag = '?', .flags = FWF_IMMEDIATE | FWF_NO_PRESET, .max_ct = 1,
                 .usage_text = "display extended usage information and exit", .handler = optionHelp};
    // Has no handler on purpose; the library recognises it by its name, which the paging test
    // changes.
    t[O_USAGE] = {.name = "usage", .flag = 'u', .flags = FWF_IMMEDIATE | FWF_NO_PRESET, .max_ct = 1,
                  .usage_text = "abbreviated usage to stdout"};
    t[O_SAVE] = {.name = "save-opts", .flag = '>', .arg_type = FW_ARG_STRING,
                 .flags = FWF_ARG_OPTIONAL | FWF_NO_PRESET, .max_ct = 1,
                 .usage_text = "save the option state to a config file"};
    // FWF_DISABLE_IMM makes the disabled form act early, before the configuration files are read.
    t[O_LOAD] = {.name = "load-opts", .flag = '<', .disable_name = "no-load-opts", .arg_type = FW_ARG_STRING,
                 .flags = FWF_DISABLE_IMM, .usage_text = "load options from a config file",
                 .handler = optionLoadOpt};
    return t;
}

// Searched in this order and ended by a null pointer. SetUp() points HOME at the test's own
// directory, so the files of the person running the tests are not read.
const char* const rc_dirs[] = {"$HOME", "$HOME/sub", nullptr};

// Gives each test a fresh table, an empty home directory and an exit hook that throws. run()
// processes a command line and run_exit() does the same for one expected to end the program. Tests
// then read the results through d() or the fw_have() and fw_given() queries.
class OptionsTest : public ::testing::Test {
protected:
    std::vector<fw_desc_t> table = make_table();
    fw_options_t opts{};
    // Holds the text that argv points into. A deque does not move its elements when it grows at
    // the end, whereas a vector could and would leave the pointers dangling. It is not cleared
    // between runs, so arguments kept from an earlier run stay readable.
    std::deque<std::string> texts;
    std::vector<char*> argv;
    fs::path home;
    std::string argv0 = "tprog";

    void SetUp() override {
        opts = {.prog_upper = "TPROG", .rc_name = ".tprogrc", .rc_dirs = rc_dirs,
                .data_dir = "/usr/share/tprog", .version = "1.2.3",
                .usage_title = "tprog - a test program\nUsage:  %s [ -<flag> [<val>] | --<name>[{=| }<val>] ]...\n",
                .explain = "Explanation text.\n", .detail = "Detail text.\n", .descs = table.data(),
                .desc_ct = O_CT, .default_opt = -1, .no_operands = false, .usage_status = 64};
        // The process number and the test name keep tests that run side by side out of each
        // other's files.
        home = fs::temp_directory_path() / ("fwopts." + std::to_string(getpid()) + "." +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home / "sub");
        setenv("HOME", home.c_str(), 1);
        // Variables inherited from the caller's environment, or left by an earlier test, would
        // otherwise preset options.
        for (const char* v : {"TPROG_LOOP_LIMIT", "TPROG_DEFINE", "TPROG_WRITABLE", "TPROG_INDENTATION",
                              "TPROG_INDENT", "TPROG_DEFINITIONS", "TPROG_TRACE"})
            unsetenv(v);
        // Must be in place before processing starts, or an error would end the whole test program.
        fw_exit_hook = throwing_exit;
        option_usage_fp = nullptr;
        handled_calls = handled_resets = 0;
    }
    void TearDown() override {
        // Has to come while the table still exists, because opts points into it.
        optionFree(&opts);
        fs::remove_all(home);
        fw_exit_hook = exit;
    }

    int run(std::initializer_list<const char*> args) {
        argv.clear();
        texts.emplace_back(argv0);
        argv.push_back(texts.back().data());
        for (const char* a : args) {
            texts.emplace_back(a);
            argv.push_back(texts.back().data());
        }
        argv.push_back(nullptr);
        // The closing null is part of the vector but not of the count. The result is the index of
        // the first operand.
        return optionProcess(&opts, static_cast<int>(argv.size()) - 1, argv.data());
    }
    // Run expecting an exit; returns its status and keeps the error text.
    int run_exit(std::initializer_list<const char*> args, std::string* err = nullptr,
                 std::string* out = nullptr) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // A value no test expects, so a run that returns normally shows up as a wrong status.
        int status = -1000;
        try {
            run(args);
        } catch (const exit_called& e) {
            status = e.status;
        }
        // Fetched whether or not an exit happened, since a capture left open would disturb the
        // next one.
        std::string e = testing::internal::GetCapturedStderr();
        std::string o = testing::internal::GetCapturedStdout();
        if (err) *err = e;
        if (out) *out = o;
        return status;
    }
    void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    fw_desc_t& d(int i) { return table[i]; }
};

TEST_F(OptionsTest, LongAndShortForms) {
    int first = run({"--templ-dirs=a", "--templ-dirs", "b", "-Lc", "-L", "d", "--loop-limit", "0x10"});
    // Eight words follow the program name, all of them used up by options, so the index of the
    // first operand equals the argument count, 9.
    EXPECT_EQ(first, 9);
    EXPECT_EQ(d(O_TEMPL).stack, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(d(O_TEMPL).count, 4);
    EXPECT_EQ(d(O_LOOP).num, 16);
    EXPECT_TRUE(d(O_LOOP).state & FWS_DEFINED);
    EXPECT_TRUE(fw_have(&opts, O_LOOP));
    EXPECT_FALSE(fw_given(&opts, O_WRITABLE));
}

TEST_F(OptionsTest, ClusteredFlagsAndAttachedArgument) {
    run({"-ccIxyz"});
    EXPECT_EQ(d(O_COUNT).count, 2);
    EXPECT_STREQ(d(O_INDENT).arg, "xyz");
}

TEST_F(OptionsTest, DefaultsBeforeProcessing) {
    // Defaults are in force even with an empty command line. fw_have() tells whether an option is
    // on, fw_given() whether it was mentioned, and the two differ for an option enabled by
    // default.
    run({});
    EXPECT_EQ(d(O_LOOP).num, 256);
    EXPECT_STREQ(d(O_SORT).arg, "dflt");
    EXPECT_TRUE(fw_have(&opts, O_DEFS));  // enabled by default
    EXPECT_FALSE(fw_given(&opts, O_DEFS));
}

TEST_F(OptionsTest, OptionalArgumentOnlyWhenAttached) {
    // A separate word is never taken as an optional argument, so file1 and file2 are operands.
    // They are moved behind the two options and start at index 3.
    int first = run({"--sort", "file1", "-z", "file2"});
    EXPECT_STREQ(d(O_SORT).arg, "dflt");  // not taken: default
    EXPECT_TRUE(fw_have(&opts, O_SORT));
    EXPECT_EQ(d(O_ZEPHRIN).arg, nullptr);
    EXPECT_EQ(first, 3);
    EXPECT_STREQ(argv[3], "file1");
    EXPECT_STREQ(argv[4], "file2");
}

TEST_F(OptionsTest, OptionalArgumentAttached) {
    run({"--sort=key", "-zprog"});
    EXPECT_STREQ(d(O_SORT).arg, "key");
    EXPECT_STREQ(d(O_ZEPHRIN).arg, "prog");
}

TEST_F(OptionsTest, PermutationAndDoubleDash) {
    // Options are moved to the front and operands keep their order. The double dash stays with the
    // options, at index 2, and the words after it are operands even when they look like options.
    int first = run({"op1", "-c", "op2", "--", "-c", "--fill"});
    EXPECT_EQ(first, 3);
    EXPECT_EQ(d(O_COUNT).count, 1);
    EXPECT_FALSE(fw_given(&opts, O_FILL));
    // Leaves out the closing null pointer, from which no string can be made.
    std::vector<std::string> rest(argv.begin() + first, argv.end() - 1);
    EXPECT_EQ(rest, (std::vector<std::string>{"op1", "op2", "-c", "--fill"}));
    EXPECT_EQ(opts.cur_index, 3);
}

TEST_F(OptionsTest, LoneDashIsAnOperand) {
    EXPECT_EQ(run({"-", "-c"}), 2);
    EXPECT_STREQ(argv[2], "-");
}

TEST_F(OptionsTest, Abbreviations) {
    // A prefix is enough if it fits one name. defini can only be definitions, and define is no
    // prefix of that name, so both are clear; the three letters def are not, as the error table
    // shows.
    run({"--templ=a", "--loop", "5", "--writ", "--defini", "x.def", "--define", "N"});
    EXPECT_EQ(d(O_TEMPL).stack.size(), 1u);
    EXPECT_EQ(d(O_LOOP).num, 5);
    EXPECT_TRUE(fw_have(&opts, O_WRITABLE));
    EXPECT_STREQ(d(O_DEFS).arg, "x.def");
    EXPECT_EQ(d(O_DEFINE).stack, std::vector<std::string>{"N"});
}

TEST_F(OptionsTest, DisabledForms) {
    // Disabled names can be shortened too. A disabled option counts as given but not as on.
    run({"--no-definitions", "--not-wr", "--no-z"});
    EXPECT_FALSE(fw_have(&opts, O_DEFS));
    EXPECT_TRUE(fw_given(&opts, O_DEFS));
    EXPECT_TRUE(d(O_DEFS).state & FWS_DISABLED);
    EXPECT_FALSE(fw_have(&opts, O_WRITABLE));
    EXPECT_FALSE(fw_have(&opts, O_ZEPHRIN));
}

TEST_F(OptionsTest, UsageErrors) {
    struct {
        std::initializer_list<const char*> args;
        const char* message;
    } cases[] = {
        {{"--def", "x"}, "tprog: option '--def' is ambiguous; possibilities: '--definitions' '--define'\n"},
        {{"--no", "x"}, "tprog: option '--no' is ambiguous"},
        {{"--bogus"}, "tprog: unrecognized option '--bogus'\n"},
        {{"-x"}, "tprog: invalid option -- 'x'\n"},
        {{"-L"}, "tprog: option requires an argument -- 'L'\n"},
        {{"--indent"}, "tprog: option '--indent' requires an argument\n"},
        {{"--fill=3"}, "tprog: option '--fill' doesn't allow an argument\n"},
        {{"--no-definitions=x"}, "tprog: option '--no-definitions' doesn't allow an argument\n"},
        {{"--loop-limit=12x"}, "tprog: invalid number '12x' for option '--loop-limit'\n"},
        {{"--loop-limit=08"}, "tprog: invalid number '08'"},
        {{"--loop-limit=99999999999999999999"}, "tprog: invalid number"},
        {{"--loop-limit=0"}, "tprog: value 0 of option '--loop-limit' is out of range: it must be exactly -1 or 1 to 16777216\n"},
        {{"--trace=bogus"}, "tprog: invalid keyword 'bogus' for option '--trace'"},
        {{"--trace=te"}, "tprog: ambiguous keyword 'te'"},
        {{"-ccc"}, "tprog: option '--count-me' may appear at most 2 times\n"},
        {{"--writable", "--writable"}, "tprog: option '--writable' may appear only once\n"},
        {{"-o", "f", "-z"}, "tprog: options '--output' and '--zephrin' cannot both be given\n"},
        {{"--fill", "--spread=2"}, "tprog: options '--fill' and '--spread' cannot be combined\n"},
        {{"--first-indent=x"}, "tprog: option '--first-indent' requires option '--indent'\n"},
        {{"--reset-option=nope"}, "tprog: cannot reset unknown option 'nope'\n"},
        {{"--load-opts=/nonexistent/x"}, "tprog: cannot load options from '/nonexistent/x': No such file"},
    };
    // Each row needs an untouched table, since counts from the previous row would trigger other
    // errors.
    for (const auto& c : cases) {
        table = make_table();
        // Assigning the new table may change its address, so the pointer has to be renewed before
        // the library uses it again.
        opts.descs = table.data();
        optionFree(&opts);
        std::string err;
        // 64 is the usage_status chosen in SetUp(), not a fixed number of the library.
        EXPECT_EQ(run_exit(c.args, &err), 64) << c.message;
        // Searching backward from position 0 can match at the start alone, so this is a prefix
        // test. It lets rows leave out the variable tail of a message.
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << "got: " << err;
        // The abbreviated usage follows the message.
        EXPECT_NE(err.find("Usage:  tprog [ -<flag>"), std::string::npos) << err;
        EXPECT_NE(err.find("Use 'tprog --help' for more information."), std::string::npos);
    }
}

TEST_F(OptionsTest, NumbersAndRanges) {
    // Numbers follow C notation: a leading zero means octal, so 010 is 8, and 08 is refused in the
    // error table.
    run({"--loop-limit=-1", "--spread=010"});
    EXPECT_EQ(d(O_LOOP).num, -1);
    EXPECT_EQ(d(O_SPREAD).num, 8);
    // Takes the options back to their initial state; without this the second --loop-limit would
    // meet its limit of one.
    optionRestore(&opts);
    run({"--loop-limit=16777216"});
    EXPECT_EQ(d(O_LOOP).num, 16777216);
}

TEST_F(OptionsTest, Keywords) {
    // Keywords ignore case and may be shortened: SERVER fits server-shell alone, which is number
    // 2.
    run({"--trace=SERVER"});
    EXPECT_EQ(d(O_TRACE).num, 2);
    optionRestore(&opts);
    run({"--trace=templates"});
    EXPECT_EQ(d(O_TRACE).num, 3);
}

TEST_F(OptionsTest, StackAndUnstack) {
    // The name up to '=' decides. X removes X, X= and X=value but leaves XY=1, and for Z=ignored
    // the part after the sign plays no role.
    run({"-DX", "-DX=", "-DX=value", "-DXY=1", "-DZ", "-U", "X", "-UZ=ignored"});
    EXPECT_EQ(d(O_DEFINE).stack, std::vector<std::string>{"XY=1"});
    EXPECT_TRUE(fw_given(&opts, O_DEFINE));
    optionRestore(&opts);
    // The star works as a wildcard, so AB and AC=2 go and B stays.
    run({"-DAB", "-DAC=2", "-DB", "-UA*"});
    EXPECT_EQ(d(O_DEFINE).stack, std::vector<std::string>{"B"});
    optionRestore(&opts);
    run({"-DA", "-UA"});
    EXPECT_TRUE(d(O_DEFINE).stack.empty());
    // Once its last entry is removed, the option no longer counts as given.
    EXPECT_FALSE(fw_given(&opts, O_DEFINE));
}

TEST_F(OptionsTest, EquivalenceRecordsMember) {
    run({"--no-zephrin"});
    // The disabled form counts as use of the member too. The record is kept at O_OUTPUT, and -1
    // means that no member was seen.
    EXPECT_EQ(d(O_OUTPUT).equiv_seen, O_ZEPHRIN);
    optionRestore(&opts);
    EXPECT_EQ(d(O_OUTPUT).equiv_seen, -1);
    run({"-o", "out"});
    EXPECT_EQ(d(O_OUTPUT).equiv_seen, O_OUTPUT);
}

TEST_F(OptionsTest, EquivalenceCommandLineOverridesPreset) {
    write_file(home / ".tprogrc", "output out.def\n");
    // Two members together on the command line are an error, but a preset one gives way and is no
    // longer counted as given.
    run({"--zephrin=zp"});
    EXPECT_EQ(d(O_OUTPUT).equiv_seen, O_ZEPHRIN);
    EXPECT_FALSE(fw_given(&opts, O_OUTPUT));
}

TEST_F(OptionsTest, DefaultOptionTakesOperands) {
    // Operands become arguments of this option, as if each had been preceded by --input.
    opts.default_opt = O_INPUT;
    int first = run({"a.c", "--fill", "b.c"});
    EXPECT_EQ(d(O_INPUT).stack, (std::vector<std::string>{"a.c", "b.c"}));
    EXPECT_EQ(first, 4);  // argc: no operands left over
}

TEST_F(OptionsTest, NoOperands) {
    opts.no_operands = true;
    std::string err;
    EXPECT_EQ(run_exit({"--fill", "stray"}, &err), 64);
    EXPECT_EQ(err.rfind("tprog: operands are not allowed: 'stray'\n", 0), 0u) << err;
}

TEST_F(OptionsTest, OmittedOptionAccepted) {
    run({"--show-defs"});
    // Accepted without an error, yet not recorded.
    EXPECT_FALSE(fw_given(&opts, O_SHOW_DEFS));
}

TEST_F(OptionsTest, HandlerCalledAfterStore) {
    // The handler runs once for each use. The option is not stacked, so the later argument
    // replaces the earlier one and the list stays empty.
    run({"-Hone", "--handled=two"});
    EXPECT_EQ(handled_calls, 2);
    EXPECT_STREQ(d(O_HANDLED).arg, "two");
    EXPECT_TRUE(d(O_HANDLED).stack.empty());
}

TEST_F(OptionsTest, RcFilesInOrder) {
    // Comments and empty lines are skipped, and blanks around a value are dropped while those
    // inside it stay.
    write_file(home / ".tprogrc", "# comment\n\nloop-limit 5\ndefine A\nindent =  x y  \t\nwritable\n");
    write_file(home / "sub" / ".tprogrc", "loop-limit=7\ndefine B\n");
    run({});
    // The limit of one use does not count across files: 7 replaces 5, whereas stacked options
    // collect values from both.
    EXPECT_EQ(d(O_LOOP).num, 7);  // the later file replaces
    EXPECT_EQ(d(O_DEFINE).stack, (std::vector<std::string>{"A", "B"}));
    EXPECT_STREQ(d(O_INDENT).arg, "x y");
    EXPECT_TRUE(d(O_WRITABLE).state & FWS_PRESET);
    EXPECT_TRUE(fw_have(&opts, O_WRITABLE));
}

TEST_F(OptionsTest, RcEntryThatIsAFile) {
    // An entry may name a file directly. An unset variable and a device are passed over without an
    // error.
    static const char* const dirs[] = {"$HOME/plain", "$UNSET_TPROG_VAR", "/dev/null", nullptr};
    unsetenv("UNSET_TPROG_VAR");
    opts.rc_dirs = dirs;
    write_file(home / "plain", "loop-limit 9\n");
    run({});
    EXPECT_EQ(d(O_LOOP).num, 9);
}

TEST_F(OptionsTest, RcDirsProgramAndDataDirectory) {
    static const char* const dirs[] = {"$$", "$@", nullptr};
    opts.rc_dirs = dirs;
    fs::create_directories(home / "bin");
    fs::create_directories(home / "data");
    write_file(home / "bin" / "tprog", "");
    write_file(home / "bin" / ".tprogrc", "define BIN\n");
    write_file(home / "data" / ".tprogrc", "define DATA\n");
    std::string data = (home / "data").string();
    opts.data_dir = data.c_str();
    // A full path lets $$ find the program's directory without a search along PATH; prog_name
    // still becomes the last part alone.
    argv0 = (home / "bin" / "tprog").string();
    run({});
    EXPECT_EQ(d(O_DEFINE).stack, (std::vector<std::string>{"BIN", "DATA"}));
    EXPECT_STREQ(opts.prog_name, "tprog");
}

TEST_F(OptionsTest, PrecedenceRcEnvCommandLine) {
    // The sources are applied in the order configuration file, environment, command line. A single
    // value is replaced at each stage, here 5, then 10, then 20, while stacked values are appended
    // in that order.
    write_file(home / ".tprogrc", "loop-limit 5\ndefine RC\nindent rc\n");
    setenv("TPROG_LOOP_LIMIT", "10", 1);
    setenv("TPROG_DEFINE", "ENV=1", 1);
    setenv("TPROG_INDENTATION", "env", 1);
    // For an option without an argument, an empty variable is enough to turn it on.
    setenv("TPROG_WRITABLE", "", 1);
    run({"-DCMD"});
    EXPECT_EQ(d(O_LOOP).num, 10);
    EXPECT_TRUE(d(O_LOOP).state & FWS_PRESET);
    EXPECT_STREQ(d(O_INDENT).arg, "env");
    EXPECT_TRUE(fw_have(&opts, O_WRITABLE));
    EXPECT_EQ(d(O_DEFINE).stack, (std::vector<std::string>{"RC", "ENV=1", "CMD"}));
    optionRestore(&opts);
    run({"--loop-limit=20"});
    EXPECT_EQ(d(O_LOOP).num, 20);
    // The command line starts a new count, so a preset value does not use up the one permitted
    // occurrence.
    EXPECT_EQ(d(O_LOOP).count, 1);
    EXPECT_TRUE(d(O_LOOP).state & FWS_DEFINED);
    EXPECT_FALSE(d(O_LOOP).state & FWS_PRESET);
}

TEST_F(OptionsTest, PresetErrors) {
    struct {
        const char* rc;
        const char* message;
    } cases[] = {
        {"definitions x\n", "tprog: option '--definitions' may only be given on the command line (in "},
        {"bogus 1\n", "tprog: unknown option 'bogus' (in "},
        {"loop-limit\n", "tprog: option '--loop-limit' requires an argument"},
        {"loop-limit 1\nloop-limit 2\n", "tprog: option '--loop-limit' may appear only once"},
        {"indent \"abc\n", "tprog: badly quoted value for option 'indent'"},
    };
    // Presets report errors with the same status as the command line, but some options that are
    // valid there are refused here.
    for (const auto& c : cases) {
        write_file(home / ".tprogrc", c.rc);
        table = make_table();
        opts.descs = table.data();
        optionFree(&opts);
        std::string err;
        EXPECT_EQ(run_exit({}, &err), 64);
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    }
    // The file from the last row would still cause an error in the run below.
    fs::remove(home / ".tprogrc");
    // A command-line-only option's variable is not the library's: ignored.
    setenv("TPROG_DEFINITIONS", "x", 1);
    table = make_table();
    opts.descs = table.data();
    optionFree(&opts);
    run({});
    EXPECT_EQ(d(O_DEFS).count, 0);
    unsetenv("TPROG_DEFINITIONS");
}

TEST_F(OptionsTest, RcFileLineNumberInMessage) {
    write_file(home / ".tprogrc", "# c\nloop-limit 0\n");
    std::string err;
    // A preset number passes through the same range check as one from the command line.
    EXPECT_EQ(run_exit({}, &err), 64);
    EXPECT_NE(err.find("out of range"), std::string::npos) << err;
}

TEST_F(OptionsTest, LoadOptsAndNoLoadOpts) {
    write_file(home / ".tprogrc", "loop-limit 5\n");
    write_file(home / "extra", "define E\nload-opts " + (home / "nested").string() + "\n");
    write_file(home / "nested", "indent nested\n");
    // The loaded file names a further file, which is read in turn. Loading happens at the option's
    // place on the line, so E comes before C.
    run({"--load-opts", (home / "extra").c_str(), "-DC"});
    EXPECT_EQ(d(O_LOOP).num, 5);
    EXPECT_EQ(d(O_DEFINE).stack, (std::vector<std::string>{"E", "C"}));
    EXPECT_STREQ(d(O_INDENT).arg, "nested");
    optionRestore(&opts);
    run({"-DC", "--no-load-opts"});  // acted on before the rc files are read
    // With the configuration file ignored, the built-in default remains.
    EXPECT_EQ(d(O_LOOP).num, 256);
}

TEST_F(OptionsTest, LoadOptsLoopStops) {
    // A file that loads itself would recurse without end; a depth limit turns this into a usage
    // error.
    write_file(home / "self", "load-opts " + (home / "self").string() + "\n");
    std::string err;
    EXPECT_EQ(run_exit({"--load-opts", (home / "self").c_str()}, &err), 64);
    EXPECT_NE(err.find("nested too deeply"), std::string::npos) << err;
}

TEST_F(OptionsTest, LoadLine) {
    run({});
    // A single line is treated like one from a configuration file: surrounding blanks are dropped
    // and the option is marked as preset.
    optionLoadLine(&opts, "define   LINE=1  ");
    EXPECT_EQ(d(O_DEFINE).stack, std::vector<std::string>{"LINE=1"});
    EXPECT_TRUE(d(O_DEFINE).state & FWS_PRESET);
}

TEST_F(OptionsTest, ResetOption) {
    optionStackArg(&opts, &d(O_TEMPL));  // no arg: nothing stacked
    d(O_TEMPL).arg = "preset";
    optionStackArg(&opts, &d(O_TEMPL));
    // Makes the present state the one that resets return to, so the entry stacked just before
    // survives --reset-option while x does not.
    optionSaveState(&opts);
    // Options act from left to right: x is stacked, the reset takes the list back to the saved
    // entry, and y is added after it. The option to reset may be named by its long name or its
    // flag character.
    run({"-Lx", "--loop-limit=5", "-Hv", "--reset-option=templ-dirs", "-R", "loop-limit", "-RH", "-Ly"});
    EXPECT_EQ(d(O_TEMPL).stack, (std::vector<std::string>{"preset", "y"}));
    EXPECT_EQ(d(O_LOOP).num, 256);
    EXPECT_FALSE(fw_given(&opts, O_LOOP));
    EXPECT_EQ(handled_resets, 1);
    EXPECT_FALSE(fw_given(&opts, O_HANDLED));
}

TEST_F(OptionsTest, SaveOptsRoundTrip) {
    std::string file = (home / "saved").string();
    std::string save = "--save-opts=" + file;
    // The values contain a quote, a backslash, a newline and a leading blank, each of which would
    // be lost or misread if written without quoting. Saving ends the program with status 0.
    EXPECT_EQ(run_exit({"-DA", "-DB=two words", "--define= lead", "--indent=a\"b\\c\nd", "--loop-limit=0x20",
                        "--trace=serv", "--not-writable", "--no-zephrin", "--sort", "-Hh", save.c_str()}),
              0);
    std::vector<fw_desc_t> saved = make_table();
    // Swapping keeps the used table alive in saved until the test ends, while loading starts from
    // descriptors that have never been touched.
    std::swap(saved, table);
    opts.descs = table.data();
    optionFree(&opts);
    run({"--load-opts", file.c_str()});
    EXPECT_EQ(d(O_DEFINE).stack, (std::vector<std::string>{"A", "B=two words", " lead"}));
    EXPECT_STREQ(d(O_INDENT).arg, "a\"b\\c\nd");
    // 0x20 is 32, and the shortened keyword serv comes back as number 2.
    EXPECT_EQ(d(O_LOOP).num, 32);
    EXPECT_EQ(d(O_TRACE).num, 2);
    EXPECT_TRUE(d(O_WRITABLE).state & FWS_DISABLED);
    EXPECT_FALSE(fw_have(&opts, O_ZEPHRIN));
    EXPECT_EQ(d(O_OUTPUT).equiv_seen, O_ZEPHRIN);
    EXPECT_STREQ(d(O_SORT).arg, "dflt");
    EXPECT_TRUE(fw_have(&opts, O_SORT));
    EXPECT_STREQ(d(O_HANDLED).arg, "h");
    EXPECT_FALSE(fw_given(&opts, O_FILL));
}

TEST_F(OptionsTest, SaveOptsDefaultFile) {
    write_file(home / "sub" / ".tprogrc", "indent from-sub\n");
    // Without a file name, the first configuration directory is written to, even though the preset
    // came from the second.
    EXPECT_EQ(run_exit({"-c", "--save-opts"}), 0);
    std::ifstream in(home / ".tprogrc");
    std::stringstream ss;
    ss << in.rdbuf();
    // Preset values are saved along with those from the command line, in table order: indent
    // stands before count-me in the table.
    EXPECT_EQ(ss.str(), "# tprog options\nindent from-sub\ncount-me\n");
}

TEST_F(OptionsTest, SaveOptsFailureLeavesNothing) {
    std::string save = "--save-opts=" + (home / "missing-dir" / "f").string();
    std::string err;
    // Failure to write gives status 1 rather than the usage status, and the missing directory is
    // not created.
    EXPECT_EQ(run_exit({save.c_str()}, &err), 1);
    EXPECT_NE(err.find("cannot save options to"), std::string::npos);
    EXPECT_FALSE(fs::exists(home / "missing-dir"));
}

TEST_F(OptionsTest, ImmediateOptionsComeFirst) {
    std::string out, err;
    // --help acts before the later error on the line and before the rc files.
    write_file(home / ".tprogrc", "bogus\n");
    EXPECT_EQ(run_exit({"--fill", "--help", "--bogus"}, &err, &out), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(out.rfind("tprog - a test program\nUsage:  tprog [", 0), 0u) << out;
    // The early pass still reads from left to right, so an error that stands before --help is
    // reported first.
    EXPECT_EQ(run_exit({"--bogus", "--help"}, &err, &out), 64);
    EXPECT_EQ(err.rfind("tprog: unrecognized option '--bogus'", 0), 0u);
}

TEST_F(OptionsTest, Version) {
    std::string out;
    EXPECT_EQ(run_exit({"--version"}, nullptr, &out), 0);
    EXPECT_EQ(out, "tprog 1.2.3\n");
    // The c is attached to a flag that takes an optional argument, so it is that argument and not
    // the flag -c.
    EXPECT_EQ(run_exit({"-vc"}, nullptr, &out), 0);
    EXPECT_EQ(out, "tprog 1.2.3\n");
}

TEST_F(OptionsTest, FullUsage) {
    std::string out;
    EXPECT_EQ(run_exit({"-?"}, nullptr, &out), 0);
    // Each piece is looked for on its own anywhere in the output, so the order of the pieces is
    // not checked. The column widths are part of the expected text.
    const char* expected[] = {
        "tprog - a test program\nUsage:  tprog [ -<flag> [<val>] | --<name>[{=| }<val>] ]...\n\nDetail text.\n\n"
        "Selecting things:\n"
        "  -L, --templ-dirs=DIR        Search for templates in DIR\n"
        "                                - may appear multiple times\n",
        "      --definitions=FILE      Read definitions from FILE\n"
        "                                - disabled as '--no-definitions'\n"
        "                                - enabled by default\n"
        "                                - may not be preset\n",
        "      --loop-limit=NUM        Limit on increment loops\n"
        "                                - it must be exactly -1 or 1 to 16777216\n",
        "                                - one of: nothing, debug-message, server-shell, templates, texts\n",
        "  -z, --zephrin[=TEXT]        Invoke Zephrin with defs\n",
        "                                - may not be combined with --output\n",
        "                                - requires --indent\n",
        "\nhelp, version and option handling:\n  -R, --reset-option=TEXT",
        "  -v, --version[=TEXT]        output version information and exit\n",
        "  -<, --load-opts=TEXT        load options from a config file\n",
        "\nOptions are preset from the configuration file .tprogrc, searched in: $HOME $HOME/sub\n"
        "Options may also be preset from environment variables named TPROG_<OPTION>.\n\nExplanation text.\n",
    };
    for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n---\n" << out;
    EXPECT_EQ(out.find("show-defs"), std::string::npos);  // omitted
}

TEST_F(OptionsTest, AbbreviatedUsage) {
    std::string out, err;
    EXPECT_EQ(run_exit({"--usage"}, &err, &out), 0);
    EXPECT_EQ(err, "");
    // The second option follows the first directly, which shows that the indented notes are left
    // out of the short form.
    EXPECT_NE(out.find("  -L, --templ-dirs=DIR        Search for templates in DIR\n      --definitions"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("Detail text."), std::string::npos);
    EXPECT_EQ(out.find("Selecting things"), std::string::npos);
}

TEST_F(OptionsTest, UsageStream) {
    fs::path p = home / "usage.txt";
    FILE* fp = fopen(p.c_str(), "w");
    option_usage_fp = fp;
    EXPECT_EQ(run_exit({"--help"}), 0);
    // The library keeps using this global, so it has to be cleared before the file is closed.
    option_usage_fp = nullptr;
    fclose(fp);
    EXPECT_GT(fs::file_size(p), 100u);
}

TEST_F(OptionsTest, PagedUsage) {
    fs::path p = home / "paged.txt";
    // The pager is a shell command, here one that copies its input to a file. It must have
    // finished when the exit hook is called, because the file is read straight afterwards.
    setenv("PAGER", ("cat > " + p.string()).c_str(), 1);
    table[O_USAGE].name = "more-help";  // the library handler by name
    EXPECT_EQ(run_exit({"--more-help"}), 0);
    unsetenv("PAGER");
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("Explanation text."), std::string::npos);
}

TEST_F(OptionsTest, DescribeRequests) {
    fs::path p = home / "describe.txt";
    FILE* fp = fopen(p.c_str(), "w");
    option_usage_fp = fp;
    // A small number in place of a real options pointer asks the routines to describe themselves,
    // so they must compare it before following it. In this test the range and keyword routines
    // write text and the other five write nothing.
    auto* describe = reinterpret_cast<fw_options_t*>(uintptr_t{3});
    optionShowRange(describe, &d(O_LOOP), loop_ranges, 2);
    // The count of 3 limits the list to the first three of the five names.
    EXPECT_EQ(optionEnumerationVal(describe, &d(O_TRACE), trace_names, 3), 0);
    optionStackArg(describe, &d(O_TEMPL));
    optionUnstackArg(describe, &d(O_UNDEFINE));
    optionNumericVal(describe, &d(O_LOOP));
    optionResetOpt(describe, &d(O_RESET));
    optionLoadOpt(describe, &d(O_LOAD));
    option_usage_fp = nullptr;
    fclose(fp);
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "it must be exactly -1 or 1 to 16777216\none of: nothing, debug-message, server-shell\n");
}

using OptionsDeathTest = OptionsTest;

TEST_F(OptionsDeathTest, RealExits) {
    // EXPECT_EXIT runs its statement in a child process, so the real exit can be used here without
    // ending the test program. The pattern is matched against standard error, which is why the
    // --help row, whose text goes to standard output, leaves it empty.
    fw_exit_hook = exit;
    EXPECT_EXIT(run({"--help"}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({"--bogus"}), ::testing::ExitedWithCode(64), "tprog: unrecognized option '--bogus'\n");
    EXPECT_EXIT(optionUsage(&opts, 3), ::testing::ExitedWithCode(3), "Usage:  ");
}

}  // namespace
