// The definitions preprocessor.  Each directive runs to the end of its line
// (a backslash continues it); conditionals skip text by searching forward
// for the matching directive lines.
#include "defDirect.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "defLex.h"
#include "tpLoad.h"
#include "zephrin.h"
#include "zpDep.h"
#include "zpInit.h"
#include "zpEpoch.h"

// Carries out "#" lines in definition text. The lexer passes the text after "#" to
// processDirective, which ends the line in place, looks up the word and calls its handler from a
// table. The pointer a handler returns is where scanning goes on: after the line, past skipped
// text, or at the start of a new scan context put on top of cctx. Handlers share ifdef_lvl,
// skip_if_block and dir_line, and those that jump over text must add its newlines to
// cctx->scx_line themselves.
static int ifdef_lvl = 0;        // ifdef/ifndef branches being processed
// While true, skip_to_endif accepts "#elif" lines; otherwise it treats them as fatal.
static bool skip_if_block = false;  // skipping the text of an "if"
// Kept apart from scx_line, which end_of_directive has already moved on by the time a handler
// reports something.
static int dir_line = 0;         // line of the directive being processed

void directive_reset() {
    ifdef_lvl = 0;
    skip_if_block = false;
}

// Indexed by directive code, so the order has to match the enum and dir_table below. Slot 0 is the
// invalid code and has no name, which is why find_directive starts at 1.
static const char* const dir_names[DIR_COUNT] = {
    nullptr, "assert", "define", "elif", "else", "endif", "endmac", "endshell",
    "error", "ident", "if", "ifdef", "ifndef", "include", "let", "line",
    "macdef", "option", "pragma", "shell", "undef"};

static dir_handler_t* const dir_table[DIR_COUNT] = {
    doDir_invalid, doDir_assert, doDir_define, doDir_elif, doDir_else,
    doDir_endif, doDir_endmac, doDir_endshell, doDir_error, doDir_ident,
    doDir_if, doDir_ifdef, doDir_ifndef, doDir_include, doDir_let,
    doDir_line, doDir_macdef, doDir_option, doDir_pragma, doDir_shell,
    doDir_undef};

const char* directive_name(int code) {
    if (code < 0 || code >= DIR_COUNT || dir_names[code] == nullptr) return "* UNDEFINED *";
    return dir_names[code];
}

static char* skip_ws(char* p) { return spn_zp_char_map_chars(p, CC_WHITE_SPACE); }

// The letters that occur in directive names.
static bool is_dir_letter(char c) { return c != '\0' && strchr("acdefghilmnoprstu", c) != nullptr; }

// Measures the leading run of directive letters and wants a match of equal length, so "ifdef" is
// not taken for "if". In "ifdefX" the run stops at X, which is a letter, and the result is
// DIR_INVALID.
directive_enum_t find_directive(const char* text) {
    size_t len = 0;
    while (is_dir_letter(text[len])) len++;
    if (len == 0 || is_zp_char_map_char(text[len], ZP_CLASS(CC_LETTER_OR_DIGIT))) return DIR_INVALID;
    for (int i = 1; i < DIR_COUNT; i++)
        if (strlen(dir_names[i]) == len && strncmp(dir_names[i], text, len) == 0)
            return static_cast<directive_enum_t>(i);
    return DIR_INVALID;
}

// End the directive line: backslash-newline pairs become spaces, the final
// newline NUL.  Returns where the text after the line starts.
static char* end_of_directive(char* text) {
    // Edits the buffer in place. The text "let a\", "b", "c" becomes "let a  b", scx_line grows by
    // 2 and the result points at "c". A last line without a newline returns its NUL, an empty
    // rest.
    for (char* p = text;; p++) {
        switch (*p) {
        case '\0':
            return p;
        case '\\':
            if (p[1] == '\n') {
                p[0] = p[1] = ' ';
                cctx->scx_line++;
                p++;
            }
            break;
        case '\n':
            *p = '\0';
            cctx->scx_line++;
            return p + 1;
        default:
            break;
        }
    }
}

char* doDir_directive_disp(char* text, char* line_end) {
    text = skip_ws(text);
    directive_enum_t code = DIR_INVALID;
    char* after = text;
    if (is_zp_char_map_char(*text, ZP_CLASS(CC_LETTER))) {
        code = find_directive(text);
        if (code != DIR_INVALID) after = text + strlen(dir_names[code]);
    }
    return dir_table[code](code, after, line_end);
}

static char* dir_text_start;  // the text after "#", for messages

char* processDirective(char* text) {
    dir_line = cctx->scx_line;
    dir_text_start = text;
    char* line_end = end_of_directive(text);
    // Tested only after the line was ended, so an interpreter line is still counted and passed as
    // a whole.
    if (*text == '!') return line_end;  // "#!" interpreter line
    return doDir_directive_disp(text, line_end);
}

// ---- fatal reports ---------------------------------------------------------

[[noreturn]] static void out_of_context(directive_enum_t code) {
    zp_abend_fmt("'#%s' directive encountered out of context\n\tin %s on line %d\n",
                 directive_name(code), cctx->scx_fname, dir_line);
}

// ---- skipping --------------------------------------------------------------

// The next directive line at or after `*pp` (a line start): *pp is set to
// its "#" and its code returned; DIR_COUNT when the text ends first.
static int next_directive(char** pp) {
    // Only a "#" in the first column counts, as p moves from line start to line start. *pp is left
    // alone when the text runs out.
    char* p = *pp;
    for (;;) {
        if (*p == '#') {
            *pp = p;
            // The lines searched here are not NUL-terminated, so the blank skip must stop at a
            // newline; a lone "#" would otherwise take its name from the next line.
            char* name = spn_zp_char_map_chars(p + 1, CC_WHITE_SPACE_BUT_NEWLINE);
            return is_zp_char_map_char(*name, ZP_CLASS(CC_LETTER)) ? find_directive(name)
                                                                  : DIR_INVALID;
        }
        p = strchr(p, '\n');
        if (p == nullptr) return DIR_COUNT;
        p++;
    }
}

static char* line_after(char* p) {
    char* nl = strchr(p, '\n');
    return nl != nullptr ? nl + 1 : p + strlen(p);
}

[[noreturn]] static void no_endif() {
    zp_abend_fmt("Definition error:  in %s line %d, #endif not found\n", cctx->scx_fname,
                 dir_line);
}

// Returns the text after the "#endif" that closes the current level. Nested conditionals are
// passed by recursion: in "#ifdef B", "#endif", "#endif" the inner call takes the first "#endif"
// and this one the second. An "#else" at this level is passed like plain text. ifdef_lvl is not
// touched, because it counts only branches being processed.
static char* skip_to_endif(char* p) {
    bool saved = skip_if_block;
    for (;;) {
        int code = next_directive(&p);
        if (code == DIR_COUNT) no_endif();
        char* after = line_after(p);
        switch (code) {
        case DIR_ENDIF:
            return after;
        case DIR_ELIF:
            if (!skip_if_block) zp_abend_at("#elif directive found out of context");
            p = after;
            break;
        case DIR_IF:
            skip_if_block = true;
            p = skip_to_endif(after);
            // The value this call came in with is put back, so that a later "#elif" is judged by
            // the outer block.
            skip_if_block = saved;
            break;
        case DIR_IFDEF:
        case DIR_IFNDEF:
            p = skip_to_endif(after);
            skip_if_block = saved;
            break;
        default:
            p = after;
            break;
        }
    }
}

static char* skip_to_else_end(char* p) {
    for (;;) {
        int code = next_directive(&p);
        if (code == DIR_COUNT) no_endif();
        char* after = line_after(p);
        switch (code) {
        case DIR_ELSE:
            // The text after "#else" is now live and its "#endif" will reach doDir_endif, which
            // lowers the level again. Without this step that "#endif" would be fatal as out of
            // context.
            ifdef_lvl++;
            return after;
        case DIR_ENDIF:
            return after;
        case DIR_IF:
            skip_if_block = true;
            p = skip_to_endif(after);
            skip_if_block = false;
            break;
        case DIR_IFDEF:
        case DIR_IFNDEF:
            p = skip_to_endif(after);
            break;
        default:
            p = after;
            break;
        }
    }
}

// Run a skip from `start` and count the lines it passed.
static char* counted_skip(char* (*skip)(char*), char* start) {
    // The directive's own newline is already counted, so counting starts behind it and includes
    // the line on which the skip stopped.
    char* res = skip(start);
    cctx->scx_line += count_nl_range(start, res);
    return res;
}

// ---- handlers --------------------------------------------------------------

char* doDir_invalid(directive_enum_t, char*, char* line_end) {
    fprintf(trace_fp, "WARNING:  in %s on line %d unknown directive:\n\t#%.31s\n",
            cctx->scx_fname, dir_line, dir_text_start);
    return line_end;
}

char* doDir_let(directive_enum_t, char*, char* line_end) { return line_end; }
char* doDir_pragma(directive_enum_t, char*, char* line_end) { return line_end; }
char* doDir_ident(directive_enum_t, char*, char* line_end) { return line_end; }

// A live "#elif" has no open block to belong to, since doDir_if consumes its block whole. The same
// holds for "#endmac" and "#endshell", which doDir_macdef and doDir_shell look for themselves.
char* doDir_elif(directive_enum_t code, char*, char*) { out_of_context(code); }
char* doDir_endmac(directive_enum_t code, char*, char*) { out_of_context(code); }
char* doDir_endshell(directive_enum_t code, char*, char*) { out_of_context(code); }

char* doDir_error(directive_enum_t, char* text, char*) {
    zp_abend_fmt("#error directive -- in %s on line %d\n\t%s\n", cctx->scx_fname, dir_line,
                 skip_ws(text));
}

// Pushes "name=value" on the stack of the DEFINE option: "#define DEBUG 1" gives "DEBUG=1" and
// "#define DEBUG" gives "DEBUG=". A line without a valid name, or with an argument list, is
// dropped silently.
char* doDir_define(directive_enum_t, char* text, char* line_end) {
    char* name = skip_ws(text);
    if (!is_zp_char_map_char(*name, ZP_CLASS(CC_NAME_START))) return line_end;
    char* name_end = spn_zp_char_map_chars(name, CC_NAME_CHAR);
    if (*name_end == '(') return line_end;  // a macro with arguments
    std::string entry(name, name_end);
    entry += '=';
    if (is_zp_char_map_char(*name_end, ZP_CLASS(CC_WHITE_SPACE))) {
        char* val = skip_ws(name_end);
        if (*val != '\0') {
            // The first character is taken whatever it is; the value then runs on through bare
            // value characters, and the rest of the line is ignored.
            char* val_end = spn_zp_char_map_chars(val + 1, CC_BARE_VALUE_CHAR);
            entry.append(val, val_end);
        }
    }
    fw_desc_t& d = DESC(DEFINE);
    d.stack.push_back(entry);
    d.count++;
    d.state |= FWS_SET | FWS_DEFINED;
    d.state &= ~FWS_DISABLED;
    return line_end;
}

char* doDir_undef(directive_enum_t, char* text, char* line_end) {
    char* name = skip_ws(text);
    std::string pat(name, spn_zp_char_map_back(name, nullptr, CC_WHITE_SPACE));
    if (pat.empty()) return line_end;
    fw_desc_t& d = DESC(UNDEFINE);
    const char* saved = d.arg;
    // The pattern lives in a local string, so the old pointer has to be put back before returning,
    // or the option would keep a dangling one.
    d.arg = pat.c_str();
    optionUnstackArg(&zephrinOptions, &d);
    d.arg = saved;
    return line_end;
}

char* doDir_option(directive_enum_t, char* text, char* line_end) {
    optionLoadLine(&zephrinOptions, skip_ws(text));
    return line_end;
}

char* doDir_line(directive_enum_t, char* text, char* line_end) {
    char* p = skip_ws(text);
    if (!is_zp_char_map_char(*p, ZP_CLASS(CC_DECIMAL_DIGIT))) return line_end;
    char* e;
    long n = strtol(p, &e, 0);
    cctx->scx_line = static_cast<int>(n);
    if (!is_zp_char_map_char(*e, ZP_CLASS(CC_WHITE_SPACE))) return line_end;
    e = skip_ws(e);
    if (*e != '"') return line_end;
    char* q = strchr(e + 1, '"');
    if (q != nullptr) cctx->scx_fname = fw_strdup(std::string(e + 1, q).c_str());
    return line_end;
}

// Takes a parenthesised expression or a backquoted command and ends the run when the result, after
// leading blanks, starts with a CC_FALSE_START character. Other forms are ignored. The result
// string is owned and freed here.
char* doDir_assert(directive_enum_t, char* text, char* line_end) {
    char* expr = skip_ws(text);
    char* res = nullptr;
    if (*expr == '(') {
        eval_in_defs(expr, &res);
    } else if (*expr == '`') {
        char* last = spn_zp_char_map_back(expr, nullptr, CC_WHITE_SPACE);
        // `last` is one past the final non-blank. The length test rejects a lone backquote, which
        // would otherwise serve as its own closing quote.
        if (last - expr < 2 || last[-1] != '`') return line_end;
        last[-1] = '\0';
        expr++;  // the command alone is reported
        res = dp_shell_cmd(expr);
        if (res == nullptr) res = fw_strdup("");
    } else {
        return line_end;
    }
    char* r = skip_ws(res);
    if (is_zp_char_map_char(*r, ZP_CLASS(CC_FALSE_START)))
        zp_abend_fmt("#assert yielded \"%s\":\n\t`%s`", r, expr);
    free(res);
    return line_end;
}

// Deepest nesting of scan contexts (included files and pushed texts).
constexpr int max_include_depth = 200;

// Puts the file on top of cctx as a new scan context and returns its first byte, so it is read
// before the rest of this text. A file that cannot be found, cannot be examined or is not regular
// only gets a warning; a read error after that goes to zp_fserr.
char* doDir_include(directive_enum_t, char* text, char* line_end) {
    char* name = skip_ws(text);
    if (*name == '"' || *name == '<') return line_end;  // a C-style include
    std::string fname(name, spn_zp_char_map_back(name, nullptr, CC_WHITE_SPACE));
    if (fname.empty()) return line_end;

    char path[1024];
    static const char* const sfx_list[] = {"def", nullptr};
    if (find_file(fname.c_str(), path, sfx_list, cctx->scx_fname) != 0) {
        fprintf(trace_fp, "WARNING:  cannot find `%s' definitions file\n", fname.c_str());
        return line_end;
    }
    struct stat sb;
    if (stat(path, &sb) != 0) {
        int err = errno;
        fprintf(trace_fp, "WARNING %d (%s):  cannot stat `%s' for include\n", err,
                strerror(err), path);
        return line_end;
    }
    if (!S_ISREG(sb.st_mode)) {
        fprintf(trace_fp, "WARNING:  `%s' must be regular file to include\n", path);
        return line_end;
    }
    outfile_time_raise(sb);
    if (sb.st_size == 0) return line_end;

    // A file that includes itself, directly or not, would be read for ever.
    int depth = 0;
    // Counts the contexts already stacked, the current one included: 200 pass, 201 end the run.
    for (const scan_ctx_t* c = cctx; c != nullptr; c = c->scx_next) depth++;
    if (depth > max_include_depth)
        zp_abend_fmt("#include nested too deeply (limit %d) in %s on line %d",
                     max_include_depth, cctx->scx_fname, dir_line);

    text_file_t f = text_read_file(path);
    if (f.text == nullptr) zp_fserr(f.err, f.opened ? "read" : "open", path);
    scan_ctx_t* ctx = new_scan_ctx(f.size, path, 1);
    add_source_file(path);
    memcpy(ctx->scx_data, f.text, f.size);
    free(f.text);
    // Has to be stored before cctx changes, as it records where the including text goes on.
    cctx->scx_scan = line_end;
    ctx->scx_next = cctx;
    cctx = ctx;
    return ctx->scx_data;
}

char* doDir_shell(directive_enum_t, char*, char* line_end) {
    outfile_time_now();
    char* script = line_end;
    char* end = script;
    // Matches at line starts only and allows no blank after "#", unlike next_directive.
    while (strncmp(end, "#endshell", 9) != 0) {
        end = strchr(end, '\n');
        if (end == nullptr)
            zp_abend_fmt("Missing #endshell after '#shell' in %s on line %d\n",
                         cctx->scx_fname, dir_line);
        end++;
    }
    // resume at the newline of the "#endshell" line; the lexer counts it
    char* resume = end + strcspn(end, "\n");
    if (end == script) return resume;
    // Must come before the NUL below overwrites a newline that has to be counted. For the script
    // lines "ls" and "pwd" two newlines are added here. The empty-script return above guarantees
    // that end[-1] lies inside the script.
    cctx->scx_line += count_nl_range(script, end);
    end[-1] = '\0';
    char* out = dp_shell_cmd(script);
    if (out == nullptr || *out == '\0') {
        free(out);
        return resume;
    }
    cctx->scx_scan = resume;
    push_text_ctx(out, strlen(out), "Computed Definitions", 0);
    free(out);
    return cctx->scx_scan;
}

// The macro body is dropped, not stored. Other directive lines in it are passed over, and the
// count includes the "#endmac" line.
char* doDir_macdef(directive_enum_t, char*, char* line_end) {
    char* p = line_end;
    for (;;) {
        int code = next_directive(&p);
        if (code == DIR_COUNT)
            zp_abend_fmt("Definition error:  in %s line %d, #endmac not found\n",
                         cctx->scx_fname, dir_line);
        p = line_after(p);
        if (code == DIR_ENDMAC) break;
    }
    cctx->scx_line += count_nl_range(line_end, p);
    return p;
}

// A taken branch raises ifdef_lvl so that its "#else" or "#endif" is expected. With X undefined,
// "#ifdef X", "a", "#else", "b", "#endif" goes straight to "b" at level 1, and the "#endif" brings
// it back to 0.
static char* ifdef_test(bool want_found, char* text, char* line_end) {
    bool found = get_define_str(skip_ws(text), false) != nullptr;
    if (found == want_found) {
        ifdef_lvl++;
        return line_end;
    }
    return counted_skip(skip_to_else_end, line_end);
}

char* doDir_ifdef(directive_enum_t, char* text, char* line_end) {
    return ifdef_test(true, text, line_end);
}

char* doDir_ifndef(directive_enum_t, char* text, char* line_end) {
    return ifdef_test(false, text, line_end);
}

// Reached at the end of a live branch, so what follows is the unwanted part. The level drops here
// because the skip also consumes the "#endif", which doDir_endif then does not see.
char* doDir_else(directive_enum_t code, char*, char* line_end) {
    if (--ifdef_lvl < 0) out_of_context(code);
    return counted_skip(skip_to_endif, line_end);
}

char* doDir_endif(directive_enum_t code, char*, char* line_end) {
    if (--ifdef_lvl < 0) out_of_context(code);
    return line_end;
}

// The condition is not evaluated: the whole block goes, with any "#elif" and "#else" parts. No
// text becomes live, so ifdef_lvl stays as it is.
char* doDir_if(directive_enum_t, char*, char* line_end) {
    bool saved = skip_if_block;
    skip_if_block = true;
    char* res = counted_skip(skip_to_endif, line_end);
    skip_if_block = saved;
    return res;
}
