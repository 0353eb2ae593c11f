// Placeholder for the make dependency recorder until it is built.
#include "zephrin.h"

void add_source_file(const char*) {}
void rm_source_file(const char*) {}
void add_target_file(const char*) {}
void rm_target_file(const char*) {}
void zp_make_dep_setup() {}
