// Scratch ("scribble") memory: short-lived text space recycled before each
// template macro runs.  Never freed by the caller.
#pragma once

#include <cstddef>

void  scribble_init();
// Space for `size` bytes plus a terminating NUL; valid until the next
// scribble_free (the next macro).
char* scribble_get(size_t size);
void  scribble_free();
void  scribble_deinit();
