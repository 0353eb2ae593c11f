/* Runs the command named by the first argument with the rest.  */
#include <stdio.h>
#include "cmdtab.h"

int main(int argc, char **argv)
{
    const struct command *c;
    if (argc < 2) {
        fprintf(stderr, "usage: %s COMMAND [ARG]...\n", argv[0]);
        return 2;
    }
    c = find_command(argv[1]);
    if (c == NULL) {
        fprintf(stderr, "%s: no command %s\n", argv[0], argv[1]);
        return 2;
    }
    return c->run(argc - 2, argv + 2);
}
