#include <stdio.h>

#include "colors.h"

int main(void) {
    for (int i = 0; i < COLOR_CT; i++) printf("%s\n", colors[i]);
    return 0;
}
