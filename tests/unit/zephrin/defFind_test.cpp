// Lookup by compound name: canonical names, single and list lookups,
// enclosing contexts, index selection and the used-defines record.
#include <gtest/gtest.h>

#include <string>

#include "defs_fixture.h"

using namespace defs_test;

namespace {

// Parses small trees and looks names up in them, singly and as lists. A name is first brought to
// canonical form, then followed component by component through the blocks. parse_text leaves the
// current context at the root, where find_def_ent and list() begin; the context test builds a
// nested one by hand instead. The last test inspects the table that add_string fills, without
// parsing anything.
const std::string hdr = "zephrin definitions t;\n";

// The initialisation must come first because it makes `_`, `-` and `^` equivalent. The value
// passed back through rest is the number of characters not consumed: for `abc/def` it is 4.
std::string canon(const char* in, int* rest = nullptr) {
    init_once();
    char buf[DEF_NAME_BUF_SIZE];
    int r = canonical_name(buf, in, static_cast<int>(strlen(in)));
    if (rest != nullptr) *rest = r;
    return buf;
}

TEST(DefFind, CanonicalName) {
    // Names are lowered, but a symbolic index keeps its case, as in `a[IDX_n]`, because it refers
    // to a define. Blanks around the parts are removed.
    struct { const char* in; const char* want; int rest; } cases[] = {
        {"Foo-Bar", "foo_bar", 0},
        {" a . B [ 3 ] . c^d ", "a.b[3].c_d", 0},
        {".x[$]", ".x[$]", 0},
        {"a[IDX-n]", "a[IDX_n]", 0},
        {"a[]", "a[]", 0},
        {"abc/def", "abc", 4},
        {"a[1] x", "a[1]", 1},
        {"a[-1]", "a[-1]", 6},   // ill-formed: the source, and length + 1
        {"1abc", "1abc", 5},
        {"a.", "a.", 3},
    };
    for (auto& c : cases) {
        int rest;
        EXPECT_EQ(canon(c.in, &rest), c.want) << c.in;
        EXPECT_EQ(rest, c.rest) << c.in;
    }
}

TEST(DefFind, SingleLookup) {
    // A symbolic index is taken from the defines and must be a number throughout, so BAD finds
    // nothing.
    set_defines({"IDX=2", "BAD=2x"});
    parse_text(hdr + "foo_bar = 1; a = x, y, z; blk = { q = 1; }, { b = 2; q = 3; };");
    auto text = [](const char* nm) -> std::string {
        // The flag is set when the last component carries an index, even an empty one: `a[]` finds
        // the same entry as `a` but is reported as indexed.
        bool indexed = false;
        def_ent_t* e = find_def_ent(nm, &indexed);
        if (e == nullptr) return "none";
        std::string r = e->de_type == VALTYP_TEXT ? e->de_val.dvu_text : "{}";
        return indexed ? r + "/indexed" : r;
    };
    EXPECT_EQ(text("Foo-Bar"), "1");
    EXPECT_EQ(text("a"), "x");
    EXPECT_EQ(text("a[]"), "x/indexed");
    EXPECT_EQ(text("a[0]"), "x/indexed");
    EXPECT_EQ(text("a[$]"), "z/indexed");
    EXPECT_EQ(text("a[ 0x1 ]"), "y/indexed");
    EXPECT_EQ(text("a[IDX]"), "z/indexed");
    EXPECT_EQ(text("a[NOPE]"), "none");
    EXPECT_EQ(text("a[BAD]"), "none");
    EXPECT_EQ(text("a[-1]"), "none");
    EXPECT_EQ(text("a[7]"), "none");
    // Without an index the search goes on through the twins: the first blk has no `b`, so the
    // value comes from the second. `blk[0].b` pins the block and finds nothing.
    EXPECT_EQ(text("blk.b"), "2");
    EXPECT_EQ(text("blk.q"), "1");
    EXPECT_EQ(text("blk[1].q"), "3/indexed");
    EXPECT_EQ(text("blk[0].b"), "none");
    EXPECT_EQ(text("a.b"), "none");
    EXPECT_EQ(text("missing"), "none");
    set_defines({});
}

TEST(DefFind, EnclosingContexts) {
    parse_text(hdr + "top = 1; x = { inner = 2; };");
    def_ent_t* x = find_def("x", &root_def_ctx, nullptr);
    ASSERT_NE(x, nullptr);
    // A nested context is the block's first entry plus a link to the enclosing context, which is
    // searched when the block lacks the name.
    def_ctx_t inner = {x->de_val.dvu_entry, &root_def_ctx};
    EXPECT_NE(find_def("inner", &inner, nullptr), nullptr);
    EXPECT_NE(find_def("top", &inner, nullptr), nullptr);
    // A leading dot limits the search to the innermost context.
    EXPECT_EQ(find_def(".top", &inner, nullptr), nullptr);
    EXPECT_NE(find_def(".inner", &inner, nullptr), nullptr);
    ASSERT_NE(get_def_list("top", &inner), nullptr);
    // The list lookup answers a name missing under a leading dot with an empty list, not a null
    // pointer.
    def_ent_t** l = get_def_list(". top", &inner);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l[0], nullptr);
}

// Keeps the two kinds of failure apart: `none` for a null result, an empty string for a list
// without entries.
std::string list(const char* nm) {
    def_ent_t** l = get_def_list(nm, &curr_def_ctx);
    if (l == nullptr) return "none";
    std::string r;
    for (; *l != nullptr; l++) {
        if (!r.empty()) r += ' ';
        r += std::string((*l)->de_name) + "[" + std::to_string((*l)->de_index) + "]";
    }
    return r;
}

TEST(DefFind, ListLookup) {
    parse_text(hdr + "a = { b = 1, 2; }, { c; }, { b = 3; }; x = {}; s = t;");
    EXPECT_EQ(list("a"), "a[0] a[1] a[2]");
    // Matches are gathered from each twin of `a` in order, and indexes restart in each block: two
    // from the first, none from the second, one from the third.
    EXPECT_EQ(list("a.b"), "b[0] b[1] b[0]");
    EXPECT_EQ(list("a[1]"), "a[1]");
    EXPECT_EQ(list("a[2].b"), "b[0]");
    EXPECT_EQ(list("a[5]"), "");
    EXPECT_EQ(list("x.y"), "");
    EXPECT_EQ(list("s.t"), "");
    EXPECT_EQ(list("nothing"), "none");
    // An ill-formed name is fatal here, whereas find_def_ent above just returns null for `a[-1]`.
    EXPECT_EXIT(list("1a"), ::testing::ExitedWithCode(1), "Ill formed name '1a' in  line 0");
}

TEST(DefFind, UsedDefinesRecordsLastComponent) {
    init_once();
    add_string("a.b[2]");
    // `B` and the `b` of `a.b[2]` share one record, as case, index and leading components are
    // dropped.
    add_string("B");
    add_string("x.Long-Name");
    int found = 0;
    for (int i = 0; i < hash_table_ct; i++)
        for (hash_name_t* hn = hash_table[i]; hn != nullptr; hn = hn->hn_next) {
            std::string s = hn->hn_str;
            EXPECT_TRUE(s == "b" || s == "long_name") << s;
            found++;
        }
    // The count covers the whole table, so the test also fails if something else in the process
    // has recorded a name before it.
    EXPECT_EQ(found, 2);
}

}  // namespace
