// SOURCE_DATE_EPOCH: parsed once after option processing; the banner's date
// and the `source-time` stamps of output files go through here.
#include "zpEpoch.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#include "tpLoad.h"
#include "zephrin.h"

static bool epoch_set = false;
static time_t epoch_value = 0;

// The largest value accepted: the last second of the year 9999, so that
// every date formats with a four-digit year.
static constexpr long long max_epoch = 253402300799LL;

void source_date_epoch_init() {
    const char* val = getenv("SOURCE_DATE_EPOCH");
    epoch_set = false;
    if (val == nullptr || *val == '\0') return;
    long long n = 0;
    const char* p = val;
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        if (n > max_epoch) break;
    }
    if (*p != '\0' || n > max_epoch) {
        fprintf(stderr,
                "%s: SOURCE_DATE_EPOCH must be a decimal count of seconds up to %lld, not '%s'\n",
                zephrinOptions.prog_name, max_epoch, val);
        fw_exit(ZEPHRIN_EXIT_USAGE_ERROR);
    }
    epoch_set = true;
    epoch_value = static_cast<time_t>(n);
}

time_t output_date() { return epoch_set ? epoch_value : time(nullptr); }

void output_date_tm(time_t t, struct tm* tm) {
    if (epoch_set)
        gmtime_r(&t, tm);
    else
        localtime_r(&t, tm);
}

// The nanoseconds of `outfile_time`, valid while it still holds the second
// they were recorded with.
static time_t nsec_second = -1;
static long nsec_part = 0;

static void outfile_time_set(const struct timespec& ts) {
    outfile_time = ts.tv_sec;
    nsec_second = ts.tv_sec;
    nsec_part = ts.tv_nsec;
}

static long outfile_nsec() { return outfile_time == nsec_second ? nsec_part : 0; }

void outfile_time_now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    outfile_time_set(ts);
}

void outfile_time_raise(const struct stat& sb) {
    const struct timespec& m = sb.st_mtim;
    if (m.tv_sec > outfile_time || (m.tv_sec == outfile_time && m.tv_nsec > outfile_nsec()))
        outfile_time_set(m);
}

struct timespec output_mtime() {
    struct timespec ts;
    if (epoch_set && HAVE_OPT(SOURCE_TIME) && outfile_time >= epoch_value) {
        ts.tv_sec = epoch_value;
        ts.tv_nsec = 0;
    } else {
        ts.tv_sec = outfile_time;
        ts.tv_nsec = outfile_nsec();
    }
    return ts;
}

time_t stamp_output_file(const char* name) {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_NOW;
    ts[1] = output_mtime();
    utimensat(AT_FDCWD, name, ts, 0);
    return ts[1].tv_sec;
}
