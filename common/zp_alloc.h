// Allocation that cannot fail: each wrapper reports the failed request on
// standard error and ends the program with status 1.
#pragma once

#include <cstddef>

void* fw_malloc(size_t size);
// Zeroed memory (a large block comes zeroed from the system, unwritten).
void* fw_calloc(size_t size);
// Memory for a large structure: `size` bytes (a multiple of FW_HUGE_BLOCK)
// aligned to FW_HUGE_BLOCK, which the kernel may back with huge pages.
constexpr size_t FW_HUGE_BLOCK = size_t{1} << 21;
void* fw_huge_alloc(size_t size);
// Let the kernel back the whole huge-page blocks inside [p, p + size) with
// huge pages (far fewer page faults when it is filled).
void fw_advise_huge(void* p, size_t size);
// A null `p` allocates anew.
void* fw_realloc(void* p, size_t size);
char* fw_strdup(const char* text);
