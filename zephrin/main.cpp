// zephrin: the program entry; everything else is in the library.
#include "zephrin.h"

int main(int argc, char** argv) { return zephrin_main(argc, argv); }
