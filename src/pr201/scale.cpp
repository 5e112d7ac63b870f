/*
 * Averages gray rows with integer weights. The constructor works out which input pixels each
 * output pixel takes; row() sums an input row across with them and spreads it over the output rows
 * it touches, and emit_row() divides, rounds and hands a row on. Input rows must come from the top
 * down, with finish() after a page's last one, since the position down the page carries over from
 * call to call.
 */
#include "scale.h"

#include <algorithm>

namespace kanjilp {

namespace {

int in_range(int v) {
    return std::clamp(v, 1, 9999);
}

} // namespace

GrayScaler::GrayScaler(int width, int x_dpi, int y_dpi, int to_dpi, Emit emit)
    : width_(in_range(width)), x_dpi_(in_range(x_dpi)), y_dpi_(in_range(y_dpi)),
      to_(in_range(to_dpi)), emit_(std::move(emit)) {
    // Across, in units of 1/(x_dpi * to_dpi) inch: an input pixel is to_dpi wide, an output
    // pixel x_dpi.
    const std::int64_t total = static_cast<std::int64_t>(width_) * to_;
    out_width_ = static_cast<int>((total + x_dpi_ - 1) / x_dpi_);
    for (int i = 0; i < out_width_; i++) {
        const std::int64_t from = static_cast<std::int64_t>(i) * x_dpi_;
        const std::int64_t to = std::min(from + x_dpi_, total);
        // From 300 to 160 dpi, output pixel 0 spans 0 to 300 and takes input pixels 0 and 1 with
        // weights 160 and 140; pixel 1 spans 300 to 600 and takes pixels 1 to 3 with 20, 160 and
        // 120.
        const int j0 = static_cast<int>(from / to_);
        const int j1 = static_cast<int>((to + to_ - 1) / to_);
        first_.push_back(j0);
        count_.push_back(j1 - j0);
        std::uint32_t sum = 0;
        for (int j = j0; j < j1; j++) {
            const std::int64_t a = std::max(from, static_cast<std::int64_t>(j) * to_);
            const std::int64_t b = std::min(to, static_cast<std::int64_t>(j + 1) * to_);
            weight_.push_back(static_cast<std::uint32_t>(b - a));
            sum += static_cast<std::uint32_t>(b - a);
        }
        across_.push_back(sum);
    }
    sums_.assign(static_cast<std::size_t>(out_width_), 0);
    line_.assign(static_cast<std::size_t>(out_width_), 0);
    out_.assign(static_cast<std::size_t>(out_width_), 0);
}

std::int64_t GrayScaler::out_rows(std::int64_t in_rows) const {
    return (std::max<std::int64_t>(in_rows, 0) * to_ + y_dpi_ - 1) / y_dpi_;
}

void GrayScaler::row(const std::uint8_t *gray) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < line_.size(); i++) {
        std::uint32_t acc = 0;
        const std::uint8_t *p = gray + first_[i];
        for (int c = 0; c < count_[i]; c++) acc += weight_[k++] * p[c];
        line_[i] = acc;
    }
    const std::int64_t top = y_, bottom = y_ + to_;
    y_ = bottom;
    for (;;) {
        const std::int64_t row_top = out_y_ * y_dpi_, row_bottom = row_top + y_dpi_;
        const auto w =
            static_cast<std::uint32_t>(std::min(bottom, row_bottom) - std::max(top, row_top));
        for (std::size_t i = 0; i < sums_.size(); i++) sums_[i] += std::uint64_t{w} * line_[i];
        down_ += w;
        // An output row that reaches below this input row stays in sums_ for the next one.
        if (row_bottom > bottom) break;
        emit_row();
        if (row_bottom == bottom) break;
    }
}

void GrayScaler::finish() {
    if (down_) emit_row();
    y_ = 0;
    out_y_ = 0;
}

void GrayScaler::emit_row() {
    for (std::size_t i = 0; i < out_.size(); i++) {
        // The divisor is the weight actually gathered, so a row or pixel covered in part is not
        // pulled towards 0; adding half of it rounds to nearest.
        const std::uint64_t weight = std::uint64_t{down_} * across_[i];
        out_[i] = static_cast<std::uint8_t>((sums_[i] + weight / 2) / weight);
    }
    emit_(out_.data());
    std::fill(sums_.begin(), sums_.end(), 0);
    down_ = 0;
    out_y_++;
}

} // namespace kanjilp
