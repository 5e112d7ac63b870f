// Each character's glyph against FreeType's reading of the font files: Shift_JIS as the print
// loop prints it, every other Plane 0 character from the character generator or Unifont.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iconv.h>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "charmap.h"
#include "ftfont.h"
#include "glyphs.h"
#include "render/render.h"

namespace {

using kanjilp::glyph_columns;
using kanjilp::glyph_width;

std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

// What the filter prints for c when its text asks for `prefer` columns: the columns, as a
// string; the geta mark where there is no glyph.
std::string printed(char32_t c, int prefer, int *width = nullptr) {
    int w = glyph_width(c, prefer);
    if (width) *width = w;
    std::uint8_t col[32];
    if (w)
        glyph_columns(c, w, col);
    else
        glyph_columns(kanjilp::GETA_CHAR, 2, col);
    return std::string(reinterpret_cast<char *>(col), w == 1 ? 16 : 32);
}

std::string columns_of(const std::string &command) {
    return command.substr(6); // ESC "I00nn"
}

bool lead(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Every single byte and every pair the print loop reads: the character it stands for prints
// with the glyph kanjilp prints for the code, at the code's width. The one exception is ￢ EEF9h:
// its character U+FFE2 prints from row 2 (81CAh), the cell that holds it first.
TEST(Glyphs, ShiftJisPrintsAsThePrintLoopPrintsIt) {
    for (unsigned b = 0; b < 256; b++) {
        if (lead(b)) {
            EXPECT_EQ(kanjilp::sjis_char(b), kanjilp::NO_CHAR) << hex(b);
            continue;
        }
        int w;
        EXPECT_EQ(printed(kanjilp::sjis_char(b), 1, &w), columns_of(ft::half(b))) << hex(b);
        EXPECT_EQ(w, 1) << hex(b);
    }
    int moved = 0, ibm = 0;
    const std::string geta = columns_of(ft::full(0));
    for (unsigned l = 0x81; l <= 0xFC; l++)
        for (unsigned t = 0x40; t <= 0xFC; t++) {
            if (!lead(l) || t == 0x7F) continue;
            unsigned code = l << 8 | t;
            char32_t c = kanjilp::sjis_char(code);
            int w;
            std::string got = printed(c, 2, &w);
            EXPECT_TRUE(w == 2 || w == 0) << hex(code);
            if (l >= 0xFA) { // IBM: the print loop has no cell, the filter prints the character
                if (c != kanjilp::NO_CHAR) {
                    EXPECT_EQ(w, 2) << hex(code);
                    EXPECT_NE(got, geta) << hex(code);
                    ibm++;
                }
                continue;
            }
            std::string want = columns_of(ft::full(kanjilp::jmstojis(code)));
            if (code == 0xEEF9) {
                EXPECT_EQ(got, columns_of(ft::full(0x224C))) << "￢";
                moved++;
                continue;
            }
            ASSERT_EQ(got, want) << hex(code) << " U+" << hex(c);
        }
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(ibm, 388); // FA40h-FC4Bh
}

TEST(Glyphs, WidthAsAskedWhereAGlyphHasIt) {
    struct {
        char32_t c;
        int prefer, width;
        const char *what;
    } cases[] = {
        {0x41, 1, 1, "A: the character generator's"},
        {0x41, 2, 1, "A has no full-width glyph"},
        {0xB1, 1, 1, "± narrow: Unifont's"},
        {0xB1, 2, 2, "± wide: the character generator's JIS X 0208 ±"},
        {0x201C, 1, 1, "“ narrow"},
        {0x201C, 2, 2, "“ wide"},
        {0xE9, 2, 1, "é: Unifont has it narrow only"},
        {0x3042, 1, 2, "あ is full-width whatever is asked"},
        {0xAC00, 2, 2, "가 from Unifont"},
        {0x1F600, 2, 0, "Plane 1: no glyph"},
        {0xE000, 1, 0, "private use: no glyph"},
        {0x0378, 1, 0, "unassigned: no glyph"},
    };
    for (const auto &c : cases) EXPECT_EQ(glyph_width(c.c, c.prefer), c.width) << c.what;
}

// A glyph in a cell of the other width, as a mark takes its base's: a half-width one in the
// middle of a full-width cell, the middle half of a full-width one in a half-width cell.
TEST(Glyphs, AGlyphInACellOfTheOtherWidthIsCentred) {
    auto in_cell = [](char32_t c, int width) {
        std::uint8_t col[32];
        glyph_columns(c, width, col);
        return std::string(reinterpret_cast<char *>(col), width == 1 ? 16 : 32);
    };
    const std::string blank(8, '\0');       // 4 dot columns
    for (char32_t c : {0x0301u, 0x00E9u}) { // narrow only, from Unifont
        std::string narrow = ft::columns(*ft::unifont(c));
        EXPECT_EQ(in_cell(c, 2), blank + narrow + blank) << hex(c);
    }
    const std::string a = columns_of(ft::full(0x2422)); // あ, full-width only
    EXPECT_EQ(in_cell(0x3042, 1), a.substr(8, 16));
    // A mark with no glyph at all, in its base's cell: the geta mark (〓, 222Eh in the font).
    const std::string geta = columns_of(ft::full(0x222E));
    EXPECT_EQ(in_cell(0x1D167, 2), geta); // MUSICAL SYMBOL COMBINING TREMOLO-1
    EXPECT_EQ(in_cell(0x1D167, 1), geta.substr(8, 16));
}

// From Unicode text a backslash and a tilde are themselves; ¥ and ‾ are the JIS-Roman cells.
TEST(Glyphs, BackslashTildeYenOverline) {
    EXPECT_EQ(printed(0x5C, 1), ft::columns(*ft::unifont(0x5C)));
    EXPECT_EQ(printed(0x7E, 1), ft::columns(*ft::unifont(0x7E)));
    EXPECT_EQ(printed(0xA5, 1), columns_of(ft::half(0x5C)));
    EXPECT_EQ(printed(0x203E, 1), columns_of(ft::half(0x7E)));
    EXPECT_NE(printed(0x5C, 1), printed(0xA5, 1));
    EXPECT_NE(printed(0x7E, 1), printed(0x203E, 1));
}

// Every code point of Plane 0 without a cell of the character generator prints Unifont's glyph,
// as FreeType reads the font, where Unicode assigns it; the others have none.
TEST(Glyphs, EverythingElseFromUnifont) {
    std::size_t from_unifont = 0;
    for (char32_t c = 0; c < 0x10000; c++) {
        if (kanjilp::cg_code(c)) continue;
        int w = glyph_width(c, 1);
        std::optional<ft::Glyph> g;
        if (ft::assigned(c)) g = ft::unifont(c);
        ASSERT_EQ(w, g ? g->width / 8 : 0) << hex(c);
        if (!g) continue;
        ASSERT_EQ(printed(c, 1), ft::columns(*g)) << hex(c);
        from_unifont++;
    }
    EXPECT_GT(from_unifont, 45000u);
}

// The characters a full-width cell holds: what glibc's CP932 decoder makes of its Shift_JIS pair,
// and what its EUC-JP decoder makes of its JIS code.
std::vector<char32_t> held(unsigned sjis) {
    std::vector<char32_t> out;
    const unsigned jis = kanjilp::jmstojis(static_cast<unsigned short>(sjis));
    for (auto [charset, b0, b1] : {std::tuple{"CP932", sjis >> 8, sjis & 0xFF},
                                   std::tuple{"EUC-JP", jis >> 8 | 0x80, (jis & 0xFF) | 0x80}}) {
        iconv_t cd = iconv_open("UTF-32LE", charset);
        char in[2] = {static_cast<char>(b0), static_cast<char>(b1)}, u[8];
        char *ip = in, *op = u;
        std::size_t il = 2, ol = sizeof u;
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0 && ol == 4) {
            char32_t c = 0;
            for (int i = 3; i >= 0; i--) c = c << 8 | static_cast<unsigned char>(u[i]);
            out.push_back(c);
        }
        iconv_close(cd);
    }
    return out;
}

bool compatibility_ideograph(char32_t c) {
    return (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Every code point that prints from a full-width cell is a character the cell holds, or the
// single-code-point canonical decomposition of one (U+00C5 of Å U+212B). A compatibility
// ideograph's cell is its own: its unified ideograph (U+51DE of U+FA15) is not printed with the
// variant's glyph.
TEST(Glyphs, ACodePointPrintsFromACellThatHoldsIt) {
    std::multimap<char32_t, char32_t> decomposed_from;
    std::ifstream ucd(ft::unicode_file("UnicodeData.txt"));
    for (std::string line; std::getline(ucd, line);) {
        std::vector<std::string> f;
        for (std::size_t at = 0, semi; f.size() < 6; at = semi + 1) {
            semi = line.find(';', at);
            if (semi == std::string::npos) break;
            f.push_back(line.substr(at, semi - at));
        }
        if (f.size() < 6 || f[5].empty() || f[5][0] == '<' || f[5].find(' ') != std::string::npos)
            continue;
        decomposed_from.emplace(std::stoul(f[5], nullptr, 16), std::stoul(f[0], nullptr, 16));
    }
    ASSERT_GT(decomposed_from.size(), 1000u);
    int cells = 0;
    for (char32_t c = 0; c < 0x10000; c++) {
        const std::uint16_t code = kanjilp::cg_code(c);
        if (!code || kanjilp::cg_width(code) != 2) continue;
        cells++;
        const std::vector<char32_t> chars = held(code);
        bool ok = std::find(chars.begin(), chars.end(), c) != chars.end();
        auto [from, to] = decomposed_from.equal_range(c);
        for (auto it = from; it != to && !ok; ++it)
            ok = !compatibility_ideograph(it->second) &&
                 std::find(chars.begin(), chars.end(), it->second) != chars.end();
        EXPECT_TRUE(ok) << "U+" << hex(c) << " prints from " << hex(code);
    }
    EXPECT_GT(cells, 7000);
}

} // namespace
