// Expected printer bytes, worked out from the font files as FreeType reads them: independent of
// the character generator image compiled into kanjilp.
#pragma once

#include <optional>
#include <string>

namespace ft {

struct Glyph {
    int width = 0;
    bool dot[16][16] = {}; // [row][column]
};

// The glyph of `code` in the 8x16 font (a byte) or the 16x16 font (a JIS code), if it has one.
std::optional<Glyph> ank(unsigned code);
std::optional<Glyph> kanji(unsigned code);

// Column bytes by their definition: per column, rows 0-7 then rows 8-15, top dot in bit 0.
std::string columns(const Glyph &g);

inline const std::string SETUP = "\x1bP\x1bT12";
inline const std::string CRLF = "\r\n";

// ESC "I0008" and the columns of byte b (blank where the font has no glyph).
std::string half(unsigned char b);
// ESC "I0016" and the columns of a JIS code; the geta mark for 0 and codes without a glyph.
std::string full(unsigned jis);

} // namespace ft
