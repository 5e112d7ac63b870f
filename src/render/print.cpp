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

// Inlined into the walk: a call a glyph costs as much as the walk's own step. With io, a held
// run of the printer's ports, the command goes out under it; without, under a hold of its own.
template <class... P> [[gnu::always_inline]] inline void hankaku(unsigned char b, P &...io) {
    hankaku_columns(b, pfontptn);
    dot16(io..., pfontptn, 8);
}

template <class... P>
[[gnu::always_inline]] inline void zenkaku(unsigned char lead, unsigned char second, P &...io) {
    zenkaku_columns(lead, second, pfontptn);
    dot16(io..., pfontptn, 16);
}

// Steps 5 and 6 for the line in buf: its glyphs, then CR LF.
template <class... P>
[[gnu::always_inline]] inline void print_line(short len, short n, unsigned char &pending,
                                              P &...io) {
    short i = 0;
    if (pending) {
        zenkaku(pending, buf[0], io...);
        pending = 0;
        i = 1;
    }
    for (; i < n; i++) {
        unsigned char b = buf[i];
        if (!iskanji(b)) {
            hankaku(b, io...);
            continue;
        }
        // A lead byte pairs with whatever follows, the newline too; buf[len] is the NUL. Only a
        // line cut at the limit can end in a lead byte that the next line completes: its
        // length is tested first, which fails at once for every shorter line.
        if (len == sizeof buf - 1 && i + 1 == len && text_more()) {
            pending = b;
            break;
        }
        zenkaku(b, buf[i + 1], io...);
        i++;
    }
    d_lputc(io..., '\r');
    d_lputc(io..., '\n');
}

// The most a line of n bytes to walk sends: a pending full-width glyph, a half-width glyph (22
// bytes) a byte, and CR LF.
constexpr std::size_t line_bytes(short n) {
    return 38 + 22 * static_cast<std::size_t>(n) + 2;
}

} // namespace

// Flattened, so that the glyph paths inline into both forms of the walk.
[[gnu::flatten]] void main() {
    short len, n;
    unsigned char pending = 0; // lead byte of a pair cut by the 255-byte line limit

    d_lputs(SETUP);
    while ((len = text_gets(buf, sizeof buf)) > 0) {
        text_puts(buf, len);
        n = buf[len - 1] == '\n' ? len - 1 : len; // everything but a final newline is printed
        // The printer's ports held for the whole line where the printer has room for the most
        // it can send (nothing else reaches the printer meanwhile); else a hold a command.
        if (PORTS<true> io; ports_hold(io, line_bytes(n))) [[likely]] {
            print_line(len, n, pending, io);
            ports_release(io);
        } else {
            print_line(len, n, pending);
        }
    }
}

} // namespace kanjilp
