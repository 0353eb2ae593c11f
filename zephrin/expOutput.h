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

// ---- the output stack procedures ----------------------------------------

#include <libguile.h>

// An output taken off the stack by `out-suspend`, still open.
struct tSuspendName {
    const char*  pzSuspendName;  // heap copy of the suspension name
    out_stack_t* pOutDesc;
};
extern tSuspendName* pSuspended;  // records 0 .. suspendCt - 1 are in use
extern int suspendCt;
extern int suspAllocCt;

// mkstemp template in the private temporary directory ("<dir>/zp-XXXXXX"),
// null until `make-tmp-dir` ran; temp_tpl_dir_len counts "<dir>/".
extern char*  pz_temp_tpl;
extern size_t temp_tpl_dir_len;

SCM zp_scm_out_push_new(SCM new_file);
SCM zp_scm_out_push_add(SCM new_file);
SCM zp_scm_out_pop(SCM ret_contents);
SCM zp_scm_out_suspend(SCM susp_nm);
SCM zp_scm_out_resume(SCM susp_nm);
SCM zp_scm_out_emit_suspended(SCM susp_nm);
SCM zp_scm_zp_fprintf(SCM port, SCM fmt, SCM alist);
SCM zp_scm_out_move(SCM new_file);
SCM zp_scm_out_switch(SCM new_file);
SCM zp_scm_out_delete();
SCM zp_scm_out_depth();
SCM zp_scm_out_name();
SCM zp_scm_out_line();
SCM zp_scm_output_file_next_line(SCM num_or_fmt, SCM fmt);
SCM zp_scm_make_tmp_dir();
SCM zp_scm_make_header_guard(SCM name);
