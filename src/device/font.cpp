#include "device/font.h"

#include "platform/crtbios.h"

namespace kanjilp {

short getptn(unsigned short code, PTNBUF *ptn) {
    REGS r;
    r.ax = 0x1400; // AH = 14h: read character font pattern
    r.dx = code;
    r.bx = fp_seg(ptn); // BX:CX = the caller's buffer
    r.cx = fp_off(ptn);
    return static_cast<short>(int86(0x18, &r, &r));
}

} // namespace kanjilp
