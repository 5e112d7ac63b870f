// convfloor: what printing costs with the machine taken away: the text walked as the print
// loop walks it, each glyph read straight from the character generator's tables (no BIOS call),
// converted, and framed as its bit-image command into a 64 KiB buffer (no ports, no printer),
// the buffer written out whole. No echo.
//
//   convfloor [sse2|avx2|gfni] < TEXT > /dev/null    (default: the form conv8 and conv16 take)
//   convfloor --form                            names that form
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/cgrom.h"
#include "render/columns.h"
#include "render/render.h"

namespace {

using namespace kanjilp;

void (*form8)(const unsigned char *, unsigned char *) = conv8;
void (*form16)(const unsigned char *, unsigned char *) = conv16;

std::uint8_t in[64 * 1024];
std::uint8_t out[64 * 1024];
std::size_t n = 0;

bool drain() {
    bool ok = ::write(1, out, n) == static_cast<ssize_t>(n);
    n = 0;
    return ok;
}

bool room(std::size_t bytes) {
    return sizeof out - n >= bytes || drain();
}

// A glyph WIDTH dots wide (8 or 16) as its bit-image command. The columns are converted into a
// buffer of their own and copied into the command, as the print loop converts them into
// pfontptn and sends them from there: a form that stores its columns in small pieces then
// makes the copy wait for them, as it makes the send wait.
template <int WIDTH> bool glyph(const std::uint8_t *ptn) {
    static_assert(WIDTH == 8 || WIDTH == 16);
    constexpr bool full = WIDTH == 16;
    if (!room(6 + 2 * WIDTH)) return false;
    static unsigned char cols[32];
    (full ? form16 : form8)(ptn, cols);
    std::memcpy(out + n, full ? "\x1bI0016" : "\x1bI0008", 6);
    std::memcpy(out + n + 6, cols, 2 * WIDTH);
    n += 6 + 2 * WIDTH;
    return true;
}

const std::uint8_t *kanji(unsigned short jis) {
    unsigned row = (jis >> 8) - 0x21u, cell = (jis & 0xFFu) - 0x21u;
    if (row >= CG_CELLS || cell >= CG_CELLS) {
        row = (CG_GETA >> 8) - 0x21u;
        cell = (CG_GETA & 0xFFu) - 0x21u;
    }
    return cg_kanji[row * CG_CELLS + cell];
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--form") == 0) {
        std::puts(conv_form());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "sse2") == 0) {
        form8 = conv8_sse2;
        form16 = conv16_sse2;
    } else if (argc == 2 && std::strcmp(argv[1], "avx2") == 0 && cpu_has_avx2()) {
        form8 = conv8_avx2;
        form16 = conv16_avx2;
    } else if (argc == 2 && std::strcmp(argv[1], "gfni") == 0 && cpu_has_gfni()) {
        form8 = conv8_gfni;
        form16 = conv16_gfni;
    } else if (argc != 1) {
        std::fputs("usage: convfloor [sse2|avx2|gfni] < TEXT > /dev/null (avx2, gfni where the CPU "
                   "has them)\n",
                   stderr);
        return 2;
    }
    int lead = -1; // a lead byte waiting for its second byte, across reads
    for (ssize_t r; (r = ::read(0, in, sizeof in)) > 0;) {
        for (ssize_t i = 0; i < r; i++) {
            std::uint8_t b = in[i];
            bool ok;
            if (lead >= 0) {
                ok = glyph<16>(kanji(jmstojis(static_cast<unsigned short>(lead << 8 | b))));
                lead = -1;
            } else if (b == '\n') {
                ok = room(2);
                out[n++] = '\r';
                out[n++] = '\n';
            } else if (iskanji(b)) {
                lead = b;
                ok = true;
            } else {
                ok = glyph<8>(cg_ank[b]);
            }
            if (!ok) return 1;
        }
    }
    return drain() ? 0 : 1;
}
