// The floor under rastertopr201: a CUPS or PWG raster on standard input read through libcups
// line by line, as the filter reads it, and nothing done with it. Prints the pages and lines
// read.
#include <cstdio>
#include <vector>

#include <cups/raster.h>

int main() {
    cups_raster_t *ras = cupsRasterOpen(0, CUPS_RASTER_READ);
    if (!ras) {
        std::fprintf(stderr, "rasterfloor: standard input: not a CUPS or PWG raster\n");
        return 1;
    }
    cups_page_header2_t h;
    std::vector<unsigned char> line;
    unsigned long pages = 0, lines = 0;
    while (cupsRasterReadHeader2(ras, &h)) {
        line.resize(h.cupsBytesPerLine);
        for (unsigned y = 0; y < h.cupsHeight; y++, lines++)
            if (cupsRasterReadPixels(ras, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine)
                break;
        pages++;
    }
    cupsRasterClose(ras);
    std::printf("%lu pages, %lu lines\n", pages, lines);
    return 0;
}
