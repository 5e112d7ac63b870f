// Page images read back for comparison: PNG pages through libpng, PBM pages as Ghostscript
// writes them.
#pragma once

#include <string>
#include <vector>

namespace pages {

struct Bitmap {
    int width = 0, height = 0;
    std::vector<bool> ink; // row-major, true = a black dot
    double dpi_x = 0, dpi_y = 0;
    bool at(int x, int y) const { return ink[static_cast<std::size_t>(y) * width + x]; }
};

// A 1-bit grayscale PNG; throws if it is anything else.
Bitmap read_png(const std::string &path);
// A raw PBM (P4) file of one page.
Bitmap read_pbm(const std::string &path);

// Number of differing dots (sizes must match first).
long diff(const Bitmap &a, const Bitmap &b);

} // namespace pages
