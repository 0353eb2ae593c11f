// Shared by the JSON and YAML definitions targets: loading a text with one
// reader (fatal errors throw in processing state INCLUDING) and writing the
// tree it built as JSON, then returning everything to the pool.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "defDump.h"
#include "defLex.h"
#include "defMap.h"
#include "zephrin.h"

inline void data_fuzz_init() {
    scribble_init();
    trace_fp = fopen("/dev/null", "w");
    option_strequate("_-^");
}

// The tree `read` builds from `text`, written as JSON; empty when it failed.
inline std::string data_fuzz_load(void (*read)(char*, size_t, const char*), const char* text,
                                  size_t size) {
    std::vector<char> buf(size + 1 + json_defs_padding(), '\0');
    memcpy(buf.data(), text, size);
    lex_reset();
    tpl_fname = "fuzz.tpl";
    processing_state = PROC_STATE_INCLUDING;
    std::string out;
    try {
        read(buf.data(), size, "fuzz.data");
        out = defs_json_text();
    } catch (const zp_fatal_exit&) {
    }
    zp_reset_run();
    tpl_fname = nullptr;
    return out;
}

// What loads must be written so that the JSON reader builds the same tree.
inline int data_fuzz_one(void (*read)(char*, size_t, const char*), const uint8_t* data,
                         size_t size) {
    std::string first = data_fuzz_load(read, reinterpret_cast<const char*>(data), size);
    if (first.empty()) return 0;
    if (data_fuzz_load(read_json_defs, first.data(), first.size()) != first) abort();
    return 0;
}
