// Text extraction and file search.  For now: reading a whole file.
#pragma once

// A heap copy of the whole file, NUL-terminated, or null when it cannot be
// opened or examined.  The caller owns the text.
char* load_file(const char* fname);

// ---- extraction of hand-written sections and file search ----------------

#include <libguile.h>

// Called before an output file is removed to be written anew: its old text
// stays available to `extract` under that name for the rest of the run, so
// hand-written sections of the file being regenerated are not lost.
void keep_replaced_output(const char* fname);

SCM zp_scm_extract(SCM file, SCM marker, SCM caveat, SCM def);
SCM zp_scm_find_file(SCM file, SCM suffix);
