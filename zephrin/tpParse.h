// The template body parser: splits the text after the header into text
// records and macro records, classifying each macro by its function
// designator and handing it to the loader in force.
#pragma once

#include <cstddef>

#include "zephrin.h"

struct fn_name_type_t {
    size_t      cmpLen;
    const char* pName;
    mac_func_t  fType;
};
#define FN_NAME_TYPE_CT 34
#define FN_NAME_PUNCT_CT 16  // rows 0 to 15: single punctuation characters
extern const fn_name_type_t fn_name_types[FN_NAME_TYPE_CT];

// Parse from *p_scan into the records starting at `mac`, in current_tpl.
// Returns the first record not used; *p_scan becomes null when the whole
// text was consumed, or points after the macro whose loader ended the block.
macro_t* parse_tpl(macro_t* mac, const char** p_scan);

// The function code of the designator at *p_scan; a keyword or a name is
// consumed (a name is stored in the pool as mac->md_name_off).
mac_func_t func_code(templ_t* tpl, macro_t* mac, const char** p_scan);

// Find the next macro from *p_scan.  Text before it becomes a text record
// at **pp_mac (advancing *pp_mac).  Fills **pp_mac with the macro (code,
// line, raw text) and advances *p_scan past it; false when no macro is left.
bool find_macro(templ_t* tpl, macro_t** pp_mac, const char** p_scan);

// The first occurrence of the `len` bytes of `mark` in [from, to), or null.
const char* find_mark(const char* from, const char* to, const char* mark, size_t len);

// End of the template text being parsed (set by the loader before parse_tpl).
extern const char* tpl_text_end;
