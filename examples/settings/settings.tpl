[= zephrin5 template h c =]
[= (dne "-d" " *  " "/*") =]
 */
[= CASE (suffix) =][=
== h =][= (make-header-guard "") =]
struct settings {[= FOR setting =]
    [= IF (== (get "type") "int") =]long        [= ELSE =]const char *[= ENDIF
    =][= (string->c-name! (get "name")) =];  /* [= doc =] */[= ENDFOR =]
};

/* Fills in the defaults.  */
void settings_init(struct settings *s);

/* Sets the setting NAME from the text VALUE: 0 on success, -1 for an
   unknown name or a value that is not a number where one is needed.  */
int settings_set(struct settings *s, const char *name, const char *value);

/* Prints every setting as NAME = VALUE.  */
void settings_print(const struct settings *s);

#endif /* [= (. header-guard) =] */
[= == c =]#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "[= (base-name) =].h"

void settings_init(struct settings *s)
{[= FOR setting =]
    s->[= (string->c-name! (get "name")) =] = [=
    IF (== (get "type") "int") =][= default =][= ELSE =][= (c-string (get "default")) =][= ENDIF =];[=
ENDFOR =]
}

int settings_set(struct settings *s, const char *name, const char *value)
{[= FOR setting =]
    if (strcmp(name, "[= name =]") == 0) {[=
      IF (== (get "type") "int") =]
        char *end;
        long v = strtol(value, &end, 10);
        if (*value == '\0' || *end != '\0')
            return -1;
        s->[= (string->c-name! (get "name")) =] = v;
        return 0;[=
      ELSE =]
        s->[= (string->c-name! (get "name")) =] = value;
        return 0;[=
      ENDIF =]
    }[= ENDFOR =]
    return -1;
}

void settings_print(const struct settings *s)
{[= FOR setting =]
    printf("%-12s = [= IF (== (get "type") "int") =]%ld[= ELSE =]%s[= ENDIF
    =]\n", "[= name =]", s->[= (string->c-name! (get "name")) =]);[= ENDFOR =]
}
[= ESAC =]
