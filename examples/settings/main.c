/* Sets the settings named on the command line (NAME=VALUE) over the
   defaults and prints the result.  */
#include <stdio.h>
#include <string.h>
#include "settings.h"

int main(int argc, char **argv)
{
    struct settings s;
    int i;
    settings_init(&s);
    for (i = 1; i < argc; i++) {
        char *eq = strchr(argv[i], '=');
        if (eq == NULL)
            continue;
        *eq = '\0';
        if (settings_set(&s, argv[i], eq + 1) != 0)
            printf("cannot set %s to %s\n", argv[i], eq + 1);
    }
    settings_print(&s);
    return 0;
}
