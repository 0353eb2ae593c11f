// Allocation wrappers shared by the three programs.
#include "zp_alloc.h"

#include <sys/mman.h>
#include <sys/types.h>

#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void* fw_malloc(size_t size) {
    void* p = malloc(size);
    // Where malloc(0) yields null, a request for zero bytes would count as a failure too.
    if (p == nullptr) {
        fprintf(stderr, "malloc of %zd bytes failed\n", static_cast<ssize_t>(size));
        exit(EXIT_FAILURE);
    }
    return p;
}

void* fw_calloc(size_t size) {
    void* p = calloc(1, size);
    if (p == nullptr) {
        fprintf(stderr, "malloc of %zd bytes failed\n", static_cast<ssize_t>(size));
        exit(EXIT_FAILURE);
    }
    return p;
}

void fw_prefault(void* p, size_t size) {
#ifdef MADV_POPULATE_WRITE
    // An older kernel refuses the request: the pages then come by faults.
    const uintptr_t page = 4096;
    // The request needs a page-aligned start, so the start is rounded down and the end up. With p
    // = 0x1010 and size = 0x2000, b is 0x1000 and e is 0x4000: three pages. The rounded range can
    // take in bytes of neighbouring blocks; populating pages for writing leaves their contents
    // unchanged.
    uintptr_t b = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    uintptr_t e = (reinterpret_cast<uintptr_t>(p) + size + page - 1) & ~(page - 1);
    // The result is ignored because this only saves faults later; the memory is usable either way.
    madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)size;
#endif
}

void* fw_big_alloc(size_t size) {
    void* p = calloc(1, size);
    if (p == nullptr) {
        fprintf(stderr, "malloc of %zd bytes failed\n", static_cast<ssize_t>(size));
        exit(EXIT_FAILURE);
    }
    // Runs after the null check, since the range must belong to a live block.
    fw_prefault(p, size);
    return p;
}

void* fw_realloc(void* old, size_t size) {
    void* p = (old == nullptr) ? malloc(size) : realloc(old, size);
    if (p == nullptr) {
        fprintf(stderr, "realloc of %zd bytes at 0x%p failed\n", static_cast<ssize_t>(size), old);
        exit(EXIT_FAILURE);
    }
    return p;
}

char* fw_strdup(const char* text) {
    char* p = strdup(text);
    if (p == nullptr) {
        fprintf(stderr, "strdup of %d byte string failed\n", static_cast<int>(strlen(text)));
        exit(EXIT_FAILURE);
    }
    return p;
}
