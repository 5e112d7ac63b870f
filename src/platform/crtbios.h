// The CRT BIOS of the PC-9801, reached by software interrupt 18h. Only function 14h, read
// character font pattern, is served:
//
//   AH = 14h   DX = character code   BX:CX = far address of the caller's buffer
//
// The buffer receives a 2-byte header (bytes per row, rows in units of 8) and the pattern.
#pragma once

#include <cstdint>

namespace kanjilp {

// The general registers an interrupt request passes in and gets back.
struct REGS {
    std::uint16_t ax, bx, cx, dx;
};

// Issues software interrupt `intno` with `in`; the registers it leaves go to `out`.
// Returns the resulting AX.
std::uint16_t int86(int intno, const REGS *in, REGS *out);

// Far pointers on the host: a segment names a 64 KiB window of host memory, the offset is the
// place in it. A segment stays valid for the duration of a BIOS call.
std::uint16_t fp_seg(const void *p);
std::uint16_t fp_off(const void *p);
void *mk_fp(std::uint16_t seg, std::uint16_t off);

} // namespace kanjilp
