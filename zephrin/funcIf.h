// IF / ELIF / ELSE / ENDIF and WHILE / ENDWHILE: loading the clauses of a
// conditional block, choosing the clause to run, repeating a body while an
// expression holds, and the `set-writable' procedure.
#pragma once

#include <libguile.h>

#include "zephrin.h"

// The IF block being loaded: its IF record and the last clause so far.
struct if_stack {
    macro_t* pIf;
    macro_t* pElse;
};
typedef struct if_stack tIfStack;
extern tIfStack current_if;

// Evaluate cur_macro as an expression and reduce its text to true or false.
int eval_true();

SCM zp_scm_set_writable(SCM set);
