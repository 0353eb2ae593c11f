// libFuzzer target: the Flagwise argument-vector parser.
//
// The input is split at NUL bytes and newlines into argument words, which
// optionProcess reads as a command line over a table with every argument
// kind.  The library's exits throw instead of ending the process.  No rc
// files are read and the options that would run a pager or write files are
// left out of the table.
#include "flagwise.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct fuzz_exit {
    int status;
};
[[noreturn]] void throwing_exit(int status) { throw fuzz_exit{status}; }

enum {
    D_HEAD, O_DIRS, O_DEFS, O_FLAG, O_NUM, O_KEY, O_DEFINE, O_UNDEFINE, O_OUT, O_PIPE,
    O_OPTIONAL, O_FIRST, O_PREFIX, O_OMITTED, O_RESET, O_VERSION, O_HELP, O_USAGE, O_CT
};

const fw_range_t num_ranges[] = {{-1, -1}, {1, 4096}};
const char* const keys[] = {"nothing", "debug", "details", "everything"};
const int first_must[] = {O_PREFIX, -1};
const int flag_cant[] = {O_NUM, -1};

fw_desc_t descs[O_CT] = {
    {.flags = FWF_DOC, .usage_text = "Options:"},
    {.name = "dirs", .flag = 'L', .arg_type = FW_ARG_STRING, .flags = FWF_STACKED, .usage_text = "dirs"},
    {.name = "definitions", .disable_name = "no-definitions", .arg_type = FW_ARG_STRING,
     .flags = FWF_ENABLED | FWF_NO_PRESET, .max_ct = 1, .usage_text = "defs"},
    {.name = "flag", .flag = 'f', .disable_name = "not-flag", .max_ct = 3, .usage_text = "flag",
     .cant = flag_cant},
    {.name = "number", .flag = 'n', .arg_type = FW_ARG_NUMBER, .max_ct = 2, .usage_text = "number",
     .default_num = 10, .ranges = num_ranges, .range_ct = 2},
    {.name = "keyword", .flag = 'k', .arg_type = FW_ARG_KEYWORD, .usage_text = "keyword", .keywords = keys,
     .keyword_ct = 4},
    {.name = "define", .flag = 'D', .arg_type = FW_ARG_STRING, .flags = FWF_STACKED, .usage_text = "define",
     .handler = optionStackArg},
    {.name = "undefine", .flag = 'U', .arg_type = FW_ARG_STRING, .usage_text = "undefine",
     .handler = optionUnstackArg, .share = O_DEFINE},
    {.name = "output", .flag = 'o', .arg_type = FW_ARG_STRING, .max_ct = 1, .usage_text = "output",
     .equiv = O_OUT},
    {.name = "pipe", .flag = 'p', .disable_name = "no-pipe", .arg_type = FW_ARG_STRING,
     .flags = FWF_ARG_OPTIONAL, .max_ct = 1, .usage_text = "pipe", .equiv = O_OUT},
    {.name = "optional", .flag = 's', .arg_type = FW_ARG_STRING, .flags = FWF_ARG_OPTIONAL,
     .usage_text = "optional", .default_arg = "x"},
    {.name = "first", .arg_type = FW_ARG_STRING, .usage_text = "first", .must = first_must},
    {.name = "prefix", .flag = 'I', .arg_type = FW_ARG_STRING, .usage_text = "prefix"},
    {.name = "omitted", .flags = FWF_OMITTED},
    {.name = "reset-option", .flag = 'R', .arg_type = FW_ARG_STRING, .usage_text = "reset",
     .handler = optionResetOpt},
    {.name = "version", .flag = 'v', .arg_type = FW_ARG_STRING, .flags = FWF_IMMEDIATE | FWF_ARG_OPTIONAL,
     .usage_text = "version"},
    {.name = "help", .flag = '?', .flags = FWF_IMMEDIATE, .usage_text = "help"},
    {.name = "usage", .flag = 'u', .flags = FWF_IMMEDIATE, .usage_text = "usage"},
};

fw_options_t options = {
    .prog_upper = "FWFUZZ", .version = "1.0", .usage_title = "Usage:  %s [options] [operands]\n",
    .explain = "explain\n", .detail = "detail\n", .descs = descs, .desc_ct = O_CT, .usage_status = 64,
};

constexpr size_t MAX_WORDS = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fw_exit_hook = throwing_exit;
    option_usage_fp = fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"fuzz"};
    std::string cur;
    for (size_t i = 0; i < size && words.size() < MAX_WORDS; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\0' || c == '\n') {
            words.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty() && words.size() < MAX_WORDS) words.push_back(cur);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    optionFree(&options);
    options.default_opt = size % 3 == 0 ? O_DIRS : -1;
    options.no_operands = size % 3 == 1;
    try {
        int argc = static_cast<int>(words.size());
        int first = optionProcess(&options, argc, argv.data());
        if (first < 1 || first > argc) __builtin_trap();
    } catch (const fuzz_exit&) {
    }
    // The option values outlive optionFree: put them back as they were, so
    // that runs do not pile up values, then free what this run kept (the
    // leak check sees a balanced run).
    optionRestore(&options);
    optionFree(&options);
    return 0;
}
