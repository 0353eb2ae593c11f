// Placeholder for the server shell until it is built.
#include "zephrin.h"

const char* shell_program = "/bin/bash";
char* shell_cmd(const char*) { return nullptr; }
void close_server_shell() {}
