// The double-byte path: Shift_JIS lead bytes, the pair to JIS conversion and the 16x16 glyph.
#include "render/render.h"

namespace kanjilp {

unsigned short jmstojis(unsigned short kanji) {
    unsigned s1 = kanji >> 8, s2 = kanji & 0xFF;
    bool lead = (s1 >= 0x81 && s1 <= 0x9F) || (s1 >= 0xE0 && s1 <= 0xEF);
    bool trail = s2 >= 0x40 && s2 <= 0xFC && s2 != 0x7F;
    if (!lead || !trail) return 0;
    unsigned row = s1 <= 0x9F ? (s1 - 0x81) * 2 + 0x21 : (s1 - 0xE0) * 2 + 0x5F;
    unsigned cell;
    if (s2 <= 0x9E) {
        cell = s2 <= 0x7E ? s2 - 0x1F : s2 - 0x20;
    } else {
        row++;
        cell = s2 - 0x7E;
    }
    return static_cast<unsigned short>(row << 8 | cell);
}

void conv16(const unsigned char *fontptn, unsigned char *pfontptn) {
    // Lane 2x is column x, lane 2x + 1 column 8 + x: the two bytes of a pattern row.
    const LANES masks = column_masks();
    LANES upper = {}, lower = {};
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) {
        upper = add_row(
            upper, static_cast<unsigned short>(fontptn[2 * k] | fontptn[2 * k + 1] << 8), masks, k);
        lower = add_row(lower,
                        static_cast<unsigned short>(fontptn[16 + 2 * k] | fontptn[17 + 2 * k] << 8),
                        masks, k);
    }
    for (int x = 0; x < 8; x++) {
        pfontptn[2 * x] = upper[2 * x];          // column x, rows 0-7
        pfontptn[2 * x + 1] = lower[2 * x];      // column x, rows 8-15
        pfontptn[16 + 2 * x] = upper[2 * x + 1]; // column 8 + x, rows 0-7
        pfontptn[17 + 2 * x] = lower[2 * x + 1]; // column 8 + x, rows 8-15
    }
}

} // namespace kanjilp
