// The emulated PC-9801 the print loop runs on: port I/O to the printer interface, the CRT BIOS
// with its character generator, and standard input and output as MS-DOS text streams.
//
// The printer interface is an 8255 at the even I/O addresses 40h + 2n, n its register number:
//
//   40h  port A   out  PA0-PA7: the printer's data lines
//   42h  port B   in   PB2: BUSY# from the printer, 1 = ready; the other bits are not wired and
//                      float high
//   44h  port C   out  PC7: STROBE# to the printer, 0 = active
//   46h  control
//
// The printer takes the data byte on the falling edge of STROBE#.
#pragma once

#include <cstdint>

#include "platform/crtbios.h"
#include "platform/dostext.h"
#include "platform/i8255.h"
#include "platform/prn.h"

namespace kanjilp {

enum : std::uint16_t { LPT_DATA = 0x40, LPT_STATUS = 0x42, LPT_PORT_C = 0x44, LPT_CONTROL = 0x46 };

enum : std::uint8_t {
    LPT_READY = 1 << 2, // PB2, BUSY#
    LPT_STROBE_BIT = 7, // PC7, STROBE#
    STROBE_ACTIVE = ppi_bit_set_reset(LPT_STROBE_BIT, 0),
    STROBE_RELEASE = ppi_bit_set_reset(LPT_STROBE_BIT, 1),
};

// The printer cable between the 8255 and the printer.
struct PrinterCable {
    static std::uint8_t in_b();
    static void out_c_bit(int bit, std::uint8_t was, std::uint8_t level);
};

extern I8255<PrinterCable> ppi;

inline std::uint8_t PrinterCable::in_b() {
    return static_cast<std::uint8_t>(~LPT_READY | (prn_ready() ? LPT_READY : 0));
}

inline void PrinterCable::out_c_bit(int bit, std::uint8_t was, std::uint8_t level) {
    if (bit == LPT_STROBE_BIT && was && !level) prn_strobe(ppi.a);
}

// Power-on state of the interface.
inline void ppi_reset() {
    ppi = I8255<PrinterCable>{};
}

// x86 port I/O as the print loop sees it. A build with KANJILP_PORT_HOOKS leaves inp() and
// outp() to the program it is linked into (a test's recorder).
#ifdef KANJILP_PORT_HOOKS
std::uint8_t inp(std::uint16_t port);
void outp(std::uint16_t port, std::uint8_t value);
#else
constexpr bool lpt_port(std::uint16_t port) {
    return port >= LPT_DATA && port <= LPT_CONTROL && !(port & 1);
}

inline std::uint8_t inp(std::uint16_t port) {
    return lpt_port(port) ? ppi.read((port - LPT_DATA) >> 1) : 0xFF;
}

inline void outp(std::uint16_t port, std::uint8_t value) {
    if (lpt_port(port)) ppi.write((port - LPT_DATA) >> 1, value);
}
#endif

} // namespace kanjilp
