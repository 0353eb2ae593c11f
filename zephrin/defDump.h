// Writing the definition tree out in another syntax.
#pragma once

#include <cstdio>
#include <string>

// The whole tree as one JSON object, the template name first (as the
// "zephrin-template" member) when there is one.
void dump_defs_json(FILE* fp);
std::string defs_json_text();
