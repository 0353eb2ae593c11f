// Fuzzes the slot formatter: a format string over a few slots of mixed
// kinds.  Whatever the format and the slots, formatting must either fail
// cleanly (negative, fv_error set) or produce the same text in every form.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "flagwise.h"

namespace {

const char* const strings[] = {"", "a", "hello world", "%s%d", nullptr, "\xff\xfe"};

fv_arg_t make_slot(uint8_t kind, uint8_t v) {
    switch (kind % 4) {
    case 0: {
        // small values only: a huge width would only measure the C library
        long long special[] = {0, -1, 1, 127, -128, 65535, -65535, 7};
        return fv_int(v >= 0xF8 ? special[v - 0xF8] : static_cast<int8_t>(v));
    }
    case 1: {
        double special[] = {0.0, -0.0, NAN, INFINITY, -INFINITY, 1e300, 1e-300, 0.1};
        return fv_dbl(v >= 0xF8 ? special[v - 0xF8] : static_cast<int8_t>(v) / 3.0);
    }
    case 2:
        return fv_str(strings[v % (sizeof strings / sizeof strings[0])]);
    default:
        return fv_ptr(reinterpret_cast<const void*>(static_cast<uintptr_t>(v) * 4096));
    }
}

// Long digit runs only ask the C library for enormous padding.
bool digits_ok(const std::string& fmt) {
    int run = 0;
    for (char c : fmt) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 4) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int argc = data[0] % 6;
    size_t need = 1 + 2 * static_cast<size_t>(argc);
    if (size < need) return 0;
    fv_arg_t args[6];
    for (int i = 0; i < argc; ++i) args[i] = make_slot(data[1 + 2 * i], data[2 + 2 * i]);
    std::string fmt(reinterpret_cast<const char*>(data + need), size - need);
    fmt = fmt.c_str();  // up to the first NUL
    if (fmt.size() > 512 || !digits_ok(fmt)) return 0;

    int count = fv_count_args(fmt.c_str());

    char* out = nullptr;
    int n = fv_asprintfv(&out, fmt.c_str(), args, argc);
    if (n < 0) {
        if (out != nullptr || fv_error == FV_OK) abort();
    } else {
        if (out == nullptr || strlen(out) > static_cast<size_t>(n)) abort();
        if (count < 0 || count > argc) abort();  // it parsed, so every slot was there
    }

    char small[16];
    int m = fv_sprintfv(small, sizeof small, fmt.c_str(), args, argc);
    if (m != n) abort();
    if (n >= 0 && strncmp(small, out, sizeof small - 1) != 0) abort();
    free(out);
    return 0;
}
