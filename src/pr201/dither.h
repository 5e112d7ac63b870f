// Rows of 8-bit gray as rows of 1-bit ink for the band encoder: serpentine Floyd-Steinberg
// error diffusion (left to right on even rows, right to left on odd ones), with pure white and
// pure black kept as they are, so that text and rules stay sharp: a pixel of 0 is always ink, a
// pixel of 255 never, and neither takes or passes on any error.
#pragma once

#include <cstdint>
#include <vector>

namespace kanjilp {

class Dither {
  public:
    // Rows `width` pixels wide, 1 or more.
    explicit Dither(int width);

    // One row: width gray levels, 0 black to 255 white, as (width + 7) / 8 bytes of ink, bit 7
    // of byte 0 the leftmost dot; the bits past the width are 0.
    void row(const std::uint8_t *gray, std::uint8_t *bits);
    // A new page: no error is carried over, and the next row goes left to right.
    void restart();

  private:
    int width_;
    bool backwards_ = false;
    std::vector<int> here_, below_; // errors, in 1/16 of a level, one pixel of margin each side
};

} // namespace kanjilp
