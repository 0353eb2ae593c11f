// columns: the program entry; everything else is in the library.
#include "columns.h"

int main(int argc, char** argv) { return columns_main(argc, argv); }
