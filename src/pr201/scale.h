// Rows of 8-bit gray from one resolution to another by area averaging: each output pixel is the
// mean of the input pixels under it, weighted by how much of it each covers. For rasters made at
// 150, 300 or 600 dpi where the printer takes 160. One output row in memory, and the sums of one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kanjilp {

class GrayScaler {
  public:
    // Output rows, out_width() pixels each, as they are done.
    using Emit = std::function<void(const std::uint8_t *row)>;

    // Input rows `width` pixels wide at x_dpi across and y_dpi down, to `to_dpi` both ways; all
    // four from 1 to 9999 (a value out of range is taken as the nearest in it).
    GrayScaler(int width, int x_dpi, int y_dpi, int to_dpi, Emit emit);

    // The output width: every output pixel that any input pixel covers (the last in part).
    int out_width() const { return out_width_; }
    // Output rows for `in_rows` input rows: all that any of them covers.
    std::int64_t out_rows(std::int64_t in_rows) const;

    // One input row of width pixels.
    void row(const std::uint8_t *gray);
    // The last output row, covered in part, if there is one; then the next row starts a page.
    void finish();

  private:
    void emit_row();

    int width_, x_dpi_, y_dpi_, to_;
    int out_width_;
    Emit emit_;
    // Across: output pixel i takes count_[i] input pixels from first_[i], weighed by weight_.
    std::vector<int> first_, count_;
    std::vector<std::uint32_t> weight_; // per input pixel of each output pixel, in order
    std::vector<std::uint32_t> across_; // each output pixel's total weight across
    std::vector<std::uint64_t> sums_;   // the output row being made
    std::vector<std::uint32_t> line_;   // one input row scaled across, not yet divided
    std::vector<std::uint8_t> out_;
    // Down, in units of 1/(y_dpi * to_dpi) inch: an input row is to_dpi long, an output row y_dpi.
    std::int64_t y_ = 0;     // the top of the next input row
    std::int64_t out_y_ = 0; // the output row being made
    std::uint32_t down_ = 0; // its weight down so far
};

} // namespace kanjilp
