/*
 * Prints a greeting word and a name as one line.
 */
#include <stdio.h>
#include "greet.h"

void greet(const char *word, const char *who)
{
    printf("%s, %s!\n", word, who);
}
