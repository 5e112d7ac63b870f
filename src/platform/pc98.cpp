/*
 * Puts the held latches back into ppi, then lets prn_ready drain a full buffer.
 */
#include "platform/pc98.h"

namespace kanjilp {

I8255 ppi;

PRN_LINK lpt_run_printer(std::uint8_t a, std::uint8_t c, std::uint8_t mode, PRN_LINK link) {
    ppi.a = a;
    ppi.c = c;
    ppi.mode = mode;
    prn_ready(link);
    return link;
}

} // namespace kanjilp
