// A file as NUL-terminated text: mapped when the mapping itself provides
// the NUL (the file does not fill its last page), else read into memory.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flagwise.h"

namespace {

// Gives callers a file's bytes followed by a NUL, and records in tmap_info_t how they were
// obtained so that text_munmap can release them. text_mmap tries a mapping first and falls back to
// read_all's heap buffer; txt_alloc tells the two apart. text_read_file uses that pair of calls to
// return a heap copy, while text_read_fd reads a descriptor directly. A successful text_mmap
// leaves the descriptor open until text_munmap closes it.
void* fail(tmap_info_t* info, int err, int fd) {
    if (fd >= 0) close(fd);
    info->txt_data = nullptr;
    info->txt_fd = -1;
    info->txt_errno = err;
    errno = err;
    return MAP_FAILED;
}

// Reads the whole of `fd` (a regular file of `size` bytes, or a stream
// when size is unknown) into heap memory with a NUL after it.
bool read_all(int fd, size_t size, tmap_info_t* info) {
    // The extra byte is for the NUL. With size 10, cap is 11; once 10 bytes are in, the buffer
    // doubles to 22 so that the next read has room and can report end of file. A zero-length
    // request would also return 0 and look like the end.
    size_t cap = size + 1;
    char* buf = static_cast<char*>(malloc(cap));
    if (buf == nullptr) return false;
    size_t len = 0;
    for (;;) {
        if (len + 1 >= cap) {
            size_t ncap = cap * 2;
            char* nbuf = static_cast<char*>(realloc(buf, ncap));
            if (nbuf == nullptr) {
                free(buf);
                errno = ENOMEM;
                return false;
            }
            buf = nbuf;
            cap = ncap;
        }
        ssize_t n = read(fd, buf + len, cap - 1 - len);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved because free may change errno.
            int err = errno;
            free(buf);
            errno = err;
            return false;
        }
        if (n == 0) break;
        len += static_cast<size_t>(n);
    }
    buf[len] = '\0';
    info->txt_data = buf;
    info->txt_size = len;
    info->txt_full_size = cap;
    info->txt_alloc = true;
    return true;
}

}  // namespace

void* text_mmap(const char* name, int prot, int flags, tmap_info_t* info) {
    *info = tmap_info_t {};
    info->txt_prot = prot;
    info->txt_flags = flags;
    // Exactly one of the two kinds must be set. Only this part of flags reaches mmap.
    int kind = flags & (MAP_PRIVATE | MAP_SHARED);
    if (name == nullptr || !(prot & PROT_READ) || (kind != MAP_PRIVATE && kind != MAP_SHARED))
        return fail(info, EINVAL, -1);

    // Only a shared writable mapping changes the file.
    bool write_through = (prot & PROT_WRITE) && kind == MAP_SHARED;
    int fd = open(name, (write_through ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return fail(info, errno, -1);
    // fail leaves this set, so a caller can tell a file that would not open from one that failed
    // later.
    info->txt_opened = true;
    struct stat sb;
    if (fstat(fd, &sb) != 0) return fail(info, errno, fd);
    if (S_ISDIR(sb.st_mode)) return fail(info, EISDIR, fd);

    long page = sysconf(_SC_PAGESIZE);
    size_t size = static_cast<size_t>(sb.st_size);
    // With 4096-byte pages, a 5000-byte file leaves 3192 zero bytes after its text, but an
    // 8192-byte file leaves none and must be read. Empty files are read too, since mmap rejects a
    // zero length.
    if (S_ISREG(sb.st_mode) && size > 0 && page > 0 && size % static_cast<size_t>(page) != 0) {
        // The rest of the last page reads as zero bytes: the NUL is there.
        void* map = mmap(nullptr, size, prot, kind, fd, 0);
        // A refused mapping is not an error; control falls through to reading.
        if (map != MAP_FAILED) {
            info->txt_data = map;
            info->txt_size = size;
            info->txt_full_size = size;
            info->txt_fd = fd;
            return map;
        }
    }
    // For anything but a regular file, 4096 is just the starting capacity.
    if (!read_all(fd, S_ISREG(sb.st_mode) ? size : 4096, info)) return fail(info, errno, fd);
    info->txt_fd = fd;
    return info->txt_data;
}

text_file_t text_read_file(const char* name) {
    text_file_t res;
    tmap_info_t mi;
    if (text_mmap(name, PROT_READ, MAP_PRIVATE, &mi) == MAP_FAILED) {
        res.err = mi.txt_errno;
        res.opened = mi.txt_opened;
        return res;
    }
    res.size = mi.txt_size;
    if (mi.txt_alloc) {
        // Ownership passes to the result. Clearing txt_data stops text_munmap from freeing the
        // buffer, though it still closes the descriptor.
        res.text = static_cast<char*>(mi.txt_data);  // read into memory already: kept
        mi.txt_data = nullptr;
    } else {
        res.text = static_cast<char*>(malloc(res.size + 1));
        if (res.text != nullptr) {
            memcpy(res.text, mi.txt_data, res.size);
            res.text[res.size] = '\0';
        } else {
            res.err = ENOMEM;
            res.opened = true;
        }
    }
    text_munmap(&mi);
    // Set again because the cleanup may have changed errno.
    if (res.err != 0) errno = res.err;
    return res;
}

// Reads from the descriptor's current position and leaves it open for the caller.
text_file_t text_read_fd(int fd) {
    text_file_t res;
    res.opened = true;
    struct stat sb;
    tmap_info_t mi;
    if (fstat(fd, &sb) != 0 ||
        !read_all(fd, S_ISREG(sb.st_mode) ? static_cast<size_t>(sb.st_size) : 4096, &mi)) {
        res.err = errno;
        return res;
    }
    res.text = static_cast<char*>(mi.txt_data);
    res.size = mi.txt_size;
    return res;
}

int text_munmap(tmap_info_t* info) {
    int rc = 0;
    int err = 0;
    if (info->txt_data != nullptr && info->txt_data != MAP_FAILED) {
        if (info->txt_alloc) {
            // A shared writable text read into memory goes back to its file.
            if ((info->txt_prot & PROT_WRITE) && (info->txt_flags & MAP_SHARED) && info->txt_fd >= 0) {
                const char* p = static_cast<const char*>(info->txt_data);
                size_t left = info->txt_size;
                // Offsets are explicit because read_all left the file position at the end. Only
                // txt_size bytes go back, so the added NUL is not written.
                off_t at = 0;
                while (left > 0) {
                    ssize_t n = pwrite(info->txt_fd, p, left, at);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        rc = -1;
                        err = errno;
                        break;
                    }
                    p += n;
                    at += n;
                    left -= static_cast<size_t>(n);
                }
            }
            free(info->txt_data);
        } else if (munmap(info->txt_data, info->txt_full_size) != 0) {
            rc = -1;
            err = errno;
        }
    }
    // The close happens even after a failed write or unmap, but the earlier error is the one
    // reported.
    if (info->txt_fd >= 0 && close(info->txt_fd) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    *info = tmap_info_t {};
    info->txt_errno = err;
    if (rc != 0) errno = err;
    return rc;
}
