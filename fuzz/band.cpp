// The band encoder and the dithering over arbitrary rows. The first three bytes pick the run:
// the page width (1 to 1024 dots), the row a cancel comes at (none when 0), and the kind of rows
// (bit 0: 8-bit gray, dithered, else 1-bit), then the rest are the rows, as many whole ones as
// there are. For every input:
// - the stream is the commands the encoder sends and every one whole: prn2png prints it without a
//   fault, as one page;
// - every dot of the page is the row's dot (1-bit) or the dithering's (8-bit) up to the cancel's
//   band, white after it, and nothing lies past the width;
// - pure white gray stays white, pure black stays black.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "band.h"
#include "dither.h"
#include "memory.h"
#include "paper.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "band: %s\n", what);
    std::abort();
}

bool dot(const std::uint8_t *bits, int x) {
    return bits[x / 8] >> (7 - x % 8) & 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return 0;
    const int width = 1 + (data[0] | (data[1] & 3) << 8);
    const int cancel_at = data[2] >> 1;
    const bool gray = data[2] & 1;
    data += 3;
    size -= 3;
    const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
    const std::size_t in_row = gray ? static_cast<std::size_t>(width) : stride;
    const int rows = static_cast<int>(std::min<std::size_t>(size / in_row, 2000));

    kanjilp::MemoryStream sink;
    volatile std::sig_atomic_t cancel = 0;
    kanjilp::BandEncoder enc(sink, &cancel);
    kanjilp::Dither dither(width);
    if (!enc.begin_page(width)) fail("a width in range refused");
    std::vector<std::uint8_t> sent(stride * static_cast<std::size_t>(rows)), bits(stride);
    for (int y = 0; y < rows; y++) {
        if (cancel_at && y == cancel_at) cancel = 1;
        const std::uint8_t *row = data + static_cast<std::size_t>(y) * in_row;
        if (gray) {
            dither.row(row, bits.data());
            for (int x = 0; x < width; x++)
                if ((row[x] == 0 && !dot(bits.data(), x)) || (row[x] == 255 && dot(bits.data(), x)))
                    fail("pure white or black changed by the dithering");
        } else {
            std::memcpy(bits.data(), row, stride);
        }
        std::memcpy(&sent[static_cast<std::size_t>(y) * stride], bits.data(), stride);
        enc.row(bits.data());
    }
    enc.end_page();
    if (enc.error()) fail("a write failed in memory");
    if (cancel != enc.stopped()) fail("stopped without a cancel, or went on after one");
    const int whole = cancel ? cancel_at / kanjilp::BAND_ROWS * kanjilp::BAND_ROWS : rows;

    std::size_t pos = 0;
    prn2png::Reader in([&](std::uint8_t *dst, std::size_t n) {
        n = std::min(n, sink.bytes.size() - pos);
        std::memcpy(dst, sink.bytes.data() + pos, n);
        pos += n;
        return n;
    });
    prn2png::Options opt;
    opt.width = width + 16;
    opt.length = std::max(rows, 1);
    std::vector<prn2png::Page> pages;
    try {
        prn2png::print(in, opt, [&](const prn2png::Page &p, int) { pages.push_back(p); });
    } catch (const prn2png::StreamError &e) {
        std::fprintf(stderr, "band: %s\n", e.what());
        fail("prn2png cannot print the stream");
    }
    if (pages.size() != 1) fail("not one page");
    const prn2png::Page &p = pages[0];
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < opt.width; x++) {
            bool want =
                y < whole && x < width && dot(&sent[static_cast<std::size_t>(y) * stride], x);
            if (dot(&p.bits[static_cast<std::size_t>(y) * p.stride], x) != want)
                fail(x < width ? "a dot not as sent" : "a dot past the width");
        }
    return 0;
}
