// Allocation that cannot fail: each wrapper reports the failed request on
// standard error and ends the program with status 1.
#pragma once

#include <cstddef>

void* fw_malloc(size_t size);
// A null `p` allocates anew.
void* fw_realloc(void* p, size_t size);
char* fw_strdup(const char* text);
