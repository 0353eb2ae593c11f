// The definitions lexer: tokens from a stack of scan contexts, with the
// active forms (directives, Scheme, shell commands, file contents,
// here-strings) carried out as they are met.
#pragma once

#include <cstddef>

#include "defParse-fsm.h"

// One text being scanned.  The record and its buffer are one allocation.
struct scan_ctx_t {
    scan_ctx_t* scx_next;   // context underneath; in end_ctx, the next finished one
    char*       scx_scan;   // current scan position
    const char* scx_fname;  // name for messages and entries
    char*       scx_data;   // start of the text
    int         scx_line;   // current line
};

extern scan_ctx_t* cctx;      // current context (top of the stack)
extern scan_ctx_t* base_ctx;  // the outermost context
extern scan_ctx_t* end_ctx;   // finished contexts (never released)
extern te_dp_event token_code;
extern char*       token_str;

te_dp_event yylex();
// Pieces of yylex for a parser that knows what comes next.  The white space
// at `scan` skipped as yylex skips it (ended with NUL, lines counted): the
// position after it.  The token at `scan`, which starts with a quote or a
// character that begins a name or number, read as yylex reads it: the
// position after it.
char* lex_skip_space(char* scan);
char* lex_plain_token(char* scan);
[[noreturn]] void yyerror(const char* msg);
void pop_context();

// A cleared context with room for `size` text bytes and the NUL; the name
// is copied into the same allocation.
scan_ctx_t* new_scan_ctx(size_t size, const char* fname, int line);
// A context holding a copy of `text`, pushed over the current one.
scan_ctx_t* push_text_ctx(const char* text, size_t len, const char* fname, int line);

// "%s Error:  %s in %s on line %d\n" for the current context; never returns.
[[noreturn]] void lex_error(const char* problem);
// Evaluate Scheme text at the current context's position, in state
// GUILE_PRELOAD, with the value's display text (newly allocated) put in
// *display when that is given; and the display text of a value.
#include <libguile.h>
SCM eval_in_defs(const char* text, char** display = nullptr);

// The evaluator and the shell the definitions reader calls; tests and
// fuzz drivers may put stand-ins here.
extern SCM (*dp_scm_eval)(const char* text, const char* file_name, int line);
extern char* (*dp_shell_cmd)(const char* cmd);
char* scm_display_text(SCM val);

// Newlines in [from, to).
int count_nl_range(const char* from, const char* to);
// Forget all lexer state (for tests and fuzzing).
void lex_reset();
