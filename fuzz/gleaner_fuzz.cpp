// Fuzzes the gleaner comment scanner, block building, index numbering, the
// orderings and the emission of the blocks.  The first byte chooses the
// options (added attributes, numbering, ordering); the rest is the text of
// one input file.  Fatal input errors end the run through an exception.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "gleaner.h"

namespace {

struct fuzz_exit_t {
    int status;
};

[[noreturn]] void fuzz_exit(int status) { throw fuzz_exit_t{status}; }

void give(int idx, const char* arg, bool on) {
    fw_desc_t& d = gleanerOptions.descs[idx];
    d.stack.clear();
    d.count = on ? 1 : 0;
    d.state = on ? FWS_SET | FWS_DEFINED : 0;
    d.arg = on ? arg : nullptr;
    if (on && (d.flags & FWF_STACKED)) d.stack.emplace_back(arg);
}

FILE* sink;

void init() {
    gn_exit_hook = fuzz_exit;
    set_define_re();
    gn_fill_name_chars();
    DESC(LISTATTR).stack.emplace_back("list");
    DESC(SUBBLOCK).stack.push_back(fixupSubblockString("arg=type,name,desc"));
    DESC(SUBBLOCK).stack.push_back(fixupSubblockString("opt = x y"));
    gn_template_name = "fuzz";
    sink = fopen("/dev/null", "w");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (init(), true);
    (void)ready;
    if (size < 1) return 0;
    uint8_t mode = data[0];
    give(INDEX_OPT_COMMON_ASSIGN, "kind = 'c'", mode & 1);
    give(INDEX_OPT_SRCFILE, "srcfile", mode & 2);
    give(INDEX_OPT_LINENUM, "linenum", mode & 4);
    give(INDEX_OPT_FIRST_INDEX, "3", mode & 8);
    OPT_VALUE(FIRST_INDEX) = (mode & 8) ? 3 : 0;
    fw_desc_t& ord = DESC(ORDERING);
    ord.count = (mode & 16) ? 1 : 0;
    ord.state = (mode & 32) ? FWS_DISABLED : ((mode & 16) ? FWS_SET : 0);

    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    gn_reset_state();
    try {
        // An index held in memory only: its file cannot be created.
        if (mode & 64) gn_load_index("/nonexistent-gleaner-fuzz/defs.idx");
        scanText(text.data(), "fuzz.c");
        gn_order_blocks();
        doPreamble(sink);
        printEntries(sink);
    } catch (const fuzz_exit_t&) {
    }
    gn_reset_state();
    return 0;
}
