#include "raster_support.h"

#include <cstdio>
#include <random>
#include <stdexcept>

namespace rastertest {

RasterPage test_page(int width, int height, unsigned bits, unsigned space, unsigned seed) {
    RasterPage p{};
    cups_page_header2_t &h = p.header;
    h.HWResolution[0] = h.HWResolution[1] = 160;
    h.PageSize[0] = static_cast<unsigned>((width * 72 + 159) / 160);
    h.PageSize[1] = static_cast<unsigned>((height * 72 + 159) / 160);
    h.cupsPageSize[0] = static_cast<float>(h.PageSize[0]);
    h.cupsPageSize[1] = static_cast<float>(h.PageSize[1]);
    h.cupsWidth = static_cast<unsigned>(width);
    h.cupsHeight = static_cast<unsigned>(height);
    h.cupsBitsPerColor = h.cupsBitsPerPixel = bits;
    h.cupsBytesPerLine = (h.cupsWidth * bits + 7) / 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = static_cast<cups_cspace_t>(space);
    h.cupsNumColors = 1;
    h.NumCopies = 1;
    p.data.assign(static_cast<std::size_t>(h.cupsBytesPerLine) * h.cupsHeight, 0);

    // Darkness 0 (white) to 255 (black) of each dot.
    std::mt19937 rng(seed);
    auto darkness = [&](int x, int y) -> int {
        if ((x == 0 || x == width - 1) && (y == 0 || y == height - 1)) return 255;     // corners
        if (y % 97 == 3 || x % 131 == 5) return 255;                                   // rules
        if (y > height / 3 && y < height / 2) return 255 * x / std::max(1, width - 1); // ramp
        if (y > height / 2 && y < height * 2 / 3) return x < width / 2 ? 255 : 0;
        if (y >= height * 2 / 3) return static_cast<int>(rng() % 3 == 0) * 255; // noise
        return static_cast<int>(rng() % 256) / 2;
    };
    for (int y = 0; y < height; y++) {
        std::uint8_t *row = p.data.data() + static_cast<std::size_t>(y) * h.cupsBytesPerLine;
        for (int x = 0; x < width; x++) {
            int d = darkness(x, y);
            if (bits == 1) {
                if (d >= 128) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            } else {
                row[x] = static_cast<std::uint8_t>(space == CUPS_CSPACE_K ? d : 255 - d);
            }
        }
    }
    return p;
}

std::string write_raster(const std::vector<RasterPage> &pages, cups_mode_t mode) {
    if (mode == CUPS_RASTER_WRITE) {
        // Uncompressed version 3 is the sync word, then each header as it lies in memory and its
        // rows: written here without libcups, which refuses (or trips over) the headers the tests
        // spoil.
        const unsigned sync = CUPS_RASTER_SYNC;
        std::string out(reinterpret_cast<const char *>(&sync), sizeof sync);
        for (const RasterPage &p : pages) {
            out.append(reinterpret_cast<const char *>(&p.header), sizeof p.header);
            out.append(p.data.begin(), p.data.end());
        }
        return out;
    }
    FILE *f = std::tmpfile();
    if (!f) throw std::runtime_error("tmpfile failed");
    cups_raster_t *ras = cupsRasterOpen(fileno(f), mode);
    for (const RasterPage &p : pages) {
        cups_page_header2_t h = p.header;
        if (!cupsRasterWriteHeader2(ras, &h) ||
            !cupsRasterWritePixels(ras, const_cast<unsigned char *>(p.data.data()),
                                   static_cast<unsigned>(p.data.size())))
            throw std::runtime_error("libcups cannot write the raster");
    }
    cupsRasterClose(ras);
    std::string out;
    std::rewind(f);
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

std::string test_postscript() {
    return "%!PS\n"
           "<< /PageSize [576 792] >> setpagedevice\n"
           "/Helvetica findfont 36 scalefont setfont\n"
           "72 700 moveto (kanjilp raster) show\n"
           "/Times-Roman findfont 14 scalefont setfont\n"
           "0 1 20 { /i exch def 72 650 i 20 mul sub moveto (Line ) show i 3 string cvs show "
           "( of a page of text, rules and boxes.) show } for\n"
           "2 setlinewidth 60 60 456 180 rectstroke\n"
           "0 1 9 { /i exch def i 10 div setgray 80 i 40 mul add 80 36 140 rectfill } for\n"
           "0 setgray 300 300 moveto 500 500 lineto stroke\n"
           "showpage\n";
}

} // namespace rastertest
