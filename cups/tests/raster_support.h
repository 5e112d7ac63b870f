// Rasters for the raster filter's tests: pages of known dots written by libcups in each of its
// formats, and a page of PostScript for Ghostscript to rasterize.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <cups/raster.h>

#include "pages.h"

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

// The pages of a raster file, as libcups reads them.
std::vector<RasterPage> read_raster(const std::string &raster);

// A raw PGM (P5, 8 bits) as Ghostscript writes it, as a page of 8-bit gray at 160 dpi.
RasterPage read_pgm(const std::string &path);

// The page's dots as the printer should print them: ink where the raster has it (1-bit), or
// where the printer class's dithering puts it (8-bit gray or darkness).
pages::Bitmap dots(const RasterPage &page);

// The page's dots where they go on paper of that many dots: from its imaging box's top left
// corner (cupsImagingBBox, to the nearest dot), or from the paper's when it has none.
pages::Bitmap placed_dots(const RasterPage &page, int width, int length);

// A printed page against the raster page's dots: equal where the raster is, white elsewhere.
::testing::AssertionResult same_dots(const pages::Bitmap &printed, const pages::Bitmap &want);

// A page of PostScript on 8 x 11 inch paper: text, rules, boxes and a gray ramp. `tag` is printed
// large at its top (a page number, say).
std::string test_postscript(const std::string &tag = "kanjilp raster");

} // namespace rastertest
