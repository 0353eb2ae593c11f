[= zephrin5 template h c =]
[= (dne "-d" " *  " "/*") =]
 */
[= CASE (suffix) =][=
== h =][= (make-header-guard "") =]
enum color {[= FOR color "," =]
    COLOR_[= (string-upcase (string->c-name! (get "name"))) =][= ENDFOR =],
    COLOR_COUNT
};

/* The name of each colour, and its RGB value.  */
extern const char *const color_names[COLOR_COUNT];
extern const unsigned long color_rgb[COLOR_COUNT];

/* The colour of that name, or COLOR_COUNT when there is none.  */
enum color color_lookup(const char *name);

#endif /* [= (. header-guard) =] */
[= == c =]#include <string.h>
#include "[= (base-name) =].h"

const char *const color_names[COLOR_COUNT] = {[= FOR color "," =]
    "[= name =]"[= ENDFOR =]
};

const unsigned long color_rgb[COLOR_COUNT] = {[= FOR color "," =]
    [= rgb =][= ENDFOR =]
};

enum color color_lookup(const char *name)
{
    int i;
    for (i = 0; i < COLOR_COUNT; i++)
        if (strcmp(color_names[i], name) == 0)
            return (enum color)i;
    return COLOR_COUNT;
}
[= ESAC =]
