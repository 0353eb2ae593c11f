// Codes and names of the definitions preprocessor directives.
#pragma once

enum directive_enum_t {
    DIR_INVALID,
    DIR_ASSERT,
    DIR_DEFINE,
    DIR_ELIF,
    DIR_ELSE,
    DIR_ENDIF,
    DIR_ENDMAC,
    DIR_ENDSHELL,
    DIR_ERROR,
    DIR_IDENT,
    DIR_IF,
    DIR_IFDEF,
    DIR_IFNDEF,
    DIR_INCLUDE,
    DIR_LET,
    DIR_LINE,
    DIR_MACDEF,
    DIR_OPTION,
    DIR_PRAGMA,
    DIR_SHELL,
    DIR_UNDEF,
    DIR_COUNT
};

// A directive handler: the code, the text after the directive name and the
// position where the text after the directive line starts; returns where
// the lexer continues.
typedef char* dir_handler_t(directive_enum_t code, char* text, char* line_end);
