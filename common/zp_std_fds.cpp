#include "zp_std_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void zp_open_std_fds() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower numbers are open by now, so this one is the lowest free.
        int got = open("/dev/null", O_RDONLY);
        if (got >= 0 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
}
