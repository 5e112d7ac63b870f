// The character generator: the 8x16 JIS X 0201 set and the 16x16 JIS X 0208 set, with the NEC
// special characters of row 13 and the NEC-selected IBM extension kanji of rows 89-92, compiled
// into the program from 16-dot fonts by tools/mkcgrom.
//
// Pattern rows run from the top; in every byte bit 7 is the leftmost dot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kanjilp {

constexpr std::size_t CG_CELLS = 94;      // rows and cells of JIS X 0208, 21h-7Eh each
constexpr std::uint16_t CG_GETA = 0x222E; // the geta mark, shown for what has no glyph

// The rows beyond JIS X 0208, whose characters are those of CP932 (Shift_JIS 87h, EDh-EEh).
constexpr unsigned CG_NEC_ROW = 0x2D;   // row 13: NEC special characters
constexpr unsigned CG_IBM_FIRST = 0x79; // rows 89-92: NEC-selected IBM extension kanji
constexpr unsigned CG_IBM_LAST = 0x7C;

// Where a cell's glyph came from (0: none, the cell holds the geta mark).
constexpr std::uint8_t CG_FROM_SHINONOME = 1;  // shnmk16, JIS X 0208
constexpr std::uint8_t CG_FROM_JISX0213_1 = 2; // jiskan16-2004-1, JIS X 0213 plane 1
constexpr std::uint8_t CG_FROM_JISX0213_2 = 3; // jiskan16-2000-2, JIS X 0213 plane 2
constexpr std::uint8_t CG_FROM_EFONT = 4;      // efont f16, ISO 10646
constexpr std::uint8_t CG_FROM_UNIFONT = 5;    // GNU Unifont, ISO 10646, where no other has it
constexpr std::uint8_t CG_DECOMPOSED = 0x10;   // added: the glyph of the canonical decomposition

// Generated: 8000h + byte, one byte a row (bytes with no glyph are blank).
extern const std::uint8_t cg_ank[256][16];
// Generated: JIS row and cell from 2121h, two bytes a row (codes with no glyph hold the geta mark).
extern const std::uint8_t cg_kanji[CG_CELLS * CG_CELLS][32];
// Generated: the CG_FROM_ value of each cg_kanji cell, with CG_DECOMPOSED.
extern const std::uint8_t cg_source[CG_CELLS * CG_CELLS];

// Writes the header and pattern of `code` to dest. 8000h + byte: header 01h 02h and 16 bytes,
// bytes 18-33 untouched. A JIS code: header 02h 02h and 32 bytes. Code 0 and codes outside
// both sets: the geta mark.
void cg_read(std::uint16_t code, std::uint8_t *dest);

} // namespace kanjilp
