// The printer at the far end of the cable: a PC-PR201-class dot-matrix printer with an input
// buffer of its own. It takes the byte on the data lines when STROBE# falls, holds BUSY while its
// buffer is full, and its mechanism empties the buffer into the host sink in large writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kanjilp {

// Where printed bytes end up: the host printer device, or a capture in memory.
class LptSink {
  public:
    virtual ~LptSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

struct LPT {
    static constexpr std::size_t SIZE = 64 * 1024;
    std::size_t n = 0;         // bytes waiting in buf
    std::uint64_t printed = 0; // bytes handed to the sink since the printer was attached
    LptSink *sink = nullptr;
    std::uint8_t buf[SIZE];
};

extern LPT lpt;

// Connects the printer to a sink (or to nothing) with an empty buffer.
void lpt_attach(LptSink *sink);

// Prints everything in the buffer.
[[gnu::noinline, gnu::cold]] void lpt_run();

// Prints the buffer only until `total` bytes in all have gone to the sink.
void lpt_run_to(std::uint64_t total);

// Bytes taken from the cable so far, printed or waiting.
inline std::uint64_t lpt_taken() {
    return lpt.printed + lpt.n;
}

// BUSY# as the interface samples it. A full buffer is busy for this sample while the mechanism
// prints it; the next sample finds the printer ready again.
inline bool lpt_ready() {
    if (lpt.n < LPT::SIZE) return true;
    lpt_run();
    return false;
}

// STROBE# fell: take the byte on the data lines. A byte strobed while BUSY is lost, as on the
// real printer; a driver that waits for ready never does that.
inline void lpt_strobe(std::uint8_t data) {
    if (lpt.n < LPT::SIZE) lpt.buf[lpt.n++] = data;
}

} // namespace kanjilp
