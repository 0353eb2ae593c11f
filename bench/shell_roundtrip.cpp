// Server shell round trips: the cost of one empty command, and whether it
// stays flat over a long run.  Prints the mean per 1000-command block.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "zephrin.h"

static double now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

int main(int argc, char** argv) {
    int total = argc > 1 ? atoi(argv[1]) : 10000;
    const int block = 1000;
    trace_fp = stderr;
    OPT_VALUE(TIMEOUT) = 10;
    free(shell_cmd(""));  // start the server
    double first = 0, last = 0, worst = 0, sum = 0;
    int blocks = 0;
    for (int b = 0; b < total / block; ++b) {
        double t0 = now_us();
        for (int i = 0; i < block; ++i) free(shell_cmd(""));
        double per = (now_us() - t0) / block;
        printf("commands %6d-%6d: %7.1f us per round trip\n", b * block + 1, (b + 1) * block, per);
        if (b == 0) first = per;
        last = per;
        if (per > worst) worst = per;
        sum += per;
        ++blocks;
    }
    close_server_shell();
    printf("first block %.1f us, last block %.1f us, worst %.1f us, mean %.1f us\n", first, last,
           worst, blocks > 0 ? sum / blocks : 0.0);
    return 0;
}
