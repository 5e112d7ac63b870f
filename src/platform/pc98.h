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

#include <cstddef>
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

constexpr std::uint8_t lpt_busy_lines(bool ready) {
    return static_cast<std::uint8_t>(~LPT_READY | (ready ? LPT_READY : 0));
}

// The printer cable between the machine's 8255 and the printer.
struct PrinterCable {
    template <class CHIP> static std::uint8_t in_b(const CHIP &) {
        return lpt_busy_lines(prn_ready());
    }
    template <class CHIP>
    static void out_c_bit(const CHIP &chip, int bit, std::uint8_t was, std::uint8_t level) {
        if (bit == LPT_STROBE_BIT && was && !level) prn_strobe(chip.a);
    }
};

extern I8255<PrinterCable> ppi;

// Power-on state of the interface.
inline void ppi_reset() {
    ppi = I8255<PrinterCable>{};
}

// A full buffer under held ports: the chip's latches go back to the machine's chip and the
// count to the printer, the mechanism prints, and the new count comes back. The latches are
// passed by value, so that the caller's copy keeps out of memory.
[[gnu::cold, gnu::noinline]] std::ptrdiff_t lpt_run_printer(std::uint8_t a, std::uint8_t c,
                                                            std::uint8_t mode);

// The same cable for a copy of the chip held by value over a run of port accesses, together
// with the printer's count (prn_hold). Latches and count then live in registers. They go back
// to the machine only where the printer's mechanism runs and when the run ends; after the
// mechanism, only the count is reloaded, since the printer cannot change the chip's latches.
struct HeldCable {
    std::ptrdiff_t fill = 0;
    std::uint8_t in_b(const I8255<HeldCable> &chip) {
        if (fill) [[likely]] // the drain is out of line: the hot path runs straight on
            return lpt_busy_lines(true);
        fill = lpt_run_printer(chip.a, chip.c, chip.mode);
        return lpt_busy_lines(false);
    }
    void out_c_bit(const I8255<HeldCable> &chip, int bit, std::uint8_t was, std::uint8_t level) {
        if (bit == LPT_STROBE_BIT && was && !level) prn_strobe_held(fill, chip.a);
    }
};

// x86 port I/O as the print loop sees it. `inp(port)` and `outp(port, value)` reach the
// machine's ports. A run of accesses may instead hold the interface in PORTS (ports_hold),
// pass it to inp and outp, and give it back with ports_release.
//
// A build with KANJILP_PORT_HOOKS leaves inp(port) and outp(port, value) to the program it is
// linked into (a test's recorder); PORTS then holds nothing and every access goes there.
#ifdef KANJILP_PORT_HOOKS
std::uint8_t inp(std::uint16_t port);
void outp(std::uint16_t port, std::uint8_t value);

struct PORTS {};

inline PORTS ports_hold() {
    return {};
}
inline void ports_release(const PORTS &) {}

inline std::uint8_t inp(PORTS &, std::uint16_t port) {
    return inp(port);
}
inline void outp(PORTS &, std::uint16_t port, std::uint8_t value) {
    outp(port, value);
}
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

using PORTS = I8255<HeldCable>;

inline PORTS ports_hold() {
    PORTS io;
    io.latch_from(ppi);
    io.lines.fill = prn_hold();
    return io;
}

inline void ports_release(const PORTS &io) {
    ppi.latch_from(io);
    prn_release(io.lines.fill);
}

inline std::uint8_t inp(PORTS &io, std::uint16_t port) {
    return lpt_port(port) ? io.read((port - LPT_DATA) >> 1) : 0xFF;
}

inline void outp(PORTS &io, std::uint16_t port, std::uint8_t value) {
    if (lpt_port(port)) io.write((port - LPT_DATA) >> 1, value);
}
#endif

} // namespace kanjilp
