// Fuzz the JSON definitions reader; a tree that loads must survive being
// written as JSON and read back.
#include "data_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    data_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return data_fuzz_one(read_json_defs, data, size);
}
