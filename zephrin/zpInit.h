// Start-up: the environment before Guile boots, option processing and its
// aftermath, the `define` list lookups and command-line usage errors.
#pragma once

#include <cstdarg>

#include "flagwise.h"

void prep_env();
void initialize(int argc, char** argv);
void process_zp_opts(int argc, char** argv);

// Command-line usage error: the message, then the library's usage, status 64.
[[noreturn]] void usage_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void vusage_message(const char* fmt, va_list ap);

// The value of `de_name` in the `define` list ("" for a bare name), else the
// environment variable when check_env, else null.
const char* get_define_str(const char* de_name, bool check_env);

void define_base_name();
void put_defines_into_env();
void open_trace_file(char** argv, fw_desc_t* desc);
void add_sys_env(const char* name);
// A new copy of `text` with every "$" doubled (for make).
char* make_quote_str(const char* text);

extern const char* zp_program_name;  // argv[0] as given
