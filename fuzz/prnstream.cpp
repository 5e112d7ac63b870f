// prn2png's stream parser over arbitrary bytes: it either runs the stream to its end or stops
// with a StreamError at an offset inside the stream; pages have the paper's size. Anything else
// (a crash, an other exception, a hang, runaway memory) is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pr201.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Small pages keep the run fast; the first byte picks a chunk size for the reader, so that
    // commands fall across chunk boundaries.
    prn2png::Options opt{160, 160};
    std::size_t chunk = size ? 1 + data[0] % 64 : 1;
    std::size_t pos = 0;
    prn2png::Reader in([&](std::uint8_t *buf, std::size_t n) {
        n = std::min({n, chunk, size - pos});
        std::memcpy(buf, data + pos, n);
        pos += n;
        return n;
    });
    try {
        prn2png::print(in, opt, [&](const prn2png::Page &p, int) {
            if (p.width != opt.width || p.rows != opt.length || p.bits.size() != p.stride * 160u)
                std::abort();
        });
    } catch (const prn2png::StreamError &e) {
        if (e.offset >= size || !std::strstr(e.what(), " at byte ")) {
            std::fprintf(stderr, "prnstream: bad error: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
