// The emulated PC-9801's printer interface as the print loop reaches it: port I/O to the 8255
// and the printer on its cable.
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

#include "platform/i8255.h"
#include "platform/prn.h"

namespace kanjilp {

enum : std::uint16_t { LPT_DATA = 0x40, LPT_STATUS = 0x42, LPT_CONTROL = 0x46 };

enum : std::uint8_t {
    LPT_READY = 1 << 2, // PB2, BUSY#
    LPT_STROBE_BIT = 7, // PC7, STROBE#
    STROBE_ACTIVE = ppi_bit_set_reset(LPT_STROBE_BIT, 0),
    STROBE_RELEASE = ppi_bit_set_reset(LPT_STROBE_BIT, 1),
    MODE_PRINTER = 0x82, // A out, B in, C out, all mode 0: as the BIOS leaves the interface
};

// Port B as the printer drives it: BUSY# on PB2, the unwired bits high.
constexpr std::uint8_t lpt_port_b(bool ready) {
    return static_cast<std::uint8_t>(~LPT_READY | (ready ? LPT_READY : 0));
}

// The machine's 8255. Its latches live here between runs of port accesses.
extern I8255 ppi;

// Power-on state of the interface: the BIOS has set the mode and released STROBE#, and the
// printer sees the line high.
inline void ppi_reset() {
    ppi = I8255{};
    ppi.mode = MODE_PRINTER;
    ppi.c = 1 << LPT_STROBE_BIT;
    prn.strobe = 1;
}

// A full buffer under held ports: the chip's latches go back to the machine's chip and the
// printer's end of the cable to the printer, the mechanism prints, and the printer's end comes
// back. Everything is passed by value, so that the caller's copies keep out of memory.
[[gnu::cold, gnu::noinline]] PRN_LINK lpt_run_printer(std::uint8_t a, std::uint8_t c,
                                                      std::uint8_t mode, PRN_LINK link);

// The printer cable between the 8255 and the printer, for a run of port accesses that holds the
// printer's end in registers. ROOM: the run was held with room in the printer's buffer for all
// its bytes, so BUSY# cannot rise in it and no byte needs the test for a full buffer. Without,
// every byte is tested and a full buffer runs the mechanism out of line; the printer cannot
// change the chip's latches, so only its own end is reloaded after.
template <bool ROOM> struct PrinterCable {
    PRN_LINK prn;

    // Nothing on the cable drives port A or port C: as inputs they float.
    static std::uint8_t in_a(const I8255 &) { return LINES_FLOATING; }
    static std::uint8_t in_c(const I8255 &) { return LINES_FLOATING; }

    [[gnu::always_inline]] std::uint8_t in_b(const I8255 &chip) {
        if (ROOM || prn.fill) [[likely]] // the drain is out of line: the hot path runs straight on
            return lpt_port_b(true);
        prn = lpt_run_printer(chip.a, chip.c, chip.mode, prn);
        return lpt_port_b(false);
    }

    [[gnu::always_inline]] void out_c_bit(const I8255 &chip, int bit, std::uint8_t level) {
        if (bit == LPT_STROBE_BIT) prn_strobe<ROOM>(prn, level, chip.port_a());
    }
};

// x86 port I/O as the print loop sees it: a run of accesses holds the interface in PORTS, a copy
// of the chip and the cable kept by value, passes it to inp(io, port) and outp(io, port, value),
// and gives it back with ports_release. PORTS<true> holds the interface only when the printer has
// room for the run's bytes, the interface is in the printer mode and STROBE# is released
// (ports_hold(io, bytes) says whether it did); PORTS<false> always.
template <bool ROOM> struct PORTS {
    I8255 chip;
    PrinterCable<ROOM> lines;
};

[[gnu::always_inline]] inline void ports_hold(PORTS<false> &io) {
    io.chip = ppi;
    io.lines.prn = prn_hold();
}

[[gnu::always_inline]] inline bool ports_hold(PORTS<true> &io, std::size_t bytes) {
    constexpr std::uint8_t strobe_idle = 1 << LPT_STROBE_BIT;
    if (!prn_room(bytes) || ppi.mode != MODE_PRINTER || !(ppi.c & strobe_idle)) return false;
    io.chip = ppi;
    io.chip.mode = MODE_PRINTER; // as just tested: the chip's direction tests fold away
    // STROBE# released in the latch, as just tested: a strobe pulse then leaves the latch as it
    // found it, and a run of them writes it back once.
    io.chip.c = ppi.c | strobe_idle;
    io.lines.prn = {prn_hold().fill, 1}; // STROBE# idle, as prn_room found it
    return true;
}

template <bool ROOM> [[gnu::always_inline]] inline void ports_release(const PORTS<ROOM> &io) {
    ppi = io.chip;
    prn_release(io.lines.prn);
}

constexpr bool lpt_port(std::uint16_t port) {
    return port >= LPT_DATA && port <= LPT_CONTROL && !(port & 1);
}

template <bool ROOM>
[[gnu::always_inline]] inline std::uint8_t inp(PORTS<ROOM> &io, std::uint16_t port) {
    return lpt_port(port) ? io.chip.read(io.lines, (port - LPT_DATA) >> 1) : 0xFF;
}

template <bool ROOM>
[[gnu::always_inline]] inline void outp(PORTS<ROOM> &io, std::uint16_t port, std::uint8_t value) {
    if (lpt_port(port)) io.chip.write(io.lines, (port - LPT_DATA) >> 1, value);
}

} // namespace kanjilp
