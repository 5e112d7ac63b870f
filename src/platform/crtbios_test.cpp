// The CRT BIOS: far pointers and the interrupts and functions it does not serve.
#include <gtest/gtest.h>

#include <cstring>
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
