// The dithering's promises: white and black as they are, every gray level's share of ink kept,
// the error diffused over the row in both directions, nothing carried from one page to the next.
#include "dither.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

using kanjilp::Dither;
using Image = std::vector<std::vector<std::uint8_t>>;

// Rows of gray dithered, as one bool a dot.
std::vector<std::vector<bool>> dither(Dither &d,
                                      const std::vector<std::vector<std::uint8_t>> &gray) {
    std::vector<std::vector<bool>> out;
    for (const auto &g : gray) {
        std::vector<std::uint8_t> bits((g.size() + 7) / 8 + 1, 0xAA); // a byte more, to see it kept
        d.row(g.data(), bits.data());
        EXPECT_EQ(bits.back(), 0xAA) << "written past the row";
        std::vector<bool> row;
        for (std::size_t x = 0; x < g.size(); x++) row.push_back(bits[x / 8] >> (7 - x % 8) & 1);
        for (std::size_t x = g.size(); x < (g.size() + 7) / 8 * 8; x++)
            EXPECT_FALSE(bits[x / 8] >> (7 - x % 8) & 1) << "a bit past the width";
        out.push_back(row);
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> flat(int width, int height, std::uint8_t g) {
    return std::vector<std::vector<std::uint8_t>>(height, std::vector<std::uint8_t>(width, g));
}

double ink_share(const std::vector<std::vector<bool>> &dots) {
    long ink = 0, all = 0;
    for (const auto &row : dots)
        for (bool d : row) ink += d, all++;
    return static_cast<double>(ink) / all;
}

// Each level's share of ink over a patch is its darkness, within half a percent.
TEST(Dither, KeepsEveryLevel) {
    for (int g = 0; g < 256; g++) {
        Dither d(203);
        double share = ink_share(dither(d, flat(203, 150, static_cast<std::uint8_t>(g))));
        EXPECT_NEAR(share, (255 - g) / 255.0, 0.005) << "level " << g;
    }
}

// Pure white never takes ink and pure black never loses it, whatever gray is around them; so a
// page of only the two is printed as it is.
TEST(Dither, WhiteAndBlackStay) {
    std::mt19937 rng(7);
    std::vector<std::vector<std::uint8_t>> gray(120, std::vector<std::uint8_t>(97));
    for (auto &row : gray)
        for (auto &g : row) {
            unsigned r = rng() % 4;
            g = r == 0 ? 0 : r == 1 ? 255 : static_cast<std::uint8_t>(1 + rng() % 254);
        }
    Dither d(97);
    auto dots = dither(d, gray);
    for (std::size_t y = 0; y < gray.size(); y++)
        for (std::size_t x = 0; x < gray[y].size(); x++) {
            if (gray[y][x] == 0 || gray[y][x] == 255) {
                EXPECT_EQ(dots[y][x], gray[y][x] == 0) << x << "," << y;
            }
        }
    // Near white and near black still get their few dots.
    Dither light(100), dark(100);
    EXPECT_GT(ink_share(dither(light, flat(100, 100, 250))), 0.01);
    EXPECT_LT(ink_share(dither(dark, flat(100, 100, 5))), 0.99);
}

// The error goes ahead of the pixel in the row's own direction: a row that is gray on one half
// and white on the other has its dots spread over its gray half only, on every row.
TEST(Dither, SpreadsBothWays) {
    for (bool gray_left : {true, false}) {
        std::vector<std::vector<std::uint8_t>> gray(40, std::vector<std::uint8_t>(64, 255));
        for (auto &row : gray)
            for (int x = 0; x < 32; x++) row[gray_left ? x : 63 - x] = 200;
        Dither d(64);
        auto dots = dither(d, gray);
        long near = 0, far = 0; // ink in the gray half's first and last 16 columns
        for (const auto &row : dots)
            for (int x = 0; x < 16; x++) {
                near += row[gray_left ? x : 63 - x];
                far += row[gray_left ? 31 - x : 32 + x];
            }
        EXPECT_GT(near, 40 * 16 * 0.12) << gray_left;
        EXPECT_GT(far, 40 * 16 * 0.12) << gray_left;
    }
    // Serpentine: a second row goes right to left, so a gray column at the right edge gets its
    // first dot from the error of the second row, not from the left of it.
    std::vector<std::vector<std::uint8_t>> ramp(2, std::vector<std::uint8_t>(8, 128));
    Dither s(8);
    auto rows = dither(s, ramp);
    EXPECT_NE(rows[0], rows[1]);
}

Image random_gray(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    Image img(height, std::vector<std::uint8_t>(width));
    for (auto &row : img)
        for (auto &g : row) g = static_cast<std::uint8_t>(1 + rng() % 254);
    return img;
}

Image block(const Image &img, int x0, int y0, int w, int h) {
    Image b;
    for (int y = y0; y < y0 + h; y++) b.emplace_back(img[y].begin() + x0, img[y].begin() + x0 + w);
    return b;
}

// As white and black pass no error on, a white row and a black column cut a picture into four
// that dither each as if alone.
TEST(Dither, WhiteAndBlackLinesSeparate) {
    const int W = 41, H = 30, COLUMN = 13, ROW = 7; // ROW odd: the part below starts left to right
    Image img = random_gray(W, H, 5);
    for (int y = 0; y < H; y++) img[y][COLUMN] = 0;
    for (int x = 0; x < W; x++) img[ROW][x] = 255;
    Dither d(W);
    auto whole = dither(d, img);
    for (auto [x0, w] : {std::pair{0, COLUMN}, std::pair{COLUMN + 1, W - COLUMN - 1}})
        for (auto [y0, h] : {std::pair{0, ROW}, std::pair{ROW + 1, H - ROW - 1}}) {
            SCOPED_TRACE("the part at " + std::to_string(x0) + "," + std::to_string(y0));
            Dither alone(w);
            auto part = dither(alone, block(img, x0, y0, w, h));
            for (int y = 0; y < h; y++)
                EXPECT_EQ(
                    std::vector<bool>(whole[y0 + y].begin() + x0, whole[y0 + y].begin() + x0 + w),
                    part[y])
                    << "row " << y;
        }
}

// Serpentine: after a white row, which leaves no error, the next row goes right to left, so a
// picture dithered there is the mirror of its mirror image dithered from the first row.
TEST(Dither, OddRowsGoRightToLeft) {
    const int W = 37;
    Image img = random_gray(W, 12, 8), mirrored = img;
    for (auto &row : mirrored) std::reverse(row.begin(), row.end());
    Image below_white = img;
    below_white.insert(below_white.begin(), std::vector<std::uint8_t>(W, 255));
    Dither a(W), b(W);
    auto shifted = dither(a, below_white);
    auto plain = dither(b, mirrored);
    for (std::size_t y = 0; y < img.size(); y++) {
        std::vector<bool> back(plain[y].rbegin(), plain[y].rend());
        EXPECT_EQ(shifted[y + 1], back) << "row " << y;
    }
}

// Floyd and Steinberg's shares of a pixel's error: 7/16 to the next pixel of its row, 3/16, 5/16
// and 1/16 to the pixels below behind it, below it and below ahead of it, mirrored on the rows
// that go right to left. A source pixel of level 64 prints ink and leaves an error of 64 levels
// (64 * 16 sixteenths), so a pixel that gets k/16 of it is 4k levels lighter: at level 128 - 4k
// it turns white, one level darker it stays ink. A source pixel of level 191 stays white, 64
// levels short of white: a pixel that gets k/16 of that is 4k levels darker, so at level
// 127 + 4k it takes ink, one level lighter it does not. Every other pixel is white and passes
// nothing.
TEST(Dither, ErrorSharesGoToTheirNeighbours) {
    struct Share {
        const char *to;
        int from_x, from_y, x, y, sixteenths;
    };
    const Share shares[] = {
        {"ahead, left to right", 1, 0, 2, 0, 7}, {"below behind, left to right", 1, 0, 0, 1, 3},
        {"below, left to right", 1, 0, 1, 1, 5}, {"below ahead, left to right", 1, 0, 2, 1, 1},
        {"ahead, right to left", 1, 1, 0, 1, 7}, {"below behind, right to left", 1, 1, 2, 2, 3},
        {"below, right to left", 1, 1, 1, 2, 5}, {"below ahead, right to left", 1, 1, 0, 2, 1},
    };
    for (const Share &s : shares)
        for (bool ink_source : {true, false})
            for (int step : {0, 1}) {
                SCOPED_TRACE(std::string(s.to) + (ink_source ? ", from ink" : ", from white") +
                             (step ? ", one level past the edge" : ""));
                Image img = flat(3, 3, 255);
                img[s.from_y][s.from_x] = ink_source ? 64 : 191;
                const int edge = ink_source ? 128 - 4 * s.sixteenths - step  // ink below it
                                            : 127 + 4 * s.sixteenths + step; // white above it
                img[s.y][s.x] = static_cast<std::uint8_t>(edge);
                Dither d(3);
                auto dots = dither(d, img);
                EXPECT_EQ(dots[s.from_y][s.from_x], ink_source);
                EXPECT_EQ(dots[s.y][s.x], ink_source == (step == 1));
            }
}

// The threshold is half way: with no error, level 127 prints ink and level 128 does not.
TEST(Dither, HalfWayIsTheThreshold) {
    for (auto [level, ink] :
         {std::pair{1, true}, std::pair{127, true}, std::pair{128, false}, std::pair{254, false}}) {
        Dither d(1);
        const std::uint8_t g = static_cast<std::uint8_t>(level);
        std::uint8_t bits = 0;
        d.row(&g, &bits);
        EXPECT_EQ(bits == 0x80, ink) << "level " << level;
    }
}

// restart() forgets the last page's error and direction: a page dithers the same every time.
TEST(Dither, RestartForgetsThePage) {
    std::mt19937 rng(3);
    std::vector<std::vector<std::uint8_t>> page(33, std::vector<std::uint8_t>(50));
    for (auto &row : page)
        for (auto &g : row) g = static_cast<std::uint8_t>(rng());
    Dither d(50);
    auto first = dither(d, page);
    d.restart();
    EXPECT_EQ(dither(d, page), first);
    Dither fresh(50);
    dither(fresh, flat(50, 1, 100)); // one row in: error and direction carried
    EXPECT_NE(dither(fresh, page), first);
}

} // namespace
