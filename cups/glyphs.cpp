#include "glyphs.h"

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

void glyph_columns(char32_t c, int width, std::uint8_t *out) {
    std::uint16_t code = cg_code(c);
    auto *col = reinterpret_cast<unsigned char *>(out);
    if (code && cg_width(code) == width) {
        if (width == 1)
            hankaku_columns(static_cast<unsigned char>(code & 0xFF), col);
        else
            zenkaku_columns(static_cast<unsigned char>(code >> 8),
                            static_cast<unsigned char>(code & 0xFF), col);
        return;
    }
    UnifontGlyph u = unifont_glyph(c);
    if (u.width == 8 * width) {
        if (width == 1)
            conv8(u.rows, col);
        else
            conv16(u.rows, col);
        return;
    }
    zenkaku_columns(0x81, 0xAC, col); // 〓
}

} // namespace kanjilp
