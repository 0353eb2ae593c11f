[= zephrin5 template h =]
#define COLOR_COUNT_TEXT "[= (count "color") =] [= (getenv "UNIT") =]"
