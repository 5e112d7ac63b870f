// Printer output: bytes to the printer straight at the ports of the printer interface, and
// glyph columns framed as 16-dot bit-image commands (ESC "I" nnnn, two bytes a column).
#pragma once

#include "platform/pc98.h"

namespace kanjilp {

// Waits for ready on 42h bit 2, puts c on 40h, pulses STROBE# through 46h, at the ports as io
// holds them. Inline, so that the port accesses fold into the loops that send bit images.
inline void d_lputc(PORTS &io, char c) {
    while (!(inp(io, LPT_STATUS) & LPT_READY)) {
    }
    outp(io, LPT_DATA, static_cast<unsigned char>(c));
    outp(io, LPT_CONTROL, STROBE_ACTIVE);
    outp(io, LPT_CONTROL, STROBE_RELEASE);
}

// The same for one byte on its own.
inline void d_lputc(char c) {
    PORTS io = ports_hold();
    d_lputc(io, c);
    ports_release(io);
}

// Sends a NUL-terminated string with d_lputc; the NUL is not sent.
void d_lputs(const char *str);

// Sends ESC "I0016" (n = 16) or ESC "I0008" (n = 8) and the 2n column bytes of dat. The ports
// are held for the one command. Inline, so that with n known each loop unrolls into one short
// run of port accesses a byte.
inline void dot16(const unsigned char *dat, short n) {
    const char *head = n == 16 ? "\x1bI0016" : "\x1bI0008";
    PORTS io = ports_hold();
#pragma GCC unroll 6
    for (short k = 0; k < 6; k++) d_lputc(io, head[k]);
#pragma GCC unroll 32
    for (short k = 0; k < 2 * n; k++) d_lputc(io, static_cast<char>(dat[k]));
    ports_release(io);
}

} // namespace kanjilp
