// expMake: shell scripts turned into make recipe text.
#pragma once

#include <libguile.h>

#include <string>

// The recipe text of `script`: every line a further command of one shell
// invocation, dollar signs escaped for make.
std::string makefile_script(const char* script);

SCM zp_scm_makefile_script(SCM text);
