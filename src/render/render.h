// Text rendering: the print loop, which echoes every line of Shift_JIS text and prints each
// character as a 16-dot bit-image glyph read from the machine font, and its two glyph paths.
//
// Column data, for a glyph w dots wide (w = 8 or 16): 2w bytes, column after column from the
// left; byte 2x holds dot rows 0-7 of column x, byte 2x + 1 rows 8-15; the top dot of each
// group of eight is bit 0.
#pragma once

#include <array>

namespace kanjilp {

// Column mask: data[j] picks dot column j of a pattern byte (column 0 is bit 7).
extern const signed char data[8];
// Row weight: data2[k] is the bit of dot row k of a group of eight in a column byte.
extern const signed char data2[8];

constexpr unsigned char JC_LEAD = 0x04; // first byte of a double-byte character: 81h-9Fh, E0h-FCh

constexpr std::array<unsigned char, 257> make_jctype() {
    std::array<unsigned char, 257> t{};
    for (unsigned b = 0; b < 256; b++)
        if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) t[b + 1] = JC_LEAD;
    return t;
}

// Character classes at position byte + 1 (position 0 stands for end of file).
inline constexpr std::array<unsigned char, 257> _jctype = make_jctype();

inline bool iskanji(unsigned char b) {
    return _jctype[b + 1] & JC_LEAD;
}

// Shift_JIS pair (lead byte high) to JIS X 0208 code (row high); 0 for an invalid pair.
unsigned short jmstojis(unsigned short kanji);

// An 8x16 half-width pattern (one byte a row) to 8 columns, 16 bytes.
void conv8(const unsigned char *fontptn, unsigned char *pfontptn);
// A 16x16 full-width pattern (two bytes a row) to 16 columns, 32 bytes.
void conv16(const unsigned char *fontptn, unsigned char *pfontptn);

// The conversions work on sixteen byte lanes at once. A lane's test yields all ones or all
// zeros (the mask), which selects the row weight: no branch per dot.
typedef unsigned char LANES __attribute__((vector_size(16)));
typedef unsigned short LANEPAIRS __attribute__((vector_size(16)));

// Lanes 2x and 2x + 1 both test dot column x of their byte: data[0], data[0], data[1], ...
inline LANES column_masks() {
    LANES m;
    for (int x = 0; x < 16; x++) m[x] = static_cast<unsigned char>(data[x >> 1]);
    return m;
}

// One step of a conversion: every lane whose byte has its column's dot takes the weight of
// row k. `pair` is the two bytes of the lanes, even lanes first.
inline LANES add_row(LANES acc, unsigned short pair, LANES masks, int k) {
    LANES row = reinterpret_cast<LANES>(LANEPAIRS{} + pair);
    return acc +
           (reinterpret_cast<LANES>((row & masks) != 0) & static_cast<unsigned char>(data2[k]));
}

// The print loop: set-up, then every line of standard input echoed and printed.
void main();

} // namespace kanjilp
