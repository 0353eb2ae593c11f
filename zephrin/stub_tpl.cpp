// Placeholder for the template stages until they are built.
#include "zephrin.h"

// Supplies the template globals and entry points with bodies that mostly do nothing. Two of them
// report failure: loading abends with the file name in its message, and the file search returns -1
// without writing the result buffer.
templ_t* current_tpl = nullptr;
macro_t* cur_macro = nullptr;
time_t outfile_time = 0;
const char* const zp_fun_names[FUNC_CT] = {
    "Bogus", "BREAK", "CASE", "COMMENT", "CONTINUE", "DEBUG", "DEFINE", "ELIF",
    "ELSE", "ENDDEF", "ENDFOR", "ENDIF", "ENDWHILE", "ESAC", "EXPR", "FOR", "IF",
    "INCLUDE", "INVOKE", "RETURN", "SELECT", "Text", "Unknown", "WHILE"};

templ_t* tpl_load(const char* fname, const char*) {
    zp_abend_fmt("cannot load template %s: template loading is not built yet", fname);
}
void tpl_unload(templ_t*) {}
void process_tpl(templ_t*) {}
void close_all_outputs() {}
void cleanup(templ_t*) {}
int find_file(const char*, char*, const char* const*, const char*) { return -1; }
