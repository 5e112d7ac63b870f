// Intel 8255 programmable peripheral interface, addressed by register number:
//
//   0  port A     1  port B     2  port C     3  control word
//
//   control word, bit 7 = 1: mode set (clears the output latches)
//   control word, bit 7 = 0: port C bit set/reset; bits 3-1 the bit, bit 0 its new level
//
// The chip reaches the outside only through its port lines: `lines`, the board's wiring, supplies
// port B's inputs (lines.in_b) and hears every change of a port C output bit
// (lines.out_c_bit). Port A's outputs are read off the latch by whatever is wired to them; the
// wiring is handed the chip for that.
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
    std::uint8_t c = 0x80;
    std::uint8_t mode = MODE_PRINTER;
    // Whatever state the wiring keeps of its own; none for wires alone.
    [[no_unique_address]] LINES lines{};

    // Reading port B samples the lines, which may act on it (a printer's BUSY).
    std::uint8_t read(int reg) {
        switch (reg) {
        case PPI_PORT_A: return a;
        case PPI_PORT_B: return lines.in_b(*this);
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

    std::uint8_t read_c() const { return c; }

    void write_c(std::uint8_t value) {
        for (int bit = 0; bit < 8; bit++) write_c_bit(bit, (value >> bit) & 1);
    }

    void write_c_bit(int bit, std::uint8_t level) {
        auto was = static_cast<std::uint8_t>(c >> bit & 1);
        c = static_cast<std::uint8_t>((c & ~(1 << bit)) | level << bit);
        lines.out_c_bit(*this, bit, was, level);
    }

    // The latches of another instance of the chip (the same chip under other wiring), field by
    // field: a copy of the whole object would go through memory.
    template <class OTHER> void latch_from(const I8255<OTHER> &from) {
        a = from.a;
        c = from.c;
        mode = from.mode;
    }
};

} // namespace kanjilp
