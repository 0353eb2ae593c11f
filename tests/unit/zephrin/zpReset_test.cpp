// zp_reset_run: after a run that left templates, suffixes, definitions and
// scan contexts behind, the same run again finds the state it started with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "defs_fixture.h"
#include "tpLoad.h"
#include "tpProcess.h"
#include "zephrin.h"

namespace {

size_t count_specs() {
    size_t n = 0;
    for (out_spec_t* s = output_specs; s != nullptr; s = s->os_next) n++;
    return n;
}

size_t count_named() {
    size_t n = 0;
    for (templ_t* t = named_tpls; t != nullptr; t = reinterpret_cast<templ_t*>(t->td_scan)) n++;
    return n;
}

// What one run leaves behind: the suffixes and named templates of its
// template, and the top-level definitions it read.
std::string one_run() {
    processing_state = PROC_STATE_LOAD_TPL;
    std::string text =
        "[+ zephrin5 template h c +]\n"
        "[+ DEFINE m +]m[+ ENDDEF +][+ DEFINE n +]n[+ ENDDEF +]body\n";
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    templ_t* tpl = digest_tpl(buf.data(), "t.tpl");
    processing_state = PROC_STATE_CLEANUP;
    tpl_unload(tpl);

    std::string defs = defs_test::dump(defs_test::parse_text("zephrin definitions t; a = 1; b = { c = 2; };"));
    return std::to_string(count_specs()) + " specs, " + std::to_string(count_named()) + " named, " + defs;
}

}  // namespace

TEST(ResetRun, SecondRunStartsFromTheSameState) {
    defs_test::init_once();
    std::string first = one_run();
    EXPECT_EQ(first, "2 specs, 2 named, a[0]=1 b[0]={c[0]=2}");
    EXPECT_NE(cctx, nullptr);

    zp_reset_run();
    EXPECT_EQ(output_specs, nullptr);
    EXPECT_EQ(named_tpls, nullptr);
    EXPECT_EQ(current_tpl, nullptr);
    EXPECT_EQ(cur_macro, nullptr);
    EXPECT_EQ(cctx, nullptr);
    EXPECT_EQ(end_ctx, nullptr);
    EXPECT_EQ(root_def_ctx.dcx_defent, nullptr);
    EXPECT_EQ(processing_state, PROC_STATE_INIT);

    EXPECT_EQ(one_run(), first);
    zp_reset_run();
}
