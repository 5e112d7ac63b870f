// The supplementary glyph table against FreeType's reading of the Unifont file: every code point
// of Plane 0 that UnicodeData.txt assigns, its width and every dot; nothing for the others.
#include <gtest/gtest.h>

#include <cstdio>

#include "ftfont.h"
#include "unifont/unifont.h"

namespace {

std::string dots(const kanjilp::UnifontGlyph &g) {
    std::string s;
    for (int r = 0; r < 16; r++)
        for (int x = 0; x < g.width; x++)
            s += g.rows[r * g.width / 8 + x / 8] & (0x80 >> (x % 8)) ? '#' : '.';
    return s;
}

std::string dots(const ft::Glyph &g) {
    std::string s;
    for (int r = 0; r < 16; r++)
        for (int x = 0; x < g.width; x++) s += g.dot[r][x] ? '#' : '.';
    return s;
}

std::string u(unsigned cp) {
    char b[16];
    std::snprintf(b, sizeof b, "U+%04X", cp);
    return b;
}

TEST(Unifont, EveryCodePointAsFreeTypeReadsTheFont) {
    int narrow = 0, wide = 0, without = 0;
    for (unsigned cp = 0; cp < 0x10000; cp++) {
        bool other = (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xE000 && cp <= 0xF8FF);
        if (ft::assigned(cp) && !other && !kanjilp::unifont_glyph(cp).width) without++;
        kanjilp::UnifontGlyph got = kanjilp::unifont_glyph(cp);
        std::optional<ft::Glyph> want;
        if (ft::assigned(cp)) want = ft::unifont(cp);
        ASSERT_EQ(got.width, want ? want->width : 0) << u(cp);
        if (!want) continue;
        ASSERT_EQ(dots(got), dots(*want)) << u(cp);
        (want->width == 8 ? narrow : wide)++;
    }
    // Unifont 15 as Debian 12 ships it: every character of Plane 0 but private use and
    // surrogates.
    EXPECT_EQ(without, 0);
    EXPECT_GT(narrow, 7000);
    EXPECT_GT(wide, 48000);
}

TEST(Unifont, KnownGlyphs) {
    struct {
        unsigned cp;
        int width;
    } cases[] = {
        {0x41, 8},
        {0xE9, 8},
        {0x5C, 8},
        {0x3B1, 8},
        {0x416, 8}, // A é \ α Ж
        {0x9AD9, 16},
        {0xAC00, 16},
        {0x3042, 16}, // 髙 가 あ
        {0xE000, 0},
        {0xD800, 0},
        {0x0378, 0},
        {0xFFFF, 0},  // private use, surrogate,
                      // unassigned
        {0x10000, 0}, // the first past Plane 0: past the end of the table
        {0x1F600, 0},
        {0x10FFFF, 0},
        {0xFFFFFFFF, 0}, // beyond Plane 0
    };
    for (const auto &c : cases) EXPECT_EQ(kanjilp::unifont_glyph(c.cp).width, c.width) << u(c.cp);
}

} // namespace
