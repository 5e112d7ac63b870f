// Printer output: bytes to the printer straight at the ports of the printer interface, and
// glyph columns framed as 16-dot bit-image commands (ESC "I" nnnn, two bytes a column).
//
// IO is the machine's PORTS, or a recorder of port accesses that stands in for them: a class
// template over the same flag, with the same ports_hold, ports_release, inp and outp.
#pragma once

#include "platform/pc98.h"

namespace kanjilp {

// Waits for ready on 42h bit 2, puts c on 40h, pulses STROBE# through 46h, at the ports as io
// holds them. Always inline, so that the port accesses fold into the loops that send bit images.
template <class P> [[gnu::always_inline]] inline void d_lputc(P &io, char c) {
    while (!(inp(io, LPT_STATUS) & LPT_READY)) {
    }
    outp(io, LPT_DATA, static_cast<unsigned char>(c));
    outp(io, LPT_CONTROL, STROBE_ACTIVE);
    outp(io, LPT_CONTROL, STROBE_RELEASE);
}

// The same for one byte on its own.
template <template <bool> class IO = PORTS> inline void d_lputc(char c) {
    IO<false> io;
    ports_hold(io);
    d_lputc(io, c);
    ports_release(io);
}

// Sends a NUL-terminated string with d_lputc; the NUL is not sent.
template <template <bool> class IO = PORTS> void d_lputs(const char *str) {
    IO<false> io;
    ports_hold(io);
    while (*str) d_lputc(io, *str++);
    ports_release(io);
}

// ESC "I0016" (n = 16) or ESC "I0008" (n = 8) and the 2n column bytes of dat, at the ports as io
// holds them: a run of commands sent under one hold. With n known each loop unrolls into one
// straight run of port accesses a byte.
template <class P>
[[gnu::always_inline]] inline void dot16(P &io, const unsigned char *dat, short n) {
    const char *head = n == 16 ? "\x1bI0016" : "\x1bI0008";
#pragma GCC unroll 6
    for (short k = 0; k < 6; k++) d_lputc(io, head[k]);
#pragma GCC unroll 32
    for (short k = 0; k < 2 * n; k++) d_lputc(io, static_cast<char>(dat[k]));
}

// The one command in a buffer's worth that does not fit in what is left of it: every byte
// tested, the printer's mechanism run where the buffer fills.
template <template <bool> class IO = PORTS>
[[gnu::cold, gnu::noinline]] void dot16_held(const unsigned char *dat, short n) {
    IO<false> io;
    ports_hold(io);
    dot16(io, dat, n);
    ports_release(io);
}

// Sends the bit-image command for the n columns of dat (n = 8 or 16). The printer's room is
// looked at once for the whole command: when it all fits, the ports are held on the room cable,
// where BUSY# cannot rise, and the bytes go in untested.
template <template <bool> class IO = PORTS>
[[gnu::always_inline]] inline void dot16(const unsigned char *dat, short n) {
    if (IO<true> io; ports_hold(io, static_cast<std::size_t>(6 + 2 * n))) [[likely]] {
        dot16(io, dat, n);
        ports_release(io);
    } else {
        dot16_held<IO>(dat, n);
    }
}

// Built once, in printer.cpp, for the machine's ports.
extern template void d_lputs<PORTS>(const char *str);
extern template void dot16_held<PORTS>(const unsigned char *dat, short n);

} // namespace kanjilp
