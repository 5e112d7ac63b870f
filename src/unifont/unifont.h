// The supplementary glyph table: GNU Unifont's glyphs of Plane 0, compiled into the program by
// tools/mkunifont, for the characters the character generator does not have.
//
// A pattern has 16 rows from the top, 1 byte a row for a glyph 8 dots wide and 2 for one 16 dots
// wide (the layouts of the character generator's half-width and full-width patterns); in every
// byte bit 7 is the leftmost dot.
#pragma once

#include <cstdint>

namespace kanjilp {

struct UnifontGlyph {
    int width = 0; // 8 or 16 dots; 0 where Unifont has no glyph
    const std::uint8_t *rows = nullptr;
};

// Generated: per code point 0 (no glyph) or the glyph's offset in unifont_bits in 16-byte units,
// with bit 31 set for a glyph 16 dots wide.
extern const std::uint32_t unifont_index[0x10000];
extern const char unifont_bits[];

// Unifont's glyph of a code point; none beyond Plane 0.
inline UnifontGlyph unifont_glyph(char32_t cp) {
    if (cp >= 0x10000) return {};
    std::uint32_t e = unifont_index[cp];
    if (!e) return {};
    return {e >> 31 ? 16 : 8,
            reinterpret_cast<const std::uint8_t *>(unifont_bits) + 16 * (e & 0x7FFFFFFFu)};
}

} // namespace kanjilp
