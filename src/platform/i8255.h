// Intel 8255 programmable peripheral interface, addressed by register number:
//
//   0  port A     1  port B     2  port C     3  control word
//
//   control word, bit 7 = 1: mode set (clears the output latches)
//   control word, bit 7 = 0: port C bit set/reset; bits 3-1 the bit, bit 0 its new level
//
// The chip reaches the outside only through its port lines: LINES, the board's wiring, supplies
// port B's inputs (LINES::in_b) and hears every change of a port C output bit
// (LINES::out_c_bit). Port A's outputs are read off the latch by whatever is wired to them.
#pragma once

#include <cstdint>

namespace kanjilp {

enum : std::uint8_t {
    PPI_PORT_A = 0,
    PPI_PORT_B = 1,
    PPI_PORT_C = 2,
    PPI_CONTROL = 3,
    CONTROL_MODE_SET = 0x80,
    MODE_PRINTER = 0x82, // A out, B in, C out, all mode 0: as the BIOS leaves it
};

// The control word that sets (level 1) or resets (level 0) one bit of port C.
constexpr std::uint8_t ppi_bit_set_reset(int bit, int level) {
    return static_cast<std::uint8_t>(bit << 1 | level);
}

template <class LINES> struct I8255 {
    std::uint8_t a = 0;
    // Port C is kept a bit at a time, as the bit set/reset command addresses it: setting or
    // clearing one bit then stores a constant instead of rewriting the whole latch.
    std::uint8_t c[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    std::uint8_t mode = MODE_PRINTER;

    std::uint8_t read(int reg) const {
        switch (reg) {
        case PPI_PORT_A: return a;
        case PPI_PORT_B: return LINES::in_b();
        case PPI_PORT_C: return read_c();
        default: return 0xFF; // the control word cannot be read back
        }
    }

    void write(int reg, std::uint8_t value) {
        switch (reg) {
        case PPI_PORT_A: a = value; break;
        case PPI_PORT_C: write_c(value); break;
        case PPI_CONTROL:
            if (value & CONTROL_MODE_SET) {
                mode = value;
                a = 0;
                write_c(0);
            } else {
                write_c_bit((value >> 1) & 7, value & 1);
            }
            break;
        default: break; // port B is an input
        }
    }

    std::uint8_t read_c() const {
        std::uint8_t v = 0;
        for (int bit = 0; bit < 8; bit++) v |= static_cast<std::uint8_t>(c[bit] << bit);
        return v;
    }

    void write_c(std::uint8_t value) {
        for (int bit = 0; bit < 8; bit++) write_c_bit(bit, (value >> bit) & 1);
    }

    void write_c_bit(int bit, std::uint8_t level) {
        std::uint8_t was = c[bit];
        c[bit] = level;
        LINES::out_c_bit(bit, was, level);
    }
};

} // namespace kanjilp
