// Template processing into standard output leaves standard output open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tpLoad.h"
#include "tpProcess.h"
#include "zephrin.h"

// Digests a template that names no output suffix and has no body, then processes it into standard
// output. Afterwards the stack of output files must be empty while standard output stays usable.
TEST(ProcessStdout, StandardOutputStaysOpen) {
    trace_fp = stderr;
    processing_state = PROC_STATE_LOAD_TPL;
    std::string text = "[+ zephrin5 template +]\n";
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    templ_t* tpl = digest_tpl(buf.data(), "t.tpl");
    ASSERT_EQ(output_specs, nullptr);

    processing_state = PROC_STATE_EMITTING;
    process_tpl(tpl);
    EXPECT_EQ(cur_fpstack, nullptr);
    // fcntl returns -1 for a closed descriptor, so this looks at the descriptor itself, not at the
    // stdio buffer.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
    EXPECT_GE(fputs("", stdout), 0);
    EXPECT_EQ(fflush(stdout), 0);

    tpl_unload(tpl);
    current_tpl = nullptr;
    cur_macro = nullptr;
    processing_state = PROC_STATE_INIT;
}
