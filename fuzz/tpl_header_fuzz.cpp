// Fuzz the template header scanner and the suffix specification parser.
// Fatal errors throw (processing state INCLUDING); Scheme text is never
// evaluated: the stand-in evaluator returns the text inside the parentheses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libguile.h>

#include "loadPseudo.h"
#include "tpProcess.h"
#include "zephrin.h"

static SCM fake_eval(const char* text, const char*, int) {
    size_t len = strlen(text);
    if (len >= 2 && text[0] == '(') return scm_from_latin1_stringn(text + 1, len - 2);
    return scm_from_latin1_stringn(text, len);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scm_init_guile();
    trace_fp = stderr;
    pm_scm_eval = fake_eval;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<char> copy(text);

    processing_state = PROC_STATE_INCLUDING;
    try {
        load_pseudo_mac(text.data(), "fuzz.tpl");
    } catch (const zp_fatal_exit&) {
    }
    // The same bytes as a select-suffix argument.
    processing_state = PROC_STATE_INCLUDING;
    try {
        do_suffix(copy.data(), nullptr, -1);
    } catch (const zp_fatal_exit&) {
    }
    zp_reset_run();
    return 0;
}
