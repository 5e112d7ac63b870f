// The 8255 on its own, under wiring that shows what reaches its port lines.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/i8255.h"
#include "platform/pc98.h"

namespace {

using namespace kanjilp;

struct TestLines {
    std::uint8_t b = 0x5A;
    std::vector<std::pair<int, int>> c_bits; // each port C bit written, and its level
    std::uint8_t in_b(const I8255 &) const { return b; }
    void out_c_bit(const I8255 &, int bit, std::uint8_t level) { c_bits.push_back({bit, level}); }
};

TEST(I8255, ResetsToAllInputs) {
    I8255 chip;
    EXPECT_EQ(chip.mode, MODE_RESET);
    EXPECT_EQ(chip.a, 0);
    EXPECT_EQ(chip.c, 0);
}

TEST(I8255, BitSetResetDecodesEveryBit) {
    I8255 chip;
    TestLines lines;
    for (int bit = 0; bit < 8; bit++) {
        lines.c_bits.clear();
        chip.write(lines, PPI_CONTROL, static_cast<std::uint8_t>(bit << 1 | 1));
        EXPECT_EQ(chip.read(lines, PPI_PORT_C), 1 << bit) << bit;
        chip.write(lines, PPI_CONTROL, static_cast<std::uint8_t>(bit << 1));
        EXPECT_EQ(chip.read(lines, PPI_PORT_C), 0) << bit;
        EXPECT_EQ(lines.c_bits, (std::vector<std::pair<int, int>>{{bit, 1}, {bit, 0}})) << bit;
    }
}

TEST(I8255, PortsAndModeSet) {
    I8255 chip;
    TestLines lines;
    chip.write(lines, PPI_PORT_A, 0x55);
    chip.write(lines, PPI_PORT_B, 0x11); // an input: the write goes nowhere
    chip.write(lines, PPI_PORT_C, 0x81);
    EXPECT_EQ(chip.read(lines, PPI_PORT_A), 0x55);
    EXPECT_EQ(chip.read(lines, PPI_PORT_B), 0x5A) << "port B reads the lines";
    EXPECT_EQ(chip.read(lines, PPI_PORT_C), 0x81);
    EXPECT_EQ(chip.read(lines, PPI_CONTROL), 0xFF) << "the control word cannot be read back";
    lines.c_bits.clear();
    chip.write(lines, PPI_CONTROL, MODE_PRINTER);
    EXPECT_EQ(chip.mode, MODE_PRINTER);
    EXPECT_EQ(chip.read(lines, PPI_PORT_A), 0);
    EXPECT_EQ(chip.read(lines, PPI_PORT_C), 0);
    EXPECT_EQ(lines.c_bits.size(), 8u) << "every port C output is driven low";
}

} // namespace
