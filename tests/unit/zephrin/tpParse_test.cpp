// Template digestion: header results, macro classification and the record
// layout the parser builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "defLoad.h"
#include "functions.h"
#include "loadPseudo.h"
#include "tpLoad.h"
#include "tpParse.h"
#include "tpProcess.h"
#include "zephrin.h"

namespace {

// Feeds small template texts to digest_tpl and checks the records it builds: the macro code, the
// line number, and the offsets of name and text in the template's string pool. Digest covers whole
// templates and cleans up the template and the global output_specs list after each test, while
// Pool sets up a bare block so that func_code can be called alone. The remaining tests check the
// keyword table and what tpl_unload gives back. The processing state and trace stream are globals
// and have to be set before a load.
struct Digest : ::testing::Test {
    templ_t* tpl = nullptr;
    void SetUp() override {
        trace_fp = stderr;
        processing_state = PROC_STATE_LOAD_TPL;
    }
    void TearDown() override {
        if (tpl != nullptr) tpl_unload(tpl);
        while (output_specs != nullptr) {
            out_spec_t* s = output_specs;
            // The link is read before the node is freed. The format string is freed only if the
            // spec is marked as owning it.
            output_specs = s->os_next;
            if (s->os_dealloc_fmt) free(const_cast<char*>(s->os_file_fmt));
            free(s);
        }
        current_tpl = nullptr;
    }
    templ_t* load(const std::string& text) {
        // digest_tpl gets a writable, NUL-terminated copy. That copy is gone once load returns, so
        // what the tests read afterwards has to live in the template's own pool.
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        tpl = digest_tpl(buf.data(), "t.tpl");
        return tpl;
    }
    std::string text(int i) const { return pool_text(tpl, tpl->td_macros[i].md_txt_off); }
    std::string name(int i) const { return pool_text(tpl, tpl->td_macros[i].md_name_off); }
    int code(int i) const { return tpl->td_macros[i].md_code; }
};

TEST_F(Digest, HeaderMarkersSuffixesAndBodyStart) {
    load("{+ zephrin5 template h c=%s_gen.c 1 +}\nbody\n");
    EXPECT_STREQ(tpl->td_start_mac, "{+");
    EXPECT_STREQ(tpl->td_end_mac, "+}");
    ASSERT_EQ(tpl->td_mac_ct, 1);
    EXPECT_EQ(code(0), FTYP_TEXT);
    EXPECT_EQ(text(0), "body\n");
    EXPECT_EQ(tpl->td_macros[0].md_line, 2);

    std::vector<std::pair<std::string, std::string>> specs;
    for (out_spec_t* s = output_specs; s != nullptr; s = s->os_next)
        specs.emplace_back(s->os_sfx, s->os_file_fmt);
    // A suffix without "=" gets a default format: "h" takes "%s.%s", while "1" takes "%s%s" with
    // no dot. The list keeps the order of the header.
    std::vector<std::pair<std::string, std::string>> want = {
        {"h", "%s.%s"}, {"c", "%s_gen.c"}, {"1", "%s%s"}};
    EXPECT_EQ(specs, want);
}

TEST_F(Digest, HeaderVariants) {
    struct Case {
        const char* text;
        const char* st;
        const char* end;
        const char* first_text;  // body text record, or null for none
        int line;  // of the body text, or where the empty body starts
    } cases[] = {
        // text after the end marker on its line starts the body
        {"<: zephrin5 template :> rest\n", "<:", ":>", "rest\n", 1},
        // end marker against the first macro's start marker
        {"<: zephrin5 template :><: # c :>x", "<:", ":>", "x", 1},
        // comment lines, edit mode section, keywords in any case
        {"<: -*- x -*- ZEPHRIN5\n# note\n TEMPLATE :>\nz", "<:", ":>", "z", 4},
        {"  \n# c\n<: zephrin5 template\n:>\n", "<:", ":>", nullptr, 5},
        {"%%%%%%% zephrin5 template ]]]]]]]\n", "%%%%%%%", "]]]]]]]", nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        load(c.text);
        EXPECT_STREQ(tpl->td_start_mac, c.st);
        EXPECT_STREQ(tpl->td_end_mac, c.end);
        if (c.first_text != nullptr) {
            ASSERT_GE(tpl->td_mac_ct, 1);
            int i = tpl->td_mac_ct - 1;
            EXPECT_EQ(text(i), c.first_text);
            EXPECT_EQ(tpl->td_macros[i].md_line, c.line);
        } else {
            EXPECT_EQ(tpl->td_mac_ct, 0);
            EXPECT_EQ(tpl_line, c.line);
        }
        // TearDown unloads just the template tpl points to, so every pass has to release its own
        // before the next load replaces the pointer.
        tpl_unload(tpl);
        tpl = nullptr;
    }
}

// A template block with an empty pool, for calling func_code directly.
struct Pool {
    std::vector<char> block;
    templ_t* tpl;
    Pool() : block(sizeof(templ_t) + 256) {
        tpl = reinterpret_cast<templ_t*>(block.data());
        tpl->td_size = block.size();
        // The string pool starts right behind the first macro record, inside the same block.
        tpl->td_text = reinterpret_cast<char*>(tpl->td_macros + 1);
        tpl->td_text[0] = '\0';
        // Offset 0 holds an empty string and storing starts at offset 1, so a stored name or text
        // cannot have offset 0. That leaves 0 free to mean "none".
        tpl->td_scan = tpl->td_text + 1;
    }
};

// A keyword matches in any case, but only as a whole word: "IF-x" stops after 2 characters, while
// "IFX" is a name of 3. A colon belongs to a name if another name character follows, so "a-b^c:d
// arg" consumes 7 and "name: text" only 4. Marker characters such as "~" and "#" select a code
// without being consumed.
TEST(FuncCode, Designators) {
    struct Case {
        const char* text;
        int code;
        size_t consumed;
        const char* name;  // stored name, or null
    } cases[] = {
        {"if", FTYP_IF, 2, nullptr},
        {"If x", FTYP_IF, 2, nullptr},
        {"IF-x", FTYP_IF, 2, nullptr},
        {"endwhile ", FTYP_ENDWHILE, 8, nullptr},
        {"IFX", FTYP_UNKNOWN, 3, "IFX"},
        {"FOR_EACH", FTYP_UNKNOWN, 8, "FOR_EACH"},
        {"ELSEIF", FTYP_UNKNOWN, 6, "ELSEIF"},
        {"name: text", FTYP_UNKNOWN, 4, "name"},
        {"a-b^c:d arg", FTYP_UNKNOWN, 7, "a-b^c:d"},
        {"_x.y", FTYP_UNKNOWN, 2, "_x"},
        {"9lives", FTYP_BOGUS, 0, nullptr},
        {"@x", FTYP_BOGUS, 0, nullptr},
        {"~ x", FTYP_SELECT, 0, nullptr},
        {"#c", FTYP_COMMENT, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Pool pool;
        macro_t mac{};
        const char* p = c.text;
        EXPECT_EQ(func_code(pool.tpl, &mac, &p), c.code);
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.consumed);
        if (c.name != nullptr) {
            EXPECT_STREQ(pool_text(pool.tpl, mac.md_name_off), c.name);
        }
    }
    for (const char* ch = "\"%'(-.;?`{"; *ch; ch++) {
        Pool pool;
        macro_t mac{};
        // The rest of the list follows this character in the text, so the check also shows that
        // the first character alone decides.
        const char* p = ch;
        EXPECT_EQ(func_code(pool.tpl, &mac, &p), FTYP_EXPR) << *ch;
        EXPECT_EQ(p, ch);
    }
    for (const char* ch = "!*+=~"; *ch; ch++) {
        Pool pool;
        macro_t mac{};
        const char* p = ch;
        EXPECT_EQ(func_code(pool.tpl, &mac, &p), FTYP_SELECT) << *ch;
    }
}

TEST_F(Digest, NameMacroTexts) {
    struct Case {
        const char* mac;
        int code;
        const char* name;  // stored name, or null
        const char* txt;   // stored text, or null for none
    } cases[] = {
        {"name: text", FTYP_UNKNOWN, "name", ": text"},
        {"a-b^c arg  ", FTYP_UNKNOWN, "a-b^c", "arg"},
        {"invoke  nm", FTYP_INVOKE, nullptr, "nm"},
        {"nm ;; c1\n  ;c2\nvalue", FTYP_UNKNOWN, "nm", "value"},
        {"nm ; only", FTYP_UNKNOWN, "nm", nullptr},
        {"BREAK  ignored", FTYP_BREAK, nullptr, nullptr},
        {"continue", FTYP_CONTINUE, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        load(std::string("[= zephrin5 template =]\n[=") + c.mac + "=]");
        ASSERT_EQ(tpl->td_mac_ct, 1);
        EXPECT_EQ(code(0), c.code);
        if (c.name != nullptr) {
            EXPECT_EQ(name(0), c.name);
        }
        if (c.txt != nullptr) {
            EXPECT_EQ(text(0), c.txt);
        } else {
            EXPECT_EQ(tpl->td_macros[0].md_txt_off, 0u);
        }
        tpl_unload(tpl);
        tpl = nullptr;
    }
}

TEST_F(Digest, RecordsBetweenMacros) {
    // comments and empty macros leave no record; back-to-back macros no text
    load("[= zephrin5 template =]\nA[=# c=][=x=][=y=]\nB[=   =]C");
    ASSERT_EQ(tpl->td_mac_ct, 5);
    EXPECT_EQ(code(0), FTYP_TEXT);
    EXPECT_EQ(text(0), "A");
    EXPECT_EQ(name(1), "x");
    EXPECT_EQ(name(2), "y");
    EXPECT_EQ(text(3), "\nB");
    EXPECT_EQ(tpl->td_macros[3].md_line, 2);
    EXPECT_EQ(text(4), "C");
    EXPECT_EQ(tpl->td_macros[4].md_line, 3);
}

TEST_F(Digest, BackslashJoinsTheNextLine) {
    load("[= zephrin5 template =]\n[=x \\=]  \nnext[=y=]\nend");
    ASSERT_EQ(tpl->td_mac_ct, 4);
    // The backslash before the end marker swallows the two blanks and the newline, so the text
    // starts at "next". The macro y has no backslash, and the text after it keeps its newline.
    EXPECT_EQ(text(1), "next");
    EXPECT_EQ(tpl->td_macros[1].md_line, 3);
    EXPECT_EQ(text(3), "\nend");
}

TEST_F(Digest, BackslashStartingTheEndMarkerDoesNotJoin) {
    load("<< zephrin5 template \\>\n<<x \\>\nz");
    // Here the end marker is "\>" itself, so its backslash is not a join and the newline before
    // "z" stays in the text.
    ASSERT_EQ(tpl->td_mac_ct, 2);
    EXPECT_EQ(name(0), "x");
    EXPECT_EQ(text(1), "\nz");
}

TEST_F(Digest, LinesAreCountedThroughMacros) {
    load("[= zephrin5 template =]\n\n[=\n  a\nb\n=]\n[=c=]");
    ASSERT_EQ(tpl->td_mac_ct, 4);
    EXPECT_EQ(tpl->td_macros[1].md_line, 4);  // the designator's line
    EXPECT_EQ(text(1), "b");
    EXPECT_EQ(tpl->td_macros[3].md_line, 7);
}

TEST_F(Digest, EmptyBodyHasNoRecords) {
    load("[= zephrin5 template =]\n");
    EXPECT_EQ(tpl->td_mac_ct, 0);
    EXPECT_STREQ(tpl->td_name, "*template file*");
    EXPECT_EQ(tpl->td_text[0], '\0');
    EXPECT_EQ(tpl->td_scan, nullptr);
}

// A load abandoned inside a block leaves the top-level loader table in
// force: a selection clause in the next template is no CASE clause.
TEST_F(Digest, AbandonedBlockRestoresTheLoaderTable) {
    // In this state a fatal template error reaches the caller as a zp_fatal_exit exception, which
    // lets the test go on and inspect the table.
    processing_state = PROC_STATE_INCLUDING;
    EXPECT_THROW(load("[+ zephrin5 template +]\n[+ CASE x +][+ == a +]no ESAC\n"), zp_fatal_exit);
    EXPECT_EQ(load_proc_table, base_load_table);
    // Set again so that the second load does not depend on the state the abandoned one left
    // behind.
    processing_state = PROC_STATE_INCLUDING;
    EXPECT_THROW(load("[+ zephrin5 template +]\n[+ * +]\n"), zp_fatal_exit);
    EXPECT_EQ(load_proc_table, base_load_table);
    tpl = nullptr;
}

TEST(FnNameTypes, SortedRuns) {
    for (int i = 1; i < FN_NAME_PUNCT_CT; i++)
        EXPECT_LT(static_cast<unsigned char>(fn_name_types[i - 1].pName[0]),
                  static_cast<unsigned char>(fn_name_types[i].pName[0]));
    // The table holds two runs, punctuation first and then keywords. Starting one past the first
    // keyword keeps the comparison with the previous entry inside the second run.
    for (int i = FN_NAME_PUNCT_CT + 1; i < FN_NAME_TYPE_CT; i++) {
        EXPECT_LT(strcmp(fn_name_types[i - 1].pName, fn_name_types[i].pName), 0);
        EXPECT_STREQ(fn_name_types[i].pName, zp_fun_names[fn_name_types[i].fType]);
        EXPECT_EQ(fn_name_types[i].cmpLen, strlen(fn_name_types[i].pName));
    }
}

}  // namespace

// The entries of a FOR in-list go back to the entry pool when the template
// is unloaded (they used to leak with every template that had one).
TEST(DigestUnload, ForInListEntriesAreReturned) {
    trace_fp = stderr;
    processing_state = PROC_STATE_LOAD_TPL;
    option_strequate("_-^");
    std::string text = "[+ zephrin5 template +]\n[+ FOR x IN a b c +][+ x +][+ ENDFOR +]\n";
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    templ_t* tpl = digest_tpl(buf.data(), "t.tpl");
    // The addresses are collected while the template is still loaded. After tpl_unload they are
    // only compared, not followed.
    std::vector<def_ent_t*> listed;
    for (int i = 0; i < tpl->td_mac_ct; i++)
        if (tpl->td_macros[i].md_code == FTYP_FOR)
            for (auto* de = static_cast<def_ent_t*>(tpl->td_macros[i].md_pvt); de != nullptr;
                 de = de->de_twin)
                listed.push_back(de);
    ASSERT_EQ(listed.size(), 3u);
    tpl_unload(tpl);
    current_tpl = nullptr;
    // The pool should now hand out one of the three entries just given back. An address outside
    // the list would mean they were not returned to it.
    def_ent_t* reused = new_def_ent();
    EXPECT_NE(std::find(listed.begin(), listed.end(), reused), listed.end());
    free_def_ent(reused);
}
