// Font pattern service: one character's dot pattern from the machine's character generator,
// read through the CRT BIOS.
#pragma once

namespace kanjilp {

struct PTNBUF {
    unsigned char c[2];        // written by the BIOS: bytes per row, rows in units of 8
    unsigned char fontptn[32]; // rows from the top; bit 7 of each byte is the leftmost dot
};
static_assert(sizeof(PTNBUF) == 34);

// Asks the BIOS for the pattern of `code` (a JIS X 0208 code, 8000h + a single byte, or 0)
// into *ptn. Full-width: 16 rows of 2 bytes; half-width: 16 rows of 1 byte in fontptn[0-15].
// Returns AX as the BIOS leaves it.
short getptn(unsigned short code, PTNBUF *ptn);

} // namespace kanjilp
