#include "scribble.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

class Scribble : public ::testing::Test {
protected:
    void SetUp() override {
        scribble_deinit();
        scribble_init();
    }
    void TearDown() override { scribble_deinit(); }
};

TEST_F(Scribble, RoundsToFourWithRoomForNul) {
    char* a = scribble_get(0);
    char* b = scribble_get(4);
    char* c = scribble_get(3);
    char* d = scribble_get(1);
    EXPECT_EQ(b - a, 4);  // 0 + NUL -> 4
    EXPECT_EQ(c - b, 8);  // 4 + NUL -> 8
    EXPECT_EQ(d - c, 4);  // 3 + NUL -> 4
    strcpy(b, "abcd");
    EXPECT_STREQ(b, "abcd");
}

TEST_F(Scribble, RecycledSpaceStartsOver) {
    char* first = scribble_get(10);
    scribble_get(100);
    scribble_free();
    EXPECT_EQ(scribble_get(10), first);
    scribble_free();
    EXPECT_EQ(scribble_get(10), first);
}

TEST_F(Scribble, FirstFitOverTheBlocks) {
    // Fill most of the first block, then ask for more than is left.
    char* a = scribble_get(8000);
    char* b = scribble_get(1000);  // does not fit: a second block
    EXPECT_TRUE(b < a || b >= a + 8192);
    // A small request still fits in the first block.
    char* c = scribble_get(8);
    EXPECT_EQ(c, a + 8004);
    memset(a, 'x', 8000);
    memset(b, 'y', 1000);
}

TEST_F(Scribble, LargeRequestGetsItsOwnBlock) {
    char* big = scribble_get(20000);
    memset(big, 'z', 20001);
    // The block is 24576 bytes: what is left of it serves the next request.
    char* next = scribble_get(100);
    EXPECT_EQ(next, big + 20004);
    char* more = scribble_get(8192);  // no room anywhere: a new block
    memset(more, 'm', 8193);
    EXPECT_TRUE(more < big || more > big + 24576);
}

TEST_F(Scribble, OldBlocksAreReusedAfterFree) {
    char* a = scribble_get(6000);
    char* b = scribble_get(6000);  // second block
    scribble_free();
    EXPECT_EQ(scribble_get(6000), a);
    EXPECT_EQ(scribble_get(6000), b);
}

#if defined(__SANITIZE_ADDRESS__)
#define SCRIBBLE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRIBBLE_UNDER_ASAN 1
#endif
#endif

// The sanitizer reports every touch of recycled space and of space beyond
// what was asked for; what is handed out anew is usable.
TEST_F(Scribble, SanitizerReportsUseOfRecycledSpace) {
#ifndef SCRIBBLE_UNDER_ASAN
    GTEST_SKIP() << "needs AddressSanitizer";
#else
    char* kept = scribble_get(10);
    strcpy(kept, "stale text");
    char* tail = kept + 16;
    scribble_free();
    EXPECT_DEATH(*static_cast<volatile char*>(kept) = 'x', "use-after-poison");
    EXPECT_DEATH(*static_cast<volatile char*>(tail) = 'x', "use-after-poison");
    char* fresh = scribble_get(10);
    memset(fresh, 'y', 11);
    EXPECT_DEATH(*static_cast<volatile char*>(fresh + 16) = 'x', "use-after-poison");
    char* big = scribble_get(20000);  // a block of its own
    memset(big, 'z', 20001);
    EXPECT_DEATH(*static_cast<volatile char*>(big + 20008) = 'x', "use-after-poison");
#endif
}

TEST_F(Scribble, FailureExits) {
    EXPECT_EXIT(scribble_get(SIZE_MAX - 16), ::testing::ExitedWithCode(1),
                "could not allocate [0-9]+ bytes of scribble space");
}

}  // namespace
