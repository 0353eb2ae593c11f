// Boilerplate for generated files: the do-not-edit banner, the `error`
// procedure that stops a suffix or the run, and licence notices read from
// licence files (suffix "lic") on the template search path.
#pragma once

#include <libguile.h>

enum lic_segment_e_t { LSEG_INFO = 1, LSEG_DESC = 2, LSEG_FULL = 3, LSEG_NAME = 4 };

// Remove, in place, every run of blanks and tabs right before a newline;
// blanks at the very end stay.  Returns `text`.
char* trim_trailing_white(char* text);

SCM zp_scm_agpl(SCM prog, SCM prefix);
SCM zp_scm_bsd(SCM prog, SCM owner, SCM prefix);
SCM zp_scm_dne(SCM prefix, SCM first, SCM third);
SCM zp_scm_error(SCM value);
SCM zp_scm_gpl(SCM prog, SCM prefix);
SCM zp_scm_lgpl(SCM prog, SCM owner, SCM prefix);
SCM zp_scm_license(SCM lic, SCM prog, SCM owner, SCM prefix);
SCM zp_scm_license_description(SCM lic, SCM prog, SCM prefix, SCM owner);
SCM zp_scm_license_full(SCM lic, SCM prog, SCM prefix, SCM owner, SCM years);
SCM zp_scm_license_info(SCM lic, SCM prog, SCM prefix, SCM owner, SCM years);
SCM zp_scm_license_name(SCM lic);
