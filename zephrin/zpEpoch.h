// zpEpoch: the time a run shows.  When SOURCE_DATE_EPOCH is set, dates
// written into outputs are that time (in UTC) rather than the clock, and
// output files stamped with the `source-time` option are never stamped
// later than it, so two runs on the same sources write the same bytes.
#pragma once

#include <ctime>

// Read SOURCE_DATE_EPOCH.  An empty or unset variable leaves the clock in
// use; any other value must be a decimal count of seconds, or the run ends
// with a usage error (status 64) naming the value.
void source_date_epoch_init();

// Whether SOURCE_DATE_EPOCH is in force, and its value.
bool have_source_epoch();
time_t source_epoch();

// The time to write into an output: SOURCE_DATE_EPOCH, else now.
time_t output_date();
// `t` as the broken-down time to format: UTC under SOURCE_DATE_EPOCH,
// local time otherwise.
void output_date_tm(time_t t, struct tm* tm);

// The modification time to give an output file: `outfile_time`, no later
// than SOURCE_DATE_EPOCH when `source-time` is given.
time_t output_mtime();
