// The string procedures, called through Scheme text: quoting for the shell
// and C, substitution, translation, joining, prefixing, case and name forms,
// membership, definition stacks and durations.
#include <gtest/gtest.h>
#include <libguile.h>

#include <cstdio>
#include <string>

#include "defs_fixture.h"
#include "expGuile.h"
#include "tpProcess.h"
#include "zephrin.h"

namespace {

// GoogleTest runs SetUp once before the first test, so the tests below can evaluate Scheme text
// without starting anything themselves.
struct GuileEnv : ::testing::Environment {
    void SetUp() override {
        defs_test::init_once();  // Guile, scratch memory, name equivalence
        if (libguile_ver != nullptr) return;  // another suite brought it up
        zp_init();
        init_scm();
    }
};
// Initializing this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so it must come from new and must not be deleted here.
const auto* env = ::testing::AddGlobalTestEnvironment(new GuileEnv);

// Yields the value of the last form in the text. The text is passed as a C string and would end at
// a zero byte, so a test that needs one builds it in Scheme with integer->char.
SCM eval(const std::string& text) {
    return zp_scm_c_eval_string_from_file_line(text.c_str(), "test.tpl", 1);
}

// A string result as its bytes; anything else in its written form.
std::string ev(const std::string& text) {
    SCM v = eval(text);
    // The undefined value gets a fixed name, so a table row can expect a refused argument just
    // like any other result.
    if (SCM_UNBNDP(v)) return "#<undefined>";
    // Only a string that is itself the result loses its quotes; strings inside a list keep them,
    // as in ("abc" "abC").
    if (scm_is_string(v)) return zp_scm2zchars(v, "test");
    return zp_scm2zchars(scm_object_to_string(v, SCM_UNDEFINED), "test");
}

// One row: the Scheme text to evaluate and the result in the form ev gives it.
struct Case {
    const char* expr;
    const char* want;
};

// The rows run in order in one interpreter, so a top-level define in one row stays visible to
// later ones. A mismatch is reported with its expression and the remaining rows still run.
void run(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(ev(c.expr), c.want) << c.expr;
}

// A backslash before a dollar sign or backquote stays single, and elsewhere it is doubled: \$x
// stays \$x, but \n becomes \\n. Bare dollar signs and backquotes pass through unescaped, so the
// shell still expands them inside the double quotes.
TEST(ExpString, ShellStr) {
    // In these raw literals the remaining backslashes belong to Scheme: "\\$x" in a row is the
    // three characters \$x. The x delimiter is needed where the text itself holds a parenthesis
    // followed by a quote.
    run({
        {R"((shell-str ""))", R"("")"},
        {R"((shell-str "plain"))", R"("plain")"},
        {R"((shell-str "a\"b"))", R"("a\"b")"},
        {R"((shell-str "a`b"))", R"("a`b")"},
        {R"x((shell-str "$HOME/$(pwd)"))x", R"x("$HOME/$(pwd)")x"},
        {R"((shell-str "\\$x"))", R"("\$x")"},
        {R"((shell-str "\\n"))", R"("\\n")"},
        {R"((shell-str "\\\""))", R"("\\\"")"},
        {R"((shell-str "\\`"))", R"("\`")"},
        {R"((shell-str "\\\\"))", R"("\\\\")"},
        {R"((shell-str "end\\"))", R"("end\\")"},
        {R"((shell-str "it's"))", R"("it's")"},
    });
}

// Here the backquote is the delimiter, so it gains a backslash while double quotes stay bare. A
// backslash before a dollar sign or double quote stays single; before a backquote or other
// character it is doubled, so \` comes out as \\\`.
TEST(ExpString, SubShellStr) {
    run({
        {R"((sub-shell-str "echo a`b"))", R"(`echo a\`b`)"},
        {R"((sub-shell-str "say \"hi\""))", R"(`say "hi"`)"},
        {R"((sub-shell-str "\\`"))", R"(`\\\``)"},
        {R"((sub-shell-str "\\\""))", R"(`\"`)"},
        {R"((sub-shell-str "\\$v $w"))", R"(`\$v $w`)"},
        {R"((sub-shell-str "\\t"))", R"(`\\t`)"},
    });
}

// Nothing can be escaped inside single quotes, so an inner quote closes the quoting, adds \' and
// opens it again: it's becomes 'it'\''s'. Quotes at either end leave no empty pair behind, while
// an empty string still yields '' so that it remains a word.
TEST(ExpString, RawShellStr) {
    run({
        {R"((raw-shell-str ""))", "''"},
        {R"((raw-shell-str "abc"))", "'abc'"},
        {R"((raw-shell-str "it's"))", R"('it'\''s')"},
        {R"((raw-shell-str "'lead"))", R"(\''lead')"},
        {R"((raw-shell-str "''lead"))", R"(\'\''lead')"},
        {R"((raw-shell-str "trail'"))", R"('trail'\')"},
        {R"((raw-shell-str "'"))", R"(\')"},
        {R"((raw-shell-str "'''"))", R"(\'\'\')"},
        {R"((raw-shell-str "a''b"))", R"('a'\'\''b')"},
        {R"((raw-shell-str "$x \\ \""))", R"('$x \ "')"},
    });
}

TEST(ExpString, RawShellStrRoundTripsThroughTheShell) {
    const char* texts[] = {"it's", "'", "''a'b''", "a\\b\"c$d`e", "two\nlines"};
    for (const char* t : texts) {
        // Rebuilds the text as a Scheme literal. Only the double quote and the backslash need
        // escaping there; a newline can stand as it is.
        std::string expr = "(raw-shell-str \"";
        for (const char* p = t; *p; p++) {
            if (*p == '"' || *p == '\\') expr += '\\';
            expr += *p;
        }
        expr += "\")";
        // printf %s writes its argument without interpreting backslashes in it and adds no
        // newline, so the output can be compared byte for byte.
        std::string cmd = "printf %s " + ev(expr);
        FILE* fp = popen(cmd.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        std::string got;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0) got.append(buf, n);
        pclose(fp);
        EXPECT_EQ(got, t) << cmd;
    }
}

// At a newline, c-string closes the literal and starts another on an indented line, which C joins
// again; kr-string stays in one literal and continues it with a backslash at the line end. The
// newline rows use ordinary C++ literals so that Scheme receives a real line break.
TEST(ExpString, CLiterals) {
    run({
        {R"((c-string "plain"))", R"("plain")"},
        {R"((c-string "say \"hi\"\t\\"))", R"("say \"hi\"\t\\")"},
        {"(c-string \"one\ntwo\")", "\"one\\n\"\n       \"two\""},
        {"(kr-string \"one\ntwo\")", "\"one\\n\\\ntwo\""},
        {R"((kr-string "x"))", R"("x")"},
    });
}

// Matches are taken from left to right without overlap, so "aaa" with "aa" replaced gives one
// match and a leftover a. With lists the order matters: & must go first, or the & of a fresh &lt;
// would be escaped again. In the chained row abc becomes bbc, then ccc.
TEST(ExpString, Substitute) {
    run({
        {R"((string-substitute "a-b-c" "-" "+"))", "a+b+c"},
        {R"((string-substitute "aaaa" "aa" "b"))", "bb"},
        {R"((string-substitute "aaa" "aa" "xyz"))", "xyza"},
        {R"((string-substitute "none" "x" "y"))", "none"},
        {R"((string-substitute "shrink" "ri" ""))", "shnk"},
        {R"((string-substitute "" "a" "b"))", ""},
        {R"((string-substitute 5 "a" "b"))", "#<undefined>"},
        // Lists: applied in order, each on the result of the ones before.
        {R"((string-substitute "a<b>&" '("&" "<" ">") '("&amp;" "&lt;" "&gt;")))",
         "a&lt;b&gt;&amp;"},
        {R"((string-substitute "abc" '("a" "b") '("b" "c")))", "ccc"},
        {R"((string-substitute "abc" '("a" ("b" "c")) '("1" ("2" "3"))))", "123"},
        // A non-string, non-list match element ends that walk.
        {R"((string-substitute "abc" '("a" 7 "c") '("1" "x" "3")))", "1bc"},
        {R"((string-substitute "abc" 7 "x"))", "abc"},
        {R"((html-escape-encode "<&>"))", "&lt;&amp;&gt;"},
        // An empty match string matches nothing: the text is unchanged.
        {R"((string-substitute "abc" "" "x"))", "abc"},
        {R"((string-substitute "abc" '("" "b") '("x" "y")))", "ayc"},
    });
}

TEST(ExpString, SubstituteKeepsEveryByte) {
    // The four characters are a, 0, 0xe9 and a; both a's become 0xff. The result is read one
    // character at a time because a C string would end at the zero.
    SCM v = eval("(string-substitute (string #\\a (integer->char 0) #\\xe9 #\\a) \"a\" \"\\xff\")");
    ASSERT_TRUE(scm_is_string(v));
    ASSERT_EQ(scm_c_string_length(v), 4u);
    EXPECT_EQ(SCM_CHAR(scm_c_string_ref(v, 0)), 0xff);
    EXPECT_EQ(SCM_CHAR(scm_c_string_ref(v, 1)), 0);
    EXPECT_EQ(SCM_CHAR(scm_c_string_ref(v, 2)), 0xe9);
    EXPECT_EQ(SCM_CHAR(scm_c_string_ref(v, 3)), 0xff);
}

// A replacement must be a string wherever a match string needs one. The second case runs out of
// replacements at "b"; the third pairs a nested match list with a plain string instead of a list.
TEST(ExpString, SubstituteBadReplacementsAreFatal) {
    EXPECT_EXIT(ev(R"((string-substitute "abc" "a" 1))"), ::testing::ExitedWithCode(1),
                "repl text is not a string");
    EXPECT_EXIT(ev(R"((string-substitute "abc" '("a" "b") '("x")))"),
                ::testing::ExitedWithCode(1), "repl text is not a string");
    EXPECT_EXIT(ev(R"((string-substitute "abc" '(("a")) '("x")))"),
                ::testing::ExitedWithCode(1), "repl text is not a string");
    // A match element that ends the walk needs no replacement.
    EXPECT_EQ(ev(R"((string-substitute "abc" '("a" 1) '("x")))"), "xbc");
}

// When the to-set is shorter, its last character serves the rest: with "abc" to "x", all three
// letters become x. A dash at the end of a set, or alone, is an ordinary character. string-tr!
// changes its argument and returns that same object, while string-tr works on a copy.
TEST(ExpString, Translate) {
    run({
        {R"((string-tr "hello" "a-z" "A-Z"))", "HELLO"},
        {R"((string-tr "abcabd" "abc" "x"))", "xxxxxd"},
        {R"((string-tr "abc" "abc" "xyz"))", "xyz"},
        {R"((string-tr "a-b" "-" "_"))", "a_b"},
        {R"((string-tr "a-b" "a-" "x-"))", "x-b"},
        // Later pairs override earlier ones.
        {R"((string-tr "aa" "aa" "xy"))", "yy"},
        // The to-range stops at its end; the rest maps to that end.
        {R"((string-tr "abcdef" "a-f" "x-z"))", "xyzzzz"},
        {R"((string-tr "0123456789" "0-9" "a-j"))", "abcdefghij"},
        // A descending range maps nothing of its own; its ends pair up.
        {R"((string-tr "abcz" "z-a" "1-9"))", "9bc1"},
        {R"((string-tr "hello world" "a-z " "A-Z_"))", "HELLO_WORLD"},
        {R"((string-tr "abc" "" "xyz"))", "abc"},
        // An empty to-set maps nothing: the string comes back unchanged.
        {R"((string-tr "abc" "abc" ""))", "abc"},
        {R"((let ((s (string-copy "abc"))) (string-tr! s "b" "B") s))", "aBc"},
        {R"((let* ((s (string-copy "abc")) (r (string-tr! s "c" "C"))) (eq? s r)))", "#t"},
        {R"((let* ((s (string-copy "abc")) (r (string-tr s "c" "C"))) (list s r)))",
         R"(("abc" "abC"))"},
    });
    // Characters above 127 are mapped like the others: 0xe9 pairs with 0xc9 and a with A.
    SCM v = eval("(string-tr (string #\\xe9 #\\a) \"\\xe9a\" \"\\xc9A\")");
    ASSERT_TRUE(scm_is_string(v));
    EXPECT_EQ(SCM_CHAR(scm_c_string_ref(v, 0)), 0xc9);
    EXPECT_EQ(SCM_CHAR(scm_c_string_ref(v, 1)), 'A');
}

// A bad subject is reported as a wrong type in position 1, a bad from-set or to-set as "str is not
// a string".
TEST(ExpString, TranslateErrors) {
    EXPECT_EXIT(ev(R"((string-tr 5 "a" "b"))"), ::testing::ExitedWithCode(1),
                "Wrong type argument in position 1");
    EXPECT_EXIT(ev(R"((string-tr! 'x "a" "b"))"), ::testing::ExitedWithCode(1),
                "Wrong type argument in position 1");
    EXPECT_EXIT(ev(R"((string-tr "a" 1 "b"))"), ::testing::ExitedWithCode(1),
                "str is not a string");
    EXPECT_EXIT(ev(R"((string-tr "a" "b" 'c))"), ::testing::ExitedWithCode(1),
                "str is not a string");
}

// Nested lists are flattened in order, but an empty list still counts as one empty item, hence the
// two commas in "a,,b". One item that is not a string, at whatever depth, or an improper list
// makes the whole result undefined rather than a partial string.
TEST(ExpString, Join) {
    run({
        {R"((join ", " "a" "b" '("c" "d")))", "a, b, c, d"},
        {R"((join "-"))", ""},
        {R"((join "-" "only"))", "only"},
        {R"((join "" "a" "b"))", "ab"},
        {R"((join "/" '("a" ("b" "c")) "d"))", "a/b/c/d"},
        {R"((join "," "a" '() "b"))", "a,,b"},
        {R"((join "," "a" 1))", "#<undefined>"},
        {R"((join "," "a" '("b" 1)))", "#<undefined>"},
        {R"((join "," "a" '("b" . "c")))", "#<undefined>"},
        {R"((join 1 "a"))", "#<undefined>"},
    });
}

// The comparison covers the whole string and respects case, so neither "bb" nor "B" matches "b".
// Lists are searched at any depth. A symbol or character among the candidates is just no match,
// but a first argument that is not a string gives the undefined value instead of #f.
TEST(ExpString, In) {
    run({
        {R"((in? "b" "a" '("c" "b")))", "#t"},
        {R"((in? "b" "a" "b"))", "#t"},
        {R"((in? "b" "a" "bb" "B"))", "#f"},
        {R"((in? "b"))", "#f"},
        {R"((in? "b" '(("x" ("b")))))", "#t"},
        {R"((in? "b" 'b #\b))", "#f"},
        {R"((in? "" ""))", "#t"},
        {R"((in? 'b "b"))", "#<undefined>"},
    });
}

// Blanks at the end of each line are cut after the prefix is added, so an empty line under "# "
// becomes "#", and under a prefix of only spaces it stays empty. The empty piece after a final
// newline is prefixed too: "a\n" with "-" gives "-a\n-".
TEST(ExpString, Prefix) {
    run({
        {"(prefix \"# \" \"a\n\nb\")", "# a\n#\n# b"},
        {"(prefix \"> \" \"\")", ">"},
        {"(prefix \"> \" \"x\")", "> x"},
        {"(prefix \"> \" \"x  \t\ny \")", "> x\n> y"},
        {"(prefix \"  \" \"a\n\n\")", "  a\n\n"},
        {"(prefix \"\" \"a \nb\")", "a\nb"},
        {"(prefix \"-\" \"a\n\")", "-a\n-"},
    });
    EXPECT_EXIT(ev(R"((prefix 1 "x"))"), ::testing::ExitedWithCode(1), "pfx is not a string");
    EXPECT_EXIT(ev(R"((prefix "x" 1))"), ::testing::ExitedWithCode(1), "txt is not a string");
}

// Capitalizing lowers the rest of each word: mcDONALD becomes Mcdonald. An apostrophe or dash
// starts a new word, but a digit does not, so 2nd stays 2nd. Arguments that aren't strings give
// the undefined value, in the bang forms as well.
TEST(ExpString, CaseConversion) {
    run({
        {R"((string-capitalize "hello WORLD 2nd"))", "Hello World 2nd"},
        {R"((string-capitalize "o'neil mcDONALD-smith"))", "O'Neil Mcdonald-Smith"},
        {R"((string-capitalize ""))", ""},
        {R"((string-downcase "MiXeD 123"))", "mixed 123"},
        {R"((string-upcase "MiXeD 123"))", "MIXED 123"},
        {R"((let ((s (string-copy "abc"))) (string-upcase! s) s))", "ABC"},
        {R"((let ((s (string-copy "ABC"))) (string-downcase! s) s))", "abc"},
        {R"((let ((s (string-copy "ab cd"))) (string-capitalize! s) s))", "Ab Cd"},
        {R"((let ((s (string-copy "x"))) (eq? s (string-upcase! s))))", "#t"},
        // A literal of the template text is changed in place too.
        {R"((define lit "lit") (string-upcase! lit) lit)", "LIT"},
        {R"((let* ((s (string-copy "x")) (u (string-upcase s))) (list s u)))", R"(("x" "X"))"},
        {R"((string-upcase 5))", "#<undefined>"},
        {R"((string-upcase! 5))", "#<undefined>"},
        {R"((string-downcase 'a))", "#<undefined>"},
        {R"((string-downcase! 'a))", "#<undefined>"},
        {R"((string-capitalize #f))", "#<undefined>"},
        {R"((string-capitalize! #f))", "#<undefined>"},
    });
    // The bang forms change only ASCII letters; string-upcase follows the
    // interpreter's own character rules.
    SCM v = eval("(string-upcase! (string #\\xe9 #\\a))");
    // 0xe9 is outside ASCII and stays as it was, while the copying form below turns it into 0xc9.
    EXPECT_EQ(SCM_CHAR(scm_c_string_ref(v, 0)), 0xe9);
    v = eval("(string-upcase (string #\\xe9 #\\a))");
    EXPECT_EQ(SCM_CHAR(scm_c_string_ref(v, 0)), 0xc9);
}

// Guile hands out the name of a symbol as a read-only string, so an in-place change ends in an
// error, unlike the template literal in the CaseConversion table.
TEST(ExpString, ReadOnlyStringsAreRefused) {
    EXPECT_EXIT(ev("(string-upcase! (symbol->string 'abc))"), ::testing::ExitedWithCode(1),
                "read-only");
}

// Punctuation becomes an underscore one for one, so "x!~@{}" gives x and five underscores, while
// spaces and tabs are kept. The change is made in place, and the same string object is returned.
TEST(ExpString, CName) {
    run({
        {R"((string->c-name! (string-copy "a-b.c")))", "a_b_c"},
        {R"((string->c-name! (string-copy "keep space")))", "keep space"},
        {"(string->c-name! (string-copy \"tab\there\"))", "tab\there"},
        {R"((string->c-name! (string-copy "x!~@{}")))", "x_____"},
        {R"((string->c-name! (string-copy "")))", ""},
        {R"((let ((s (string-copy "a.b"))) (eq? s (string->c-name! s))))", "#t"},
    });
    // Character 27 has no mapping and is fatal, and so is 0xe9 below: characters outside ASCII
    // count as unprintable here.
    EXPECT_EXIT(ev("(string->c-name! (string #\\a (integer->char 27)))"),
                ::testing::ExitedWithCode(1), "cannot map unprintable chars to C name chars");
    EXPECT_EXIT(ev("(string->c-name! (string #\\xe9))"), ::testing::ExitedWithCode(1),
                "cannot map unprintable chars");
    EXPECT_EXIT(ev("(string->c-name! 5)"), ::testing::ExitedWithCode(1),
                "zp_scm_string_to_c_name_x: Wrong type argument in position 1");
    // The characters before the bad one are already changed.
    run({{"(let ((s (string #\\- (integer->char 27))))"
          " (catch #t (lambda () (string->c-name! s)) (lambda a #f)) s)",
          "_\x1b"}});
}

// Separators are dropped and the next letter is raised; a digit also ends a word, so ipv4addr
// gives Ipv4Addr. A capital in the input marks no boundary: fooBar is lowered to Foobar.
TEST(ExpString, CamelCase) {
    run({
        {R"((string->camelcase "foo_bar"))", "FooBar"},
        {R"((string->camelcase "FOO_BAR"))", "FooBar"},
        {R"((string->camelcase "ipv4addr"))", "Ipv4Addr"},
        {R"((string->camelcase "fooBar"))", "Foobar"},
        {R"((string->camelcase "--a  b--"))", "AB"},
        {R"((string->camelcase "42"))", "42"},
        {R"((string->camelcase ""))", ""},
        {R"((string->camelcase 42))", "#<undefined>"},
    });
}

// The result is in seconds: 2h 3m is 2 * 3600 + 3 * 60 = 7380, and 1:30 is 60 + 30 = 90. Text that
// can't be parsed gives -1, but an argument that isn't a string gives the undefined value.
TEST(ExpString, TimeStringToNumber) {
    run({
        {R"((time-string->number "90"))", "90"},
        {R"((time-string->number "1:30"))", "90"},
        {R"((time-string->number "2h 3m"))", "7380"},
        {R"((time-string->number "junk"))", "-1"},
        {R"((time-string->number 5))", "#<undefined>"},
    });
}

TEST(ExpString, Stack) {
    // The definitions have to be in place before the lookups below. Each name's values come back
    // in order of definition, and b.x collects x from both b blocks. A missing name gives an empty
    // list, but a name whose values are blocks gives the undefined value.
    defs_test::parse_text("zephrin definitions t;\n"
                          "v = one; v = two; v = three;\n"
                          "b = { x = 1; }; b = { x = 2; };\n"
                          "solo = only;\n");
    run({
        {R"((stack "v"))", R"(("one" "two" "three"))"},
        {R"((stack "solo"))", R"(("only"))"},
        {R"((stack "missing"))", "()"},
        {R"((stack "b.x"))", R"(("1" "2"))"},
        {R"((stack "b"))", "#<undefined>"},
    });
    EXPECT_EXIT(ev("(stack 1)"), ::testing::ExitedWithCode(1), "ZP Object is not a string");
}

TEST(ExpString, MkGettextable) {
    char* buf = nullptr;
    size_t size = 0;
    // The memory stream stands in for the output file, so the text that mk-gettextable emits can
    // be inspected.
    FILE* fp = open_memstream(&buf, &size);
    out_stack_t rec{};
    rec.stk_fp = fp;
    out_stack_t* saved = cur_fpstack;
    // rec is a local variable, so the saved pointer must be put back before this test returns, or
    // later output would go through a dangling pointer.
    cur_fpstack = &rec;
    EXPECT_EQ(ev("(mk-gettextable \"first para\\n\\nsecond\")"), "#<undefined>");
    EXPECT_EQ(ev("(mk-gettextable 5)"), "#<undefined>");
    cur_fpstack = saved;
    // Closing the stream flushes it and makes buf and size final, so they are read only
    // afterwards. The buffer then belongs to the caller, hence the free below.
    fclose(fp);
    std::string out(buf, size);
    free(buf);
    EXPECT_NE(out.find("first para"), std::string::npos) << out;
    EXPECT_NE(out.find("second"), std::string::npos) << out;
    // The call with the number 5 must have written nothing; both calls return the undefined value,
    // so only the output tells them apart.
    EXPECT_EQ(out.find('5'), std::string::npos) << out;
}

}  // namespace
