#include "device/printer.h"

#include "platform/pc98.h"

namespace kanjilp {

enum : unsigned char {
    LPT_DATA = 0x40,
    LPT_STATUS = 0x42,
    LPT_CONTROL = 0x46,
    LPT_READY = 0x04,     // status bit 2
    STROBE_ACTIVE = 0x0E, // port C bit 7 reset
    STROBE_RELEASE = 0x0F // port C bit 7 set
};

void d_lputc(char c) {
    while (!(inp(LPT_STATUS) & LPT_READY)) {
    }
    outp(LPT_DATA, static_cast<unsigned char>(c));
    outp(LPT_CONTROL, STROBE_ACTIVE);
    outp(LPT_CONTROL, STROBE_RELEASE);
}

void d_lputs(const char *str) {
    while (*str) d_lputc(*str++);
}

void dot16(const unsigned char *dat, short n) {
    d_lputs(n == 16 ? "\x1bI0016" : "\x1bI0008");
    for (short k = 0; k < 2 * n; k++) d_lputc(static_cast<char>(dat[k]));
}

} // namespace kanjilp
