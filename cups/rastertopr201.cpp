// rastertopr201: the raster filter of kanjilp queues. It prints the pages of a CUPS or PWG
// raster at 160 dpi as the PC-PR201's 24-dot bit images, the printer stream on standard output.
//
//   rastertopr201 job user title copies options [file]
//
// 1-bit black (cupsColorSpace K) prints as it is; 8-bit gray (W, SW or K) is dithered. Every page
// is checked before a row of it is read: a raster the printer cannot take is one ERROR line. Its
// behaviour is in rastertopr201(8).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <cups/raster.h>

#include "band.h"
#include "dither.h"
#include "papers.h"
#include "sys/sys.h"

namespace {

using namespace kanjilp;

class FdSink final : public StreamSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    int write(std::span<const std::uint8_t> bytes) override {
        return write_all(fd_, bytes.data(), bytes.size());
    }

  private:
    int fd_;
};

// The right edge of the widest printable area: the head goes no further.
constexpr int reach() {
    int dots = 0;
    for (const PaperSize &p : PAPERS) dots = std::max(dots, points_to_dots(p.urx));
    return dots;
}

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

// What is wrong with a page's header for this printer, or nothing: then *pixels tells how to
// read its rows.
std::optional<std::string> unfit(const cups_page_header2_t &h, Pixels *pixels) {
    if (h.HWResolution[0] != PRINTER_DPI || h.HWResolution[1] != PRINTER_DPI)
        return std::to_string(h.HWResolution[0]) + " x " + std::to_string(h.HWResolution[1]) +
               " dpi; the printer takes " + std::to_string(PRINTER_DPI) + " x " +
               std::to_string(PRINTER_DPI) + " only";
    const unsigned space = h.cupsColorSpace, bits = h.cupsBitsPerColor;
    if (h.cupsBitsPerPixel != bits || h.cupsNumColors > 1)
        return "cupsBitsPerPixel " + std::to_string(h.cupsBitsPerPixel) + " for " +
               std::to_string(bits) + "-bit colour: one colour only";
    if (bits == 1 && space == CUPS_CSPACE_K)
        *pixels = Pixels::INK_BITS;
    else if (bits == 8 && (space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW))
        *pixels = Pixels::GRAY;
    else if (bits == 8 && space == CUPS_CSPACE_K)
        *pixels = Pixels::DARKNESS;
    else
        return "cupsColorSpace " + std::to_string(space) + ", " + std::to_string(bits) +
               " bits a pixel: the printer takes 1-bit black or 8-bit gray";
    if (h.cupsWidth < 1 || h.cupsHeight < 1)
        return "an empty page (" + std::to_string(h.cupsWidth) + " x " +
               std::to_string(h.cupsHeight) + " dots)";
    // The page's size in dots, rounded up as a renderer may round.
    const std::uint64_t width = (std::uint64_t{h.PageSize[0]} * PRINTER_DPI + 71) / 72;
    const std::uint64_t length = (std::uint64_t{h.PageSize[1]} * PRINTER_DPI + 71) / 72;
    if (h.cupsWidth > width || h.cupsWidth > MAX_COLUMN)
        return std::to_string(h.cupsWidth) + " dots wide, wider than the page (" +
               std::to_string(h.PageSize[0]) + " points)";
    if (h.cupsHeight > length)
        return std::to_string(h.cupsHeight) + " dots long, longer than the page (" +
               std::to_string(h.PageSize[1]) + " points)";
    if (h.cupsBytesPerLine != (std::uint64_t{h.cupsWidth} * bits + 7) / 8)
        return "cupsBytesPerLine " + std::to_string(h.cupsBytesPerLine) + " for " +
               std::to_string(h.cupsWidth) + " dots of " + std::to_string(bits) + " bits";
    return std::nullopt;
}

// Prints every page of the raster; the exit status. A cancel ends the page being printed and is
// no fault.
int print_raster(cups_raster_t *ras, const Input &in, const char *name,
                 const volatile std::sig_atomic_t *cancel) {
    FdSink out(1);
    BandEncoder enc(out, cancel);
    cups_page_header2_t h;
    std::vector<std::uint8_t> line, bits;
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
        Pixels pixels;
        if (std::optional<std::string> why = unfit(h, &pixels)) {
            message("ERROR", "raster page " + std::to_string(page), *why);
            return EXIT_FAULT;
        }
        const int width = std::min(static_cast<int>(h.cupsWidth), reach());
        line.resize(h.cupsBytesPerLine);
        bits.resize((h.cupsWidth + 7) / 8);
        std::optional<Dither> dither;
        if (pixels != Pixels::INK_BITS) dither.emplace(static_cast<int>(h.cupsWidth));
        enc.begin_page(width);
        for (unsigned y = 0; y < h.cupsHeight && !*cancel && !enc.stopped(); y++) {
            if (cupsRasterReadPixels(ras, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
                enc.end_page(); // what was read of it is printed; the paper at a fresh form
                if (enc.error()) break;
                if (*cancel) return EXIT_OK; // the renderer before was cancelled too
                message("ERROR", "raster page " + std::to_string(page),
                        "truncated after row " + std::to_string(y) + " of " +
                            std::to_string(h.cupsHeight));
                return EXIT_FAULT;
            }
            if (pixels == Pixels::DARKNESS)
                for (std::uint8_t &v : line) v = static_cast<std::uint8_t>(255 - v);
            if (dither) dither->row(line.data(), bits.data());
            enc.row(dither ? bits.data() : line.data());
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

int main(int argc, char **argv) {
    start_host("rastertopr201");
    const volatile std::sig_atomic_t *cancel = install_cancel_signals();
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "usage: rastertopr201 job-id user title copies options [file]\n");
        return EXIT_USAGE;
    }
    int fd = 0;
    if (argc == 7 && (fd = open(argv[6], O_RDONLY | O_CLOEXEC)) < 0) {
        message("ERROR", argv[6], std::strerror(errno));
        return EXIT_FAULT;
    }
    const char *name = argc == 7 ? argv[6] : "standard input";
    Input in{fd};
    cups_raster_t *ras = cupsRasterOpenIO(Input::read, &in, CUPS_RASTER_READ);
    if (!ras) {
        if (*cancel) return EXIT_OK;
        message("ERROR", name, in.error ? std::strerror(in.error) : "not a CUPS or PWG raster");
        return EXIT_FAULT;
    }
    int status = print_raster(ras, in, name, cancel);
    cupsRasterClose(ras);
    return status;
}
