[= zephrin5 template h c =]
[= (dne "-d" " *  " "/*") =]
 */
[= CASE (suffix) =][=
== h =][= (make-header-guard "") =]
struct command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *what;
};

/* Every command and alias, ending with an entry whose name is NULL.  */
extern const struct command command_table[];

/* The command of that name or alias, or NULL.  */
const struct command *find_command(const char *name);
[= FOR command =]
int cmd_[= name =](int argc, char **argv);[= ENDFOR =]

#endif /* [= (. header-guard) =] */
[= == c =]#include <stddef.h>
#include <string.h>
#include "[= (base-name) =].h"

/* [= (count "command") =] commands.  */
const struct command command_table[] = {[=
FOR command =]
    { "[= name =]", cmd_[= name =], [= (c-string (get "what")) =] },[=
  FOR alias =]
    { "[= alias =]", cmd_[= name =], "same as [= name =]" },[=
  ENDFOR =][=
ENDFOR =]
    { NULL, NULL, NULL }
};

const struct command *find_command(const char *name)
{
    const struct command *c;
    for (c = command_table; c->name != NULL; c++)
        if (strcmp(c->name, name) == 0)
            return c;
    return NULL;
}
[= ESAC =]
