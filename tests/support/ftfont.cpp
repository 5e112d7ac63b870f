/*
 * Works out the glyphs and printer bytes the tests expect, using FreeType, iconv and
 * UnicodeData.txt. cell() leads from a JIS code to a glyph: directly through one font, or for the
 * extended rows through Shift_JIS and Unicode to the first font that has it. half() and full()
 * then put the glyph's columns behind a bit-image command. Fonts, tables and cells are built on
 * first use and kept in function-local statics; the glyph and cell caches have no lock, so calls
 * must come from one thread at a time.
 */
#include "ftfont.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <iconv.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "font_inputs.h"
#include "render/render.h"

namespace ft {

namespace {

using fonts::input;

// One bitmap font with its glyphs by code. get() hands out references into the map, which stay
// valid because std::map does not move its nodes.
struct Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    // Codes without a glyph are kept too, as nullopt, so each is looked up once.
    std::map<unsigned, std::optional<Glyph>> cache;

    // CELL_WIDTH: glyphs as wide as the font's cell; ANY_WIDTH: of 8 and of 16 dots (Unifont).
    enum Widths { CELL_WIDTH, ANY_WIDTH };
    bool any_width = false;

    explicit Face(const std::string &path, Widths widths = CELL_WIDTH)
        : any_width(widths == ANY_WIDTH) {
        // FreeType returns non-zero on failure, so the chain stops at the first call that fails.
        // The first charmap is set explicitly because FreeType by itself selects only a Unicode
        // one, and some of these fonts are asked by JIS code.
        if (FT_Init_FreeType(&lib) || FT_New_Face(lib, path.c_str(), 0, &face) ||
            FT_Set_Charmap(face, face->charmaps[0]) || FT_Select_Size(face, 0))
            throw std::runtime_error("FreeType cannot read " + path);
    }

    // A glyph as wide as the font's cell (8 or 16 dots for Unifont), or none.
    const std::optional<Glyph> &get(unsigned code) {
        auto it = cache.find(code);
        if (it != cache.end()) return it->second;
        std::optional<Glyph> g;
        // Index 0 is FreeType's missing glyph, so it counts as none.
        FT_UInt gi = FT_Get_Char_Index(face, code);
        int width = face->available_sizes[0].width;
        bool loaded = gi && !FT_Load_Glyph(face, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
        // Advances are in 1/64 dot: 16 dots are 1024. A glyph of any other width than the one
        // wanted stays nullopt.
        if (loaded && any_width && face->glyph->advance.x == 16 * 64) width = 16;
        if (loaded && face->glyph->advance.x == width * 64) {
            g.emplace();
            g->width = width;
            int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
            const FT_GlyphSlot s = face->glyph;
            for (int r = 0; r < static_cast<int>(s->bitmap.rows); r++)
                for (int c = 0; c < static_cast<int>(s->bitmap.width); c++) {
                    // FreeType's bitmap covers only part of the cell, placed from the baseline:
                    // with ascent 14 and bitmap_top 12, its row 0 lands in cell row 2.
                    int y = ascent - s->bitmap_top + r, x = s->bitmap_left + c;
                    // One bit a dot, leftmost in the high bit: column 10 is bit 20h of byte 1 in
                    // its row.
                    bool on = s->bitmap.buffer[r * s->bitmap.pitch + c / 8] & (0x80 >> (c % 8));
                    if (on && y >= 0 && y < 16 && x >= 0 && x < g->width) g->dot[y][x] = true;
                }
        }
        return cache.emplace(code, g).first->second;
    }
};

// Opened at the first call, like the faces below, so a run loads only the fonts it asks for.
Face &ank_face() {
    static Face f(input("ank"));
    return f;
}
Face &kanji_face() {
    static Face f(input("kanji"));
    return f;
}
Face &plane1_face() {
    static Face f(input("jisx0213-1"));
    return f;
}
Face &plane2_face() {
    static Face f(input("jisx0213-2"));
    return f;
}
Face &efont_face() {
    static Face f(input("efont"));
    return f;
}
Face &unifont_face() {
    static Face f(input("unifont"), Face::ANY_WIDTH);
    return f;
}

// `in` converted by iconv as a whole, shift state flushed; empty if iconv rejects it.
std::string convert(const char *to, const char *from, const std::string &in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv ") + to);
    std::string copy = in;
    char out[16];
    char *ip = copy.data(), *op = out;
    std::size_t il = copy.size(), ol = sizeof out;
    // The second call writes out any closing shift sequence. A result over 16 bytes fails as well
    // and comes back empty.
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    return ok ? std::string(out, sizeof out - ol) : std::string();
}

// The code point as four big-endian bytes: 3042h gives 00 00 30 42.
std::string ucs4(unsigned cp) {
    return {static_cast<char>(cp >> 24), static_cast<char>(cp >> 16 & 0xFF),
            static_cast<char>(cp >> 8 & 0xFF), static_cast<char>(cp & 0xFF)};
}

// Plain char may be signed; without the cast A4h could become a huge unsigned value and break the
// comparisons and shifts.
unsigned u8(const std::string &s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// The first font with a glyph for cp.
std::pair<unsigned, std::optional<Glyph>> lookup(unsigned cp) {
    if (unsigned jis = jisx0208(cp); jis && kanji_face().get(jis))
        return {SHINONOME, kanji_face().get(jis)};
    std::string e = convert("EUC-JISX0213", "UCS-4BE", ucs4(cp));
    // Two bytes from A1h up are plane 1, three with 8Fh in front are plane 2. The font codes drop
    // the high bits, so A4h A2h becomes 2422h. If the plane's font lacks the glyph, efont is still
    // tried.
    if (e.size() == 2 && u8(e, 0) >= 0xA1 && u8(e, 1) >= 0xA1) {
        if (auto &g = plane1_face().get((u8(e, 0) - 0x80) << 8 | (u8(e, 1) - 0x80)))
            return {JISX0213_1, g};
    } else if (e.size() == 3 && u8(e, 0) == 0x8F && u8(e, 1) >= 0xA1 && u8(e, 2) >= 0xA1) {
        if (auto &g = plane2_face().get((u8(e, 1) - 0x80) << 8 | (u8(e, 2) - 0x80)))
            return {JISX0213_2, g};
    }
    if (auto &g = efont_face().get(cp)) return {EFONT, g};
    return {NONE, std::nullopt};
}

// Field 5 of UnicodeData.txt where it is one code point without a <tag>.
const std::map<unsigned, unsigned> &singletons() {
    static const std::map<unsigned, unsigned> m = [] {
        std::map<unsigned, unsigned> d;
        const std::string path = input("unicodedata");
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot read " + path);
        std::string line;
        while (std::getline(in, line)) {
            unsigned cp, to;
            char rest;
            std::size_t f5 = 0;
            // Five steps reach the fifth semicolon, behind which field 5 starts.
            for (int i = 0; i < 5 && f5 != std::string::npos; i++) f5 = line.find(';', f5 + 1);
            if (f5 == std::string::npos) continue;
            std::string field = line.substr(f5 + 1, line.find(';', f5 + 1) - f5 - 1);
            // Exactly one conversion means a lone number: "8C48" gives 1, "0041 0300" gives 2 and
            // a field starting with a <tag> gives 0.
            if (std::sscanf(line.c_str(), "%x", &cp) == 1 &&
                std::sscanf(field.c_str(), "%x%c", &to, &rest) == 1)
                d[cp] = to;
        }
        return d;
    }();
    return m;
}

// The code points UnicodeData.txt assigns: its records, and the ranges between a <..., First>
// and a <..., Last> record.
const std::vector<bool> &assigned_set() {
    static const std::vector<bool> a = [] {
        std::vector<bool> set(0x110000);
        const std::string path = input("unicodedata");
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot read " + path);
        std::string line;
        unsigned first = 0;
        while (std::getline(in, line)) {
            unsigned cp;
            if (std::sscanf(line.c_str(), "%x;", &cp) != 1 || cp >= set.size()) continue;
            // A First record only remembers where its range starts; the Last record then marks
            // everything from there to itself.
            if (line.find(", First>;") != std::string::npos) {
                first = cp;
                continue;
            }
            unsigned from = line.find(", Last>;") != std::string::npos ? first : cp;
            for (unsigned c = from; c <= cp; c++) set[c] = true;
        }
        return set;
    }();
    return a;
}

// Shift_JIS pair of every JIS code, by jmstojis over all pairs.
const std::map<unsigned, unsigned> &pairs() {
    static const std::map<unsigned, unsigned> m = [] {
        std::map<unsigned, unsigned> p;
        // jmstojis gives 0 for a pair that does not convert. If two pairs gave the same JIS code,
        // the higher would stay.
        for (unsigned k = 0; k < 0x10000; k++)
            if (unsigned jis = kanjilp::jmstojis(static_cast<unsigned short>(k))) p[jis] = k;
        return p;
    }();
    return m;
}

} // namespace

// Row 13 and rows 89 to 92 (high byte less 20h), which JIS X 0208 leaves unassigned.
bool extended(unsigned jis) {
    unsigned row = jis >> 8;
    return row == 0x2D || (row >= 0x79 && row <= 0x7C);
}

unsigned jisx0208(unsigned code_point) {
    std::string e = convert("EUC-JP", "UCS-4BE", ucs4(code_point));
    // ASCII gives one byte, half-width katakana a lead of 8Eh and JIS X 0212 three bytes; all of
    // these return 0.
    if (e.size() != 2 || u8(e, 0) < 0xA1 || u8(e, 1) < 0xA1) return 0;
    return (u8(e, 0) << 8 | u8(e, 1)) - 0x8080;
}

const Cell &cell(unsigned jis) {
    static std::map<unsigned, Cell> cache;
    auto it = cache.find(jis);
    if (it != cache.end()) return it->second;
    Cell c;
    if (auto p = pairs().find(jis); p != pairs().end()) c.sjis = p->second;
    if (!extended(jis)) {
        c.glyph = kanji_face().get(jis);
        c.source = c.glyph ? SHINONOME : NONE;
    } else if (c.sjis) {
        std::string u = convert("UCS-4BE", "CP932",
                                {static_cast<char>(c.sjis >> 8), static_cast<char>(c.sjis & 0xFF)});
        // Four bytes are exactly one code point.
        if (u.size() == 4)
            c.code_point = u8(u, 0) << 24 | u8(u, 1) << 16 | u8(u, 2) << 8 | u8(u, 3);
        if (c.code_point) {
            std::tie(c.source, c.glyph) = lookup(c.code_point);
            // The decomposition is tried only when no font has the character itself, and the flag
            // is added to the source of the font that helped.
            auto d = singletons().find(c.code_point);
            if (!c.glyph && d != singletons().end()) {
                std::tie(c.source, c.glyph) = lookup(d->second);
                if (c.glyph) c.source |= DECOMPOSED;
            }
            if (!c.glyph) {
                // Unifont comes last, is asked for the original code point, and counts only with a
                // 16-dot glyph.
                const auto &uni = unifont_face().get(c.code_point);
                if (uni && uni->width == 16) c.glyph = uni, c.source = UNIFONT;
            }
        }
    }
    return cache.emplace(jis, c).first->second;
}

std::optional<Glyph> ank(unsigned code) {
    return ank_face().get(code);
}
std::optional<Glyph> kanji(unsigned code) {
    return kanji_face().get(code);
}
std::optional<Glyph> unifont(unsigned code_point) {
    return unifont_face().get(code_point);
}
bool assigned(unsigned code_point) {
    // The range check must come first, as it keeps the index inside the set.
    return code_point < 0x110000 && assigned_set()[code_point];
}

std::string unicode_file(const std::string &name) {
    std::string data = input("unicodedata");
    // The file beside UnicodeData.txt; with no slash in the path, rfind's npos + 1 wraps to 0 and
    // the name stands alone.
    return data.substr(0, data.rfind('/') + 1) + name;
}

std::string pattern(const Glyph &g) {
    std::string p;
    for (int r = 0; r < 16; r++)
        for (int x0 = 0; x0 < g.width; x0 += 8) {
            unsigned byte = 0;
            for (int x = 0; x < 8; x++) byte |= g.dot[r][x0 + x] ? 0x80u >> x : 0;
            p += static_cast<char>(byte);
        }
    return p;
}

// Each column gives its upper eight dots, then its lower eight, with the top dot in bit 0: row 0
// is 01h in the first byte, row 15 is 80h in the second.
std::string columns(const Glyph &g) {
    std::string out;
    for (int x = 0; x < g.width; x++)
        for (int half = 0; half < 2; half++) {
            unsigned byte = 0;
            for (int r = 0; r < 8; r++)
                if (g.dot[half * 8 + r][x]) byte |= 1u << r;
            out += static_cast<char>(byte);
        }
    return out;
}

// A byte without glyph still prints, as eight blank columns.
std::string half(unsigned char b) {
    Glyph blank;
    blank.width = 8;
    return "\x1bI0008" + columns(ank(b).value_or(blank));
}

std::string full(unsigned jis) {
    // A code without glyph, such as the 0 of an invalid pair, prints the geta mark, which the
    // kanji font must therefore contain.
    auto g = cell(jis).glyph;
    if (!g) g = kanji(0x222E);
    return "\x1bI0016" + columns(*g);
}

} // namespace ft
