// Text extraction and file search: whole-file reading.
#include "expExtract.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "defLoad.h"
#include "zephrin.h"

char* load_file(const char* fname) {
    FILE* fp = fopen(fname, "r");
    if (fp == nullptr) return nullptr;
    struct stat sb;
    if (fstat(fileno(fp), &sb) != 0) {
        fclose(fp);
        return nullptr;
    }
    size_t size = static_cast<size_t>(sb.st_size);
    char* text = static_cast<char*>(fw_malloc(size + 1));
    if (sb.st_mtime > outfile_time) outfile_time = sb.st_mtime;

    size_t got = 0;
    while (got < size) {
        size_t n = fread(text + got, 1, size - got, fp);
        if (n == 0) {
            int err = ferror(fp) ? errno : EIO;
            put_oops_pfx();
            fprintf(stderr, "Error %d (%s) reading %d bytes of %s\n", err, strerror(err),
                    static_cast<int>(size - got), fname);
            zp_abend_at("read failure");
        }
        got += n;
    }
    text[got] = '\0';
    fclose(fp);
    if (HAVE_OPT(MAKE_DEP)) add_source_file(fname);
    return text;
}
