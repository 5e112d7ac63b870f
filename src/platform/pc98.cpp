#include "platform/pc98.h"

namespace kanjilp {

I8255<PrinterCable> ppi;

std::ptrdiff_t lpt_run_printer(std::uint8_t a, std::uint8_t c, std::uint8_t mode) {
    ppi.a = a;
    ppi.c = c;
    ppi.mode = mode;
    std::ptrdiff_t fill = 0;
    prn_ready_held(fill);
    return fill;
}

} // namespace kanjilp
