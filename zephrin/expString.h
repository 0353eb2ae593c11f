// String procedures for templates: shell and C quoting, substitution and
// character translation, joining and prefixing, case conversion, C-name and
// camel-case forms, membership, definition stacks and durations.
#pragma once

#include <libguile.h>

SCM zp_scm_c_string(SCM text);
// What `c-string' yields for a text, in scratch memory (valid until the
// next macro).
char* c_string_text(const char* text);
SCM zp_scm_in_p(SCM text, SCM list);
SCM zp_scm_join(SCM sep, SCM list);
SCM zp_scm_kr_string(SCM text);
SCM zp_scm_mk_gettextable(SCM text);
SCM zp_scm_prefix(SCM pfx, SCM text);
SCM zp_scm_raw_shell_str(SCM text);
SCM zp_scm_shell_str(SCM text);
SCM zp_scm_stack(SCM name);
SCM zp_scm_string_capitalize(SCM str);
SCM zp_scm_string_capitalize_x(SCM str);
SCM zp_scm_string_downcase(SCM str);
SCM zp_scm_string_downcase_x(SCM str);
SCM zp_scm_string_substitute(SCM text, SCM match, SCM repl);
SCM zp_scm_string_to_c_name_x(SCM str);
SCM zp_scm_string_to_camelcase(SCM str);
SCM zp_scm_string_tr(SCM str, SCM from, SCM to);
SCM zp_scm_string_tr_x(SCM str, SCM from, SCM to);
SCM zp_scm_string_upcase(SCM str);
SCM zp_scm_string_upcase_x(SCM str);
SCM zp_scm_sub_shell_str(SCM text);
SCM zp_scm_time_string_to_number(SCM text);
