// Writes the bash completion script of one program (ZP_PROG, options record
// ZP_OPTIONS) to the file named by the argument.
#include <cstdio>

#include "flagwise.h"

extern fw_options_t ZP_OPTIONS;

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    FILE* fp = fopen(argv[1], "w");
    if (fp == nullptr) {
        perror(argv[1]);
        return 1;
    }
    fw_print_bash_completion(&ZP_OPTIONS, ZP_PROG, fp);
    if (fclose(fp) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
