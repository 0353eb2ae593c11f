// Allocation that cannot fail: each wrapper reports the failed request on
// standard error and ends the program with status 1.
#pragma once

#include <cstddef>

void* fw_malloc(size_t size);
// Zeroed memory (a large block comes zeroed from the system, unwritten).
void* fw_calloc(size_t size);
// Zeroed memory for a large structure that is filled at once: `size`
// bytes, its pages made present up front (fw_prefault).
constexpr size_t FW_BIG_BLOCK = size_t{1} << 19;
void* fw_big_alloc(size_t size);
// Make the pages of [p, p + size) present and writable in one request
// instead of one page fault per page.  Ordinary pages: huge pages cost more
// to clear than they save when the memory has just been handed back to the
// system, which is the common case for a program run thousands of times.
void fw_prefault(void* p, size_t size);
// A null `p` allocates anew.
void* fw_realloc(void* p, size_t size);
char* fw_strdup(const char* text);
