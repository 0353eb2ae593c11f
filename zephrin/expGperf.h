// expGperf: perfect-hash lookup programs built with gperf through the
// server shell, and lookups of one key with them.
#pragma once

#include <libguile.h>

#include <string>

// The shell script that builds the lookup program `name` for the keys
// (one per line) with the make program `make_prog`.
std::string gperf_build_script(const char* make_prog, const char* name, const char* keys);
// The shell command that runs the lookup program `name` on `key`.
std::string gperf_lookup_cmd(const char* name, const char* key);

SCM zp_scm_make_gperf(SCM name, SCM hlist);
SCM zp_scm_gperf(SCM name, SCM key);
