// The print loop and its two glyph paths.
#include "device/font.h"
#include "device/printer.h"
#include "platform/dostext.h"
#include "render/render.h"

namespace kanjilp {

namespace {

unsigned char buf[256];
PTNBUF ch;
unsigned char pfontptn[32];

} // namespace

// Flattened: the font call's BIOS path inlines into each glyph path (across units where the build
// links with LTO), where the buffer's far address and, for the half-width path, the code's set
// are known.
[[gnu::flatten]] void hankaku_columns(unsigned char b, unsigned char *cols) {
    getptn(static_cast<unsigned short>(0x8000 + b), &ch);
    conv8(ch.fontptn, cols);
}

[[gnu::flatten]] void zenkaku_columns(unsigned char lead, unsigned char second,
                                      unsigned char *cols) {
    getptn(jmstojis(static_cast<unsigned short>(lead << 8 | second)), &ch);
    conv16(ch.fontptn, cols);
}

namespace {

// Inlined into the walk: a call a glyph costs as much as the walk's own step.
[[gnu::always_inline]] inline void hankaku(unsigned char b) {
    hankaku_columns(b, pfontptn);
    dot16(pfontptn, 8);
}

[[gnu::always_inline]] inline void zenkaku(unsigned char lead, unsigned char second) {
    zenkaku_columns(lead, second, pfontptn);
    dot16(pfontptn, 16);
}

} // namespace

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
            // A lead byte pairs with whatever follows, the newline too; buf[len] is the NUL. Only a
            // line cut at the limit can end in a lead byte that the next line completes: its
            // length is tested first, which fails at once for every shorter line.
            if (len == sizeof buf - 1 && i + 1 == len && text_more()) {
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
