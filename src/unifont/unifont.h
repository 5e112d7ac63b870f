// The supplementary glyph table: GNU Unifont's glyphs of Plane 0, compiled into the program by
// tools/mkunifont, for the characters the character generator does not have.
//
// A pattern has 16 rows from the top, 1 byte a row for a glyph 8 dots wide and 2 for one 16 dots
// wide (the layouts of the character generator's half-width and full-width patterns); in every
// byte bit 7 is the leftmost dot.
#pragma once

#include <bit>
#include <cstdint>

namespace kanjilp {

struct UnifontGlyph {
    int width = 0; // 8 or 16 dots; 0 where Unifont has no glyph
    const std::uint8_t *rows = nullptr;
};

// Generated: for each block of 64 code points, a bit for each that has a glyph and one for each
// of those 16 dots wide, and the offset in unifont_bits, in 16-byte units, of the block's first
// glyph; the block's glyphs follow it in code point order, a wide one two units. 24 KiB where an
// entry a code point took 256 KiB, all of it touched by a text of many scripts.
struct UnifontBlock {
    std::uint64_t present, wide;
    std::uint32_t base;
};
extern const UnifontBlock unifont_blocks[0x10000 / 64];
extern const char unifont_bits[];

// Unifont's glyph of a code point; none beyond Plane 0.
inline UnifontGlyph unifont_glyph(char32_t cp) {
    if (cp >= 0x10000) return {};
    const UnifontBlock &b = unifont_blocks[cp >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (cp & 63), before = bit - 1;
    if (!(b.present & bit)) return {};
    const unsigned at = b.base + static_cast<unsigned>(std::popcount(b.present & before) +
                                                       std::popcount(b.wide & before));
    return {b.wide & bit ? 16 : 8, reinterpret_cast<const std::uint8_t *>(unifont_bits) + 16 * at};
}

} // namespace kanjilp
