// Writing generated text.  Only the main thread writes the outputs, so no
// stream locking; text that fits the stream's buffer goes straight into it
// (the room glibc's own putc_unlocked writes into: none on an unbuffered
// or line-buffered stream, whose writes take the library's path).
#pragma once

#include <cstdio>
#include <cstring>

inline void zp_write(FILE* fp, const char* text, size_t len) {
    if (static_cast<size_t>(fp->_IO_write_end - fp->_IO_write_ptr) >= len) {
        memcpy(fp->_IO_write_ptr, text, len);
        fp->_IO_write_ptr += len;
        return;
    }
    fwrite_unlocked(text, 1, len, fp);
}
