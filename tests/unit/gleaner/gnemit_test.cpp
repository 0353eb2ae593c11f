// Attribute assignments: value clean-up, quoting, lists and sub-blocks.
#include <string>

#include "gn_fixture.h"

namespace {

// Runs attribute texts through emitDefinition and compares the generated definitions character for
// character. The fixture registers `list` as a list attribute and `arg` as a sub-block before each
// test, so the name in front of the colon decides which form a table row exercises. The compress
// test looks at the clean-up step alone, and the last test lets doPreamble and then printEntries
// write to one stream, because the head has to come before the blocks.
struct emit_case_t {
    const char* attr;
    const char* expect;
};

class EmitTest : public GleanerTest {
protected:
    // The base set-up must run first: it empties the option stacks and counts, and would wipe out
    // the two attributes registered here.
    void SetUp() override {
        GleanerTest::SetUp();
        give(INDEX_OPT_LISTATTR, "list");
        // What gets stored is `arg`, a NUL and then `type name desc`; emitDefinition hands out
        // values to the members in that order.
        STACK_OPT(SUBBLOCK).push_back(fixupSubblockString("arg = type, name  desc"));
    }
    // The attribute is copied because emitDefinition gets a writable buffer, and the callers pass
    // string literals.
    static std::string emit(const char* attr) {
        std::string buf = attr;
        std::string out;
        emitDefinition(buf.data(), out);
        return out;
    }
};

// Plain values double a backslash, while list elements leave it alone and escape just the
// apostrophe. An empty list element is kept as '', but an empty sub-block member is left out:
// `int,,d` sets type and desc. A blank between the separators, as in `int, , d`, gives a bare
// `name;` instead. Values beyond the last member are dropped.
const emit_case_t emit_cases[] = {
    {"empty:", "    empty;\n"},
    {"empty:   \n *  \n ", "    empty;\n"},
    {"what: does foo  ", "    what = 'does foo';\n"},
    {"q: it's a \\ b", "    q = 'it\\'s a \\\\ b';\n"},
    {"doc:\n *   line one\n *\n *\n *   line two\n ", "    doc =\n'line one\n\nline two';\n"},
    {"m: first\n *  second  \n", "    m = 'first\nsecond';\n"},
    {"n: a\n no asterisk here\n ** c", "    n = 'a\n\nc';\n"},
    {"s: \"quoted\"", "    s = \"quoted\";\n"},
    {"s:\n * 'single'", "    s =\n'single';\n"},
    {"b: {x}", "    b = {x};\n"},
    {"Mixed-Case_^: v", "    Mixed-Case_^ = 'v';\n"},
    // lists
    {"list: a, \"b c\", d", "    list = 'a',\"b c\",'d';\n"},
    {"list: |x|y, z|", "    list = 'x','y, z';\n"},
    {"list:", "    list;\n"},
    {"list: a,,b", "    list = 'a','','b';\n"},
    {"list: it's, a\\b", "    list = 'it\\'s','a\\b';\n"},
    {"list: \"unterminated, x", "    list = \"unterminated, x\";\n"},
    {"list: 'q\\'x', y", "    list = 'q\\'x','y';\n"},
    {"list:\n *  one,\n *  two", "    list = 'one','two';\n"},
    // sub-blocks (members type, name, desc)
    {"arg: int, count", "    arg = {\n        type = 'int';\n        name = 'count';\n    };\n"},
    {"arg:", "    arg = {\n        type;\n    };\n"},
    {"arg: ||x", "    arg = {\n        name = 'x';\n    };\n"},
    {"arg: int,,d", "    arg = {\n        type = 'int';\n        desc = 'd';\n    };\n"},
    {"arg: ,x", "    arg = {\n        type = 'x';\n    };\n"},  // leading "," names the separator
    {"arg: int, , d",
     "    arg = {\n        type = 'int';\n        name;\n        desc = 'd';\n    };\n"},
    {"arg: a, b, c, extra",
     "    arg = {\n        type = 'a';\n        name = 'b';\n        desc = 'c';\n    };\n"},
    {"arg: |\"x, y\"|z",
     "    arg = {\n        type = \"x, y\";\n        name = 'z';\n    };\n"},
};

TEST_F(EmitTest, Assignments) {
    for (const emit_case_t& c : emit_cases) EXPECT_EQ(emit(c.attr), c.expect) << c.attr;
}

TEST_F(EmitTest, CompressKeepsOneEmptyLineAndMarksLaterStart) {
    // Two blank comment lines in a row shrink to one, and the blank line at the end goes away.
    EXPECT_EQ(compress_def("  a  \n * b\n *\n  *\n * c\n *  \n"), "a\nb\n\nc");
    // A text that begins on a later line keeps one leading newline however many blank lines come
    // first; in the `doc:` row above such a value starts on its own line after `doc =`.
    EXPECT_EQ(compress_def("\n *\n * x"), "\nx");
    EXPECT_EQ(compress_def(""), "");
}

TEST_F(EmitTest, LongAttributeNameIsFatal) {
    // 256 letters is the shortest name refused; the 255 letters below still pass.
    std::string attr(256, 'a');
    attr += ": v";
    std::string err = fatal_stderr([&] { emit(attr.c_str()); });
    EXPECT_EQ(err, "gleaner error:  names are constrained to 256 bytes\n");
    std::string ok(255, 'a');
    ok += ":";
    EXPECT_EQ(emit(ok.c_str()), "    " + std::string(255, 'a') + ";\n");
}

TEST_F(EmitTest, DefinitionsFileHeadThenBlocks) {
    gn_template_name = "tpl";
    // give() builds a std::string from the argument of a stacked option, so a null argument is
    // possible just for an option without that flag.
    give(INDEX_OPT_FILELIST, nullptr);
    STACK_OPT(INPUT) = {"a.c", "b.c"};
    give(INDEX_OPT_COPY, "extra.def");
    give(INDEX_OPT_ASSIGN, "x = 1");
    char* buf = nullptr;
    size_t len = 0;
    FILE* fp = open_memstream(&buf, &len);
    doPreamble(fp);
    papzBlocks = {"\nB1\n", "\nB2\n"};
    printEntries(fp);
    // The stream must be closed before buf and len are read, since open_memstream brings them up
    // to date on flush or close. The buffer then belongs to the caller, hence the free below.
    fclose(fp);
    EXPECT_EQ(std::string(buf, len),
              "zephrin definitions tpl;\n"
              "infile       = 'a.c';\ninfile       = 'b.c';\ninfile       = 'extra.def';\n\n"
              "#include extra.def\n\n"
              "x = 1;\n\n"
              "\nB1\n\n\nB2\n");
    free(buf);
}

}  // namespace
