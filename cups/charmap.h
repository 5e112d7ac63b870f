// The characters of the character generator's cells and of the PC-98's Shift_JIS, as code points.
// The tables are generated at build time by tools/mkcharmap, from the character generator and
// glibc's CP932 and EUC-JP tables.
#pragma once

#include <cstdint>

#include "charset.h"

namespace kanjilp {

// Generated: per Plane 0 code point, the cell of the character generator that prints it, by the
// code the print loop prints it from: 8000h + byte for a half-width cell, the Shift_JIS pair for
// a full-width one; 0 where no cell has a glyph for it.
extern const std::uint16_t cg_code_of[0x10000];
// Generated: per Shift_JIS code (a single byte, or lead byte << 8 | second byte) its code point,
// or NO_CHAR for none (a lead byte alone, an invalid pair).
extern const char32_t sjis_chars[0x10000];
// Generated: a bit per Shift_JIS code, set where its character prints from a cell of the
// character generator as wide as the code (cg_width(cg_code(sjis_char(code))) is 1 for a single
// byte, 2 for a pair) and is no control character.
extern const std::uint8_t sjis_in_cell_bits[0x2000];

// The cell of a code point, or 0.
inline std::uint16_t cg_code(char32_t c) {
    return c < 0x10000 ? cg_code_of[c] : 0;
}
// Half-width (1) or full-width (2), for a code cg_code gives.
inline int cg_width(std::uint16_t code) {
    return code >> 8 == 0x80 ? 1 : 2;
}

// The character of a Shift_JIS code as the PC-98 prints it: 5Ch is ¥, 7Eh is ‾, the IBM
// extension codes are their characters; NO_CHAR for a code with none.
inline char32_t sjis_char(unsigned code) {
    return code < 0x10000 ? sjis_chars[code] : NO_CHAR;
}
// Whether the character of a Shift_JIS code (below 10000h) prints from a cell as wide as the
// code: a bit of a small table, where the cell's own look-up by code point reads a large one.
inline bool sjis_in_cell(unsigned code) {
    return sjis_in_cell_bits[code >> 3] >> (code & 7) & 1;
}

} // namespace kanjilp
