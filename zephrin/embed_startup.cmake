# Build step: embed the start-up library into the program, as text and, when
# guild can compile it, as compiled code the interpreter loads from memory.
#   cmake -DSCM=startup.scm -DOUT=startup_lib.cpp -DGUILD=guild -DVERSION=x.y.z -P embed_startup.cmake
cmake_policy(SET CMP0053 NEW)
file(READ ${SCM} text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
get_filename_component(dir ${OUT} DIRECTORY)
set(scm_out ${dir}/startup.scm)
set(go_out ${dir}/startup.go)
file(WRITE ${scm_out} "${text}")

set(go_hex "")
set(go_len 0)
if(GUILD)
  file(REMOVE ${go_out})
  execute_process(COMMAND ${GUILD} compile -O1 -W0 -o ${go_out} ${scm_out}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0 AND EXISTS ${go_out})
    file(READ ${go_out} go_hex HEX)
    string(LENGTH "${go_hex}" n)
    math(EXPR go_len "${n} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," go_hex "${go_hex}")
  else()
    message(WARNING "start-up library not compiled (${err}); it will be read at run time")
  endif()
endif()

# The text as a C string, in chunks short enough for any compiler.
string(REPLACE "\\" "\\\\" text "${text}")
string(REPLACE "\"" "\\\"" text "${text}")
string(REPLACE "\n" "\\n\"\n\"" text "${text}")
file(WRITE ${OUT}
"// Generated from startup.scm by embed_startup.cmake: do not edit.
#include <cstddef>
extern const char zp_startup_text[];
extern const unsigned char zp_startup_go[];
extern const size_t zp_startup_go_len;
const char zp_startup_text[] = \"${text}\";
alignas(16) const unsigned char zp_startup_go[] = {${go_hex} 0};
const size_t zp_startup_go_len = ${go_len};
")
