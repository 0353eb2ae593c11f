// Start-up care for the standard descriptors.
#pragma once

// Reopens each of the descriptors 0, 1 and 2 that is closed on /dev/null,
// read-only: reading standard input then gives end of file, and a write to
// standard output or error fails as any failed write does.  Called first
// thing in every program, so that no file, pipe or socket it opens can take
// one of those numbers, and so that every child starts with all three valid.
void zp_open_std_fds();
