// The CRT BIOS: far pointers and the interrupts and functions it does not serve.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "device/font.h"
#include "platform/crtbios.h"

namespace {

using namespace kanjilp;

TEST(CrtBios, FarPointersRoundTrip) {
    PTNBUF local;
    static PTNBUF global;
    std::vector<unsigned char> heap(100);
    for (void *p : {static_cast<void *>(&local), static_cast<void *>(&global),
                    static_cast<void *>(heap.data() + 77)}) {
        std::uint16_t seg = fp_seg(p), off = fp_off(p);
        EXPECT_NE(seg, 0);
        EXPECT_EQ(mk_fp(seg, off), p);
    }
    EXPECT_EQ(mk_fp(0, 0x1234), nullptr);
}

// Buffers in more 64 KiB windows than there are segments: every selector serves its window, the
// last one too, and a window seen again gets a selector anew.
TEST(CrtBios, EverySegmentServes) {
    constexpr std::size_t WINDOW = 0x10000, WINDOWS = 70;
    std::vector<unsigned char> memory((WINDOWS + 1) * WINDOW);
    std::vector<bool> used(65536);
    int selectors = 0;
    for (int round = 0; round < 2; round++)
        for (std::size_t w = 0; w < WINDOWS; w++) {
            void *p = memory.data() + w * WINDOW + 17 * w + 3;
            std::uint16_t seg = fp_seg(p);
            ASSERT_NE(seg, 0) << "window " << w;
            EXPECT_EQ(mk_fp(seg, fp_off(p)), p) << "window " << w << ", segment " << seg;
            if (!used[seg]) selectors++;
            used[seg] = true;
        }
    EXPECT_EQ(selectors, 64) << "every segment of the table";
}

// A window asked for again right away keeps its selector, whichever of the table's segments it
// has, the last one too: the far pointers made from it before still point into it.
TEST(CrtBios, AWindowKeepsItsSelector) {
    constexpr std::size_t WINDOW = 0x10000, WINDOWS = 140; // enough to go round the table twice
    std::vector<unsigned char> memory((WINDOWS + 1) * WINDOW);
    std::vector<bool> used(65536);
    for (std::size_t w = 0; w < WINDOWS; w++) {
        unsigned char *p = memory.data() + w * WINDOW;
        std::uint16_t seg = fp_seg(p);
        used[seg] = true;
        EXPECT_EQ(fp_seg(p + 5), seg) << "window " << w;
        EXPECT_EQ(mk_fp(seg, fp_off(p)), p) << "window " << w;
    }
    EXPECT_TRUE(used[64]) << "the last segment of the table was given out";
}

// The table holds the 64 windows asked for last: a far pointer made in any of them still leads
// into it, however many windows came before them.
TEST(CrtBios, TheLastSixtyFourWindowsKeepTheirPointers) {
    constexpr std::size_t WINDOW = 0x10000, WINDOWS = 200, KEPT = 64;
    std::vector<unsigned char> memory((WINDOWS + 1) * WINDOW);
    std::vector<std::pair<std::uint16_t, unsigned char *>> made;
    for (std::size_t w = 0; w < WINDOWS; w++) {
        unsigned char *p = memory.data() + w * WINDOW + 7 * w;
        made.emplace_back(fp_seg(p), p);
    }
    for (std::size_t w = WINDOWS - KEPT; w < WINDOWS; w++)
        EXPECT_EQ(mk_fp(made[w].first, fp_off(made[w].second)), made[w].second)
            << "window " << w << ", segment " << made[w].first;
}

TEST(CrtBios, OtherInterruptsAndFunctionsChangeNothing) {
    PTNBUF ch;
    std::memset(&ch, 0x5A, sizeof ch);
    REGS in{0x1500, fp_seg(&ch), fp_off(&ch), 0x8041}, out{};
    EXPECT_EQ(int86(0x18, &in, &out), 0x1500);
    in.ax = 0x1400;
    EXPECT_EQ(int86(0x21, &in, &out), 0x1400);
    for (unsigned char b : ch.fontptn) EXPECT_EQ(b, 0x5A);
}

} // namespace
