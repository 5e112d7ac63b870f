// The double-byte path: Shift_JIS lead bytes, the pair to JIS conversion and the 16x16 glyph.
#include "render/columns.h"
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

static_assert(lanes_agree_all(32, conv16_lanes<LANES>, conv16_ref),
              "the lane steps of conv16 disagree with data and data2");

void conv16(const unsigned char *fontptn, unsigned char *pfontptn) {
#if defined(__SSE2__)
    conv16_lanes<__m128i>(fontptn, pfontptn);
#else
    conv16_ref(fontptn, pfontptn);
#endif
}

} // namespace kanjilp
