// Scheme procedures that look at the definition tree and the run: values,
// counts, index ranges, where things were defined, the template position,
// version comparison, and feeding an option line back in.
#pragma once

#include <cstdint>

#include <libguile.h>

// A version number: four 16-bit fields, the first component on top.
typedef uint64_t ver_type_t;
ver_type_t str2int_ver(const char* text);

SCM zp_scm_zp_function_p(SCM name);
SCM zp_scm_base_name();
SCM zp_scm_count(SCM obj);
SCM zp_scm_def_file();
SCM zp_scm_def_file_line(SCM obj, SCM fmt);
SCM zp_scm_exist_p(SCM obj);
SCM zp_scm_get(SCM obj, SCM alt);
// What `get' yields for a name: the text of its text entry, or null (traced
// as `get' traces it).
const char* get_def_text(const char* name);
SCM zp_scm_get_c_name(SCM obj);
SCM zp_scm_get_down_name(SCM obj);
SCM zp_scm_get_up_name(SCM obj);
SCM zp_scm_high_lim(SCM obj);
SCM zp_scm_len(SCM obj);
SCM zp_scm_low_lim(SCM obj);
SCM zp_scm_match_value_p(SCM op, SCM obj, SCM test);
SCM zp_scm_set_option(SCM opt);
SCM zp_scm_suffix();
SCM zp_scm_tpl_file(SCM full);
SCM zp_scm_tpl_file_line(SCM fmt);
SCM zp_scm_tpl_file_next_line(SCM fmt);
SCM zp_scm_version_compare(SCM op, SCM v1, SCM v2);
