// Small helpers shared by every stage: formatting into new memory.
#pragma once

// Format into newly allocated (malloc) memory; the caller frees.  A failure
// is fatal through zp_abend_at.
char* aprf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
