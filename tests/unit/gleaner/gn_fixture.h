// Shared set-up for the gleaner unit tests: options cleared, patterns
// compiled, fatal exits turned into exceptions.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gleaner.h"

struct gn_exit_t {
    int status;
};

inline void gn_throw_exit(int status) { throw gn_exit_t{status}; }

class GleanerTest : public ::testing::Test {
protected:
    void SetUp() override {
        gn_exit_hook = gn_throw_exit;
        for (int i = 0; i < GN_OPTION_CT; i++) {
            fw_desc_t& d = gleanerOptions.descs[i];
            d.count = 0;
            d.state = 0;
            d.arg = nullptr;
            d.num = 0;
            d.stack.clear();
        }
        static bool compiled = false;
        if (!compiled) {
            set_define_re();
            compiled = true;
        }
        gn_fill_name_chars();
        gn_reset_state();
    }
    void TearDown() override { gn_reset_state(); }

    static void give(int idx, const char* arg) {
        fw_desc_t& d = gleanerOptions.descs[idx];
        d.count++;
        d.state = FWS_SET | FWS_DEFINED;
        d.arg = arg;
        if (d.flags & FWF_STACKED) d.stack.emplace_back(arg);
    }
};

// Runs `fn`, expecting a fatal exit with status 1; returns what it wrote to
// standard error.
template <typename F>
std::string fatal_stderr(F fn) {
    ::testing::internal::CaptureStderr();
    int status = -1;
    try {
        fn();
    } catch (const gn_exit_t& e) {
        status = e.status;
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << err;
    return err;
}
