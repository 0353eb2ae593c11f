[= zephrin5 template c =]
[= (dne "-d" " *  " "/*") =]
 *
 *  The [= (count "keyword") =] keywords:
[= (shell "columns --by-columns -s -I ' *    ' -W 60 <<'_EOF_'\n"
          (join "\n" (stack "keyword")) "\n_EOF_") =]
 */
#include <stdlib.h>
#include <string.h>

/* Sorted, for bsearch.  */
static const char *const keywords[] = {
[= (shell "columns -s -I 4 -f '\"%s\"' -S , --spread=1 -W 72 <<'_EOF_'\n"
          (join "\n" (stack "keyword")) "\n_EOF_") =]
};

static int compare(const void *key, const void *entry)
{
    return strcmp(key, *(const char *const *)entry);
}

/* 1 when WORD is a keyword, else 0.  */
int is_keyword(const char *word)
{
    return bsearch(word, keywords, sizeof keywords / sizeof keywords[0],
                   sizeof keywords[0], compare) != NULL;
}
