/*
 * Prints "Hello, world!" by handing both words to greet.
 */
#include "greet.h"

int main(void)
{
    greet("Hello", "world");
    return 0;
}
