/*
 * Checks that duration text in clock, unit-letter and ISO 8601 style forms converts to seconds,
 * and that malformed or overflowing text is refused.
 */
#include "flagwise.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// A last number without a unit counts as seconds, so 1h30 is 3600 + 30 = 3630.
TEST(Duration, Good) {
    const struct {
        const char* text;
        time_t want;
    } cases[] = {
        {"0", 0}, {"90", 90}, {" 45 ", 45},
        {"1:30", 90}, {"1:00:00", 3600}, {"2:03:04", 7384}, {"00:59", 59},
        {"10s", 10}, {"2m", 120}, {"1h30m", 5400}, {"2d", 172800}, {"1w", 604800},
        {"1d2h3m4s", 93784}, {"1h 30m", 5400}, {"1h30", 3630}, {"3H", 10800},
        {"P1DT2H", 93600}, {"PT30M", 1800}, {"P2W", 1209600}, {"PT1H2M3S", 3723},
        {"P1D", 86400}, {"pt5s", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(option_parse_duration(c.text), c.want) << c.text;
}

TEST(Duration, Bad) {
    const char* cases[] = {
        "", "  ", "abc", "-5", "1.5h", "1x", "h", "1h1h", "1m2h", "10s5",
        "1:2:3:4", "1:60", "1:", ":30", "1::2",
        "P", "PT", "P1Y", "P1M", "P1H", "PT1D", "P1DT", "P1D2",
        "99999999999999999999", "9999999999999999w", nullptr,
    };
    for (const char* c : cases) {
        // Cleared for each row, so that EINVAL left by the previous row cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(option_parse_duration(c), BAD_TIME) << (c ? c : "(null)");
        EXPECT_EQ(errno, EINVAL) << (c ? c : "(null)");
    }
}

}  // namespace
