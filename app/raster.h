// Raster pages to the printer: pages of 8-bit gray or 1-bit black at any resolution, checked,
// scaled to the printer's 160 dots per inch, dithered and sent as bands of bit images.
#pragma once

#include <cups/raster.h>
#include <csignal>
#include <cstdint>
#include <pappl/pappl.h>
#include <string>
#include <vector>

#include "band.h"

namespace kanjilp::app {

// Sets the five raster callbacks of the driver.
void set_raster_callbacks(pappl_pr_driver_data_t *data);

// Where the printer may put ink on a page, in dots from the top left corner of the paper:
// columns [left, right), rows [top, bottom).
struct PrintArea {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// The printable area of the job's paper: the paper of papers.def of that size, or the media's
// own margins.
PrintArea print_area(const pappl_media_col_t &media);

// Why the page cannot be printed, or empty when it can: 1 or 8 bits of one colorant (black,
// gray or luminance), the line length its width says, and a resolution and size a page has.
std::string check_page(const cups_page_header2_t &h);

// One page: its lines as they come, in order, to rows of printer dots for the band encoder.
// Lines past the bottom of the print area, and dots outside it, are dropped.
class PageRaster {
  public:
    PageRaster(const cups_page_header2_t &h, const PrintArea &area, BandEncoder &out);
    void line(const std::uint8_t *pixels);
    // The rest of the page: rows not yet sent, then the page's end.
    void finish();
    // All the lines of the header have come.
    bool whole() const { return in_y_ == static_cast<int>(h_.cupsHeight); }

  private:
    void emit(const std::vector<std::uint16_t> &gray); // one row of lightness at 160 dpi
    void emit_bits();                                   // bits_, one row of dots at 160 dpi
    void gray_of(const std::uint8_t *pixels);           // the line as lightness 0-255
    void sum_row();                                     // row_ from the sums of its lines

    cups_page_header2_t h_;
    PrintArea area_;
    BandEncoder &out_;
    bool direct_;          // 1-bit black at 160 dpi: the dots as they are
    int out_width_;        // dots of a row at 160 dpi
    int out_height_;       // rows of the page at 160 dpi
    int in_y_ = 0;         // lines so far
    int out_y_ = 0;        // rows sent so far
    int acc_row_ = -1;     // the 160-dpi row being summed
    int acc_lines_ = 0;    // lines in it
    std::vector<int> x0_;  // the input columns of each output column: [x0_[i], x0_[i + 1])
    std::vector<std::uint8_t> light_;    // the line as lightness
    std::vector<std::uint32_t> acc_;     // sums of lightness over the row's lines
    std::vector<std::uint16_t> row_;     // the last row emitted, lightness
    std::vector<std::uint8_t> bits_;     // a row of dots, as the encoder takes it
};

// The pages of a raster stream (CUPS or PWG raster) on fd, each checked, then printed as a
// streamed raster job's pages are, on the job's paper. Stops at the end of a band once *cancel
// is set; false after a log line when a page cannot be printed or the printer fails.
bool print_raster_stream(pappl_job_t *job, const pappl_pr_options_t *options, BandEncoder &out,
                         int fd, volatile std::sig_atomic_t *cancel);

} // namespace kanjilp::app
