/*
 * Opens fixed-size bitmap fonts through FreeType and copies single glyphs into 16-row cells.
 * open_font checks the font once and stores the ascent, which render needs to place a glyph's
 * rows. A fault ends the process through die, while a glyph that is absent or of another width is
 * only a return of 0.
 */
#include "pcf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/sys.h"

namespace kanjilp::pcf {

void die(const std::string &object, const std::string &reason) {
    complain(object, reason);
    std::exit(EXIT_FAULT);
}

std::string hex(unsigned long code) {
    char text[16];
    std::snprintf(text, sizeof text, "%04lXh", code);
    return text;
}

Font open_font(FT_Library lib, const std::string &path, int width) {
    Font f{path};
    // FreeType's error codes are not errno values, so a plain open comes first to give the
    // system's reason.
    if (FILE *probe = std::fopen(path.c_str(), "rb"))
        std::fclose(probe);
    else
        die(path, std::strerror(errno));
    if (FT_New_Face(lib, path.c_str(), 0, &f.face)) die(path, "not a font FreeType can read");
    if (f.face->num_charmaps < 1 || FT_Set_Charmap(f.face, f.face->charmaps[0]) ||
        f.face->num_fixed_sizes < 1 || FT_Select_Size(f.face, 0))
        die(path, "not a bitmap font with a character map");
    if (f.face->available_sizes[0].width != width || f.face->available_sizes[0].height != 16)
        die(path, "glyphs are " + std::to_string(f.face->available_sizes[0].width) + "x" +
                      std::to_string(f.face->available_sizes[0].height) + ", not " +
                      std::to_string(width) + "x16");
    // FreeType metrics are 26.6 fixed point: an ascender of 896 is 14 dots.
    f.ascent = static_cast<int>(f.face->size->metrics.ascender >> 6);
    return f;
}

int render(const Font &f, unsigned long code, std::uint8_t *out, int want) {
    FT_UInt gi = FT_Get_Char_Index(f.face, code);
    if (gi == 0) return 0;
    if (FT_Load_Glyph(f.face, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO))
        die(f.path, "FreeType cannot render glyph " + hex(code));
    int width = static_cast<int>(f.face->glyph->advance.x >> 6);
    if (width != 8 && width != 16) return 0;
    if (want && width != want) return 0;
    const FT_Bitmap &bm = f.face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.rows > 0)
        die(f.path, "glyph " + hex(code) + " is not a 1-bit bitmap");
    int stride = width / 8;
    // Cleared only here, so out is untouched when the result is 0.
    std::fill(out, out + 16 * stride, 0);
    for (unsigned r = 0; r < bm.rows; r++) {
        // bitmap_top counts upward from the baseline: with ascent 14 and bitmap_top 12, bitmap row
        // 0 goes to cell row 2.
        int y = f.ascent - f.face->glyph->bitmap_top + static_cast<int>(r);
        for (unsigned c = 0; c < bm.width; c++) {
            int x = f.face->glyph->bitmap_left + static_cast<int>(c);
            // Dots outside the cell are dropped, which also keeps the write below within out.
            if (y < 0 || y >= 16 || x < 0 || x >= width) continue;
            if (bm.buffer[r * static_cast<unsigned>(bm.pitch) + c / 8] & (0x80 >> (c % 8)))
                out[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return width;
}

} // namespace kanjilp::pcf
