// Fuzzes the columns reader and layouts.  The first bytes choose the option
// values (as the option table would admit them), an optional short format
// is taken from the input and used only when the format check accepts it,
// and the rest is the input text.  Every run must end with a newline.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "columns.h"

namespace {

const char* const prefixes[] = {nullptr, "4", "0", "100", "\t", "> ", "0x10", "ab\tc", "\r\a", "12"};
const char* const texts[] = {nullptr, ",", "", " \\", ";", ".", "\xff\xfe", "  "};

template <size_t N>
const char* pick(const char* const (&tbl)[N], uint8_t v) { return tbl[v % N]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t HEAD = 12;
    if (size < HEAD) return 0;
    col_opts_t o;
    const uint8_t* h = data;
    o.fill = h[0] & 1;
    o.by_columns = h[0] & 2;
    o.sort = h[0] & 4;
    bool want_format = h[0] & 8;
    o.width = 16 + (h[1] | (h[2] & 0x0F) << 8) % (4095 - 16 + 1);
    o.columns = h[3] % 4 == 0 ? 0 : 1 + h[3] % 64;
    o.col_width = h[4] % 3 == 0 ? 0 : 1 + h[4] % 100;
    o.spread = h[5] % 3 == 0 ? 0 : 1 + h[5] % 20;
    o.tab_width = static_cast<int8_t>(h[6]) % 17;
    o.indent = pick(prefixes, h[7]);
    o.first_indent = o.indent ? pick(prefixes, h[8]) : nullptr;
    o.separation = pick(texts, h[9]);
    o.line_separation = pick(texts, h[10]);
    o.ending = pick(texts, h[11]);
    if (o.fill) {
        // Excluded by the option table.
        o.spread = 0;
        o.col_width = 0;
        o.by_columns = false;
    }
    data += HEAD;
    size -= HEAD;

    // A format of up to 6 bytes, ended by a NUL in the input.
    std::string format;
    if (want_format) {
        size_t n = 0;
        while (n < size && n < 6 && data[n] != 0) n++;
        format.assign(reinterpret_cast<const char*>(data), n);
        data += n < size ? n + 1 : n;
        size -= n < size ? n + 1 : n;
        if (col_format_ok(format.c_str())) o.format = format.c_str();
    }

    // fmemopen needs a buffer: an empty input is a one-byte one, read up.
    static char empty[1];
    FILE* in = size ? fmemopen(const_cast<uint8_t*>(data), size, "r") : fmemopen(empty, 1, "r");
    if (!in) return 0;
    if (size == 0) fgetc(in);
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    col_status_t st = columns_run(o, in, out);
    fclose(out);
    fclose(in);
    if (st == COL_DONE && (len == 0 || buf[len - 1] != '\n')) abort();
    free(buf);
    return 0;
}
