// gleaner: the program entry; everything else is in the library.
#include "gleaner.h"

int main(int argc, char** argv) { return gleaner_main(argc, argv); }
