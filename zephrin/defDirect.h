// The definitions preprocessor: "#" directive lines met by the lexer.
#pragma once

#include "directive.h"

// Called by the lexer with the text after "#"; returns where scanning of
// the current context continues.
char* processDirective(char* text);
directive_enum_t find_directive(const char* text);
const char* directive_name(int code);
char* doDir_directive_disp(char* text, char* line_end);

dir_handler_t doDir_invalid, doDir_assert, doDir_define, doDir_elif, doDir_else,
    doDir_endif, doDir_endmac, doDir_endshell, doDir_error, doDir_ident, doDir_if,
    doDir_ifdef, doDir_ifndef, doDir_include, doDir_let, doDir_line, doDir_macdef,
    doDir_option, doDir_pragma, doDir_shell, doDir_undef;

// Forget the conditional nesting (for tests and fuzzing).
void directive_reset();
