/*
 * Prints COLOR_CT strings from colors, one per line, then COLOR_COUNT_TEXT.
 */
#include <stdio.h>

#include "color_count.h"
#include "colors.h"

int main(void) {
    for (int i = 0; i < COLOR_CT; i++) printf("%s\n", colors[i]);
    printf("%s\n", COLOR_COUNT_TEXT);
    return 0;
}
