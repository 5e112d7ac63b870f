#include "device/printer.h"

namespace kanjilp {

void d_lputs(const char *str) {
    while (*str) d_lputc(*str++);
}

void dot16(const unsigned char *dat, short n) {
    d_lputs(n == 16 ? "\x1bI0016" : "\x1bI0008");
    for (short k = 0; k < 2 * n; k++) d_lputc(static_cast<char>(dat[k]));
}

} // namespace kanjilp
