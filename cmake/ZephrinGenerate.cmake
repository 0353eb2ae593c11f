# zephrin_generate(OUTPUT_VARIABLE var DEFINITIONS file.def
#                  [TEMPLATE tpl] [TEMPLATE_DIRS dir...] [BASE_NAME name]
#                  [SUFFIXES sfx...] [OPTIONS opt...])
#
# Adds a custom command that runs Zephrin::zephrin on the definitions file
# in the current binary directory and sets `var` to the files it writes,
# BASE_NAME.SUFFIX for each suffix (default: the definitions file's name
# without its extension, and the suffix "h"), ready for target_sources().
# The command writes a plain dependency file, so the outputs are rebuilt
# when the definitions, any #include'd definitions, the template or any
# INCLUDE'd template change.  Relative paths are taken from the current
# source directory.
# The function runs under these policies whatever the caller's: paths in
# the dependency file are read relative to the command's directory.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)
function(zephrin_generate)
  cmake_parse_arguments(PARSE_ARGV 0 ZG "" "OUTPUT_VARIABLE;DEFINITIONS;TEMPLATE;BASE_NAME"
                        "TEMPLATE_DIRS;SUFFIXES;OPTIONS")
  if(ZG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zephrin_generate: unknown arguments: ${ZG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required OUTPUT_VARIABLE DEFINITIONS)
    if(NOT ZG_${required})
      message(FATAL_ERROR "zephrin_generate: ${required} is required")
    endif()
  endforeach()
  if(NOT TARGET Zephrin::zephrin)
    message(FATAL_ERROR "zephrin_generate: there is no Zephrin::zephrin program")
  endif()

  get_filename_component(defs "${ZG_DEFINITIONS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT ZG_BASE_NAME)
    get_filename_component(ZG_BASE_NAME "${defs}" NAME_WLE)
  endif()
  # The banner names the definitions file as given: relative to the build
  # directory, outputs do not depend on where the tree lies.
  file(RELATIVE_PATH defs_arg "${CMAKE_CURRENT_BINARY_DIR}" "${defs}")
  if(NOT ZG_SUFFIXES)
    set(ZG_SUFFIXES h)
  endif()

  set(args "")
  set(depends "${defs}")
  foreach(dir IN LISTS ZG_TEMPLATE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND args "--templ-dirs=${dir}")
  endforeach()
  if(ZG_TEMPLATE)
    get_filename_component(tpl "${ZG_TEMPLATE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND args "--override-tpl=${tpl}")
    list(APPEND depends "${tpl}")
  endif()

  set(outputs "")
  foreach(sfx IN LISTS ZG_SUFFIXES)
    list(APPEND outputs "${CMAKE_CURRENT_BINARY_DIR}/${ZG_BASE_NAME}.${sfx}")
    list(APPEND args "--select-suffix=${sfx}")
  endforeach()
  list(JOIN ZG_SUFFIXES " " sfx_text)
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/${ZG_BASE_NAME}.zephrin.d")

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND Zephrin::zephrin ${args} "--base-name=${ZG_BASE_NAME}"
            --make-dep=N "--make-dep=F${depfile}" ${ZG_OPTIONS} "${defs_arg}"
    DEPENDS ${depends} Zephrin::zephrin
    DEPFILE "${depfile}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Generating ${ZG_BASE_NAME} (${sfx_text}) with zephrin"
    VERBATIM)
  set(${ZG_OUTPUT_VARIABLE} ${outputs} PARENT_SCOPE)
endfunction()
cmake_policy(POP)
