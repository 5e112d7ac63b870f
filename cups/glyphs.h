// The glyph of each character the filter prints: the character generator's, through the print
// loop's glyph paths, where it has the character; else GNU Unifont's (the supplementary table);
// the geta mark for what neither has.
//
// A character prints 1 column (8 dots) or 2 (16 dots) wide. Its text asks for a width (the
// width of its code in a Japanese charset; in Unicode text the East Asian Width), and gets it
// where a glyph of that width exists, else the width of the glyph there is.
#pragma once

#include <cstdint>

namespace kanjilp {

// The columns c prints in when its text asks for `prefer` (1 or 2); 0 when there is no glyph.
int glyph_width(char32_t c, int prefer);

// The column data of c in a cell `width` columns wide (1 or 2): 16 bytes a column, as the print
// loop's glyph paths make them. Its glyph of that width where it has one; else its glyph of the
// other width centred in the cell and cut at its edges (a mark over the character it belongs
// to); else the geta mark, so cut where the cell is half-width.
void glyph_columns(char32_t c, int width, std::uint8_t *out);

// The geta mark 〓, printed for a character with no glyph.
constexpr char32_t GETA_CHAR = 0x3013;

} // namespace kanjilp
