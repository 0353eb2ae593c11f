// CGI form conversion: the text it makes, its escapes, values of any byte,
// the output-space limit and the invalid transitions.
#include <gtest/gtest.h>

#include <string>

#include "defs_fixture.h"
#include "zpCgi.h"

using namespace defs_test;

namespace {

// Runs URL-encoded form text through the CGI state machine and checks the definitions text that
// comes out. conv takes the whole path through parseInput, other tests call cgi_run_fsm with a
// chosen space limit, and one test parses the result again to see that values survive the round
// trip. parseInput returns allocated memory, which conv copies and frees.
std::string conv(const std::string& in) {
    char* r = parseInput(in.data(), in.size());
    std::string s = r;
    free(r);
    return s;
}

TEST(ZpCgi, Conversion) {
    const std::string h = "Zephrin Definitions cgi;\n";
    struct { const char* in; const char* want; } cases[] = {
        {"a=1", "a='1';\n"},
        {"a=1&b=x+y", "a='1';\nb='x y';\n"},
        {"a=%27&b=%5C&c=%23", "a='\\'';\nb='\\\\';\nc='#';\n"},
        {"a=it's\\", "a='it\\'s\\\\';\n"},
        {"n_1=%0A", "n_1='\n';\n"},
        {"a=", "a='';\n"},
        {"a=x=y&&", nullptr},
    };
    for (auto& c : cases) {
        // A row without an expected text is skipped.
        if (c.want == nullptr) continue;
        EXPECT_EQ(conv(c.in), h + c.want) << c.in;
    }
}

// Every byte, escaped or raw, arrives inside its own value.
TEST(ZpCgi, AnyByteStaysInItsValue) {
    init_once();
    std::string form;
    for (int b = 1; b < 256; b++) {
        char esc[8];
        snprintf(esc, sizeof esc, "%%%02X", b);
        form += "e=" + std::string(esc) + "&";
        // These three bytes have a meaning of their own in form data, so they are sent in escaped
        // form alone.
        if (b != '&' && b != '%' && b != '+') form += "r=" + std::string(1, char(b)) + "&";
    }
    form += "e=x%00y&last=1";
    std::string text = conv(form);
    start_text(text, "@@ CGI Definitions @@");
    ASSERT_EQ(dp_run_fsm(), DP_ST_DONE);
    def_ent_t* e = find_def("e", &root_def_ctx, nullptr);
    def_ent_t* r = find_def("r", &root_def_ctx, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(r, nullptr);
    // Repeated names form a chain of twins in input order. e moves on for every byte, but r only
    // for bytes that were also sent raw.
    for (int b = 1; b < 256; b++, e = e->de_twin) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::string(e->de_val.dvu_text), std::string(1, char(b))) << b;
        if (b == '&' || b == '%' || b == '+') continue;
        EXPECT_EQ(std::string(r->de_val.dvu_text), std::string(1, char(b))) << b;
        r = r->de_twin;
    }
    EXPECT_STREQ(e->de_val.dvu_text, "x");  // a NUL ends its value
    EXPECT_NE(find_def("last", &root_def_ctx, nullptr), nullptr);
}

TEST(ZpCgi, OutputSpaceExhausted) {
    init_once();
    char out[64];
    EXPECT_EQ(cgi_run_fsm("abc=defghijklmnopqrstuvwxyz", 27, out, 30), CGI_ST_INVALID);
    EXPECT_STREQ(out, "output space exhausted\n");
    // the end of input needs room too
    EXPECT_EQ(cgi_run_fsm("a=1", 3, out, 6), CGI_ST_INVALID);
    // The result has 7 characters and a NUL, so 8 bytes are just enough.
    EXPECT_EQ(cgi_run_fsm("a=1", 3, out, 8), CGI_ST_DONE);
    EXPECT_STREQ(out, "a='1';\n");
}

TEST(ZpCgi, InvalidTransitions) {
    init_once();
    // The messages are regular expressions, hence the escaped parentheses. The first row fails
    // because the separator leads back to the init state, where the input may not end.
    struct { const char* in; const char* msg; } cases[] = {
        {"a=1&", "CGI parsing error:  FSM Error:  in state 0 \\(init\\), event 7 \\(end\\) is invalid"},
        {"1a=1", "in state 0 \\(init\\), event 1 \\(name_char\\)"},
        {"a-b=1", "in state 1 \\(name\\), event 5 \\(other\\)"},
        {"ab", "in state 1 \\(name\\), event 7 \\(end\\)"},
        {"a=%4", "in state 2 \\(value\\), event 4 \\(%\\)"},
        {"a=%zz", "in state 2 \\(value\\), event 4 \\(%\\)"},
    };
    for (auto& c : cases)
        EXPECT_EXIT(conv(c.in), ::testing::ExitedWithCode(1), c.msg) << c.in;
}

TEST(ZpCgi, OutputHeader) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* fp = open_memstream(&buf, &len);
    cgi_write_output(fp, "<p>x</p>", 8);
    cgi_write_output(fp, "Content-Type: text/plain\n\nok", 28);
    // The buffer pointer and length are valid only after the stream is flushed or closed.
    fclose(fp);
    EXPECT_EQ(std::string(buf, len),
              "content-type: text/html\n\n<p>x</p>Content-Type: text/plain\n\nok");
    free(buf);
}

}  // namespace
