// Start-up: prepare the environment before Guile boots, process the options
// and derive the run's settings from them.
#include "zpInit.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "expGuile.h"
#include "zephrin.h"
#include "zpDep.h"
#include "zpEpoch.h"
#include "zpBoot.h"

// Sets up the process environment, parses the command line and derives the run's settings from the
// options. prep_env has to run before initialize, which puts back the library path saved there.
// process_zp_opts settles the definitions argument before define_base_name reads it. The `define`
// list serves twice: it is copied into the environment and searched by get_define_str.
const char* zp_program_name = "zephrin";
const char* tpl_fname = nullptr;
time_t start_time = 0;

static char* saved_ld_path = nullptr;

// The scan starts at index 2, past the underscores add_sys_marks puts in front: `__x86-64__` is
// set as `__x86_64__`. A variable that already exists keeps its value.
void add_sys_env(const char* name) {
    std::string nm(name);
    for (size_t i = 2; i < nm.size(); i++) {
        unsigned char c = static_cast<unsigned char>(nm[i]);
        if (c >= 'A' && c <= 'Z')
            nm[i] = static_cast<char>(c - 'A' + 'a');
        else if (!is_zp_char_map_char(c, ZP_CLASS(CC_LETTER_OR_DIGIT)))
            nm[i] = '_';
    }
    if (getenv(nm.c_str()) != nullptr) return;
    ZP_TRACE(TRACE_SERVER_SHELL, "Adding '%s' to environment\n", nm.c_str());
    setenv(nm.c_str(), "1", 1);
}

// Mark the environment with the system's identity, as __os__ style names.
static void add_sys_marks() {
    add_sys_env("__zephrin__");
    struct utsname un;
    if (uname(&un) != 0) return;
    // Operating-system name, host name, instruction-set architecture,
    // hardware provider, platform name, machine class.  This platform has
    // no separate provider or platform items.
    const char* items[] = {un.sysname, un.nodename, un.machine, nullptr, nullptr, un.machine};
    // The second un.machine adds nothing, since add_sys_env returns when the name is already set.
    for (const char* it : items) {
        if (it == nullptr || *it == '\0') continue;
        std::string v(it, strnlen(it, 254));
        while (!v.empty() && v.back() == '\0') v.pop_back();
        add_sys_env(("__" + v + "__").c_str());
    }
}

void prep_env() {
    setenv("LC_ALL", "C", 1);
    if (getenv("GUILE_WARN_DEPRECATED") == nullptr) setenv("GUILE_WARN_DEPRECATED", "no", 1);
    const char* ld = getenv("LD_LIBRARY_PATH");
    // Copied because a later setenv may invalidate what getenv returned. An unset variable is
    // saved as an empty string, which initialize turns back into unset.
    saved_ld_path = fw_strdup(ld != nullptr ? ld : "");

    fw_desc_t& td = DESC(TEMPL_DIRS);
    td.stack.emplace_back("$@");
    td.stack.emplace_back("$$/../share/zephrin");

    add_sys_marks();
}

void initialize(int argc, char** argv) {
    setenv("LD_LIBRARY_PATH", saved_ld_path, 1);
    if (*saved_ld_path == '\0') unsetenv("LD_LIBRARY_PATH");
    scribble_init();
    last_scm_cmd = nullptr;
    processing_state = PROC_STATE_OPTIONS;
    process_zp_opts(argc, argv);
    exit_code = ZEPHRIN_EXIT_LOAD_ERROR;
    zp_boot_options_done();
}

void process_zp_opts(int argc, char** argv) {
    int ix = optionProcess(&zephrinOptions, argc, argv);
    int operands = argc - ix;
    if (operands > 0) {
        // With argc 4 and ix 3 the one operand, argv[3], becomes the definitions file. An operand
        // beside the option is refused just like a second operand.
        if (operands > 1 || GIVEN_OPT(DEFINITIONS))
            usage_message("%s ERROR:  Too many definition files\n", zephrinOptions.prog_name);
        DESC(DEFINITIONS).arg = argv[ix];
    } else if (!GIVEN_OPT(DEFINITIONS)) {
        DESC(DEFINITIONS).arg = "-";
    }

    if (OPT_VALUE_TRACE > TRACE_NOTHING && GIVEN_OPT(TRACE_OUT))
        open_trace_file(argv, &DESC(TRACE_OUT));

    start_time = time(nullptr) - 1;
    source_date_epoch_init();

    // An explicit 0 is kept: the shell's deadline_ms reads it as no time limit.
    if (!GIVEN_OPT(TIMEOUT)) OPT_VALUE(TIMEOUT) = 10;

    if (!HAVE_OPT(DEFINITIONS) && !GIVEN_OPT(OVERRIDE_TPL))
        zp_abend_at("no template was specified");

    if (!GIVEN_OPT(BASE_NAME)) define_base_name();

    zp_make_dep_setup(argc, argv);

    option_strequate(OPT_ARG(EQUATE));

    // Comes after source_date_epoch_init, so a SOURCE_DATE_EPOCH in the `define` list does not
    // change the value already parsed.
    if (GIVEN_OPT(DEFINE)) put_defines_into_env();
}

void define_base_name() {
    // Static because the option keeps a pointer to these characters after the return. A
    // definitions name of `defs/list.x.def` gives `list`.
    static std::string base;
    if (!HAVE_OPT(DEFINITIONS)) {
        base = "baseless";
    } else {
        const char* nm = OPT_ARG(DEFINITIONS);
        const char* sl = strrchr(nm, '/');
        if (sl != nullptr) nm = sl + 1;
        if (strcmp(nm, "-") == 0)
            base = "stdin";
        else
            base.assign(nm, strcspn(nm, "."));
    }
    OPT_ARG(BASE_NAME) = base.c_str();
}

// The split is at the first `=`, so `A=b=c` sets A to `b=c`. Existing variables are overwritten.
void put_defines_into_env() {
    for (const std::string& d : STACK_OPT(DEFINE)) {
        size_t eq = d.find('=');
        if (eq == std::string::npos)
            setenv(d.c_str(), "1", 1);
        else
            setenv(d.substr(0, eq).c_str(), d.c_str() + eq + 1, 1);
    }
}

void open_trace_file(char** argv, fw_desc_t* desc) {
    const char* dest = desc->arg;
    if (*dest == '|') {
        dest++;
        trace_fp = popen(dest, "we");
        trace_is_to_pipe = trace_fp != nullptr;
    } else if (dest[0] == '>' && dest[1] == '>') {
        dest += 2;
        dest = spn_zp_char_map_chars(dest, CC_WHITE_SPACE);
        trace_fp = fopen(dest, "ae");
    } else {
        trace_fp = fopen(dest, "we");
    }
    if (trace_fp == nullptr) {
        int err = errno;
        // Must not stay null, since the shell code prints to trace_fp directly. errno is saved
        // first because later calls may change it.
        trace_fp = stderr;
        zp_abend_fmt("Error %d (%s) opening `%s' for output", err, strerror(err), dest);
    }
    // Unbuffered, so the trace is complete up to a crash and a fork finds no pending text to
    // duplicate.
    setvbuf(trace_fp, nullptr, _IONBF, 0);
    fprintf(trace_fp, "\nZephrin %u starts:  %s", static_cast<unsigned>(getpid()), argv[0]);
    for (char** a = argv + 1; *a != nullptr; a++) fprintf(trace_fp, " '%s'", *a);
    fputc('\n', trace_fp);
    zp_need_guile();  // for its version
    fprintf(trace_fp, "Guile Library Version %s\n", libguile_ver != nullptr ? libguile_ver : "");
}

// A prefix match alone is not enough: `A` also matches the start of `AB=1`, which the length and
// `=` tests pass over. The first matching entry wins. A value found points into the list entry, so
// the caller must not free it.
const char* get_define_str(const char* de_name, bool check_env) {
    size_t len = strlen(de_name);
    for (const std::string& d : STACK_OPT(DEFINE)) {
        if (d.compare(0, len, de_name) != 0) continue;
        if (d.size() == len) return "";
        if (d[len] == '=') return d.c_str() + len + 1;
    }
    return check_env ? getenv(de_name) : nullptr;
}

void vusage_message(const char* fmt, va_list ap) {
    fputs("zephrin usage error:\n", stderr);
    vfprintf(stderr, fmt, ap);
    option_usage_fp = stderr;
    optionUsage(&zephrinOptions, ZEPHRIN_EXIT_USAGE_ERROR);
}

void usage_message(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vusage_message(fmt, ap);
}

// The caller frees the copy; `a$b` becomes `a$$b`.
char* make_quote_str(const char* text) {
    std::string r;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == '$') r += '$';
        r += *p;
    }
    return fw_strdup(r.c_str());
}
