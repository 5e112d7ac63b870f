/*
 * Renders font glyphs into one-bit cells 16 rows high and turns them into printer column bytes.
 * Each font is opened on first use, and its Face caches every code asked for; half and full put a
 * blank or a substitute glyph where the font has none.
 */
#include "ftfont.h"

#include <map>
#include <stdexcept>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace ft {

namespace {

struct Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    std::map<unsigned, std::optional<Glyph>> cache;

    explicit Face(const char *path) {
        // FreeType returns nonzero on error, so the chain stops at the first failure; each call
        // needs the one before it.
        if (FT_Init_FreeType(&lib) || FT_New_Face(lib, path, 0, &face) ||
            FT_Set_Charmap(face, face->charmaps[0]) || FT_Select_Size(face, 0))
            throw std::runtime_error(std::string("FreeType cannot read ") + path);
    }

    // Codes without a glyph are cached too, as nullopt. The reference stays valid because map
    // nodes do not move.
    const std::optional<Glyph> &get(unsigned code) {
        auto it = cache.find(code);
        if (it != cache.end()) return it->second;
        std::optional<Glyph> g;
        FT_UInt gi = FT_Get_Char_Index(face, code);
        if (gi && !FT_Load_Glyph(face, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO)) {
            g.emplace();
            g->width = face->available_sizes[0].width;
            // Metrics are in 1/64 pixel: 896 >> 6 is 14.
            int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
            const FT_GlyphSlot s = face->glyph;
            for (int r = 0; r < static_cast<int>(s->bitmap.rows); r++)
                for (int c = 0; c < static_cast<int>(s->bitmap.width); c++) {
                    // bitmap_top counts up from the baseline: ascent 14 and top 12 put the first
                    // bitmap row at y 2.
                    int y = ascent - s->bitmap_top + r, x = s->bitmap_left + c;
                    // The leftmost pixel is the high bit: c = 10 tests 0x20 in the row's second
                    // byte.
                    bool on = s->bitmap.buffer[r * s->bitmap.pitch + c / 8] & (0x80 >> (c % 8));
                    if (on && y >= 0 && y < 16 && x >= 0 && x < g->width) g->dot[y][x] = true;
                }
        }
        return cache.emplace(code, g).first->second;
    }
};

Face &ank_face() {
    static Face f(FONT_ANK);
    return f;
}
Face &kanji_face() {
    static Face f(FONT_KANJI);
    return f;
}

} // namespace

std::optional<Glyph> ank(unsigned code) {
    return ank_face().get(code);
}
std::optional<Glyph> kanji(unsigned code) {
    return kanji_face().get(code);
}

std::string columns(const Glyph &g) {
    std::string out;
    for (int x = 0; x < g.width; x++)
        for (int half = 0; half < 2; half++) {
            unsigned byte = 0;
            // Row 10 is r = 2 of the second half, so it sets 0x04.
            for (int r = 0; r < 8; r++)
                if (g.dot[half * 8 + r][x]) byte |= 1u << r;
            out += static_cast<char>(byte);
        }
    return out;
}

std::string half(unsigned char b) {
    Glyph blank;
    blank.width = 8;
    return "\x1bI0008" + columns(ank(b).value_or(blank));
}

std::string full(unsigned jis) {
    auto g = kanji(jis);
    if (!g) g = kanji(0x222E);
    return "\x1bI0016" + columns(*g);
}

} // namespace ft
