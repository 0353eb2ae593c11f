// Shared by the zephrin fuzz targets: the template text an input stands for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The first byte picks a header (a pair of markers), the rest is the
// template body; NUL-terminated.  Empty for an empty input.
inline std::vector<char> fuzz_tpl_text(const uint8_t* data, size_t size) {
    static const char* const headers[] = {
        "[+ zephrin5 template +]\n", "{ zephrin5 template }\n",
        "<<< zephrin5 template >>>", "{= zephrin5 template =}\\\n",
        "[# zephrin5 template #]\n",
    };
    std::vector<char> buf;
    if (size == 0) return buf;
    std::string text = headers[data[0] % (sizeof(headers) / sizeof(headers[0]))];
    text.append(reinterpret_cast<const char*>(data + 1), size - 1);
    buf.assign(text.begin(), text.end());
    buf.push_back('\0');
    return buf;
}
