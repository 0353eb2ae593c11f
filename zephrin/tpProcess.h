// Running a loaded template: one pass of the macro array per output suffix
// (or one into standard output), the output stack, and the per-suffix
// recovery that discards a failed suffix's outputs.
#pragma once

#include <cstdio>

#include "zephrin.h"

// One declared output suffix, in declaration order on output_specs.
struct out_spec_t {
    out_spec_t* os_next;
    const char* os_file_fmt;  // receives the base name and the suffix
    int         os_dealloc_fmt;  // os_file_fmt is a heap string of its own
    char        os_sfx[1];    // suffix text, then (same allocation) the format text
};

enum {
    STKF_ALLOCATED   = 0x01,  // heap record: closing pops and frees it
    STKF_SHARED_FILE = 0x04,  // not a file of our own: never removed, no times set
    STKF_STATIC_NAME = 0x08,  // stk_fname is not owned
    STKF_NO_CHMOD    = 0x10,  // never made read-only
    STKF_TEMP        = 0x20   // temporary or discarded: not a make target
};

// One open output; the top of the stack is the current output.
struct out_stack_t {
    int          stk_flags;
    out_stack_t* stk_prev;
    FILE*        stk_fp;
    const char*  stk_fname;
};

extern out_stack_t* cur_fpstack;   // the current output
extern out_stack_t  out_root;      // bottom entry of the current suffix
extern out_spec_t*  output_specs;  // suffixes still to produce
extern const char*  curr_sfx;      // suffix being produced ("* NONE *": stdout)

// Deepest nesting of blocks (as loaded, and as run together with INCLUDEs
// and macro calls); beyond it the run ends with a fatal error.
constexpr int max_block_depth = 1000;

// One level of nesting counted in `depth` for as long as the guard lives;
// past max_block_depth the run ends with "<what> nested too deeply".
struct nesting_guard {
    nesting_guard(int& depth, const char* what);
    ~nesting_guard();
    nesting_guard(const nesting_guard&) = delete;
    nesting_guard& operator=(const nesting_guard&) = delete;

  private:
    int& depth_;
};

// Produce every output of `tpl`: one pass per suffix, or one into standard output.
void process_tpl(templ_t* tpl);
// Close every open output, the bottom one included, deleting none; or
// removing each (purge_all_outputs).
void close_all_outputs();
void purge_all_outputs();

// Run the records from `mac` up to (not including) `emac` of `tpl`.
void gen_block(templ_t* tpl, macro_t* mac, macro_t* emac);

// Close the current output; with `purge` the file is removed instead.
void out_close(bool purge);

// Flush every open output (and standard output).  The one place output is
// flushed: call it before anything outside this process may look at an
// output file (shell commands, reading an output back by name).
void flush_outputs();

// Append a suffix record to output_specs.
void add_out_spec(out_spec_t* spec);
