/*
 * Encodes one page with libpng into a temporary file and gives the file its final name only after
 * it has been flushed and closed. write_png owns the stream and the cleanup, while encode makes
 * the libpng calls and reports failure through PngState. on_error fills in the reason and jumps
 * back into encode, which returns false, so the exception is thrown from write_png and does not
 * cross libpng's C frames.
 */
#include "pngout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <unistd.h>

#include "tempfile.h"

namespace prn2png {

namespace {

// Multiplying before dividing keeps the precision: 1600000 / 254 gives 6299, whereas 10000 / 254
// taken first would give 39 and then 6240.
constexpr png_uint_32 DOTS_PER_METRE = kanjilp::PRINTER_DPI * 10000 / 254; // 6299

struct PngState {
    FILE *f = nullptr;
    char reason[200] = "";
};

void on_error(png_structp png, png_const_charp msg) {
    auto *st = static_cast<PngState *>(png_get_error_ptr(png));
    // errno comes first because a failed write says more there, such as a full disk, than in
    // libpng's general message.
    std::snprintf(st->reason, sizeof st->reason, "%s", errno ? std::strerror(errno) : msg);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Returns false with st.reason set. No C++ objects live here across the longjmp.
bool encode(const Page &page, PngState &st) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning);
    if (!png) {
        std::snprintf(st.reason, sizeof st.reason, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, st.f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.width),
                 static_cast<png_uint_32>(page.rows), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, DOTS_PER_METRE, DOTS_PER_METRE, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_set_invert_mono(png); // ink is a set bit; in gray 1-bit PNG a set bit is white
    for (int r = 0; r < page.rows; r++)
        png_write_row(png, page.bits.data() + static_cast<std::size_t>(r) * page.stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

void write_png(const Page &page, const std::string &path) {
    int fd = create_temp(path);
    if (fd < 0) throw WriteError(path, std::strerror(errno));
    PngState st;
    st.f = fdopen(fd, "wb");
    if (!st.f) {
        // Saved at once, since close and remove_temp may overwrite errno.
        int err = errno;
        ::close(fd);
        remove_temp();
        throw WriteError(path, std::strerror(err));
    }
    // A value left by an earlier call would otherwise be reported by on_error as the cause.
    errno = 0;
    bool ok = encode(page, st);
    if (ok && std::fflush(st.f) != 0) {
        ok = false;
        std::snprintf(st.reason, sizeof st.reason, "%s", std::strerror(errno));
    }
    // The stream is closed on failure too, but then the first reason is kept.
    if (std::fclose(st.f) != 0 && ok) {
        ok = false;
        std::snprintf(st.reason, sizeof st.reason, "%s", std::strerror(errno));
    }
    if (!ok) {
        remove_temp();
        throw WriteError(path, st.reason);
    }
    if (int err = keep_temp(path)) throw WriteError(path, std::strerror(err));
}

} // namespace prn2png
