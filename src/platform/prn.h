// The printer at the far end of the cable: a PC-PR201-class dot-matrix printer with an input
// buffer of its own. It takes the byte on its data lines when STROBE# falls, holds BUSY while its
// buffer is full, and its mechanism empties the buffer into the host sink in large writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kanjilp {

// Where printed bytes end up: the host's printer, or a capture in memory. The printer has no
// error paths of its own; a host sink keeps its faults to itself.
class PrnHost {
  public:
    virtual ~PrnHost() = default;
    virtual void print(std::span<const std::uint8_t> bytes) = 0;
};

struct PRN {
    static constexpr std::size_t SIZE = 64 * 1024;
    std::size_t n = 0;         // bytes waiting in buf
    std::uint64_t printed = 0; // bytes handed to the sink since the printer was attached
    PrnHost *sink = nullptr;
    std::uint8_t buf[SIZE];
};

extern PRN prn;

// Connects the printer to a sink (or to nothing) with an empty buffer.
void prn_attach(PrnHost *sink);

// The mechanism prints everything in the buffer.
[[gnu::noinline, gnu::cold]] void prn_run();

// Bytes taken from the cable so far, printed or waiting.
inline std::uint64_t prn_taken() {
    return prn.printed + prn.n;
}

// BUSY# as the interface samples it. A full buffer is busy for this sample while the mechanism
// prints it; the next sample finds the printer ready again.
inline bool prn_ready() {
    if (prn.n < PRN::SIZE) return true;
    prn_run();
    return false;
}

// STROBE# fell: take the byte on the data lines. A byte strobed while BUSY is lost, as on the
// real printer; a driver that waits for ready never does that.
inline void prn_strobe(std::uint8_t data) {
    if (prn.n < PRN::SIZE) prn.buf[prn.n++] = data;
}

// The printer's count as a run of strobes holds it, in a register of the caller: the bytes
// waiting less SIZE. It runs up to 0 as the buffer fills, so that the step that takes a byte
// also tests for full.
inline std::ptrdiff_t prn_hold() {
    return static_cast<std::ptrdiff_t>(prn.n) - static_cast<std::ptrdiff_t>(PRN::SIZE);
}

inline void prn_release(std::ptrdiff_t fill) {
    prn.n = static_cast<std::size_t>(fill + static_cast<std::ptrdiff_t>(PRN::SIZE));
}

// prn_ready with the count held: the mechanism finds it written back and the caller reloads
// it after.
inline bool prn_ready_held(std::ptrdiff_t &fill) {
    if (fill) return true;
    prn_release(fill);
    prn_run();
    fill = prn_hold();
    return false;
}

// prn_strobe with the count held.
inline void prn_strobe_held(std::ptrdiff_t &fill, std::uint8_t data) {
    if (fill) (prn.buf + PRN::SIZE)[fill++] = data;
}

} // namespace kanjilp
