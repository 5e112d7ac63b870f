// The character generator: the 8x16 JIS X 0201 set and the 16x16 JIS X 0208 set, from the
// Shinonome 16-dot fonts (public domain), compiled into the program by tools/mkcgrom.
//
// Pattern rows run from the top; in every byte bit 7 is the leftmost dot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kanjilp {

constexpr std::size_t CG_CELLS = 94;      // rows and cells of JIS X 0208, 21h-7Eh each
constexpr std::uint16_t CG_GETA = 0x222E; // the geta mark, shown for what has no glyph

// Generated: 8000h + byte, one byte a row (bytes with no glyph are blank).
extern const std::uint8_t cg_ank[256][16];
// Generated: JIS row and cell from 2121h, two bytes a row (codes with no glyph hold the geta mark).
extern const std::uint8_t cg_kanji[CG_CELLS * CG_CELLS][32];

// Writes the header and pattern of `code` to dest. 8000h + byte: header 01h 02h and 16 bytes,
// bytes 18-33 untouched. A JIS code: header 02h 02h and 32 bytes. Code 0 and codes outside
// both sets: the geta mark.
void cg_read(std::uint16_t code, std::uint8_t *dest);

} // namespace kanjilp
