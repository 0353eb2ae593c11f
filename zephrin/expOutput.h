// Opening output files onto the output stack and the read-only rule for
// closed outputs.
#pragma once

#include <cstddef>

#include "tpProcess.h"

extern int outputDepth;  // outputs opened and not yet popped

// Open the file named by the first `nmsz` bytes of `fname` with stdio
// `mode` and push it as the current output with `flags` | STKF_ALLOCATED.
void open_output_file(const char* fname, size_t nmsz, const char* mode, int flags);

// Apply the `writable` option to the current output's file.
void make_readonly();
