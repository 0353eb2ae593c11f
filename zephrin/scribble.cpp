// Scratch ("scribble") memory: a list of blocks served first fit by bumping
// an offset, all recycled at once before each template macro runs.
#include "scribble.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sanitizer/asan_interface.h>

// Under AddressSanitizer the space not handed out, and all of it once it is
// recycled, is poisoned: a text used after the macro it was made for is
// reported, as a freed allocation would be.  (Without the sanitizer these
// are no-ops.)

namespace {

constexpr size_t SCRIBBLE_BLOCK = 8192;

struct scribble_t {
    scribble_t* next;
    size_t      cap;   // usable bytes of `data`
    size_t      off;   // first free byte
    // the storage follows the header
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

scribble_t*  scribble_head = nullptr;
scribble_t** scribble_tail = &scribble_head;  // where the next block is linked

[[noreturn]] void scribble_fail(size_t size) {
    fprintf(stderr, "could not allocate %zu bytes of scribble space", size);
    exit(1);
}

}  // namespace

void scribble_init() {
    scribble_head = nullptr;
    scribble_tail = &scribble_head;
}

char* scribble_get(size_t size) {
    // size + NUL, rounded up to a multiple of 4
    if (size > SIZE_MAX - sizeof(scribble_t) - 2 * SCRIBBLE_BLOCK) scribble_fail(size);
    size_t need = (size + 1 + 3) & ~static_cast<size_t>(3);

    for (scribble_t* b = scribble_head; b != nullptr; b = b->next) {
        if (b->cap - b->off >= need) {
            char* res = b->data() + b->off;
            b->off += need;
            ASAN_UNPOISON_MEMORY_REGION(res, size + 1);
            return res;
        }
    }

    size_t total = (sizeof(scribble_t) + need + SCRIBBLE_BLOCK - 1) / SCRIBBLE_BLOCK * SCRIBBLE_BLOCK;
    scribble_t* b = static_cast<scribble_t*>(malloc(total));
    if (b == nullptr) scribble_fail(size);
    b->next = nullptr;
    b->cap = total - sizeof(scribble_t);
    b->off = need;
    *scribble_tail = b;
    scribble_tail = &b->next;
    ASAN_POISON_MEMORY_REGION(b->data() + size + 1, b->cap - size - 1);
    return b->data();
}

void scribble_free() {
    for (scribble_t* b = scribble_head; b != nullptr; b = b->next) {
        b->off = 0;
        ASAN_POISON_MEMORY_REGION(b->data(), b->cap);
    }
}

void scribble_deinit() {
    scribble_t* b = scribble_head;
    while (b != nullptr) {
        scribble_t* next = b->next;
        ASAN_UNPOISON_MEMORY_REGION(b->data(), b->cap);
        free(b);
        b = next;
    }
    scribble_init();
}
