[= zephrin5 template h =]
/* The items, one per line.  */
[= FOR item =][= item =]
[= ENDFOR item =]
