// The font pattern service, getptn, against FreeType's reading of the font files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/font.h"
#include "ftfont.h"

namespace {

using namespace kanjilp;

struct FontCase {
    const char *what;
    unsigned short code;
    // Bytes per row, then rows in units of 8: {1, 2} makes 16 bytes of pattern, {2, 2} makes 32.
    unsigned char header[2];
    unsigned expect; // FreeType glyph: byte for the 8x16 font, JIS code for the 16x16 one
    bool half;
};

TEST(FontService, WritesHeaderAndPattern) {
    const FontCase cases[] = {
        {"letter", 0x8041, {1, 2}, 'A', true},
        {"half-width katakana", 0x80B1, {1, 2}, 0xB1, true},
        {"kanji", 0x3021, {2, 2}, 0x3021, false},
        {"code 0 is the geta mark", 0x0000, {2, 2}, 0x222E, false},
        {"JIS code without glyph", 0x2E21, {2, 2}, 0x222E, false},
        {"outside JIS X 0208", 0x7F7F, {2, 2}, 0x222E, false},
        {"cell 20h", 0x3020, {2, 2}, 0x222E, false},
        {"high byte above 80h", 0x8141, {2, 2}, 0x222E, false},
        {"high byte FFh", 0xFF21, {2, 2}, 0x222E, false},
    };
    // If a font filled 2E21h, its case could not expect the geta mark, 222Eh.
    ASSERT_FALSE(ft::cell(0x2E21).glyph) << "the fixture needs a JIS code no font fills";
    for (const FontCase &c : cases) {
        PTNBUF ch;
        // The EEh filler shows afterwards which bytes the service left alone.
        std::memset(&ch, 0xEE, sizeof ch);
        EXPECT_EQ(getptn(c.code, &ch), 0x1400) << c.what;
        EXPECT_EQ(ch.c[0], c.header[0]) << c.what;
        EXPECT_EQ(ch.c[1], c.header[1]) << c.what;
        auto g = c.half ? ft::ank(c.expect) : ft::kanji(c.expect);
        // Must stop the test here, since the next line dereferences g.
        ASSERT_TRUE(g) << c.what;
        std::string want = ft::pattern(*g);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(ch.fontptn), want.size()), want) << c.what;
        if (c.half) {
            // 16 rows of 1 byte end at index 15, so the filler must survive behind them.
            for (int i = 16; i < 32; i++) EXPECT_EQ(ch.fontptn[i], 0xEE) << c.what << " byte " << i;
        }
    }
}

TEST(FontService, ByteWithoutGlyphIsBlank) {
    ASSERT_FALSE(ft::ank(0x00));
    PTNBUF ch;
    std::memset(&ch, 0xEE, sizeof ch);
    // 8000h is the single byte 00h: without a glyph it gives zeros, not the geta mark a full-width
    // code gets, and the filler proves they were written.
    getptn(0x8000, &ch);
    for (int i = 0; i < 16; i++) EXPECT_EQ(ch.fontptn[i], 0) << i;
}

} // namespace
