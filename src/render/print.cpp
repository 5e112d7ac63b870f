// The print loop and the half-width path.
#include "device/font.h"
#include "device/printer.h"
#include "platform/pc98.h"
#include "render/render.h"

namespace kanjilp {

const signed char data[8] = {-0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
const signed char data2[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, -0x80};

namespace {

const char SETUP[] = "\x1bP\x1bT12"; // proportional mode, line feed 12/120 inch: 16 dots

unsigned char buf[256];
PTNBUF ch;
unsigned char pfontptn[32];

void hankaku(unsigned char b) {
    getptn(static_cast<unsigned short>(0x8000 + b), &ch);
    conv8(ch.fontptn, pfontptn);
    dot16(pfontptn, 8);
}

void zenkaku(unsigned char lead, unsigned char second) {
    getptn(jmstojis(static_cast<unsigned short>(lead << 8 | second)), &ch);
    conv16(ch.fontptn, pfontptn);
    dot16(pfontptn, 16);
}

} // namespace

void conv8(const unsigned char *fontptn, unsigned char *pfontptn) {
    // Lane 2x is column x rows 0-7, lane 2x + 1 column x rows 8-15: the lanes are the column
    // data as it is sent.
    const LANES masks = column_masks();
    LANES cols = {};
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++)
        cols =
            add_row(cols, static_cast<unsigned short>(fontptn[k] | fontptn[8 + k] << 8), masks, k);
    for (int x = 0; x < 16; x++) pfontptn[x] = cols[x];
}

void main() {
    short len, n, i;
    unsigned char pending = 0; // lead byte of a pair cut by the 255-byte line limit

    d_lputs(SETUP);
    while ((len = text_gets(buf, sizeof buf)) > 0) {
        text_puts(buf, len);
        n = buf[len - 1] == '\n' ? len - 1 : len; // everything but a final newline is printed
        i = 0;
        if (pending) {
            zenkaku(pending, buf[0]);
            pending = 0;
            i = 1;
        }
        for (; i < n; i++) {
            unsigned char b = buf[i];
            if (!iskanji(b)) {
                hankaku(b);
                continue;
            }
            // A lead byte pairs with whatever follows, the newline too; buf[len] is the NUL.
            if (i + 1 == len && len == sizeof buf - 1 && text_more()) {
                pending = b;
                break;
            }
            zenkaku(b, buf[i + 1]);
            i++;
        }
        d_lputc('\r');
        d_lputc('\n');
    }
}

} // namespace kanjilp
