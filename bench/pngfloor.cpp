// pngfloor: what encoding pages costs with libpng alone, the floor under prn2png.
//
//   pngfloor OUTDIR PAGE.png...
//
// Decodes the pages into memory first, then times writing them again with the same encoder
// settings prn2png uses, and prints the seconds spent encoding.
#include <chrono>
#include <cstdio>
#include <png.h>
#include <string>
#include <vector>

#include "pngout.h"

namespace {

prn2png::Page load(const char *path) {
    prn2png::Page p;
    FILE *f = std::fopen(path, "rb");
    if (!f) return p;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return prn2png::Page{};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    p.width = static_cast<int>(png_get_image_width(png, info));
    p.rows = static_cast<int>(png_get_image_height(png, info));
    p.stride = png_get_rowbytes(png, info);
    p.bits.resize(p.stride * static_cast<std::size_t>(p.rows));
    png_set_invert_mono(png);
    for (int r = 0; r < p.rows; r++) png_read_row(png, p.bits.data() + r * p.stride, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return p;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fputs("usage: pngfloor OUTDIR PAGE.png...\n", stderr);
        return 2;
    }
    std::vector<prn2png::Page> pages;
    for (int i = 2; i < argc; i++) {
        pages.push_back(load(argv[i]));
        if (!pages.back().width) {
            std::fprintf(stderr, "pngfloor: cannot read %s\n", argv[i]);
            return 1;
        }
    }
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pages.size(); i++)
        prn2png::write_png(pages[i],
                           std::string(argv[1]) + "/floor-" + std::to_string(i + 1) + ".png");
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return 0;
}
