[= zephrin5 template h c =]
[= (dne " * " "/* ") =]
 */
[= CASE (suffix) =][= == h =]extern const char* const colors[];
#define COLOR_CT [= (count "color") =]
[= == c =]#include "colors.h"
const char* const colors[] = {
[= FOR color =]    "[= color =]",
[= ENDFOR =]};
[= ESAC =]
