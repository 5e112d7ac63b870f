/*
 * Moves waiting bytes to the sink oldest first; printed + n stays constant while draining.
 */
#include "platform/lpt.h"

#include <algorithm>

namespace kanjilp {

LPT lpt;

void lpt_attach(LptSink *sink) {
    lpt.sink = sink;
    lpt.n = 0;
    lpt.printed = 0;
}

void lpt_run_to(std::uint64_t total) {
    if (total <= lpt.printed) return;
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(total - lpt.printed, lpt.n));
    if (lpt.sink) lpt.sink->write({lpt.buf, k});
    // Slides the rest down so buf[0] stays the oldest: n 10, k 4 leaves 6.
    std::copy(lpt.buf + k, lpt.buf + lpt.n, lpt.buf);
    lpt.n -= k;
    lpt.printed += k;
}

void lpt_run() {
    lpt_run_to(lpt_taken());
}

} // namespace kanjilp
