/*
 * Makes raster pages in memory, turns them into raster bytes and back, and works out the black
 * dots each should give on paper. A page is a CUPS header plus packed rows, and the header's
 * width, bit depth, colour space and bytes per line decide how the other functions read those
 * rows. Generated or loaded pages go to the writer as input for a filter, and to the dot functions
 * as the expected bitmap, which is then compared with what was printed. Failures to write or read
 * throw std::runtime_error; a mismatch of dots is returned as a test failure.
 */
#include "raster_support.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "dither.h"

namespace rastertest {

RasterPage test_page(int width, int height, unsigned bits, unsigned space, unsigned seed) {
    RasterPage p{};
    cups_page_header2_t &h = p.header;
    h.HWResolution[0] = h.HWResolution[1] = 160;
    // Rounded up to whole points so the page is never narrower than its dots: 101 dots are 45.45
    // points, which gives 46.
    h.PageSize[0] = static_cast<unsigned>((width * 72 + 159) / 160);
    h.PageSize[1] = static_cast<unsigned>((height * 72 + 159) / 160);
    h.cupsPageSize[0] = static_cast<float>(h.PageSize[0]);
    h.cupsPageSize[1] = static_cast<float>(h.PageSize[1]);
    h.cupsWidth = static_cast<unsigned>(width);
    h.cupsHeight = static_cast<unsigned>(height);
    h.cupsBitsPerColor = h.cupsBitsPerPixel = bits;
    // Rows are padded to whole bytes: 101 dots take 13 bytes at 1 bit and 101 at 8 bits.
    h.cupsBytesPerLine = (h.cupsWidth * bits + 7) / 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = static_cast<cups_cspace_t>(space);
    h.cupsNumColors = 1;
    h.NumCopies = 1;
    p.data.assign(static_cast<std::size_t>(h.cupsBytesPerLine) * h.cupsHeight, 0);

    // Darkness 0 (white) to 255 (black) of each dot.
    std::mt19937 rng(seed);
    // Only the last two returns draw from rng, so the dots depend on calling this row by row, left
    // to right; another order gives another page for the same seed.
    auto darkness = [&](int x, int y) -> int {
        if ((x == 0 || x == width - 1) && (y == 0 || y == height - 1)) return 255;     // corners
        if (y % 97 == 3 || x % 131 == 5) return 255;                                   // rules
        // In a 1-bit page the threshold of 128 turns this ramp into a step: at width 200, x = 99
        // gives 126 (white) and x = 100 gives 128 (black). The max keeps a page one dot wide from
        // dividing by zero.
        if (y > height / 3 && y < height / 2) return 255 * x / std::max(1, width - 1); // ramp
        if (y > height / 2 && y < height * 2 / 3) return x < width / 2 ? 255 : 0;
        if (y >= height * 2 / 3) return static_cast<int>(rng() % 3 == 0) * 255; // noise
        // At most 127, so light speckle in 8-bit pages and plain white in 1-bit ones.
        return static_cast<int>(rng() % 256) / 2;
    };
    for (int y = 0; y < height; y++) {
        std::uint8_t *row = p.data.data() + static_cast<std::size_t>(y) * h.cupsBytesPerLine;
        for (int x = 0; x < width; x++) {
            int d = darkness(x, y);
            if (bits == 1) {
                // The leftmost dot is the high bit: x = 10 sets 0x20 in the row's second byte.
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
    // libcups works on a file descriptor, so the raster goes through a temporary file, which
    // vanishes when closed.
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
    // Closing the raster stream leaves the descriptor open, so the file can still be rewound and
    // read back.
    cupsRasterClose(ras);
    std::string out;
    std::rewind(f);
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

std::vector<RasterPage> read_raster(const std::string &raster) {
    FILE *f = std::tmpfile();
    // The flush matters: libcups reads the descriptor and would not see bytes still in the stdio
    // buffer.
    if (!f || std::fwrite(raster.data(), 1, raster.size(), f) != raster.size() || std::fflush(f))
        throw std::runtime_error("cannot write the raster to a temporary file");
    std::rewind(f);
    cups_raster_t *ras = cupsRasterOpen(fileno(f), CUPS_RASTER_READ);
    std::vector<RasterPage> pages;
    RasterPage p{};
    // The end of the raster and a header libcups refuses both end the loop, so the result may hold
    // fewer pages than were written, or none.
    while (ras && cupsRasterReadHeader2(ras, &p.header)) {
        p.data.resize(static_cast<std::size_t>(p.header.cupsBytesPerLine) * p.header.cupsHeight);
        if (cupsRasterReadPixels(ras, p.data.data(), static_cast<unsigned>(p.data.size())) !=
            p.data.size())
            throw std::runtime_error("the raster is cut short");
        pages.push_back(p);
    }
    if (ras) cupsRasterClose(ras);
    std::fclose(f);
    return pages;
}

RasterPage read_pgm(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    f >> magic;
    auto number = [&] { // skipping comments, as Ghostscript writes one
        for (;;) {
            f >> std::ws;
            if (f.peek() != '#') break;
            std::string comment;
            std::getline(f, comment);
        }
        // Stays 0 when no number can be read, which the check of width, height and maxval then
        // rejects.
        int v = 0;
        f >> v;
        return v;
    };
    const int width = number(), height = number(), maxval = number();
    // Exactly one byte: skipping all white space would also eat leading dots whose gray happens to
    // be 10 or 32.
    f.get(); // the single white space before the raster
    if (magic != "P5" || maxval != 255 || width < 1 || height < 1)
        throw std::runtime_error(path + " is not a raw 8-bit PGM");
    // Borrowed for its header; the pattern is overwritten whole. In CUPS_CSPACE_W, as in PGM, 0 is
    // black, so the bytes need no inverting.
    RasterPage p = test_page(width, height, 8, CUPS_CSPACE_W, 0);
    f.read(reinterpret_cast<char *>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
    if (!f) throw std::runtime_error(path + " is cut short");
    return p;
}

pages::Bitmap dots(const RasterPage &p) {
    const cups_page_header2_t &h = p.header;
    pages::Bitmap b;
    b.width = static_cast<int>(h.cupsWidth);
    b.height = static_cast<int>(h.cupsHeight);
    b.ink.assign(static_cast<std::size_t>(b.width) * b.height, false);
    std::vector<std::uint8_t> bits((h.cupsWidth + 7) / 8), gray(h.cupsWidth);
    // One instance takes the gray rows from top to bottom, and each call starts with a new one.
    kanjilp::Dither dither(b.width);
    for (int y = 0; y < b.height; y++) {
        const std::uint8_t *row = p.data.data() + static_cast<std::size_t>(y) * h.cupsBytesPerLine;
        if (h.cupsBitsPerColor == 1) {
            std::copy(row, row + bits.size(), bits.begin());
        } else {
            // The dithering is given 255 as white, so darkness (K) is inverted first.
            for (int x = 0; x < b.width; x++)
                gray[x] = static_cast<std::uint8_t>(h.cupsColorSpace == CUPS_CSPACE_K ? 255 - row[x]
                                                                                      : row[x]);
            dither.row(gray.data(), bits.data());
        }
        for (int x = 0; x < b.width; x++)
            b.ink[static_cast<std::size_t>(y) * b.width + x] = bits[x / 8] >> (7 - x % 8) & 1;
    }
    return b;
}

pages::Bitmap placed_dots(const RasterPage &p, int width, int length) {
    pages::Bitmap d = dots(p), b;
    const float *box = p.header.cupsImagingBBox;
    const int left = static_cast<int>(std::lround(box[0] * 160 / 72.0));
    // The box is measured in points from the bottom of the page, dots from the top: on a 792-point
    // page a box top of 756 leaves 36 points, or 80 dots.
    const int top =
        box[3] > 0 ? static_cast<int>(std::lround((p.header.PageSize[1] - box[3]) * 160 / 72.0))
                   : 0;
    b.width = width;
    b.height = length;
    b.ink.assign(static_cast<std::size_t>(width) * length, false);
    // Dots that would fall past the right or bottom edge of the paper are dropped.
    for (int y = 0; y < d.height && top + y < length; y++)
        for (int x = 0; x < d.width && left + x < width; x++)
            b.ink[static_cast<std::size_t>(top + y) * width + left + x] = d.at(x, y);
    return b;
}

::testing::AssertionResult same_dots(const pages::Bitmap &printed, const pages::Bitmap &want) {
    long wrong = 0, outside = 0;
    // Starts inside out, so the first differing dot sets all four bounds.
    int x0 = printed.width, y0 = printed.height, x1 = -1, y1 = -1; // where they differ
    for (int y = 0; y < printed.height; y++)
        for (int x = 0; x < printed.width; x++) {
            bool in = x < want.width && y < want.height;
            bool bad = in ? printed.at(x, y) != want.at(x, y) : printed.at(x, y);
            (in ? wrong : outside) += bad;
            if (bad)
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x),
                y1 = std::max(y1, y);
        }
    // The loops cover only the printed bitmap, so one smaller than the wanted page must fail here
    // even if its dots agree. A larger one passes if the excess is white.
    if (!wrong && !outside && printed.width >= want.width && printed.height >= want.height)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << wrong << " dots differ, " << outside << " printed outside the raster page ("
           << printed.width << " x " << printed.height << " against " << want.width << " x "
           << want.height << "), from (" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";
}

// The tag goes unescaped into a PostScript string, so it must have balanced parentheses and no
// backslashes. The 21 text lines run from y = 650 down to 250, just above the frame, whose top is
// at 240.
std::string test_postscript(const std::string &tag) {
    return "%!PS\n"
           "<< /PageSize [576 792] >> setpagedevice\n"
           "/Helvetica findfont 36 scalefont setfont\n"
           "72 700 moveto (" +
           tag +
           ") show\n"
           "/Times-Roman findfont 14 scalefont setfont\n"
           "0 1 20 { /i exch def 72 650 i 20 mul sub moveto (Line ) show i 3 string cvs show "
           "( of a page of text, rules and boxes.) show } for\n"
           "2 setlinewidth 60 60 456 180 rectstroke\n"
           "0 1 9 { /i exch def i 10 div setgray 80 i 40 mul add 80 36 140 rectfill } for\n"
           "0 setgray 300 300 moveto 500 500 lineto stroke\n"
           "showpage\n";
}

} // namespace rastertest
