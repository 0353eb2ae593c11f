/* Prints the colour table, then looks up each name given.  */
#include <stdio.h>
#include "colors.h"

int main(int argc, char **argv)
{
    int i;
    for (i = 0; i < COLOR_COUNT; i++)
        printf("%d %-12s #%06lx\n", i, color_names[i], color_rgb[i]);
    for (i = 1; i < argc; i++) {
        enum color c = color_lookup(argv[i]);
        if (c == COLOR_COUNT)
            printf("%s: no such colour\n", argv[i]);
        else
            printf("%s: colour %d\n", argv[i], (int)c);
    }
    return 0;
}
