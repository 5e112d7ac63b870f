// The 8255 on its own, under wiring that shows what reaches its port lines.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/i8255.h"
#include "platform/pc98.h"

namespace {

using namespace kanjilp;

struct TestLines {
    std::uint8_t a = 0x3C, b = 0x5A, c = 0xA5;
    std::vector<std::pair<int, int>> c_bits; // each port C bit written, and its level
    std::uint8_t in_a(const I8255 &) const { return a; }
    std::uint8_t in_b(const I8255 &) const { return b; }
    std::uint8_t in_c(const I8255 &) const { return c; }
    void out_c_bit(const I8255 &, int bit, std::uint8_t level) { c_bits.push_back({bit, level}); }
};

constexpr std::uint8_t ALL_OUTPUTS = 0x80;

TEST(I8255, ResetsToAllInputs) {
    I8255 chip;
    EXPECT_EQ(chip.mode, MODE_RESET);
    EXPECT_EQ(chip.a, 0);
    EXPECT_EQ(chip.c, 0);
}

TEST(I8255, BitSetResetDecodesEveryBit) {
    I8255 chip;
    TestLines lines;
    chip.write(lines, PPI_CONTROL, ALL_OUTPUTS);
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
    chip.write(lines, PPI_CONTROL, MODE_PRINTER);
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

// Each direction bit of the mode word on its own, and all four: an input port latches nothing
// and reads its lines; an output port latches and reads back its latch; port C by halves. Port
// C's output bits are heard by the wiring, its input bits never.
TEST(I8255, EachPortHonoursItsDirection) {
    struct Case {
        std::uint8_t mode, a, b, c; // what ports A, B and C read after the writes
        std::vector<int> driven;    // the port C bits the wiring heard written
    };
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7}, upper = {4, 5, 6, 7},
                           lower = {0, 1, 2, 3};
    const Case cases[] = {
        {ALL_OUTPUTS, 0x55, 0x66, 0xC3, all},
        {ALL_OUTPUTS | MODE_A_INPUT, 0x3C, 0x66, 0xC3, all},
        {ALL_OUTPUTS | MODE_B_INPUT, 0x55, 0x5A, 0xC3, all},
        {ALL_OUTPUTS | MODE_C_UPPER_INPUT, 0x55, 0x66, 0xA3, lower},
        {ALL_OUTPUTS | MODE_C_LOWER_INPUT, 0x55, 0x66, 0xC5, upper},
        {MODE_PRINTER, 0x55, 0x5A, 0xC3, all},
        {MODE_RESET, 0x3C, 0x5A, 0xA5, {}},
    };
    for (const Case &k : cases) {
        I8255 chip;
        TestLines lines;
        chip.write(lines, PPI_CONTROL, k.mode);
        lines.c_bits.clear();
        chip.write(lines, PPI_PORT_A, 0x55);
        chip.write(lines, PPI_PORT_B, 0x66);
        chip.write(lines, PPI_PORT_C, 0xC3);
        for (int bit = 0; bit < 8; bit++) // and each bit set to what it is
            chip.write(lines, PPI_CONTROL, ppi_bit_set_reset(bit, 0xC3 >> bit & 1));
        EXPECT_EQ(chip.read(lines, PPI_PORT_A), k.a) << int(k.mode);
        EXPECT_EQ(chip.read(lines, PPI_PORT_B), k.b) << int(k.mode);
        EXPECT_EQ(chip.read(lines, PPI_PORT_C), k.c) << int(k.mode);
        EXPECT_EQ(chip.port_a(), k.mode & MODE_A_INPUT ? LINES_FLOATING : 0x55)
            << int(k.mode) << ": port A's lines";
        std::vector<int> heard;
        for (auto [bit, level] : lines.c_bits) {
            heard.push_back(bit);
            EXPECT_EQ(level, 0xC3 >> bit & 1) << int(k.mode) << " bit " << bit;
        }
        std::vector<int> twice; // a port C write, then a bit set/reset, for each driven bit
        for (int pass = 0; pass < 2; pass++)
            twice.insert(twice.end(), k.driven.begin(), k.driven.end());
        EXPECT_EQ(heard, twice) << int(k.mode);
    }
}

// A mode set clears every latch; the wiring hears the output bits of port C driven low and the
// input bits let go, floating high. Port A's lines float when they are inputs.
TEST(I8255, ModeSetDrivesOutputsLowAndLetsInputsFloat) {
    I8255 chip;
    TestLines lines;
    chip.write(lines, PPI_CONTROL, ALL_OUTPUTS);
    chip.write(lines, PPI_PORT_A, 0x55);
    chip.write(lines, PPI_PORT_B, 0x66);
    chip.write(lines, PPI_PORT_C, 0xFF);
    lines.c_bits.clear();
    chip.write(lines, PPI_CONTROL, ALL_OUTPUTS | MODE_A_INPUT | MODE_C_UPPER_INPUT);
    EXPECT_EQ(chip.a, 0);
    EXPECT_EQ(chip.b, 0);
    EXPECT_EQ(chip.c, 0);
    EXPECT_EQ(chip.port_a(), LINES_FLOATING);
    EXPECT_EQ(chip.read(lines, PPI_PORT_C), 0xA0)
        << "the lower half's cleared latch, the upper's lines";
    EXPECT_EQ(lines.c_bits, (std::vector<std::pair<int, int>>{
                                {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}));
    // Set to output again, port A drives its cleared latch.
    chip.write(lines, PPI_CONTROL, ALL_OUTPUTS);
    EXPECT_EQ(chip.port_a(), 0);
}

} // namespace
