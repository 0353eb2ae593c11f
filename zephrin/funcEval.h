// Expression macros: loading an expression argument into its type word,
// evaluating it at run time, the display text of Scheme values, and the
// macros that do not belong to a block family (names, INCLUDE, BREAK,
// CONTINUE, RETURN) with the two routines block macros run bodies through.
#pragma once

#include <libguile.h>

#include "zephrin.h"

// The expression type word kept in a macro's md_res.
enum {
    EXPR_TYPE_VALUE  = 0,      // no text: the definition's value
    EXPR_TYPE_SCHEME = 1,      // Scheme text, evaluated and displayed
    EXPR_TYPE_SHELL  = 2,      // a shell command; its output
    EXPR_TYPE_STRING = 3,      // the text itself
    EXPR_TYPE_MASK   = 0x07,   // type of the (first) text
    EXPR_TYPE2_SHIFT = 4,      // bits 4 to 6: type of text2 of the `?' form
    EXPR_IF_ABSENT   = 0x100,  // `-' form
    EXPR_ALTERNATIVE = 0x200,  // `?' form
    EXPR_FORMATTED   = 0x400,  // `%' form
    EXPR_NO_DEFINE   = 0x800   // no definition is looked up
};

// The result of a plain name that has no definition: compare its address to
// tell a missing definition from an empty value.
extern const char no_def_str[];

// Evaluate cur_macro of current_tpl as an expression.  *allocated becomes
// true when the result is a heap string the caller must free.
const char* eval_mac_expr(bool* allocated);

// The display text of a Scheme value; valid until the next call or the next
// macro.
const char* scm2display(SCM s);

// Evaluate an argument text by its first character: a quoted string, Scheme,
// a backquoted shell command, or the text itself.
SCM eval(const char* expr);

// The type of a text by its first character; quoted and backquoted texts
// have their quoting processed in place.
int expr_type(char* text);

// Output flushing.  An expression result used to be flushed as soon as it
// was written; now the flush waits for the next point where something could
// see the file (Scheme code that is not a plain definition query, a shell
// command, a child process), unless standard output shares its file with
// standard error or a terminal, or the run is traced: then it happens at
// once, as the text must keep its place among the messages.
// note_result_written: a result (or a loop separator) went to `fp`.
void note_result_written(FILE* fp);
// Flush the output whose flush is still owed, if any.
void flush_pending_result();

// The macro's pool text, or "" when it has none.
const char* tpl_text(templ_t* tpl, macro_t* mac);
// "Warning in template %s, line %d\n\t%s\n" to the trace output.
void tpl_warning(templ_t* tpl, macro_t* mac, const char* msg);

// Scheme procedures.
SCM zp_scm_emit(SCM list);
SCM zp_scm_error_source_line();
