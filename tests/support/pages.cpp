/*
 * Decodes a page image into a bitmap of one flag per dot and counts the dots in which two bitmaps
 * differ. PNG and PBM store black with opposite bit values, and both readers turn it into true, so
 * pages of either kind compare directly. The readers throw on input they cannot use, while the
 * comparison reports unequal sizes through its return value.
 */
#include "pages.h"

#include <cstdio>
#include <fstream>
#include <png.h>
#include <stdexcept>

namespace pages {

Bitmap read_png(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in the libpng calls below jumps back here with a nonzero value, so the structures
    // and the file are released before the throw.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        throw std::runtime_error("bad PNG " + path);
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    png_get_pHYs(png, info, &rx, &ry, &unit);
    std::vector<unsigned char> row(png_get_rowbytes(png, info));
    Bitmap b;
    // Any other format leaves the width at 0, which is turned into an exception only after the
    // clean-up.
    if (depth == 1 && type == PNG_COLOR_TYPE_GRAY) {
        b.width = static_cast<int>(w);
        b.height = static_cast<int>(h);
        b.ink.resize(static_cast<std::size_t>(w) * h);
        for (png_uint_32 y = 0; y < h; y++) {
            png_read_row(png, row.data(), nullptr);
            // The leftmost dot is the top bit: x = 10 tests mask 20h of byte 1.
            for (png_uint_32 x = 0; x < w; x++)
                b.ink[y * w + x] = !(row[x / 8] & (0x80 >> (x % 8))); // 0 is black
        }
        // pHYs counts dots per metre, so 14173 becomes about 360 dpi; without the chunk both
        // values stay 0.
        if (unit == PNG_RESOLUTION_METER) {
            b.dpi_x = rx * 0.0254;
            b.dpi_y = ry * 0.0254;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    if (!b.width) throw std::runtime_error(path + " is not a 1-bit grayscale PNG");
    return b;
}

Bitmap read_pbm(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    f >> magic;
    if (magic != "P4") throw std::runtime_error(path + " is not a raw PBM");
    // Skips white space and comment lines before each header number.
    auto number = [&] {
        for (;;) {
            f >> std::ws;
            if (f.peek() == '#') {
                std::string comment;
                std::getline(f, comment);
                continue;
            }
            int v = -1;
            f >> v;
            return v;
        }
    };
    Bitmap b;
    b.width = number();
    b.height = number();
    // Left unread, this byte would shift the raster by eight dots.
    f.get(); // the single white space before the raster
    // Each row is padded to whole bytes: 10 dots take 2.
    std::size_t stride = (static_cast<std::size_t>(b.width) + 7) / 8;
    std::vector<char> raster(stride * b.height);
    f.read(raster.data(), static_cast<std::streamsize>(raster.size()));
    if (!f) throw std::runtime_error(path + " is cut short");
    b.ink.resize(static_cast<std::size_t>(b.width) * b.height);
    for (int y = 0; y < b.height; y++)
        for (int x = 0; x < b.width; x++)
            b.ink[static_cast<std::size_t>(y) * b.width + x] =
                raster[y * stride + x / 8] & (0x80 >> (x % 8)); // 1 is black
    return b;
}

long diff(const Bitmap &a, const Bitmap &b) {
    if (a.width != b.width || a.height != b.height) return -1;
    long n = 0;
    for (std::size_t i = 0; i < a.ink.size(); i++) n += a.ink[i] != b.ink[i];
    return n;
}

} // namespace pages
