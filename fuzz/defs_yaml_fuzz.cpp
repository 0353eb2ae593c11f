// Fuzz the YAML definitions reader; a tree that loads must survive being
// written as JSON and read back by the JSON reader.
#include "data_fuzz.h"

static void read_yaml(char* text, size_t len, const char* fname) {
    read_yaml_defs(text, len, fname);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    data_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return data_fuzz_one(read_yaml, data, size);
}
