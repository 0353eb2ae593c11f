// The definitions lexer: tokens, active forms, line counting and errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "defs_fixture.h"

using namespace defs_test;

namespace {

// All tokens of a text as "name:text" (text for tokens that carry one).
std::string lex_all(const std::string& text) {
    start_text(text);
    // Holds pointers into the lexer's text rather than copies, because a token may not be
    // terminated yet when yylex returns it.
    std::vector<std::pair<te_dp_event, const char*>> toks;
    for (;;) {
        te_dp_event ev = yylex();
        // For other events token_str is not recorded, so that a text left from an earlier token
        // cannot show up in the output.
        bool has_text = ev == DP_EV_VAR_NAME || ev == DP_EV_OTHER_NAME || ev == DP_EV_STRING ||
                        ev == DP_EV_HERE_STRING || ev == DP_EV_NUMBER;
        toks.emplace_back(ev, has_text ? token_str : nullptr);
        // Both events have to stop the loop: once the end has been reported, further calls keep
        // returning DP_EV_INVALID.
        if (ev == DP_EV_END || ev == DP_EV_INVALID) break;
    }
    // texts are complete once the following token has been read
    std::string out;
    for (auto& t : toks) {
        if (!out.empty()) out += ' ';
        out += dp_event_name(t.first);
        if (t.second != nullptr) out += std::string(":") + t.second;
    }
    return out;
}

TEST(DefLex, Tokens) {
    // Keywords are recognised in either case, while other names keep their spelling; bringing them
    // to canonical form is not the lexer's work. A minus sign starts a number before a digit and a
    // name before a letter. A dot, slash or dollar sign turns a name into other_name, but a colon
    // does not. A directive is handled even directly after a name and leaves no token.
    struct { const char* in; const char* want; } cases[] = {
        {"zephrin definitions t;", "zephrin definitions var_name:t ; End-Of-File"},
        {"ZePhRiN Definitions t;", "zephrin definitions var_name:t ; End-Of-File"},
        {"-12 -x a.b /usr/lib a:b x-y^z", "number:-12 var_name:-x other_name:a.b "
                                          "other_name:/usr/lib var_name:a:b var_name:x-y^z End-Of-File"},
        {"a=b,c;", "var_name:a = var_name:b , var_name:c ; End-Of-File"},
        {"x[3]={}", "var_name:x [ number:3 ] = { } End-Of-File"},
        {"'it\\'s' \"a\\tb\"", "string:it's string:a\tb End-Of-File"},
        {"a // comment\nb /* c\n */ c", "var_name:a var_name:b var_name:c End-Of-File"},
        // a number's text is ended only by what ends the next token
        {"12ab", "number:12ab var_name:ab End-Of-File"},
        {"$x $", "other_name:$x other_name:$ End-Of-File"},
        {"#define X\na", "var_name:a End-Of-File"},
        {"a#define X\n=1;", "var_name:a = number:1 ; End-Of-File"},
    };
    for (auto& c : cases) EXPECT_EQ(lex_all(c.in), c.want) << c.in;
}

TEST(DefLex, SecondEndIsInvalid) {
    start_text("");
    EXPECT_EQ(yylex(), DP_EV_END);
    EXPECT_EQ(yylex(), DP_EV_INVALID);
    EXPECT_EQ(yylex(), DP_EV_INVALID);
}

TEST(DefLex, LineCounting) {
    start_text("a\n// x\n/* 1\n2 */ 'q\n' b");
    yylex();
    EXPECT_EQ(cctx->scx_line, 1);
    yylex();  // the string, after two comments
    EXPECT_EQ(cctx->scx_line, 5);
    yylex();
    EXPECT_EQ(cctx->scx_line, 5);
}

TEST(DefLex, HereStrings) {
    // The newline before the closing mark is not part of the text, and the mark must be a whole
    // word, so `EOFX` is content. With `<<-` leading tabs are stripped and a backslash after them
    // protects what follows: the second line keeps its blank and becomes ` two`. What follows the
    // opening mark on its line is ignored.
    struct { const char* in; const char* want; } cases[] = {
        {"<<EOF\nline 1\n  line 2\nEOF\n", "here_string:line 1\n  line 2 End-Of-File"},
        {"<<-  EOF  ignored\n\t\tone\n\t\\ two\n\t\tEOF;",
         "here_string:one\n two ; End-Of-File"},
        {"<<EOF\nEOFX\nEOF", "here_string:EOFX End-Of-File"},
        {"<<EOF\nEOF", "here_string: End-Of-File"},
    };
    for (auto& c : cases) EXPECT_EQ(lex_all(c.in), c.want) << c.in;
}

TEST(DefLex, HereStringLines) {
    // The count is left on the line of the closing mark, where lexing continues with `x`.
    start_text("<<EOF\na\nb\nEOF x");
    EXPECT_EQ(yylex(), DP_EV_HERE_STRING);
    EXPECT_EQ(cctx->scx_line, 4);
}

TEST(DefLex, FileForms) {
    // mkstemp writes the final name into this array, so it cannot be a pointer to a literal.
    char path[] = "/tmp/defLex-file-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* fp = fdopen(fd, "w");
    fputs("file text", fp);
    // Closing flushes the text to disk; the lexer opens the file by name and would otherwise find
    // it empty.
    fclose(fp);
    // `$(<` needs no exact spacing around the path. With `$(?` a file that does not exist gives
    // delete_ent, which tells the parser to remove the entry, instead of an error.
    std::string in = std::string("$(< ") + path + " ) $(?/nonexistent/x)";
    EXPECT_EQ(lex_all(in), "string:file text delete_ent End-Of-File");
    unlink(path);
}

TEST(DefLex, SchemeValue) {
    // The result of the expression is turned into text, so the sum arrives as the string `3` and
    // not as a number token.
    EXPECT_EQ(lex_all("(+ 1 2) ;"), "string:3 ; End-Of-File");
    EXPECT_EQ(lex_all("(string-append \"abc\" \"defghijklmnop\") ;"),
              "string:abcdefghijklmnop ; End-Of-File");
}

TEST(DefLex, BackslashValue) {
    // The first semicolon is followed by a letter and stays in the value; the second is followed
    // by a blank and ends it.
    EXPECT_EQ(lex_all("a = \\x;y; z"), "var_name:a = string:x;y ; var_name:z End-Of-File");
}

TEST(DefLex, Errors) {
    // An unterminated here-string is reported at the line where it starts, 2 in the row with the
    // leading newline, not where the input ran out. A comment without an end is not skipped; its
    // star is reported as an invalid character.
    struct { const char* in; const char* msg; } cases[] = {
        {"'abc", "Error:  unterminated quote in definition in test.def on line 1"},
        {"<<\nx", "Error:  HereString missing the mark in test.def on line 1"},
        {"<<AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
         "HereString mark 64 or more chars"},
        {"<<EOF", "Unterminated HereString"},
        {"\n<<EOF\nabc\n", "Error:  Unterminated HereString in test.def on line 2"},
        {"(+ 1 2", "end of Guile/scheme expression not found"},
        {"a\n*", "Error: Invalid input char '\\*' in test.def on line 2"},
        {"/* x", "Invalid input char '\\*'"},
    };
    for (auto& c : cases)
        EXPECT_EXIT(lex_all(c.in), ::testing::ExitedWithCode(1), c.msg) << c.in;
}

TEST(DefLex, ParseErrorShowsTheTokenAlone) {
    // The token must be cut off at its own end: the report shows `alpha` by itself and then the
    // unread rest of the input.
    EXPECT_EXIT(parse_text("zephrin definitions t;\nitem  alpha beta;"),
                ::testing::ExitedWithCode(1),
                "FSM Error:  in state 5 \\(have_name\\), event 3 \\(var_name\\) is invalid\n"
                "invalid transition:  in test.def on line 2\n"
                "\ttoken in error:  var_name:  ''alpha''\n\n"
                "\t\\[\\[...<error-text>\\]\\]  beta;\n");
}

}  // namespace

namespace {

// A command that produces nothing leaves no token; the name before it
// keeps its own text.
TEST(DefLex, NameBeforeSilentCommand) {
    // The hook is global, so the original is kept and put back for the tests that run real
    // commands.
    char* (*saved)(const char*) = dp_shell_cmd;
    dp_shell_cmd = [](const char*) -> char* { return nullptr; };
    // In both statements the name is followed directly by something that yields no token. It must
    // still be terminated at its own end, giving `e` and `f` without a value.
    def_ent_t* e = parse_text("zephrin definitions t;\nE`no output`;\nf#define Q\n;");
    dp_shell_cmd = saved;
    EXPECT_EQ(dump(e), "e[0]= f[0]=");
}

}  // namespace
