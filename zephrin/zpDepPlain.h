// zpDepPlain: the plain dependency file (make-dep type N), one rule
// "targets: prerequisites" as GCC's -MD writes it and as Ninja's depfile
// reader, CMake's DEPFILE and make all read it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// `name` escaped for a depfile: blanks and "#" get a backslash (with the
// backslashes before them doubled), "$" is doubled, ":" gets a backslash.
std::string dep_escape(const char* name);

// Write the rule; with `phonies`, an empty rule for each prerequisite too,
// so that a removed prerequisite does not stop make.
void write_plain_rule(FILE* fp, const std::vector<std::string>& targets,
                      const std::vector<std::string>& prereqs, bool phonies);
