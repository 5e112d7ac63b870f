// The double-byte path: the Shift_JIS pair to JIS conversion.
#include <array>

#include "render/render.h"

namespace kanjilp {

namespace {

// Row from the lead byte, shifted into the high byte; 0 for no lead byte of JIS X 0208.
constexpr std::array<unsigned short, 256> make_jisrow() {
    std::array<unsigned short, 256> t{};
    for (unsigned s1 = 0; s1 < 256; s1++) {
        if (s1 >= 0x81 && s1 <= 0x9F)
            t[s1] = static_cast<unsigned short>(((s1 - 0x81) * 2 + 0x21) << 8);
        if (s1 >= 0xE0 && s1 <= 0xEF)
            t[s1] = static_cast<unsigned short>(((s1 - 0xE0) * 2 + 0x5F) << 8);
    }
    return t;
}

// From the second byte: the step to the even row (0100h) and the cell; 0 for no second byte.
constexpr std::array<unsigned short, 256> make_jiscell() {
    std::array<unsigned short, 256> t{};
    for (unsigned s2 = 0x40; s2 <= 0xFC; s2++) {
        if (s2 == 0x7F) continue;
        if (s2 <= 0x7E)
            t[s2] = static_cast<unsigned short>(s2 - 0x1F);
        else if (s2 <= 0x9E)
            t[s2] = static_cast<unsigned short>(s2 - 0x20);
        else
            t[s2] = static_cast<unsigned short>(0x100 + s2 - 0x7E);
    }
    return t;
}

constexpr std::array<unsigned short, 256> jisrow = make_jisrow();
constexpr std::array<unsigned short, 256> jiscell = make_jiscell();

} // namespace

unsigned short jmstojis(unsigned short kanji) {
    unsigned row = jisrow[kanji >> 8], cell = jiscell[kanji & 0xFF];
    return row && cell ? static_cast<unsigned short>(row + cell) : 0;
}

} // namespace kanjilp
