// Intel 8255 programmable peripheral interface, addressed by register number:
//
//   0  port A     1  port B     2  port C     3  control word
//
//   control word, bit 7 = 1: mode set (clears the output latches)
//   control word, bit 7 = 0: port C bit set/reset; bits 3-1 the bit, bit 0 its new level
//
// The chip is its latches. It reaches the outside only through its port lines, the board's
// wiring, handed to every access: the wiring supplies port B's inputs (lines.in_b(chip)) and
// hears every port C output bit written (lines.out_c_bit(chip, bit, level)). Port A's outputs
// are read off the latch by whatever is wired to them; the wiring is handed the chip for that.
#pragma once

#include <cstdint>

namespace kanjilp {

enum : std::uint8_t {
    PPI_PORT_A = 0,
    PPI_PORT_B = 1,
    PPI_PORT_C = 2,
    PPI_CONTROL = 3,
    CONTROL_MODE_SET = 0x80,
    MODE_RESET = 0x9B, // A, B and C all inputs, mode 0: the chip after RESET
};

// The control word that sets (level 1) or resets (level 0) one bit of port C.
constexpr std::uint8_t ppi_bit_set_reset(int bit, int level) {
    return static_cast<std::uint8_t>(bit << 1 | level);
}

struct I8255 {
    std::uint8_t a = 0;
    std::uint8_t c = 0;
    std::uint8_t mode = MODE_RESET;

    // Reading port B samples the lines, which may act on it (a printer's BUSY).
    template <class LINES> [[gnu::always_inline]] std::uint8_t read(LINES &lines, int reg) const {
        switch (reg) {
        case PPI_PORT_A: return a;
        case PPI_PORT_B: return lines.in_b(*this);
        case PPI_PORT_C: return c;
        default: return 0xFF; // the control word cannot be read back
        }
    }

    template <class LINES>
    [[gnu::always_inline]] void write(LINES &lines, int reg, std::uint8_t value) {
        switch (reg) {
        case PPI_PORT_A: a = value; break;
        case PPI_PORT_C: write_c(lines, value); break;
        case PPI_CONTROL:
            if (value & CONTROL_MODE_SET) {
                mode = value;
                a = 0;
                write_c(lines, 0);
            } else {
                write_c_bit(lines, (value >> 1) & 7, value & 1);
            }
            break;
        default: break; // port B is an input
        }
    }

    template <class LINES> void write_c(LINES &lines, std::uint8_t value) {
        for (int bit = 0; bit < 8; bit++) write_c_bit(lines, bit, (value >> bit) & 1);
    }

    template <class LINES>
    [[gnu::always_inline]] void write_c_bit(LINES &lines, int bit, std::uint8_t level) {
        c = static_cast<std::uint8_t>((c & ~(1 << bit)) | level << bit);
        lines.out_c_bit(*this, bit, level);
    }
};

} // namespace kanjilp
