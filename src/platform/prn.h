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
    std::uint8_t strobe = 1; // STROBE# as last seen; the line idles high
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

// The printer's end of the cable as a run of port accesses holds it, in registers of the caller:
// the count as the bytes waiting less SIZE, and the level of STROBE#. The count runs up to 0 as
// the buffer fills, so that the step that takes a byte also tests for full.
struct PRN_LINK {
    std::ptrdiff_t fill;
    std::uint8_t strobe;
};

[[gnu::always_inline]] inline PRN_LINK prn_hold() {
    return {static_cast<std::ptrdiff_t>(prn.n) - static_cast<std::ptrdiff_t>(PRN::SIZE),
            prn.strobe};
}

[[gnu::always_inline]] inline void prn_release(const PRN_LINK &link) {
    prn.n = static_cast<std::size_t>(link.fill + static_cast<std::ptrdiff_t>(PRN::SIZE));
    prn.strobe = link.strobe;
}

// Room in the buffer for `bytes` more, with STROBE# idle, so that the run's first strobe is a
// falling edge like every other.
[[gnu::always_inline]] inline bool prn_room(std::size_t bytes) {
    // The count against a bound: with bytes known, one compare.
    return bytes <= PRN::SIZE && prn.n <= PRN::SIZE - bytes && prn.strobe;
}

// BUSY# as the interface samples it. A full buffer is busy for this sample while the mechanism
// prints it (the mechanism finds the count written back, and it is reloaded after); the next
// sample finds the printer ready again.
inline bool prn_ready(PRN_LINK &link) {
    if (link.fill) return true;
    prn_release(link);
    prn_run();
    link = prn_hold();
    return false;
}

// STROBE# driven to `level` with `data` on the data lines: on the falling edge the printer takes
// the byte. A byte strobed while BUSY is lost, as on the real printer; a driver that waits for
// ready never does that. ROOM: the run was held with room for all its bytes, so the buffer
// cannot be full and the byte goes in untested.
template <bool ROOM>
[[gnu::always_inline]] inline void prn_strobe(PRN_LINK &link, std::uint8_t level,
                                              std::uint8_t data) {
    if (link.strobe && !level && (ROOM || link.fill)) (prn.buf + PRN::SIZE)[link.fill++] = data;
    link.strobe = level;
}

} // namespace kanjilp
