// The PC-9801 printer interface: an Intel 8255 PPI at the even I/O addresses 40h-46h.
//
//   40h  port A   out  D0-D7 to the printer's data lines
//   42h  port B   in   bit 2: BUSY# from the printer, 1 = ready; the other bits are not wired
//                      to the printer here and float high
//   44h  port C   out  bit 7: STROBE# to the printer, 0 = active
//   46h  control       bit 7 = 1: mode set (clears the output latches)
//                      bit 7 = 0: port C bit set/reset, bits 3-1 the bit, bit 0 its new level
//
// The printer takes the data byte on the falling edge of STROBE#.
#pragma once

#include <cstdint>

#include "platform/lpt.h"

namespace kanjilp {

enum : std::uint16_t { PPI_A = 0x40, PPI_B = 0x42, PPI_C = 0x44, PPI_CONTROL = 0x46 };

enum : std::uint8_t {
    CONTROL_MODE_SET = 0x80,
    MODE_PRINTER = 0x82, // A out, B in, C out, all mode 0: as the BIOS leaves it
    PB_READY = 0x04,     // port B bit 2, BUSY# from the printer
    PC_STROBE = 0x80,    // port C bit 7, STROBE# to the printer
};

// Port C is kept a bit at a time, as the bit set/reset command addresses it: setting or clearing
// one bit then stores a constant instead of rewriting the whole latch.
struct I8255 {
    std::uint8_t a = 0;
    std::uint8_t c[8] = {0, 0, 0, 0, 0, 0, 0, 1}; // strobe released
    std::uint8_t mode = MODE_PRINTER;
};

extern I8255 ppi;

inline void ppi_reset() {
    ppi = I8255{};
}

inline std::uint8_t ppi_read_c() {
    std::uint8_t v = 0;
    for (int bit = 0; bit < 8; bit++) v |= static_cast<std::uint8_t>(ppi.c[bit] << bit);
    return v;
}

inline void ppi_write_c_bit(int bit, std::uint8_t level) {
    if (bit == 7 && ppi.c[7] && !level) lpt_strobe(ppi.a); // STROBE# falls
    ppi.c[bit] = level;
}

inline void ppi_write_c(std::uint8_t value) {
    for (int bit = 0; bit < 8; bit++) ppi_write_c_bit(bit, (value >> bit) & 1);
}

inline std::uint8_t ppi_read(std::uint16_t port) {
    switch (port) {
    case PPI_A: return ppi.a;
    case PPI_B: return static_cast<std::uint8_t>(~PB_READY | (lpt_ready() ? PB_READY : 0));
    case PPI_C: return ppi_read_c();
    default: return 0xFF;
    }
}

inline void ppi_write(std::uint16_t port, std::uint8_t value) {
    switch (port) {
    case PPI_A: ppi.a = value; break;
    case PPI_C: ppi_write_c(value); break;
    case PPI_CONTROL:
        if (value & CONTROL_MODE_SET) {
            ppi.mode = value;
            ppi.a = 0;
            ppi_write_c(0);
        } else {
            ppi_write_c_bit((value >> 1) & 7, value & 1);
        }
        break;
    default: break;
    }
}

} // namespace kanjilp
