// The type sizes' stretching and row doubling, against what a printed glyph must look like: every
// glyph column printed, in order, the wider ones spread evenly, the same in every glyph; and the
// dot rows of a band read back as a picture.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ftfont.h"
#include "render/render.h"
#include "typesize.h"

namespace {

using kanjilp::double_rows;
using kanjilp::stretch_columns;

// The dot at row r (0 at the top) of column x of column data.
bool dot(const std::vector<std::uint8_t> &cols, int x, int r) {
    return cols[static_cast<std::size_t>(2 * x + r / 8)] >> (r % 8) & 1;
}

// Column data with one glyph column lit: column `lit` of each 8-column cell, all 16 dots.
std::vector<std::uint8_t> one_column(int cells, int lit) {
    std::vector<std::uint8_t> in(static_cast<std::size_t>(16 * cells), 0);
    for (int c = 0; c < cells; c++) in[static_cast<std::size_t>(16 * c + 2 * lit)] = 0xFF;
    for (int c = 0; c < cells; c++) in[static_cast<std::size_t>(16 * c + 2 * lit + 1)] = 0xFF;
    return in;
}

TEST(TypeSize, TheSizesAndTheirCells) {
    // cpi, dots a cell: the nearest whole dots to 160 / cpi.
    const int want[][2] = {{10, 16}, {12, 13}, {15, 11}, {17, 9}, {20, 8}};
    for (auto [cpi, dots] : want) EXPECT_EQ(kanjilp::cell_dots(cpi), dots) << cpi;
    for (int cpi : {0, 8, 11, 13, 16, 18, 19, 21, 24}) EXPECT_FALSE(kanjilp::cell_dots(cpi)) << cpi;
    EXPECT_EQ(kanjilp::type_sizes_text(), "10, 12, 15, 17 or 20");
}

// Each glyph column printed as a run of whole dot columns, in order, the runs 1 or 2 wide (the
// size never shrinks a column) and spread evenly: any k neighbouring glyph columns take within
// one dot of k / 8 of the cell.
TEST(TypeSize, EveryColumnPrintedAndTheWiderOnesSpreadEvenly) {
    for (const kanjilp::TypeSize &t : kanjilp::TYPE_SIZES) {
        std::array<int, 8> run{};
        for (int lit = 0; lit < 8; lit++) {
            std::vector<std::uint8_t> out(static_cast<std::size_t>(2 * t.dots));
            stretch_columns(one_column(1, lit).data(), 1, t.dots, out.data());
            int first = -1;
            for (int x = 0; x < t.dots; x++)
                if (dot(out, x, 0)) {
                    if (first < 0) first = x;
                    EXPECT_EQ(x, first + run[static_cast<std::size_t>(lit)]) << "not one run";
                    run[static_cast<std::size_t>(lit)]++;
                    EXPECT_TRUE(dot(out, x, 15));
                }
        }
        int sum = 0;
        for (int r : run) {
            EXPECT_GE(r, t.dots / 8) << t.cpi;
            EXPECT_LE(r, (t.dots + 7) / 8) << t.cpi;
            sum += r;
        }
        EXPECT_EQ(sum, t.dots) << t.cpi;
        for (int from = 0; from < 8; from++)
            for (int k = 1; from + k <= 8; k++) {
                int dots = 0;
                for (int i = from; i < from + k; i++) dots += run[static_cast<std::size_t>(i)];
                EXPECT_LE(std::abs(8 * dots - k * t.dots), 8) << t.cpi << " " << from << "+" << k;
            }
    }
}

// 20 cpi prints the glyph as it is; 10 cpi every column twice; the cells of a full-width glyph
// are stretched alike, the same as any glyph's; the bit of every dot row goes along.
TEST(TypeSize, GlyphsStretchedAlike) {
    std::uint8_t glyph[32];
    kanjilp::zenkaku_columns(0x88, 0xA0, glyph); // 亜
    std::vector<std::uint8_t> in(glyph, glyph + 32);
    std::vector<std::uint8_t> out(32);
    stretch_columns(glyph, 2, 8, out.data());
    EXPECT_EQ(out, in);
    out.assign(64, 0);
    stretch_columns(glyph, 2, 16, out.data());
    for (int x = 0; x < 32; x++)
        for (int r = 0; r < 16; r++) EXPECT_EQ(dot(out, x, r), dot(in, x / 2, r)) << x << "," << r;
    for (const kanjilp::TypeSize &t : kanjilp::TYPE_SIZES) {
        out.assign(static_cast<std::size_t>(4 * t.dots), 0);
        stretch_columns(glyph, 2, t.dots, out.data());
        std::vector<std::uint8_t> half(static_cast<std::size_t>(2 * t.dots));
        for (int cell = 0; cell < 2; cell++) {
            stretch_columns(glyph + 16 * cell, 1, t.dots, half.data());
            EXPECT_TRUE(std::equal(half.begin(), half.end(), out.begin() + 2 * t.dots * cell))
                << t.cpi << " cell " << cell;
        }
        for (int x = 0; x < 2 * t.dots; x++) {
            int from = (x / t.dots) * 8 + kanjilp::stretched_column(x % t.dots, t.dots);
            for (int r = 0; r < 16; r++) EXPECT_EQ(dot(out, x, r), dot(in, from, r));
        }
    }
}

// A band of a double-height line, read back as rows: band 0 is glyph rows 0-7, band 1 rows
// 8-15, each row twice, against FreeType's reading of the font.
TEST(TypeSize, DoubleHeightBandsAreTheRowsTwice) {
    const std::string full = ft::full(0x3441).substr(6); // 漢 as its column data
    std::vector<std::uint8_t> in(full.begin(), full.end());
    ASSERT_EQ(in.size(), 32u);
    for (int half = 0; half < 2; half++) {
        std::vector<std::uint8_t> band(32);
        double_rows(in.data(), 16, half, band.data());
        for (int x = 0; x < 16; x++)
            for (int r = 0; r < 16; r++)
                EXPECT_EQ(dot(band, x, r), dot(in, x, 8 * half + r / 2))
                    << "band " << half << " column " << x << " row " << r;
    }
    // Single dots at the edges of a byte go to both their rows, and nowhere else.
    const std::uint8_t edge[2] = {0x81, 0x01};
    std::uint8_t band[2];
    double_rows(edge, 1, 0, band);
    EXPECT_EQ(band[0], 0x03);
    EXPECT_EQ(band[1], 0xC0);
    double_rows(edge, 1, 1, band);
    EXPECT_EQ(band[0], 0x03);
    EXPECT_EQ(band[1], 0x00);
}

} // namespace
