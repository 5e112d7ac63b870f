#include "device/printer.h"

namespace kanjilp {

void d_lputs(const char *str) {
    PORTS io = ports_hold();
    while (*str) d_lputc(io, *str++);
    ports_release(io);
}

} // namespace kanjilp
