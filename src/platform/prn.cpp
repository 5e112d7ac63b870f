/*
 * Drains the buffer whole; without a sink its bytes still count as printed.
 */
#include "platform/prn.h"

namespace kanjilp {

PRN prn;

void prn_attach(PrnHost *sink) {
    prn.sink = sink;
    prn.n = 0;
    prn.printed = 0;
}

void prn_run() {
    if (prn.sink && prn.n) prn.sink->print({prn.buf, prn.n});
    prn.printed += prn.n;
    prn.n = 0;
}

} // namespace kanjilp
