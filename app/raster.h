// Raster pages to the printer: pages of 8-bit gray or 1-bit black at any resolution, checked,
// scaled to the printer's 160 dots per inch, dithered and sent as bands of bit images.
#pragma once

#include <csignal>
#include <cstdint>
#include <cups/raster.h>
#include <optional>
#include <pappl/pappl.h>
#include <string>
#include <vector>

#include "band.h"
#include "dither.h"
#include "scale.h"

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
// 1-bit black at 160 dpi goes as it is; anything else is read as gray, scaled to 160 dpi by area
// averaging and dithered. Lines past the bottom of the print area, and dots outside it, are
// dropped.
class PageRaster {
  public:
    PageRaster(const cups_page_header2_t &h, const PrintArea &area, BandEncoder &out);
    void line(const std::uint8_t *pixels);
    // The rest of the page: rows not yet sent, then the page's end.
    void finish();
    // All the lines of the header have come.
    bool whole() const { return in_y_ == static_cast<int>(h_.cupsHeight); }

  private:
    void gray_of(const std::uint8_t *pixels); // the line as lightness, 0 black to 255 white
    void put(const std::uint8_t *gray);       // one row of lightness at 160 dpi
    void send();                              // bits_, one row of dots at 160 dpi

    cups_page_header2_t h_;
    PrintArea area_;
    BandEncoder &out_;
    bool direct_;                     // 1-bit black at 160 dpi: the dots as they are
    int in_y_ = 0;                    // lines so far
    int out_y_ = 0;                   // rows sent so far
    std::vector<std::uint8_t> light_; // the line as lightness
    std::vector<std::uint8_t> bits_;  // a row of dots, as wide as the dither's rows
    std::optional<GrayScaler> scaler_;
    std::optional<Dither> dither_;
};

// The pages of a raster stream (CUPS or PWG raster) on fd, each checked, then printed as a
// streamed raster job's pages are, on the job's paper. Stops at the end of a band once *cancel
// is set; false after a log line when a page cannot be printed or the printer fails.
bool print_raster_stream(pappl_job_t *job, const pappl_pr_options_t *options, BandEncoder &out,
                         int fd, volatile std::sig_atomic_t *cancel);

} // namespace kanjilp::app
