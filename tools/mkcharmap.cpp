// mkcharmap: builds the tables that tie the character generator and Shift_JIS to code points.
//
//   mkcharmap --unicodedata UnicodeData.txt OUT.cpp
//
// The characters of the cells. A half-width cell (8000h + byte) is JIS X 0201: ASCII, but 5Ch is
// the yen sign ¥ (U+00A5) and 7Eh the overline ‾ (U+203E), A1h-DFh the half-width katakana; the
// control bytes are themselves (their cells hold the PC-98's graphic symbols), and the blank
// cells 80h, A0h and FDh-FFh stand for U+0080, U+00A0 and U+F8F0-F8F2. A full-width cell holds
// what glibc's EUC-JP decoder makes of its JIS code, and what its CP932 decoder makes of its
// Shift_JIS pair (they differ for seven cells: 〜/～, ‖/∥, −/－, ¢/￠, £/￡, ¬/￢ ...).
//
// Code point -> cell: every character of a cell that has a glyph, the half-width cells first,
// then the JIS X 0208 rows, row 13 (NEC), and rows 89-92 (NEC-selected IBM), so that a character
// several cells hold goes to the most common one. A cell is named by the code the print loop
// prints it from: 8000h + byte for a half-width cell, the Shift_JIS pair for a full-width one.
// A character whose canonical decomposition in UNICODEDATA is a single code point (Å U+212B, the
// JIS character, is U+00C5 in NFC) also goes to its cell, unless another cell holds that one.
//
// Shift_JIS -> code point: a single byte as its half-width cell; a pair as glibc's CP932 decoder
// reads it (the IBM codes FAh-FCh too), FFFFFFFFh where it reads none.
//
// It prints how many Shift_JIS codes print a glyph other than their own cell's through the code
// point, as a check: ￢ EEF9h, whose U+FFE2 is also 81CAh's.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

#include "output.h"
#include "pcf.h"
#include "platform/cgrom.h"
#include "render/render.h"
#include "sys/sys.h"
#include "ucd.h"

namespace {

using kanjilp::pcf::die;

constexpr char32_t NONE = 0xFFFFFFFF; // no character

// The one code point that the bytes decode to in charset cs, or NONE.
char32_t decode(const char *cs, const std::string &bytes) {
    static_assert(sizeof(wchar_t) == 4, "wchar_t holds one UCS-4 code point");
    iconv_t cd = iconv_open("WCHAR_T", cs);
    if (cd == reinterpret_cast<iconv_t>(-1)) die("iconv", std::string("no ") + cs);
    std::string in = bytes;
    wchar_t out[4];
    char *ip = in.data(), *op = reinterpret_cast<char *>(out);
    std::size_t il = in.size(), ol = sizeof out;
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0 &&
              op - reinterpret_cast<char *>(out) == sizeof(wchar_t);
    iconv_close(cd);
    return ok ? static_cast<char32_t>(out[0]) : NONE;
}

bool lead(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool trail(unsigned b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

char32_t half_width_char(unsigned b) {
    if (b == 0x5C) return 0xA5;
    if (b == 0x7E) return 0x203E;
    if (b < 0x80) return b;
    if (b >= 0xA1 && b <= 0xDF) return 0xFF61 + (b - 0xA1);
    if (b == 0x80 || b == 0xA0) return b;
    if (b >= 0xFD) return 0xF8F0 + (b - 0xFD);
    return NONE; // a lead byte
}

bool has_glyph(unsigned jis) {
    return kanjilp::cg_source[((jis >> 8) - 0x21) * kanjilp::CG_CELLS + (jis & 0xFF) - 0x21] != 0;
}

const std::uint8_t *pattern(unsigned jis) {
    return kanjilp::cg_kanji[((jis >> 8) - 0x21) * kanjilp::CG_CELLS + (jis & 0xFF) - 0x21];
}

struct Maps {
    std::vector<unsigned> cell = std::vector<unsigned>(0x10000, 0);    // code point -> its code
    std::vector<char32_t> sjis = std::vector<char32_t>(0x10000, NONE); // Shift_JIS -> code point
};

void take(Maps &m, char32_t c, unsigned code) {
    if (c < 0x10000 && !m.cell[c]) m.cell[c] = code;
}

Maps build(const std::map<unsigned, unsigned> &singletons) {
    Maps m;
    for (unsigned b = 0; b < 256; b++)
        if (char32_t c = half_width_char(b); c != NONE) {
            take(m, c, 0x8000 | b);
            m.sjis[b] = c;
        }
    // Each JIS code with its Shift_JIS pair, by running the print loop's conversion over all
    // pairs.
    std::vector<unsigned> pair_of(0x10000, 0);
    for (unsigned l = 0x81; l <= 0xFC; l++)
        for (unsigned t = 0x40; t <= 0xFC; t++)
            if (lead(l) && trail(t))
                if (unsigned jis = kanjilp::jmstojis(static_cast<unsigned short>(l << 8 | t)))
                    pair_of[jis] = l << 8 | t;
    auto rank = [](unsigned row) {
        return row == kanjilp::CG_NEC_ROW                                    ? 1
               : row >= kanjilp::CG_IBM_FIRST && row <= kanjilp::CG_IBM_LAST ? 2
                                                                             : 0;
    };
    for (int pass = 0; pass < 3; pass++)
        for (unsigned row = 0x21; row <= 0x7E; row++)
            for (unsigned cell = 0x21; cell <= 0x7E; cell++) {
                unsigned jis = row << 8 | cell;
                if (rank(row) != pass || !has_glyph(jis)) continue;
                if (pass == 0)
                    take(m,
                         decode("EUC-JP",
                                {static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)}),
                         pair_of[jis]);
                unsigned p = pair_of[jis];
                take(m, decode("CP932", {static_cast<char>(p >> 8), static_cast<char>(p & 0xFF)}),
                     p);
            }
    for (unsigned l = 0x81; l <= 0xFC; l++)
        for (unsigned t = 0x40; t <= 0xFC; t++)
            if (lead(l) && trail(t))
                m.sjis[l << 8 | t] = decode("CP932", {static_cast<char>(l), static_cast<char>(t)});
    // NFC keeps the compatibility ideographs as they are (unichar.h).
    for (auto [from, to] : singletons)
        if (from < 0x10000 && m.cell[from] && (from < 0xF900 || from > 0xFAFF))
            take(m, to, m.cell[from]);
    return m;
}

// Shift_JIS codes whose code point prints from another cell, with another glyph, than the
// print loop gives them.
int moved(const Maps &m) {
    int n = 0;
    for (unsigned l = 0x81; l <= 0xEF; l++)
        for (unsigned t = 0x40; t <= 0xFC; t++) {
            if (!lead(l) || !trail(t)) continue;
            unsigned jis = kanjilp::jmstojis(static_cast<unsigned short>(l << 8 | t));
            char32_t c = m.sjis[l << 8 | t];
            unsigned code = c < 0x10000 ? m.cell[c] : 0;
            unsigned to =
                code >> 8 == 0x80 ? 0 : kanjilp::jmstojis(static_cast<unsigned short>(code));
            if (!jis || !to || to == jis || !has_glyph(jis)) continue;
            if (std::memcmp(pattern(jis), pattern(to), 32) == 0) continue;
            std::printf("mkcharmap: Shift_JIS %02X%02X (U+%04X) prints as JIS %04X, not %04X\n", l,
                        t, static_cast<unsigned>(c), to, jis);
            n++;
        }
    return n;
}

void write(const std::string &path, const Maps &m) {
    kanjilp::pcf::Output file(path);
    FILE *f = file.file();
    std::fputs(
        "// Generated by tools/mkcharmap from the character generator and glibc's CP932 and\n"
        "// EUC-JP tables. Do not edit.\n"
        "#include \"charmap.h\"\n\nnamespace kanjilp {\n\n"
        "const std::uint16_t cg_code_of[0x10000] = {\n",
        f);
    for (unsigned c = 0; c < 0x10000; c++)
        std::fprintf(f, "%s0x%x,%s", c % 16 ? "" : "    ", m.cell[c], c % 16 == 15 ? "\n" : "");
    std::fputs("};\n\nconst char32_t sjis_chars[0x10000] = {\n", f);
    for (unsigned c = 0; c < 0x10000; c++)
        std::fprintf(f, "%s0x%x,%s", c % 16 ? "" : "    ", static_cast<unsigned>(m.sjis[c]),
                     c % 16 == 15 ? "\n" : "");
    // A bit a code: its character prints from a cell as wide as the code, so that a text read
    // from these codes needs no look-up by code point to know it.
    std::fputs("};\n\nconst std::uint8_t sjis_in_cell_bits[0x2000] = {\n", f);
    for (unsigned at = 0; at < 0x10000; at += 8) {
        unsigned bits = 0;
        for (unsigned k = 0; k < 8; k++) {
            unsigned code = at + k;
            char32_t c = m.sjis[code];
            unsigned cell = c >= 0x20 && c < 0x10000 ? m.cell[c] : 0;
            bool wide = cell >> 8 != 0x80;
            if (cell && wide == (code > 0xFF)) bits |= 1u << k;
        }
        std::fprintf(f, "%s0x%x,%s", at % 128 ? "" : "    ", bits, at % 128 == 120 ? "\n" : "");
    }
    std::fputs("};\n\n} // namespace kanjilp\n", f);
    file.finish();
}

} // namespace

int main(int argc, char **argv) {
    kanjilp::start_host("mkcharmap");
    if (argc != 4 || std::strcmp(argv[1], "--unicodedata") != 0) {
        std::fputs("usage: mkcharmap --unicodedata UnicodeData.txt OUT.cpp\n", stderr);
        return kanjilp::EXIT_USAGE;
    }
    Maps m = build(kanjilp::ucd::singletons(argv[2]));
    int n = moved(m);
    write(argv[3], m);
    std::printf("mkcharmap: %d Shift_JIS codes print another cell's glyph\n", n);
    return kanjilp::EXIT_OK;
}
