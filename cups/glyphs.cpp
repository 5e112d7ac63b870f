#include "glyphs.h"

#include <cstring>
#include <mutex>

#include "charmap.h"
#include "render/render.h"
#include "unifont/unifont.h"

namespace kanjilp {

int glyph_width(char32_t c, int prefer) {
    std::uint16_t code = cg_code(c);
    int cg = code ? cg_width(code) : 0;
    int uni = unifont_glyph(c).width / 8;
    if (cg == prefer || uni == prefer) return prefer;
    return cg ? cg : uni;
}

namespace {

// The columns of c's own glyph `width` columns wide; false if it has none that wide.
bool own_columns(char32_t c, int width, unsigned char *col) {
    std::uint16_t code = cg_code(c);
    if (code && cg_width(code) == width) {
        // The glyph paths read the font through the emulated machine, of which the process has
        // one: printouts in other threads take turns.
        static std::mutex machine;
        std::lock_guard<std::mutex> hold(machine);
        if (width == 1)
            hankaku_columns(static_cast<unsigned char>(code & 0xFF), col);
        else
            zenkaku_columns(static_cast<unsigned char>(code >> 8),
                            static_cast<unsigned char>(code & 0xFF), col);
        return true;
    }
    UnifontGlyph u = unifont_glyph(c);
    if (u.width != 8 * width) return false;
    if (width == 1)
        conv8(u.rows, col);
    else
        conv16(u.rows, col);
    return true;
}

} // namespace

void glyph_columns(char32_t c, int width, std::uint8_t *out) {
    auto *col = reinterpret_cast<unsigned char *>(out);
    if (own_columns(c, width, col)) return;
    unsigned char other[32];
    int other_width = 3 - width;
    if (!own_columns(c, other_width, other)) {
        zenkaku_columns(0x81, 0xAC, other); // 〓
        other_width = 2;
    }
    if (other_width == width) {
        std::memcpy(col, other, 32);
    } else if (width == 2) { // 8 columns in the middle of 16
        std::memset(col, 0, 32);
        std::memcpy(col + 8, other, 16);
    } else { // the middle 8 columns of 16
        std::memcpy(col, other + 8, 16);
    }
}

} // namespace kanjilp
