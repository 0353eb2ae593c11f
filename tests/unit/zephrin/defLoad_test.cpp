// The parser and the tree store: entries, indexes, twins, blocks, removal
// and the parse errors.
#include <gtest/gtest.h>

#include <string>

#include "defs_fixture.h"

using namespace defs_test;

namespace {

const std::string hdr = "zephrin definitions t;\n";

TEST(DefLoad, Trees) {
    set_defines({"IDX=0x10"});
    // An entry without an index gets one more than its last twin, so x, x[5], x gives 0, 5, 6;
    // explicit indexes are sorted in wherever they belong. IDX is looked up among the defines and
    // gives 16, while the undefined NOPE falls back to the next free index, 17. The index -8531
    // also counts as none given: a gets 0 and b gets 1. Names that differ only in case or in '-'
    // against '_' are twins, as with foo-bar and Foo_Bar.
    struct { const char* in; const char* want; } cases[] = {
        {"", ""},
        {"a;", "a[0]="},
        {"a[2];", "a[2]="},
        {"a = x, y, z; a = w;", "a[0]=x a[1]=y a[2]=z a[3]=w"},
        {"b = { c = 1; }, { c = 2; };", "b[0]={c[0]=1} b[1]={c[0]=2}"},
        {"x = a; x[5] = b; x = c;", "x[0]=a x[5]=b x[6]=c"},
        {"x[5] = a; x[2] = b;", "x[2]=b x[5]=a"},
        {"x[5] = a; x[9] = c; x[7] = b; x[1] = z;", "x[1]=z x[5]=a x[7]=b x[9]=c"},
        {"foo-bar = 1; Foo_Bar = 2;", "foo_bar[0]=1 foo_bar[1]=2"},
        {"x[-8531] = a; x = b;", "x[0]=a x[1]=b"},
        {"x[IDX] = a; x[NOPE] = b;", "x[16]=a x[17]=b"},
        {"a = 1; zephrin definitions other; b = 2;", "a[0]=1 b[0]=2"},
        {"a = $(?/nonexistent/f) b = 1;", "b[0]=1"},
        {"x = 1, 2, $(?/nonexistent/f) y = 1;", "x[0]=1 x[1]=2 y[0]=1"},
        {"x[5] = a; x[2] = $(?/nonexistent/f) y = 1;", "x[5]=a y[0]=1"},
        {"x[5] = a, b; x[2] = $(?/nonexistent/f) x = c;", "x[5]=a x[6]=b x[7]=c"},
        {"a = {};", "a[0]={}"},
        {"a = 'q', \"r\", <<EOF\nh\nEOF, 7;", "a[0]=q a[1]=r a[2]=h a[3]=7"},
    };
    for (auto& c : cases) {
        def_ent_t* tree = parse_text(hdr + c.in);
        EXPECT_EQ(dump(tree), c.want) << c.in;
        EXPECT_EQ(link_fault(tree), "") << c.in;
    }
    set_defines({});
}

TEST(DefLoad, TemplateName) {
    // A second header in the same text must not replace the template name.
    parse_text("zephrin definitions list;\na = 1; zephrin definitions other;");
    EXPECT_STREQ(tpl_fname, "list");
    // With the option marked as set, a name chosen beforehand wins over the one in the header. The
    // flag is global, so it is cleared again at the end.
    DESC(OVERRIDE_TPL).state |= FWS_SET;
    tpl_fname = "given";
    parse_text("zephrin definitions list;");
    EXPECT_STREQ(tpl_fname, "given");
    DESC(OVERRIDE_TPL).state &= ~FWS_SET;
}

TEST(DefLoad, HeadSwapReturnsHead) {
    parse_text(hdr + "x[5] = a; x[2] = b;");
    // Index 2 sorts ahead of 5, so the newer entry becomes the head. The root context and curr_ent
    // both have to follow it, and the old head has to link back to it.
    def_ent_t* head = root_def_ctx.dcx_defent;
    EXPECT_EQ(curr_ent, head);
    EXPECT_EQ(def_last_twin(head), head->de_twin);
    EXPECT_EQ(def_prev_twin(head->de_twin), head);
}

// Every insertion and removal position keeps the twin links whole: forward
// and backward walks agree, the head knows its last twin and a backward
// walk stops at the head.
TEST(DefLoad, TwinLinks) {
    // With the file absent there is no value, and the parser is at once ready for the next name.
    // That is why no ';' follows: one there is an invalid event.
    const char* gone = "$(?/nonexistent/f) ";  // an entry made and then removed
    struct { std::string in; const char* want; } cases[] = {
        {"x = a; x = b; x = c;", "x[0]=a x[1]=b x[2]=c"},                    // at the end
        {"x[5] = a; x[2] = b; x[1] = c;", "x[1]=c x[2]=b x[5]=a"},           // before the head
        {"x[1] = a; x[9] = b; x[5] = c; x[7] = d;", "x[1]=a x[5]=c x[7]=d x[9]=b"},  // middle
        {"x[5] = a; x[2] = " + std::string(gone) + "y;", "x[5]=a y[0]="},   // head, one twin left
        {"x[5] = a, b; x[2] = " + std::string(gone) + "y;", "x[5]=a x[6]=b y[0]="},  // head
        {"x[1] = a; x[5] = b; x[3] = " + std::string(gone) + "y;", "x[1]=a x[5]=b y[0]="},  // middle
        {"x = a, b; x = " + std::string(gone) + "y;", "x[0]=a x[1]=b y[0]="},  // last
        {"x = a; x = " + std::string(gone) + "y;", "x[0]=a y[0]="},          // last, head left
        {"y; x = " + std::string(gone) + "z;", "y[0]= z[0]="},               // the only one
        {"b = { x[3] = a; x[1] = b; x = c; }, { x = " + std::string(gone) + "};",
         "b[0]={x[1]=b x[3]=a x[4]=c} b[1]={}"},
    };
    for (auto& c : cases) {
        def_ent_t* tree = parse_text(hdr + c.in);
        EXPECT_EQ(dump(tree), c.want) << c.in;
        EXPECT_EQ(link_fault(tree), "") << c.in;
    }
}

TEST(DefLoad, DeepNestingGrowsTheStack) {
    std::string in = hdr, want;
    // The comma operator puts both appends in the loop body, so the text and the expected dump
    // gain a level together.
    for (int i = 0; i < 40; i++) in += "a = {", want += "a[0]={";
    in += "b;";
    want += "b[0]=";
    for (int i = 0; i < 40; i++) in += "};", want += "}";
    EXPECT_EQ(dump(parse_text(in)), want);
}

TEST(DefLoad, LineNumbers) {
    def_ent_t* e = parse_text(hdr + "a = 1;\n\nb = <<EOF\nx\nEOF;");
    EXPECT_EQ(e->de_line, 2);
    EXPECT_EQ(e->de_next->de_line, 5);  // the here-string's first line
    EXPECT_STREQ(def_file(e), "test.def");
}

// Blocks with many names are indexed; the chain, the twins and every
// lookup must come out as without the index.
TEST(DefLoad, ManyNamesKeepOrder) {
    // n0 starts at index 5 so that the later n0[1] goes in ahead of it, as head, before being
    // removed again.
    std::string in = hdr + "n0[5] = v;\n", want = "n0[5]=v";
    for (int i = 1; i < 200; i++) {
        in += "n" + std::to_string(i) + " = v;\n";
        want += " n" + std::to_string(i) + "[0]=v";
        // The text adds this twin only after the loop, but a dump shows twins right behind their
        // head.
        if (i == 50) want += " n50[1]=w";
    }
    want += " n201[0]=z";
    in += "n50 = w;\n";
    in += "n0[1] = $(?/nonexistent/f)\n";  // the first head goes: its twin takes its place
    in += "n200 = $(?/nonexistent/f)\n";   // the last head goes
    in += "n201 = z;\n";
    def_ent_t* tree = parse_text(in);
    EXPECT_EQ(dump(tree), want);
    EXPECT_EQ(link_fault(tree), "");
    // Lookups use upper case, so they must ignore it. n200 must be gone, and n201, added after
    // that removal, shows that the end of the chain was mended.
    for (int i = 0; i < 202; i++) {
        std::string nm = "N" + std::to_string(i);
        def_ent_t* e = find_def(nm.c_str(), &curr_def_ctx, nullptr);
        if (i == 200) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr) << nm;
        EXPECT_EQ(std::string(e->de_name), "n" + std::to_string(i));
    }
    EXPECT_STREQ(find_def("n50[1]", &curr_def_ctx, nullptr)->de_val.dvu_text, "w");
    // Both twins come back in index order, with a null pointer ending the list.
    def_ent_t** lst = get_def_list("n50", &curr_def_ctx);
    ASSERT_NE(lst, nullptr);
    EXPECT_EQ(lst[0]->de_index, 0);
    EXPECT_EQ(lst[1]->de_index, 1);
    EXPECT_EQ(lst[2], nullptr);
}

TEST(DefLoad, Errors) {
    // A plain `x = a` already takes index 0, so an explicit x[0] after it is as much a duplicate
    // as x[1] given twice. Parentheses in msg are escaped because it is a regular expression.
    struct { const char* in; const char* msg; } cases[] = {
        {"}", "Too many close braces:  in test.def on line 2"},
        {"a = { b;", "definition blocks were left open"},
        {"x[1] = a; x[1] = b;", "Duplicate value index for x:  1"},
        {"x = a; x[0] = b;", "Duplicate value index for x:  0"},
        {"a = x y;", "FSM Error:  in state 10 \\(have_value\\), event 3 \\(var_name\\) is invalid"},
        {"a = $(?/nonexistent/f);", "event 9 \\(;\\) is invalid"},
        {"a.b = 1;", "state 4 \\(need_name\\), event 4 \\(other_name\\)"},
    };
    for (auto& c : cases)
        EXPECT_EXIT(parse_text(hdr + c.in), ::testing::ExitedWithCode(1), c.msg) << c.in;
    // Without the header, the first name reaches the parser while it is still in its init state.
    EXPECT_EXIT(parse_text("a = 1;"), ::testing::ExitedWithCode(1),
                "state 0 \\(init\\), event 3 \\(var_name\\) is invalid");
}

}  // namespace
