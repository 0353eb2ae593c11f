/* Says of each argument whether it is a keyword.  */
#include <stdio.h>

int is_keyword(const char *word);

int main(int argc, char **argv)
{
    int i;
    for (i = 1; i < argc; i++)
        printf("%-9s %s\n", argv[i], is_keyword(argv[i]) ? "keyword" : "name");
    return 0;
}
