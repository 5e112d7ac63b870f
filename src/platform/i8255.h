// Intel 8255 programmable peripheral interface in mode 0, addressed by register number:
//
//   0  port A     1  port B     2  port C     3  control word
//
//   control word, bit 7 = 1: mode set (clears the output latches); bits 4, 3, 1 and 0 set port
//                            A, port C's upper half, port B and port C's lower half to input (1)
//                            or output (0)
//   control word, bit 7 = 0: port C bit set/reset; bits 3-1 the bit, bit 0 its new level
//
// The chip is its latches. It reaches the outside only through its port lines, the board's
// wiring, handed to every access: the wiring supplies the inputs (lines.in_a(chip),
// lines.in_b(chip), lines.in_c(chip)) and hears every port C output bit written
// (lines.out_c_bit(chip, bit, level)). Port A's lines are read off the chip by whatever is wired
// to them (chip.port_a()). A port set to input latches nothing and drives nothing: its lines
// float, and TTL inputs float high.
#pragma once

#include <cstdint>

namespace kanjilp {

enum : std::uint8_t {
    PPI_PORT_A = 0,
    PPI_PORT_B = 1,
    PPI_PORT_C = 2,
    PPI_CONTROL = 3,
    CONTROL_MODE_SET = 0x80,
    MODE_A_INPUT = 0x10,
    MODE_C_UPPER_INPUT = 0x08,
    MODE_B_INPUT = 0x02,
    MODE_C_LOWER_INPUT = 0x01,
    MODE_RESET = 0x9B, // A, B and C all inputs, mode 0: the chip after RESET
};

// Lines that nothing drives, as a TTL input reads them.
inline constexpr std::uint8_t LINES_FLOATING = 0xFF;

// The control word that sets (level 1) or resets (level 0) one bit of port C.
constexpr std::uint8_t ppi_bit_set_reset(int bit, int level) {
    return static_cast<std::uint8_t>(bit << 1 | level);
}

struct I8255 {
    std::uint8_t a = 0; // the output latches
    std::uint8_t b = 0;
    std::uint8_t c = 0;
    std::uint8_t mode = MODE_RESET;

    // The bits of port C that are outputs in this mode.
    constexpr std::uint8_t c_outputs() const {
        return static_cast<std::uint8_t>((mode & MODE_C_UPPER_INPUT ? 0 : 0xF0) |
                                         (mode & MODE_C_LOWER_INPUT ? 0 : 0x0F));
    }

    // Port A's lines: the latch when they are outputs; high, floating, when they are inputs.
    [[gnu::always_inline]] constexpr std::uint8_t port_a() const {
        return mode & MODE_A_INPUT ? LINES_FLOATING : a;
    }

    // An output reads back its latch, an input samples its lines, which may act on it (a
    // printer's BUSY).
    template <class LINES> [[gnu::always_inline]] std::uint8_t read(LINES &lines, int reg) const {
        switch (reg) {
        case PPI_PORT_A: return mode & MODE_A_INPUT ? lines.in_a(*this) : a;
        case PPI_PORT_B: return mode & MODE_B_INPUT ? lines.in_b(*this) : b;
        case PPI_PORT_C: {
            std::uint8_t out = c_outputs();
            return static_cast<std::uint8_t>((c & out) | (lines.in_c(*this) & ~out));
        }
        default: return 0xFF; // the control word cannot be read back
        }
    }

    template <class LINES>
    [[gnu::always_inline]] void write(LINES &lines, int reg, std::uint8_t value) {
        switch (reg) {
        case PPI_PORT_A:
            if (!(mode & MODE_A_INPUT)) a = value;
            break;
        case PPI_PORT_B:
            if (!(mode & MODE_B_INPUT)) b = value;
            break;
        case PPI_PORT_C: write_c(lines, value); break;
        case PPI_CONTROL:
            if (value & CONTROL_MODE_SET)
                set_mode(lines, value);
            else
                write_c_bit(lines, (value >> 1) & 7, value & 1);
            break;
        default: break;
        }
    }

    // The outputs are driven low from cleared latches; the inputs are let go, and float high.
    template <class LINES> void set_mode(LINES &lines, std::uint8_t value) {
        mode = value;
        a = b = c = 0;
        std::uint8_t out = c_outputs();
        for (int bit = 0; bit < 8; bit++) lines.out_c_bit(*this, bit, out >> bit & 1 ? 0 : 1);
    }

    template <class LINES> void write_c(LINES &lines, std::uint8_t value) {
        for (int bit = 0; bit < 8; bit++) write_c_bit(lines, bit, (value >> bit) & 1);
    }

    template <class LINES>
    [[gnu::always_inline]] void write_c_bit(LINES &lines, int bit, std::uint8_t level) {
        if (!(c_outputs() >> bit & 1)) return; // an input: nothing latched, nothing driven
        c = static_cast<std::uint8_t>((c & ~(1 << bit)) | level << bit);
        lines.out_c_bit(*this, bit, level);
    }
};

} // namespace kanjilp
