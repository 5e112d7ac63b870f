#include "platform/cgrom.h"

#include <cstring>

namespace kanjilp {

void cg_read(std::uint16_t code, std::uint8_t *dest) {
    // The full-width sets first: the print loop asks for them most.
    unsigned row = (code >> 8) - 0x21u;
    unsigned cell = (code & 0xFFu) - 0x21u;
    if (row >= CG_CELLS || cell >= CG_CELLS) [[unlikely]] {
        if ((code >> 8) == 0x80) {
            dest[0] = 0x01;
            dest[1] = 0x02;
            std::memcpy(dest + 2, cg_ank[code & 0xFF], 16);
            return;
        }
        row = (CG_GETA >> 8) - 0x21u;
        cell = (CG_GETA & 0xFFu) - 0x21u;
    }
    dest[0] = 0x02;
    dest[1] = 0x02;
    std::memcpy(dest + 2, cg_kanji[row * CG_CELLS + cell], 32);
}

} // namespace kanjilp
