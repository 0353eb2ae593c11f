/*
 * Prints "Goodbye, world!" by handing both words to greet.
 */
#include "greet.h"

int main(void)
{
    greet("Goodbye", "world");
    return 0;
}
