#include "raster.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <cups/raster.h>

#include "dither.h"
#include "papers.h"
#include "reset.h"
#include "sys/sys.h"

namespace kanjilp {

namespace {

// The raster as libcups reads it, through read_some (which ends the input once a cancel
// came): how far it got, and why it stopped.
struct Input {
    int fd;
    std::uint64_t delivered = 0;
    bool ended = false;
    int error = 0;

    static ssize_t read(void *ctx, unsigned char *buf, size_t len) {
        auto *in = static_cast<Input *>(ctx);
        long n = read_some(in->fd, buf, len);
        if (n < 0) in->error = static_cast<int>(-n);
        if (n <= 0) {
            in->ended = true;
            return n < 0 ? -1 : 0;
        }
        in->delivered += static_cast<std::uint64_t>(n);
        return n;
    }
};

// The page's way of giving its dots.
enum class Pixels { INK_BITS, GRAY, DARKNESS };

// How a page's rows go on the paper: their pixels, and where the first one goes. A raster of the
// imageable area alone (cupsImagingBBox) starts that far from the paper's top left corner; a PWG
// raster, without one, covers the paper.
struct Layout {
    Pixels pixels;
    int left = 0, top = 0; // dots
};

// What is wrong with a page's header for this printer, or nothing: then *layout tells how to
// print its rows.
std::optional<std::string> unfit(const cups_page_header2_t &h, Layout *layout) {
    Pixels *pixels = &layout->pixels;
    if (h.HWResolution[0] != PRINTER_DPI || h.HWResolution[1] != PRINTER_DPI)
        return std::to_string(h.HWResolution[0]) + " x " + std::to_string(h.HWResolution[1]) +
               " dpi; the printer takes " + std::to_string(PRINTER_DPI) + " x " +
               std::to_string(PRINTER_DPI) + " only";
    // The colour space as the raster has it: any number, not only the enum's.
    unsigned space;
    static_assert(sizeof space == sizeof h.cupsColorSpace);
    std::memcpy(&space, &h.cupsColorSpace, sizeof space);
    const unsigned bits = h.cupsBitsPerColor;
    if (h.cupsNumColors > 1)
        return "cupsNumColors " + std::to_string(h.cupsNumColors) + ": one colour only";
    if (h.cupsBitsPerPixel != bits)
        return "cupsBitsPerPixel " + std::to_string(h.cupsBitsPerPixel) + " for " +
               std::to_string(bits) + "-bit colour: one colour only";
    if (bits == 1 && space == CUPS_CSPACE_K)
        *pixels = Pixels::INK_BITS;
    else if (bits == 8 && (space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW))
        *pixels = Pixels::GRAY;
    else if (bits == 8 && space == CUPS_CSPACE_K)
        *pixels = Pixels::DARKNESS;
    else
        return "cupsColorSpace " + std::to_string(space) + " of " + std::to_string(bits) +
               "-bit colour: the printer takes 1-bit black or 8-bit gray";
    if (h.cupsWidth < 1 || h.cupsHeight < 1)
        return "an empty page (" + std::to_string(h.cupsWidth) + " x " +
               std::to_string(h.cupsHeight) + " dots)";
    // A page's white above its imaging box is fed row by row: a size no paper has would keep the
    // filter feeding for hours.
    if (h.PageSize[0] > MAX_PAPER_POINTS || h.PageSize[1] > MAX_PAPER_POINTS)
        return "a page of " + std::to_string(h.PageSize[0]) + " x " +
               std::to_string(h.PageSize[1]) + " points, larger than any paper";
    const float *box = h.cupsImagingBBox;
    if (box[2] > 0 || box[3] > 0) {
        if (!(box[0] >= 0 && box[0] <= box[2] && box[1] >= 0 && box[1] <= box[3] &&
              box[2] <= h.PageSize[0] + 0.5f && box[3] <= h.PageSize[1] + 0.5f))
            return "an imaging box that is not on the page";
        layout->left = points_to_dots(box[0]);
        layout->top = points_to_dots(h.PageSize[1] - box[3]);
    }
    // The page's size in dots, rounded up as a renderer may round.
    const std::uint64_t width = (std::uint64_t{h.PageSize[0]} * PRINTER_DPI + 71) / 72;
    const std::uint64_t length = (std::uint64_t{h.PageSize[1]} * PRINTER_DPI + 71) / 72;
    if (layout->left + std::uint64_t{h.cupsWidth} > width || h.cupsWidth > MAX_COLUMN)
        return std::to_string(h.cupsWidth) + " dots wide, wider than the page (" +
               std::to_string(h.PageSize[0]) + " points)";
    if (layout->top + std::uint64_t{h.cupsHeight} > length)
        return std::to_string(h.cupsHeight) + " dots long, longer than the page (" +
               std::to_string(h.PageSize[1]) + " points)";
    if (std::uint64_t line = (std::uint64_t{h.cupsWidth} * bits + 7) / 8;
        h.cupsBytesPerLine != line)
        return "cupsBytesPerLine " + std::to_string(h.cupsBytesPerLine) + " for " +
               std::to_string(h.cupsWidth) + " dots of " + std::to_string(bits) +
               "-bit colour, not " + std::to_string(line);
    return std::nullopt;
}

// A row of `width` dots moved `by` dots to the right, into `out` (large enough, its bits past the
// row clear).
const std::uint8_t *shift_right(const std::uint8_t *row, unsigned width, int by,
                                std::vector<std::uint8_t> &out) {
    const std::size_t n = (width + 7) / 8, skip = static_cast<std::size_t>(by) / 8;
    const unsigned shift = static_cast<unsigned>(by) % 8;
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(skip), 0);
    std::uint8_t carry = 0;
    for (std::size_t i = 0; i < n; i++) {
        out[skip + i] = static_cast<std::uint8_t>(carry | row[i] >> shift);
        carry = shift ? static_cast<std::uint8_t>(row[i] << (8 - shift)) : 0;
    }
    if (skip + n < out.size()) out[skip + n] = carry;
    return out.data();
}

// Prints every page of the raster; the exit status. A cancel ends the page being printed and is
// no fault.
int print_pages(cups_raster_t *ras, const Input &in, const char *name, StreamSink &out,
                const volatile std::sig_atomic_t *cancel) {
    BandEncoder enc(out, cancel);
    cups_page_header2_t h;
    std::vector<std::uint8_t> line, bits, placed;
    int page = 0;
    for (;;) {
        if (*cancel) return EXIT_OK;
        const std::uint64_t before = in.delivered;
        if (!cupsRasterReadHeader2(ras, &h)) {
            // Either the end of the raster, or a header cut short or that libcups refuses: bytes
            // came for it, or bytes are left behind it.
            if (*cancel) return EXIT_OK;
            if (in.error) {
                message("ERROR", name, std::strerror(in.error));
                return EXIT_FAULT;
            }
            if (in.delivered != before || !in.ended) {
                message("ERROR", "raster page " + std::to_string(page + 1),
                        "not a page header libcups can read (cut short, or sizes that do not fit)");
                return EXIT_FAULT;
            }
            break;
        }
        page++;
        Layout at;
        if (std::optional<std::string> why = unfit(h, &at)) {
            message("ERROR", "raster page " + std::to_string(page), *why);
            return EXIT_FAULT;
        }
        if (page == 1) // the printer in a known state first, as after any cut job
            if (int err = out.write(reset_prefix())) {
                message("ERROR", "printer", std::strerror(err));
                return EXIT_FAULT;
            }
        const Pixels pixels = at.pixels;
        message("INFO", "raster page " + std::to_string(page),
                std::to_string(h.cupsWidth) + " x " + std::to_string(h.cupsHeight) + " dots, " +
                    (pixels == Pixels::INK_BITS ? "1-bit black" : "8-bit gray, dithered"));
        const int width = std::min(at.left + static_cast<int>(h.cupsWidth), CARRIAGE_DOTS);
        line.resize(h.cupsBytesPerLine);
        bits.resize((h.cupsWidth + 7) / 8);
        placed.assign((static_cast<std::size_t>(at.left) + h.cupsWidth + 7) / 8, 0);
        std::optional<Dither> dither;
        if (pixels != Pixels::INK_BITS) dither.emplace(static_cast<int>(h.cupsWidth));
        enc.begin_page(width);
        for (int y = 0; y < at.top; y++) enc.row(placed.data()); // white down to the first row
        for (unsigned y = 0; y < h.cupsHeight && !*cancel && !enc.stopped(); y++) {
            if (cupsRasterReadPixels(ras, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
                enc.end_page(); // what was read of it is printed; the paper at a fresh form
                if (enc.error()) break;
                if (*cancel) return EXIT_OK; // the renderer before was cancelled too
                if (in.error)
                    message("ERROR", name, std::strerror(in.error));
                else
                    message("ERROR", "raster page " + std::to_string(page),
                            "truncated after row " + std::to_string(y) + " of " +
                                std::to_string(h.cupsHeight));
                return EXIT_FAULT;
            }
            if (pixels == Pixels::DARKNESS)
                for (std::uint8_t &v : line) v = static_cast<std::uint8_t>(255 - v);
            if (dither) dither->row(line.data(), bits.data());
            const std::uint8_t *row = dither ? bits.data() : line.data();
            if (at.left) row = shift_right(row, h.cupsWidth, at.left, placed);
            enc.row(row);
        }
        enc.end_page();
        if (enc.error()) break;
        if (*cancel) return EXIT_OK;
        std::fprintf(stderr, "PAGE: %d 1\n", page);
    }
    if (enc.error()) {
        message("ERROR", "printer", std::strerror(enc.error()));
        return EXIT_FAULT;
    }
    if (page == 0) {
        message("ERROR", "raster", "no page in it");
        return EXIT_FAULT;
    }
    return EXIT_OK;
}

} // namespace

int print_raster(int fd, const char *name, StreamSink &out,
                 const volatile std::sig_atomic_t *cancel) {
    Input in{fd};
    cups_raster_t *ras = cupsRasterOpenIO(Input::read, &in, CUPS_RASTER_READ);
    if (!ras) {
        if (*cancel) return EXIT_OK;
        message("ERROR", name, in.error ? std::strerror(in.error) : "not a CUPS or PWG raster");
        return EXIT_FAULT;
    }
    int status = print_pages(ras, in, name, out, cancel);
    cupsRasterClose(ras);
    return status;
}

} // namespace kanjilp
