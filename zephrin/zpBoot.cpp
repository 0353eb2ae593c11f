// Starting the Scheme interpreter on first use (see zpBoot.h).
#include "zpBoot.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "expGuile.h"
#include "zephrin.h"

static std::vector<char*> boot_argv;
static bool options_done = false;

// The interpreter and its collector read these while they boot (HOME and
// XDG_CACHE_HOME name the compiled-file cache); a -D option may have changed
// them since the entry, and must not change how Guile runs.
static bool read_at_boot(const char* entry) {
    return strncmp(entry, "GUILE", 5) == 0 || strncmp(entry, "GC_", 3) == 0 ||
           strncmp(entry, "LTDL_", 5) == 0 || strncmp(entry, "HOME=", 5) == 0 ||
           strncmp(entry, "XDG_CACHE_HOME=", 15) == 0;
}

using env_list_t = std::vector<std::pair<std::string, std::string>>;  // name, value

static env_list_t boot_read_env() {
    env_list_t list;
    for (char** e = environ; *e != nullptr; e++) {
        const char* eq = strchr(*e, '=');
        if (read_at_boot(*e) && eq != nullptr) list.emplace_back(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
    }
    return list;
}

static env_list_t boot_env;  // as it was at the entry

void zp_boot_note(int argc, char** argv) {
    boot_argv.assign(argv, argv + argc);
    boot_argv.push_back(nullptr);
    boot_env = boot_read_env();
}

namespace {
// The boot-time environment, in place while Guile boots; the run's own
// afterwards.
struct env_swap_t {
    env_list_t now = boot_read_env();
    env_swap_t() {
        for (const auto& [name, value] : now) unsetenv(name.c_str());
        for (const auto& [name, value] : boot_env) setenv(name.c_str(), value.c_str(), 1);
    }
    ~env_swap_t() {
        for (const auto& [name, value] : boot_env) unsetenv(name.c_str());
        for (const auto& [name, value] : now) setenv(name.c_str(), value.c_str(), 1);
    }
};
}  // namespace

static void enable_backtrace() {
    static const char bt[] = "(debug-enable 'backtrace)";
    last_scm_cmd = bt;
    zp_scm_c_eval_string_from_file_line(bt, __FILE__, __LINE__);
}

void zp_boot_start() {
    // The start-up texts are evaluated untraced, with the run's current
    // command and position put back afterwards.
    const char* saved_cmd = last_scm_cmd;
    auto saved_trace = OPT_VALUE_TRACE;
    OPT_VALUE_TRACE = TRACE_NOTHING;
    {
        env_swap_t swap;
        scm_init_guile();
    }
    if (!boot_argv.empty())
        scm_set_program_arguments(static_cast<int>(boot_argv.size() - 1), boot_argv.data(), nullptr);
    zp_init();
    init_scm();
    OPT_VALUE_TRACE = saved_trace;
    if (options_done && OPT_VALUE_TRACE >= TRACE_DEBUG_MESSAGE) enable_backtrace();
    last_scm_cmd = saved_cmd;
    ZP_TRACE(TRACE_DEBUG_MESSAGE, "Guile interpreter started in state %s\n",
             state_names[processing_state]);
}

void zp_boot_options_done() {
    options_done = true;
    if (scm_initialized_p && OPT_VALUE_TRACE >= TRACE_DEBUG_MESSAGE) {
        enable_backtrace();
        last_scm_cmd = nullptr;
    }
}

static void* backtrace_body(void*) {
    scm_backtrace();
    return nullptr;
}

void zp_boot_backtrace() { scm_c_with_continuation_barrier(backtrace_body, nullptr); }
