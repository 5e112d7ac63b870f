// Printer output: bytes to the printer straight at the ports of the printer interface, and
// glyph columns framed as 16-dot bit-image commands (ESC "I" nnnn, two bytes a column).
#pragma once

#include "platform/pc98.h"

namespace kanjilp {

// Waits for ready on 42h bit 2, puts c on 40h, pulses STROBE# through 46h. Inline, so that the
// port accesses fold into the loops that send bit images.
inline void d_lputc(char c) {
    while (!(inp(LPT_STATUS) & LPT_READY)) {
    }
    outp(LPT_DATA, static_cast<unsigned char>(c));
    outp(LPT_CONTROL, STROBE_ACTIVE);
    outp(LPT_CONTROL, STROBE_RELEASE);
}

// Sends a NUL-terminated string with d_lputc; the NUL is not sent.
void d_lputs(const char *str);

// Sends ESC "I0016" (n = 16) or ESC "I0008" (n = 8) and the 2n column bytes of dat.
void dot16(const unsigned char *dat, short n);

} // namespace kanjilp
