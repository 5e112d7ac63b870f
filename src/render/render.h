// Text rendering: the print loop, which echoes every line of Shift_JIS text and prints each
// character as a 16-dot bit-image glyph read from the machine font, and its two glyph paths.
//
// Column data, for a glyph w dots wide (w = 8 or 16): 2w bytes, column after column from the
// left; byte 2x holds dot rows 0-7 of column x, byte 2x + 1 rows 8-15; the top dot of each
// group of eight is bit 0.
//
// The print loop keeps the names of its original (main, data, data2, _jctype, conv8, jmstojis,
// getptn, d_lputc, dot16, PTNBUF), so that it reads beside it; code around it has names of its own.
#pragma once

#include <array>
#include <cstddef>

namespace kanjilp {

// Column mask: data[j] picks dot column j of a pattern byte (column 0 is bit 7).
inline constexpr signed char data[8] = {-0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
// Row weight: data2[k] is the bit of dot row k of a group of eight in a column byte.
inline constexpr signed char data2[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, -0x80};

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
    return _jctype[std::size_t{b} + 1] & JC_LEAD; // the + 1 then folds into the address
}

// A byte that pairs with a lead byte in Shift_JIS text: 40h-7Eh, 80h-FCh. The print loop takes
// whatever byte follows a lead byte; code that reads text asks this first.
inline bool iskanji2(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Shift_JIS pair (lead byte high) to JIS X 0208 code (row high); 0 for an invalid pair.
unsigned short jmstojis(unsigned short kanji);

// An 8x16 half-width pattern (one byte a row) to 8 columns, 16 bytes.
void conv8(const unsigned char *fontptn, unsigned char *pfontptn);
// A 16x16 full-width pattern (two bytes a row) to 16 columns, 32 bytes.
void conv16(const unsigned char *fontptn, unsigned char *pfontptn);

// The set-up sequence, sent once before any text: proportional mode, line feed 12/120 inch.
inline constexpr char SETUP[] = "\x1bP\x1bT12";
// What the set-up makes of a line: a band of 16 dot rows, fed by 12/120 inch (16 dots at 160
// dots per inch).
inline constexpr int BAND_DOTS = 16;
inline constexpr int LINE_FEED = 12; // 1/120 inch
static_assert(SETUP[4] - '0' == LINE_FEED / 10 && SETUP[5] - '0' == LINE_FEED % 10);

// The glyph paths up to the printer: the column data of one character, from its pattern in the
// font, for hosts that lay out cells of their own. The half-width path fills 16 bytes (8
// columns), the full-width path 32 (16 columns).
void hankaku_columns(unsigned char b, unsigned char *pfontptn);
void zenkaku_columns(unsigned char lead, unsigned char second, unsigned char *pfontptn);

// The print loop: set-up, then every line of the text streams echoed and printed. The host behind
// the streams decides where the text comes from and where the echo goes (a descriptor, memory, or
// nowhere).
void main();

} // namespace kanjilp
