// The 16-dot bitmap fonts of the build-time generators, as FreeType reads them: a glyph is
// placed in its 16-row cell by the font ascent and its bitmap offsets, one bit a dot, rows from
// the top, bit 7 the leftmost dot.
#pragma once

#include <cstdint>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace kanjilp::pcf {

// A message on standard error, then exit with the fault status.
[[noreturn]] void die(const std::string &object, const std::string &reason);

// "XXXXh", for messages.
std::string hex(unsigned long code);

struct Font {
    std::string path;
    FT_Face face = nullptr;
    int ascent = 0;
};

// The font at path, its character map the first, its size the first; it must be width x 16.
// Dies when it cannot be read.
Font open_font(FT_Library lib, const std::string &path, int width);

// The pattern of `code` into out (16 rows of width / 8 bytes): its width, 8 or 16, or 0 when the
// font has no glyph for it. With `want` given, a glyph not that wide counts as none.
int render(const Font &f, unsigned long code, std::uint8_t *out, int want = 0);

} // namespace kanjilp::pcf
