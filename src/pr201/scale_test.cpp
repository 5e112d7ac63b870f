// The area-average scaler against the same average worked out in floating point: each output
// pixel the mean of the input under it, weighed by the area each input pixel covers.
#include "scale.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

using Image = std::vector<std::vector<std::uint8_t>>;

// Runs a whole image through the scaler as one page and checks the row count against out_rows().
// Without out_width the rows come back empty, so only their number means anything.
Image scale(const Image &in, int x_dpi, int y_dpi, int to, int *out_width = nullptr) {
    Image out;
    kanjilp::GrayScaler s(static_cast<int>(in[0].size()), x_dpi, y_dpi, to,
                          [&](const std::uint8_t *row) {
                              out.emplace_back(row, row + (out_width ? *out_width : 0));
                          });
    int w = s.out_width();
    // Must be set before the first row goes in, because the callback reads it for the length of
    // each row it copies.
    if (out_width) *out_width = w;
    for (const auto &row : in) s.row(row.data());
    s.finish();
    EXPECT_EQ(static_cast<std::int64_t>(out.size()),
              s.out_rows(static_cast<std::int64_t>(in.size())));
    return out;
}

// Output pixel (i, k) as the covered area's mean, in inches.
double reference(const Image &in, int x_dpi, int y_dpi, int to, int i, int k) {
    // The image's size in inches. Output pixels are clipped to it, so one that hangs over the
    // right or bottom edge is averaged over its covered part alone, as the scaler does.
    const double w = static_cast<double>(in[0].size()) / x_dpi,
                 h = static_cast<double>(in.size()) / y_dpi;
    const double x0 = static_cast<double>(i) / to, x1 = std::min(w, (i + 1.0) / to);
    const double y0 = static_cast<double>(k) / to, y1 = std::min(h, (k + 1.0) / to);
    double sum = 0, area = 0;
    for (std::size_t r = 0; r < in.size(); r++) {
        double dy = std::min(y1, (r + 1.0) / y_dpi) - std::max(y0, static_cast<double>(r) / y_dpi);
        // No overlap down, or edges that only touch: the row adds nothing.
        if (dy <= 0) continue;
        for (std::size_t c = 0; c < in[r].size(); c++) {
            double dx =
                std::min(x1, (c + 1.0) / x_dpi) - std::max(x0, static_cast<double>(c) / x_dpi);
            if (dx <= 0) continue;
            sum += dx * dy * in[r][c];
            area += dx * dy;
        }
    }
    // The area is above zero only for a pixel that overlaps the image, so i and k must lie within
    // the scaled size.
    return sum / area;
}

// The same seed gives the same image on every run, so a failure can be repeated.
Image noise(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    Image img(height, std::vector<std::uint8_t>(width));
    for (auto &row : img)
        for (auto &g : row) g = static_cast<std::uint8_t>(rng());
    return img;
}

struct Case {
    int width, height, x_dpi, y_dpi;
};

TEST(GrayScaler, AreaAverage) {
    // Shrinking, slight enlarging (150 dpi), unequal resolutions, no change, and enlarging by more
    // than two: 7 pixels at 72 dpi make 15.56, so 16 output pixels, the last covered in part.
    for (Case c : {Case{61, 47, 300, 300}, Case{75, 70, 600, 600}, Case{40, 37, 150, 150},
                   Case{59, 41, 300, 600}, Case{33, 29, 160, 160}, Case{7, 5, 72, 144}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.x_dpi) + "x" + std::to_string(c.y_dpi));
        Image in = noise(c.width, c.height, static_cast<unsigned>(c.width));
        int w = 0;
        Image out = scale(in, c.x_dpi, c.y_dpi, 160, &w);
        EXPECT_EQ(w, static_cast<int>(std::ceil(c.width * 160.0 / c.x_dpi)));
        EXPECT_EQ(out.size(), static_cast<std::size_t>(std::ceil(c.height * 160.0 / c.y_dpi)));
        // Rounding to a whole gray moves a pixel at most 0.5 from the true mean; the 1e-9 leaves
        // room for floating-point error in the reference.
        for (std::size_t k = 0; k < out.size(); k++)
            for (int i = 0; i < w; i++)
                ASSERT_NEAR(out[k][i], reference(in, c.x_dpi, c.y_dpi, 160, i, static_cast<int>(k)),
                            0.5 + 1e-9)
                    << i << "," << k;
    }
}

// At the same resolution the rows come out as they went in; a flat gray stays flat.
TEST(GrayScaler, SameAndFlat) {
    Image in = noise(50, 30, 9);
    int w = 0;
    EXPECT_EQ(scale(in, 160, 160, 160, &w), in);
    for (int dpi : {150, 300, 600}) {
        // At each of the three resolutions 131 by 97 pixels leave the last output column and row
        // covered in part (at 300 dpi, 69.87 by 51.73), so dividing by the full weight would show
        // there as less than 77.
        Image flat(97, std::vector<std::uint8_t>(131, 77));
        for (const auto &row : scale(flat, dpi, dpi, 160, &w))
            for (std::uint8_t g : row) EXPECT_EQ(g, 77) << dpi;
    }
}

// finish() ends a page: the next one is scaled as if it were the first.
TEST(GrayScaler, PagesInARow) {
    Image page = noise(45, 31, 4);
    Image out;
    // 45 pixels at 300 dpi make exactly 24 at 160, the length copied here. The 31 rows make 16.53,
    // so each page ends in a part row that only finish() sends out.
    kanjilp::GrayScaler s(45, 300, 300, 160,
                          [&](const std::uint8_t *row) { out.emplace_back(row, row + 24); });
    for (int p = 0; p < 2; p++) {
        for (const auto &row : page) s.row(row.data());
        s.finish();
    }
    // Two equal pages give an even total; an odd one would make the split into halves below
    // meaningless.
    ASSERT_EQ(out.size() % 2, 0u);
    Image first(out.begin(), out.begin() + static_cast<long>(out.size() / 2));
    Image second(out.begin() + static_cast<long>(out.size() / 2), out.end());
    EXPECT_EQ(first, second);
}

// A width or resolution out of range is taken as the nearest in it: never a division by zero.
TEST(GrayScaler, OutOfRangeIsTheNearestInRange) {
    struct Args {
        int width, x_dpi, y_dpi, to;
    };
    const struct {
        Args given, taken;
    } cases[] = {
        {{0, 300, 300, 160}, {1, 300, 300, 160}},
        {{5, 0, 300, 160}, {5, 1, 300, 160}},
        {{5, 300, -7, 160}, {5, 300, 1, 160}},
        {{5, 300, 300, 0}, {5, 300, 300, 1}},
        {{3, 20000, 160, 160}, {3, 9999, 160, 160}},
        {{3, 160, 160, 10000}, {3, 160, 160, 9999}},
        {{-1, -1, -1, -1}, {1, 1, 1, 1}},
    };
    // Five pixels wide because row() reads as many as the scaler's width, and no case takes more
    // than 5; narrower ones use the start of each row.
    const Image in = noise(5, 4, 11);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.given.width) + " " + std::to_string(c.given.x_dpi) + " " +
                     std::to_string(c.given.y_dpi) + " " + std::to_string(c.given.to));
        // The callback holds w by reference: it is filled in after the scaler is built but before
        // the first row, and no row is emitted until then.
        auto run = [&](const Args &a) {
            Image out;
            int w = 0;
            kanjilp::GrayScaler sc(a.width, a.x_dpi, a.y_dpi, a.to, [&](const std::uint8_t *row) {
                out.emplace_back(row, row + w);
            });
            w = sc.out_width();
            for (const auto &row : in) sc.row(row.data());
            sc.finish();
            return std::pair{w, out};
        };
        // Both the width and every pixel must match, so a value clamped to the wrong limit shows
        // up even where the widths happen to agree.
        auto [w, out] = run(c.given);
        auto [want_w, want] = run(c.taken);
        EXPECT_EQ(w, want_w);
        EXPECT_EQ(out, want);
    }
}

} // namespace
