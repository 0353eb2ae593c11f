/* The commands of a small tool.  Each is documented in a comment that
 * gleaner reads; the table that main() dispatches through is generated
 * from those comments, so a new command needs no other edit.  */
#include <stdio.h>
#include "cmdtab.h"

/*=command greet
 * what:  say hello to everyone named
 * alias: hello, hi
 =*/
int cmd_greet(int argc, char **argv)
{
    int i;
    for (i = 0; i < argc; i++)
        printf("hello, %s\n", argv[i]);
    return 0;
}

/*=command count
 * what:  print how many arguments follow
 =*/
int cmd_count(int argc, char **argv)
{
    (void)argv;
    printf("%d\n", argc);
    return 0;
}

/*=command help
 * what:  list the commands
 =*/
int cmd_help(int argc, char **argv)
{
    const struct command *c;
    (void)argc;
    (void)argv;
    for (c = command_table; c->name != NULL; c++)
        printf("%-8s %s\n", c->name, c->what);
    return 0;
}
