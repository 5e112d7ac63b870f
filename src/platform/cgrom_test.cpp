// The character generator beyond JIS X 0208: the NEC special characters of row 13 and the
// NEC-selected IBM extension kanji of rows 89-92, against FreeType's reading of the font files
// and glibc iconv's CP932, EUC-JP and EUC-JISX0213 conversions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "ftfont.h"
#include "platform/cgrom.h"
#include "process.h"

namespace {

using ft::CRLF;
using ft::full;
using ft::SETUP;

std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

// Every cell of the extended rows: the glyph bytes and the font they came from; geta where no
// font has the character.
TEST(CharacterGenerator, ExtendedRowsHoldTheFontsGlyphs) {
    const std::string geta = ft::pattern(*ft::kanji(kanjilp::CG_GETA));
    int characters[2] = {}, glyphs[2] = {}, decomposed = 0;
    for (unsigned row : {0x2Du, 0x79u, 0x7Au, 0x7Bu, 0x7Cu})
        for (unsigned c = 0x21; c <= 0x7E; c++) {
            unsigned jis = row << 8 | c;
            const ft::Cell &want = ft::cell(jis);
            std::string what =
                hex(jis) + " (Shift_JIS " + hex(want.sjis) + ", U+" + hex(want.code_point) + ")";
            std::size_t i = (row - 0x21) * kanjilp::CG_CELLS + (c - 0x21);
            std::uint8_t got[34];
            kanjilp::cg_read(static_cast<std::uint16_t>(jis), got);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(got + 2), 32),
                      want.glyph ? ft::pattern(*want.glyph) : geta)
                << what;
            EXPECT_EQ(kanjilp::cg_source[i], want.source) << what;
            bool ibm = row != 0x2D;
            characters[ibm] += want.code_point != 0;
            glyphs[ibm] += want.glyph.has_value();
            decomposed += (want.source & ft::DECOMPOSED) != 0;
            if (want.glyph) {
                EXPECT_NE(ft::pattern(*want.glyph), geta) << what;
            }
        }
    // What CP932 defines there, and what the fonts cover of it.
    EXPECT_EQ(characters[0], 83);
    EXPECT_EQ(characters[1], 374);
    EXPECT_EQ(glyphs[0], 83);
    EXPECT_EQ(glyphs[1], 374) << "Unifont has every kanji no other font has";
    EXPECT_GT(decomposed, 0) << "the compatibility ideographs come by their decompositions";
}

TEST(CharacterGenerator, EveryFontContributes) {
    // One cell of each kind, found through the same lookups: the first cell whose glyph comes
    // from each source.
    const unsigned sources[] = {ft::SHINONOME, ft::JISX0213_1, ft::JISX0213_2,
                                ft::EFONT,     ft::UNIFONT,    ft::SHINONOME | ft::DECOMPOSED};
    for (unsigned source : sources) {
        bool seen = false;
        for (unsigned row : {0x2Du, 0x79u, 0x7Au, 0x7Bu, 0x7Cu})
            for (unsigned c = 0x21; c <= 0x7E && !seen; c++)
                seen = ft::cell(row << 8 | c).source == source;
        EXPECT_TRUE(seen) << source;
    }
}

// Other rows keep Shinonome's glyph or the geta mark.
TEST(CharacterGenerator, OtherRowsComeFromShinonomeAlone) {
    for (unsigned row = 0x21; row <= 0x7E; row++)
        for (unsigned c = 0x21; c <= 0x7E; c++) {
            unsigned jis = row << 8 | c;
            if (ft::extended(jis)) continue;
            std::size_t i = (row - 0x21) * kanjilp::CG_CELLS + (c - 0x21);
            ASSERT_EQ(kanjilp::cg_source[i], ft::kanji(jis) ? ft::SHINONOME : ft::NONE) << hex(jis);
        }
}

struct Printed {
    std::string echo, paper;
};

Printed print(const std::string &input) {
    proc::TempDir dir;
    proc::Result r = proc::run(input, dir.path("out.prn"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return {r.out, proc::read_file(dir.path("out.prn"))};
}

TEST(CharacterGenerator, SpecialCharactersAndSelectedKanjiPrint) {
    // ① Ⅰ ㈱ № 髙 﨑 in the NEC forms (87h, EDh-EEh), then 髙 﨑 in the IBM forms (FAh-FCh),
    // which convert to code 0. 髙 is in none of the 16-dot fonts but Unifont.
    const std::string line = "\x87\x40\x87\x54\x87\x8a\x87\x82\xee\xe0\xed\x95"
                             "\xfb\xfc\xfa\xb1\n";
    const unsigned jis[] = {0x2D21, 0x2D35, 0x2D6A, 0x2D62, 0x7C62, 0x7975, 0, 0};
    const unsigned chars[] = {0x2460, 0x2160, 0x3231, 0x2116, 0x9AD9, 0xFA11};
    std::string paper = SETUP;
    for (unsigned j : jis) paper += full(j);
    paper += CRLF;
    for (int i = 0; i < 6; i++) ASSERT_EQ(ft::cell(jis[i]).code_point, chars[i]) << i;
    for (int i = 0; i < 6; i++) EXPECT_NE(full(jis[i]), full(0)) << i;
    EXPECT_EQ(ft::cell(0x7C62).source, ft::UNIFONT);
    EXPECT_EQ(ft::columns(*ft::cell(0x7C62).glyph), ft::columns(*ft::unifont(0x9AD9)));
    Printed p = print(line);
    EXPECT_EQ(p.echo, line);
    EXPECT_EQ(p.paper, paper);
}

// Row 13 repeats nine mathematical signs of row 2; both print alike. The other four signs of
// that group (∮ ∑ ∟ ⊿) are not in JIS X 0208 and have no twin.
TEST(CharacterGenerator, RowTwoLookAlikesPrintAsTheirTwins) {
    std::string nec, row2, twins;
    for (unsigned c = 0x21; c <= 0x7E; c++) {
        const ft::Cell &cell = ft::cell(0x2D00 | c);
        unsigned twin = cell.code_point ? ft::jisx0208(cell.code_point) : 0;
        if (!twin) continue;
        EXPECT_EQ(twin >> 8, 0x22u) << hex(cell.code_point);
        nec += {static_cast<char>(cell.sjis >> 8), static_cast<char>(cell.sjis & 0xFF)};
        const ft::Cell &other = ft::cell(twin);
        row2 += {static_cast<char>(other.sjis >> 8), static_cast<char>(other.sjis & 0xFF)};
        twins += full(twin);
    }
    ASSERT_EQ(nec.size(), 2u * 9) << "≒ ≡ ∫ √ ⊥ ∠ ∵ ∩ ∪";
    for (unsigned cp : {0x222Eu, 0x2211u, 0x221Fu, 0x22BFu}) EXPECT_EQ(ft::jisx0208(cp), 0u);
    Printed p = print(nec + "\n" + row2 + "\n");
    EXPECT_EQ(p.paper, SETUP + twins + CRLF + twins + CRLF);
}

// What the BIOS hands back for a code: the half-width pattern for 8000h + a byte and nothing
// else of 80xxh's neighbours; the geta mark for a code outside both sets, whichever half is out.
TEST(CharacterGenerator, CodesOutsideBothSetsReadAsGeta) {
    const unsigned geta_cell =
        ((kanjilp::CG_GETA >> 8) - 0x21) * kanjilp::CG_CELLS + (kanjilp::CG_GETA & 0xFF) - 0x21;
    std::string geta(2, '\x02');
    geta.append(reinterpret_cast<const char *>(kanjilp::cg_kanji[geta_cell]), 32);
    auto read = [](unsigned code) {
        std::uint8_t dest[34];
        std::memset(dest, 0x5A, sizeof dest);
        kanjilp::cg_read(static_cast<std::uint16_t>(code), dest);
        return std::string(reinterpret_cast<char *>(dest), sizeof dest);
    };
    for (unsigned code : {0x0000u, 0x0021u, 0x2120u, 0x217Fu, 0x2021u, 0x7F21u, 0x7F7Fu, 0x8100u,
                          0x8141u, 0x7F41u, 0xA0A1u, 0xFF41u, 0xFFFFu})
        EXPECT_EQ(read(code), geta) << hex(code);
    for (unsigned b : {0x00u, 0x41u, 0xB1u, 0xFFu}) {
        std::string want = "\x01\x02";
        want.append(reinterpret_cast<const char *>(kanjilp::cg_ank[b]), 16);
        EXPECT_EQ(read(0x8000 + b).substr(0, 18), want) << hex(0x8000 + b);
        EXPECT_EQ(read(0x8000 + b).substr(18), std::string(16, '\x5A')) << "bytes 18-33 kept";
    }
}

} // namespace
