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
    for (int j = 0; j < 8; j++) {
        unsigned char ul = 0, ur = 0, ll = 0, lr = 0;
        for (int k = 0; k < 8; k++) {
            // A mask from the test instead of a branch: all ones when the dot is set.
            auto on = [&](unsigned char row) {
                return static_cast<unsigned char>(-((row & data[j]) != 0) & data2[k]);
            };
            ul += on(fontptn[2 * k]);       // column j, rows 0-7
            ur += on(fontptn[2 * k + 1]);   // column 8 + j, rows 0-7
            ll += on(fontptn[16 + 2 * k]);  // column j, rows 8-15
            lr += on(fontptn[17 + 2 * k]);  // column 8 + j, rows 8-15
        }
        pfontptn[2 * j] = ul;
        pfontptn[2 * j + 1] = ll;
        pfontptn[16 + 2 * j] = ur;
        pfontptn[17 + 2 * j] = lr;
    }
}

} // namespace kanjilp
