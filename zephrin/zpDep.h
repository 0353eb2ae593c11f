// zpDep: the make dependency file.  It lists every file a run read and
// wrote and makes the written files depend on the read ones through one
// make target.
#pragma once

#include <cstdio>

#include "flagwise.h"

// A file name in a registration list, stored inline after the link.
struct flist_t {
    flist_t* next;
    char     fname[1];
};

extern FILE* dep_fp;          // the open dependency file, or null
extern char* dep_file;        // F name, then the temporary name, then the final name
extern char* dep_target;      // the make target of this run's outputs
extern int dep_phonies;       // write the phony clean rule
extern char* pz_targ_base;    // prefix of the make variable names
extern flist_t* src_flist;    // files read, in registration order
extern flist_t* targ_flist;   // files written, in registration order

// Register a file the run read (source) or wrote (target), or take it back.
void add_source_file(const char* name);
void rm_source_file(const char* name);
void add_target_file(const char* name);
void rm_target_file(const char* name);
// Look for make-dependency requests in the environment and start the
// dependency file when one is set.
void zp_make_dep_setup(int argc, char** argv);

// Handler of the `make-dep` option: one single-letter command per value.
void config_dep(fw_options_t* opts, fw_desc_t* desc);
// Apply ZEPHRIN_MAKE_DEP (or else DEPENDENCIES_OUTPUT) as `make-dep` values.
void check_make_dep_env();
// Create the dependency file under a unique temporary name and write its
// head, naming the command line that zp_make_dep_setup was given.
void start_dep_file();
// Complete the file, move it to its final name and stamp it and the target.
void wrap_up_depends();
