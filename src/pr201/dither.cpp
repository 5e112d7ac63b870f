#include "dither.h"

#include <algorithm>
#include <cstring>

namespace kanjilp {

namespace {

// An error this large only comes from long runs on the edge of the range; it is cut off so
// that it cannot trail on as a worm of dots.
constexpr int MAX_ERROR = 255 * 16;

} // namespace

Dither::Dither(int width)
    : width_(std::max(width, 1)), here_(static_cast<std::size_t>(width_) + 2),
      below_(static_cast<std::size_t>(width_) + 2) {}

void Dither::restart() {
    std::fill(here_.begin(), here_.end(), 0); // below_ is clear between rows
    backwards_ = false;
}

void Dither::row(const std::uint8_t *gray, std::uint8_t *bits) {
    std::memset(bits, 0, (static_cast<std::size_t>(width_) + 7) / 8);
    const int step = backwards_ ? -1 : 1;
    int x = backwards_ ? width_ - 1 : 0;
    for (int n = 0; n < width_; n++, x += step) {
        const int g = gray[x];
        int *e = &here_[static_cast<std::size_t>(x) + 1]; // this pixel's error; e[step] the next
        bool ink;
        int err = 0;
        if (g == 0 || g == 255) {
            ink = g == 0;
        } else {
            const int v = g * 16 + std::clamp(*e, -MAX_ERROR, MAX_ERROR);
            ink = v < 128 * 16;
            err = ink ? v : v - 255 * 16;
        }
        if (ink) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        if (!err) continue; // white and black, most of a page
        // 7/16 ahead, 3/16 below behind, 5/16 below, 1/16 below ahead: the parts add up to err.
        const int ahead = err * 7 / 16, behind = err * 3 / 16, down = err * 5 / 16;
        int *b = &below_[static_cast<std::size_t>(x) + 1];
        e[step] += ahead;
        b[-step] += behind;
        b[0] += down;
        b[step] += err - ahead - behind - down;
    }
    std::swap(here_, below_);
    std::fill(below_.begin(), below_.end(), 0);
    backwards_ = !backwards_;
}

} // namespace kanjilp
