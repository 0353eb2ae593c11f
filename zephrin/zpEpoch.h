// zpEpoch: the time a run shows.  When SOURCE_DATE_EPOCH is set, dates
// written into outputs are that time (in UTC) rather than the clock, and
// output files stamped with the `source-time` option are never stamped
// later than it, so two runs on the same sources write the same bytes.
#pragma once

#include <sys/stat.h>

#include <ctime>

// Read SOURCE_DATE_EPOCH.  An empty or unset variable leaves the clock in
// use; any other value must be a decimal count of seconds, or the run ends
// with a usage error (status 64) naming the value.
void source_date_epoch_init();

// The time to write into an output: SOURCE_DATE_EPOCH, else now.
time_t output_date();
// `t` as the broken-down time to format: UTC under SOURCE_DATE_EPOCH,
// local time otherwise.
void output_date_tm(time_t t, struct tm* tm);

// `outfile_time` set to now, or raised to a file's modification time, to the
// nanosecond: an output stamped with the whole second would look older than
// a source changed earlier in that second, and be rebuilt needlessly.
void outfile_time_now();
void outfile_time_raise(const struct stat& sb);

// The modification time to give an output file: `outfile_time`, no later
// than SOURCE_DATE_EPOCH when `source-time` is given.
struct timespec output_mtime();
// Set `name`'s access time to now and its modification time to
// output_mtime(); returns the seconds of the latter.
time_t stamp_output_file(const char* name);
