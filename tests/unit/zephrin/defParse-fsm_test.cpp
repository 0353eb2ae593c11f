// The parser's reader of plain `name = value;` statements must leave what
// the general loop leaves: the same tree, the same entry lines and the same
// edits of the text (every token is ended in place).
#include "defs_fixture.h"

namespace {

using namespace defs_test;

const std::string hdr = "zephrin definitions t;\n";

// "name@line" for every entry, in tree order.
std::string lines(const def_ent_t* first) {
    std::string out;
    for (const def_ent_t* h = first; h != nullptr; h = h->de_next)
        for (const def_ent_t* t = h; t != nullptr; t = t->de_twin) {
            out += std::string(t->de_name) + "@" + std::to_string(t->de_line) + " ";
            if (t->de_type == VALTYP_BLOCK) out += "{ " + lines(t->de_val.dvu_entry) + "} ";
        }
    return out;
}

struct parsed_t {
    std::string tree, text;
    int last_line;
};

parsed_t parse_with(bool plain, const std::string& in) {
    dp_plain_reader = plain;
    def_ent_t* first = parse_text(in);
    dp_plain_reader = true;
    return {dump(first) + " | " + lines(first), std::string(base_ctx->scx_data, in.size()),
            base_ctx->scx_line};
}

TEST(DefParse, PlainReaderMatchesGeneralLoop) {
    const char* cases[] = {
        "a=b;c=\"x\";d='y';",
        "a = 'x' ;\nb\t=\tz\t;",
        "a /*c*/ = b;\nc = d /*e*/ ;\n// x\ne = f;",
        "a = 12;\nb = -3;\nc = x-y;\nd = x.y;",
        "a = b\n;\nc\n=\nd\n;",
        "a = b, c, \"d\";\na = e;",
        "a[2] = x;\na[1] = y;\na = z;",
        "a;\nc = {d = e; f = \"g\";};\nc = { h = i; };",
        "a = b;\r\nc = d;\r\n",
        "a = b;\fc =\vd;",
        "a = \"x\\ny\\\"z\";\nb = 'p\\'q';",
        "A_B = c;\nX-y = z;\n_u = __;",
        "a = \"line1\nline2\";\nb = c;",
        "a = b;\n#define X 1\nc = d;",
        "a = <<- EOT\n\thello\n\tEOT;\nb = c;",
        "rec = {\n    name = n_1;\n    type = \"struct node *\";\n};\n"
        "rec = {\n    name = n_2;\n    flag = deprecated;\n};\n",
    };
    for (const char* c : cases) {
        parsed_t general = parse_with(false, hdr + c);
        parsed_t plain = parse_with(true, hdr + c);
        EXPECT_EQ(plain.tree, general.tree) << c;
        EXPECT_EQ(plain.text, general.text) << c;
        EXPECT_EQ(plain.last_line, general.last_line) << c;
    }
}

}  // namespace
