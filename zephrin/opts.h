// The zephrin options record and the indexes of its descriptors.
#pragma once

#include "flagwise.h"

enum zp_opt_index_t {
    INDEX_DOC_SELECT,       // group header: definitions, templates, scheme
    INDEX_OPT_TEMPL_DIRS,
    INDEX_OPT_OVERRIDE_TPL,
    INDEX_OPT_LIB_TEMPLATE,
    INDEX_OPT_DEFINITIONS,
    INDEX_OPT_DEFINITIONS_FORMAT,
    INDEX_OPT_DUMP_DEFINITIONS,
    INDEX_OPT_SHELL,
    INDEX_OPT_NO_FMEMOPEN,
    INDEX_OPT_EQUATE,
    INDEX_DOC_OUTPUT,       // group header: output handling
    INDEX_OPT_BASE_NAME,
    INDEX_OPT_SOURCE_TIME,
    INDEX_OPT_WRITABLE,
    INDEX_DOC_DEBUG,        // group header: debugging
    INDEX_OPT_LOOP_LIMIT,
    INDEX_OPT_TIMEOUT,
    INDEX_OPT_TRACE,
    INDEX_OPT_TRACE_OUT,
    INDEX_OPT_SHOW_DEFS,
    INDEX_OPT_USED_DEFINES,
    INDEX_OPT_CORE,
    INDEX_DOC_PROCESSING,   // group header: what gets processed
    INDEX_OPT_SKIP_SUFFIX,
    INDEX_OPT_SELECT_SUFFIX,
    INDEX_OPT_DEFINE,
    INDEX_OPT_UNDEFINE,
    INDEX_DOC_DEPENDENCY,   // group header: dependency tracking
    INDEX_OPT_MAKE_DEP,
    INDEX_DOC_OPTIONS,      // group header: help, version, option handling
    INDEX_OPT_RESET_OPTION,
    INDEX_OPT_VERSION,
    INDEX_OPT_HELP,
    INDEX_OPT_MORE_HELP,
    INDEX_OPT_USAGE,
    INDEX_OPT_SAVE_OPTS,
    INDEX_OPT_LOAD_OPTS,
    OPTION_CT
};

extern fw_options_t zephrinOptions;

#define HAVE_OPT(n)     fw_have(&zephrinOptions, INDEX_OPT_##n)
#define GIVEN_OPT(n)    fw_given(&zephrinOptions, INDEX_OPT_##n)
#define OPT_ARG(n)      (zephrinOptions.descs[INDEX_OPT_##n].arg)
#define OPT_VALUE(n)    (zephrinOptions.descs[INDEX_OPT_##n].num)
#define STACK_OPT(n)    (zephrinOptions.descs[INDEX_OPT_##n].stack)
#define DESC(n)         (zephrinOptions.descs[INDEX_OPT_##n])
