// mkcgrom: builds the character generator image from 16-dot PCF fonts.
//
//   mkcgrom ANK KANJI JISX0213-1 JISX0213-2 EFONT UNICODEDATA OUT.cpp
//
// ANK is the Shinonome 8x16 JIS X 0201 font, KANJI the Shinonome 16x16 JIS X 0208 font; FreeType
// reads both and keeps their JIS codes as character codes. Each glyph is placed in its 16-dot
// cell by the font ascent and the glyph's bitmap offsets.
//
// Row 13 (the NEC special characters) and rows 89-92 (the NEC-selected IBM extension kanji) hold
// characters outside JIS X 0208. The character of such a cell is what iconv's CP932 decoder makes
// of the cell's Shift_JIS pair; its glyph comes from the first of these fonts that has it 16 dots
// wide: Shinonome by its EUC-JP code, the JIS X 0213 plane 1 and plane 2 fonts by the
// EUC-JISX0213 code, the efont ISO 10646 font by code point. Failing all, the same again for the
// canonical decomposition in UNICODEDATA when that is a single code point.
//
// Codes without a glyph get the geta mark. The counts per font and the cells left as geta go to
// standard output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <iconv.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/cgrom.h"

namespace {

using kanjilp::CG_CELLS;

[[noreturn]] void die(const std::string &msg) {
    std::fprintf(stderr, "mkcgrom: %s\n", msg.c_str());
    std::exit(1);
}

struct Font {
    FT_Face face = nullptr;
    int ascent = 0;
};

Font open_font(FT_Library lib, const char *path, int width) {
    Font f;
    if (FT_New_Face(lib, path, 0, &f.face)) die(std::string("cannot read font ") + path);
    if (f.face->num_charmaps < 1 || FT_Set_Charmap(f.face, f.face->charmaps[0]) ||
        f.face->num_fixed_sizes < 1 || FT_Select_Size(f.face, 0))
        die(std::string(path) + ": not a bitmap font with a character map");
    if (f.face->available_sizes[0].width != width || f.face->available_sizes[0].height != 16)
        die(std::string(path) + ": expected " + std::to_string(width) + "x16 glyphs");
    f.ascent = static_cast<int>(f.face->size->metrics.ascender >> 6);
    return f;
}

// The pattern of `code`, `width` dots wide, width / 8 bytes a row; false if the font lacks it or
// its glyph is not `width` dots wide.
bool render(const Font &f, unsigned long code, int width, std::uint8_t *out) {
    FT_UInt gi = FT_Get_Char_Index(f.face, code);
    if (gi == 0) return false;
    if (FT_Load_Glyph(f.face, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO))
        die("cannot render glyph " + std::to_string(code));
    if (f.face->glyph->advance.x >> 6 != width) return false;
    const FT_Bitmap &bm = f.face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.rows > 0) die("glyph is not a 1-bit bitmap");
    int stride = width / 8;
    std::fill(out, out + 16 * stride, 0);
    for (unsigned r = 0; r < bm.rows; r++) {
        int y = f.ascent - f.face->glyph->bitmap_top + static_cast<int>(r);
        for (unsigned c = 0; c < bm.width; c++) {
            int x = f.face->glyph->bitmap_left + static_cast<int>(c);
            if (y < 0 || y >= 16 || x < 0 || x >= width) continue;
            if (bm.buffer[r * static_cast<unsigned>(bm.pitch) + c / 8] & (0x80 >> (c % 8)))
                out[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return true;
}

// One iconv conversion of a whole string, shift state reset before and flushed after.
class Converter {
  public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            die(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    std::optional<std::string> operator()(const std::string &in) {
        char buf[16];
        std::string copy = in;
        char *ip = copy.data(), *op = buf;
        std::size_t il = copy.size(), ol = sizeof buf;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) ||
            iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1))
            return std::nullopt;
        return std::string(buf, sizeof buf - ol);
    }

  private:
    iconv_t cd_;
};

std::string utf32(unsigned cp) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = static_cast<char>(cp >> (8 * i) & 0xFF);
    return s;
}

unsigned byte(const std::string &s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// The Shift_JIS pair of a JIS X 0208 row and cell (21h-7Eh each).
std::string sjis_pair(unsigned row, unsigned cell) {
    unsigned s1 = (row + 1) / 2 + (row <= 0x5E ? 0x70 : 0xB0);
    unsigned s2 = row & 1 ? cell + (cell <= 0x5F ? 0x1F : 0x20) : cell + 0x7E;
    return {static_cast<char>(s1), static_cast<char>(s2)};
}

// Canonical decompositions to one code point, from UnicodeData.txt.
std::map<unsigned, unsigned> singletons(const char *path) {
    std::ifstream in(path);
    if (!in) die(std::string("cannot read ") + path);
    std::map<unsigned, unsigned> m;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> field;
        std::size_t start = 0;
        for (std::size_t semi; (semi = line.find(';', start)) != std::string::npos;
             start = semi + 1)
            field.push_back(line.substr(start, semi - start));
        if (field.size() < 6 || field[5].empty() || field[5][0] == '<' ||
            field[5].find(' ') != std::string::npos)
            continue;
        m[static_cast<unsigned>(std::stoul(field[0], nullptr, 16))] =
            static_cast<unsigned>(std::stoul(field[5], nullptr, 16));
    }
    if (m.empty()) die(std::string(path) + ": no decompositions");
    return m;
}

struct Sources {
    Font shinonome, jisx0213_1, jisx0213_2, efont;
    Converter to_eucjp{"EUC-JP", "UTF-32LE"};
    Converter to_eucjisx0213{"EUC-JISX0213", "UTF-32LE"};

    // The first font with a 16x16 glyph for code point cp: its CG_FROM_ value, 0 if none.
    std::uint8_t find(unsigned cp, std::uint8_t *out) {
        if (auto e = to_eucjp(utf32(cp));
            e && e->size() == 2 && byte(*e, 0) >= 0xA1 && byte(*e, 1) >= 0xA1 &&
            render(shinonome, (byte(*e, 0) << 8 | byte(*e, 1)) - 0x8080, 16, out))
            return kanjilp::CG_FROM_SHINONOME;
        if (auto e = to_eucjisx0213(utf32(cp))) {
            if (e->size() == 2 && byte(*e, 0) >= 0xA1 && byte(*e, 1) >= 0xA1 &&
                render(jisx0213_1, (byte(*e, 0) << 8 | byte(*e, 1)) - 0x8080, 16, out))
                return kanjilp::CG_FROM_JISX0213_1;
            if (e->size() == 3 && byte(*e, 0) == 0x8F && byte(*e, 1) >= 0xA1 &&
                byte(*e, 2) >= 0xA1 &&
                render(jisx0213_2, (byte(*e, 1) << 8 | byte(*e, 2)) - 0x8080, 16, out))
                return kanjilp::CG_FROM_JISX0213_2;
        }
        if (render(efont, cp, 16, out)) return kanjilp::CG_FROM_EFONT;
        return 0;
    }
};

bool extended_row(unsigned row) {
    return row == kanjilp::CG_NEC_ROW ||
           (row >= kanjilp::CG_IBM_FIRST && row <= kanjilp::CG_IBM_LAST);
}

void emit(FILE *out, const std::uint8_t *p, int n) {
    std::fputs("    {", out);
    for (int i = 0; i < n; i++) std::fprintf(out, "%s0x%02x", i ? "," : "", p[i]);
    std::fputs("},\n", out);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 8) die("usage: mkcgrom ANK KANJI JISX0213-1 JISX0213-2 EFONT UNICODEDATA OUT.cpp");
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) die("cannot start FreeType");
    Font ank = open_font(lib, argv[1], 8);
    Sources src{open_font(lib, argv[2], 16), open_font(lib, argv[3], 16),
                open_font(lib, argv[4], 16), open_font(lib, argv[5], 16)};
    std::map<unsigned, unsigned> decomposition = singletons(argv[6]);
    Converter from_cp932{"UTF-32LE", "CP932"};
    const char *out_path = argv[7];

    std::vector<std::uint8_t> geta(32, 0);
    if (!render(src.shinonome, kanjilp::CG_GETA, 16, geta.data()))
        die("the kanji font has no geta mark");

    std::vector<std::uint8_t> kanji(CG_CELLS * CG_CELLS * 32);
    std::vector<std::uint8_t> source(CG_CELLS * CG_CELLS, 0);
    int glyphs = 0, filled[0x100] = {}, decomposed = 0;
    int cells[2] = {}, found[2] = {}; // row 13, rows 89-92
    std::vector<std::string> missing;
    for (unsigned row = 0x21; row <= 0x7E; row++)
        for (unsigned cell = 0x21; cell <= 0x7E; cell++) {
            std::size_t i = (row - 0x21) * CG_CELLS + (cell - 0x21);
            std::uint8_t *p = &kanji[i * 32];
            if (!extended_row(row)) {
                if (render(src.shinonome, row << 8 | cell, 16, p))
                    source[i] = kanjilp::CG_FROM_SHINONOME;
            } else if (auto u = from_cp932(sjis_pair(row, cell)); u && u->size() == 4) {
                unsigned cp =
                    byte(*u, 0) | byte(*u, 1) << 8 | byte(*u, 2) << 16 | byte(*u, 3) << 24;
                bool ibm = row != kanjilp::CG_NEC_ROW;
                cells[ibm]++;
                source[i] = src.find(cp, p);
                if (!source[i]) {
                    auto d = decomposition.find(cp);
                    if (d != decomposition.end() && (source[i] = src.find(d->second, p))) {
                        source[i] |= kanjilp::CG_DECOMPOSED;
                        decomposed++;
                    }
                }
                if (source[i]) {
                    filled[source[i] & ~kanjilp::CG_DECOMPOSED]++;
                    found[ibm]++;
                } else {
                    char what[48];
                    std::snprintf(what, sizeof what, "%04X (Shift_JIS %02X%02X, U+%04X)",
                                  row << 8 | cell, byte(sjis_pair(row, cell), 0),
                                  byte(sjis_pair(row, cell), 1), cp);
                    missing.push_back(what);
                }
            }
            if (source[i])
                glyphs++;
            else
                std::copy(geta.begin(), geta.end(), p);
        }

    std::string tmp = std::string(out_path) + ".tmp";
    FILE *out = std::fopen(tmp.c_str(), "w");
    if (!out) die("cannot write " + tmp);
    std::fprintf(out,
                 "// Generated by tools/mkcgrom from %s, %s, %s, %s and %s. Do not edit.\n"
                 "// Shinonome 16-dot fonts and the JIS X 0213 16-dot fonts: public domain.\n"
                 "// efont-unicode-bdf f16: Copyright 2000-2004 /efont/ The Electronic Font Open\n"
                 "// Laboratory, 2000-2004 Kazuhiko, 2000-2001 Kenji Kano; BSD-3-Clause.\n"
                 "#include \"platform/cgrom.h\"\n\nnamespace kanjilp {\n\n",
                 argv[1], argv[2], argv[3], argv[4], argv[5]);
    std::fputs("const std::uint8_t cg_ank[256][16] = {\n", out);
    for (unsigned b = 0; b < 256; b++) {
        std::uint8_t p[16] = {};
        glyphs += render(ank, b, 8, p);
        emit(out, p, 16);
    }
    std::fputs("};\n\nconst std::uint8_t cg_kanji[CG_CELLS * CG_CELLS][32] = {\n", out);
    for (std::size_t i = 0; i < CG_CELLS * CG_CELLS; i++) emit(out, &kanji[i * 32], 32);
    std::fputs("};\n\nconst std::uint8_t cg_source[CG_CELLS * CG_CELLS] = {\n", out);
    for (std::size_t i = 0; i < CG_CELLS * CG_CELLS; i++)
        std::fprintf(out, "%s%u,%s", i % 32 ? "" : "    ", source[i], i % 32 == 31 ? "\n" : "");
    std::fprintf(out, "};\n\n} // namespace kanjilp\n// %d glyphs\n", glyphs);
    if (std::fclose(out) != 0 || std::rename(tmp.c_str(), out_path) != 0)
        die("cannot write " + std::string(out_path));

    std::printf("mkcgrom: glyphs found: row 13 %d of %d, rows 89-92 %d of %d; from Shinonome %d, "
                "JIS X 0213 plane 1 %d, plane 2 %d, efont %d (%d of them by decomposition)\n",
                found[0], cells[0], found[1], cells[1], filled[kanjilp::CG_FROM_SHINONOME],
                filled[kanjilp::CG_FROM_JISX0213_1], filled[kanjilp::CG_FROM_JISX0213_2],
                filled[kanjilp::CG_FROM_EFONT], decomposed);
    std::printf("mkcgrom: %zu left as geta:", missing.size());
    for (const std::string &m : missing) std::printf(" %s", m.c_str());
    std::printf("\n");
    FT_Done_Face(ank.face);
    for (Font *f : {&src.shinonome, &src.jisx0213_1, &src.jisx0213_2, &src.efont})
        FT_Done_Face(f->face);
    FT_Done_FreeType(lib);
    return 0;
}
