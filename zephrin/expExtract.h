// Text extraction and file search.  For now: reading a whole file.
#pragma once

// A heap copy of the whole file, NUL-terminated, or null when it cannot be
// opened or examined.  The caller owns the text.
char* load_file(const char* fname);
