// Rasters for the raster filter's tests: pages of known dots written by libcups in each of its
// formats, and a page of PostScript for Ghostscript to rasterize.
#pragma once

#include <string>
#include <vector>

#include <cups/raster.h>

namespace rastertest {

struct RasterPage {
    cups_page_header2_t header;
    std::vector<std::uint8_t> data; // cupsHeight rows of cupsBytesPerLine bytes
};

// A page of `width` x `height` dots at 160 dpi on paper just as large: 1-bit black
// (cupsColorSpace K) or 8-bit gray (W, SW) or darkness (K). It holds solid black and white,
// rules, a gray ramp (8-bit), noise and a dot in each corner, from the seed.
RasterPage test_page(int width, int height, unsigned bits, unsigned space, unsigned seed);

// The pages as a raster file in libcups's format of that mode, headers written as they are.
std::string write_raster(const std::vector<RasterPage> &pages,
                         cups_mode_t mode = CUPS_RASTER_WRITE_PWG);

// A page of PostScript on 8 x 11 inch paper: text, rules, boxes and a gray ramp.
std::string test_postscript();

} // namespace rastertest
