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
// GNU Unifont's glyph of a code point, 8 or 16 dots wide, if it has one.
std::optional<Glyph> unifont(unsigned code_point);
// True for a code point that UnicodeData.txt assigns (surrogates and private use included).
bool assigned(unsigned code_point);
// A file of the Unicode Character Database, from the directory UnicodeData.txt is in.
std::string unicode_file(const std::string &name);

// Where the glyph of a character generator cell comes from.
enum Source : unsigned {
    NONE = 0,        // no glyph: the geta mark
    SHINONOME = 1,   // shnmk16 by JIS X 0208 code
    JISX0213_1 = 2,  // jiskan16-2004-1 by JIS X 0213 plane 1 code
    JISX0213_2 = 3,  // jiskan16-2000-2 by plane 2 code
    EFONT = 4,       // f16 by code point
    UNIFONT = 5,     // Unifont by code point, where no other font has the character
    DECOMPOSED = 16, // added: the glyph is that of the canonical decomposition
};

struct Cell {
    unsigned sjis = 0;       // the Shift_JIS pair that converts to the cell's JIS code
    unsigned code_point = 0; // its character as iconv's CP932 decoder gives it; 0 if none
    unsigned source = NONE;
    std::optional<Glyph> glyph;
};

// Row 13 and rows 89-92: cells whose characters lie outside JIS X 0208.
bool extended(unsigned jis);
// What the character generator holds at a JIS code: Shinonome's glyph, or in the extended rows
// the glyph of the cell's CP932 character from the first font that has it 16 dots wide, else
// from the first that has its single-code-point canonical decomposition, else from Unifont.
const Cell &cell(unsigned jis);
// A code point's JIS X 0208 code by iconv EUC-JP, 0 if it has none.
unsigned jisx0208(unsigned code_point);

// Column bytes by their definition: per column, rows 0-7 then rows 8-15, top dot in bit 0.
std::string columns(const Glyph &g);
// The glyph as the machine font's pattern: row after row, a byte for each 8 dots of it, the
// leftmost dot in bit 7.
std::string pattern(const Glyph &g);

inline const std::string SETUP = "\x1bP\x1bT12";
inline const std::string CRLF = "\r\n";

// ESC "I0008" and the columns of byte b (blank where the font has no glyph).
std::string half(unsigned char b);
// ESC "I0016" and the columns of the cell of a JIS code; the geta mark for 0 and cells without a
// glyph.
std::string full(unsigned jis);

} // namespace ft
