// mkcgrom: builds the character generator image from 16-dot PCF fonts.
//
//   mkcgrom --ank PCF --kanji PCF --jisx0213-1 PCF --jisx0213-2 PCF --efont PCF
//           --unicodedata UnicodeData.txt --unifont PCF OUT.cpp
//
// Each input is named by its role in tools/fonts.txt, the table the build finds them by.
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
// canonical decomposition in UNICODEDATA when that is a single code point; failing that too, GNU
// Unifont by code point (it has every kanji of the rows, but in a style of its own, so it comes
// last).
//
// Codes without a glyph get the geta mark. The counts per font and the cells left as geta go to
// standard output.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <iconv.h>

#include "output.h"
#include "pcf.h"
#include "platform/cgrom.h"
#include "sys/sys.h"
#include "ucd.h"

namespace {

using kanjilp::CG_CELLS;

using kanjilp::pcf::die;
using kanjilp::pcf::Font;
using kanjilp::pcf::hex;

// The pattern of `code`, `width` dots wide; false if the font lacks it or its glyph is not
// `width` dots wide.
bool render(const Font &f, unsigned long code, int width, std::uint8_t *out) {
    return kanjilp::pcf::render(f, code, out, width) != 0;
}

// One iconv conversion of a whole string, shift state reset before and flushed after.
class Converter {
  public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            die("iconv", std::string("no conversion from ") + from + " to " + to);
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

// The inputs by role, as tools/fonts.txt names them; each is given once as --ROLE PATH.
const char *const ROLES[] = {"ank",   "kanji",       "jisx0213-1", "jisx0213-2",
                             "efont", "unicodedata", "unifont"};

const char USAGE[] = "usage: mkcgrom --ank PCF --kanji PCF --jisx0213-1 PCF --jisx0213-2 PCF "
                     "--efont PCF --unicodedata UnicodeData.txt --unifont PCF OUT.cpp\n";

struct Args {
    std::map<std::string, std::string> input; // by role
    std::string out;
};

[[noreturn]] void usage_error(const std::string &object, const std::string &reason) {
    kanjilp::complain(object, reason);
    std::fputs(USAGE, stderr);
    std::exit(kanjilp::EXIT_USAGE);
}

Args parse_args(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        std::exit(kanjilp::EXIT_USAGE);
    }
    Args args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a.size() > 1 && a[0] == '-') {
            std::string role = a.substr(2);
            if (a[1] != '-' ||
                std::find(std::begin(ROLES), std::end(ROLES), role) == std::end(ROLES))
                usage_error(a, "unknown option");
            if (i + 1 >= argc) usage_error(a, "takes a path");
            if (!args.input.emplace(role, argv[++i]).second) usage_error(a, "given twice");
        } else if (args.out.empty()) {
            args.out = a;
        } else {
            usage_error(a, "a second output file");
        }
    }
    for (const char *role : ROLES)
        if (!args.input.count(role)) usage_error(std::string("--") + role, "missing");
    if (args.out.empty()) usage_error("output file", "missing");
    return args;
}

// The fonts of the extended rows, with the conversions that find a character in them.
struct Sources {
    Font shinonome, jisx0213_1, jisx0213_2, efont, unifont;
    std::map<unsigned, unsigned> decomposition;
    Converter to_eucjp{"EUC-JP", "UTF-32LE"};
    Converter to_eucjisx0213{"EUC-JISX0213", "UTF-32LE"};
    Converter from_cp932{"UTF-32LE", "CP932"};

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

// What the image is built from: the inputs opened and checked.
struct Inputs {
    FT_Library lib = nullptr;
    Font ank;
    Sources src;
};

void open_inputs(const Args &args, Inputs &in) {
    if (FT_Init_FreeType(&in.lib)) die("FreeType", "cannot start");
    auto font = [&](const char *role, int width) {
        return kanjilp::pcf::open_font(in.lib, args.input.at(role), width);
    };
    in.ank = font("ank", 8);
    in.src.shinonome = font("kanji", 16);
    in.src.jisx0213_1 = font("jisx0213-1", 16);
    in.src.jisx0213_2 = font("jisx0213-2", 16);
    in.src.efont = font("efont", 16);
    in.src.decomposition = kanjilp::ucd::singletons(args.input.at("unicodedata"));
    in.src.unifont = font("unifont", 8);
}

void close_inputs(Inputs &in) {
    for (Font *f : {&in.ank, &in.src.shinonome, &in.src.jisx0213_1, &in.src.jisx0213_2,
                    &in.src.efont, &in.src.unifont})
        FT_Done_Face(f->face);
    FT_Done_FreeType(in.lib);
}

// The patterns as compiled in, with the number of glyphs they hold.
struct Image {
    std::vector<std::uint8_t> ank = std::vector<std::uint8_t>(256 * 16);
    std::vector<std::uint8_t> kanji = std::vector<std::uint8_t>(CG_CELLS * CG_CELLS * 32);
    std::vector<std::uint8_t> source = std::vector<std::uint8_t>(CG_CELLS * CG_CELLS, 0);
    int glyphs = 0;
};

// How far the fonts cover the extended rows.
struct Coverage {
    int cells[2] = {}, found[2] = {}; // row 13, rows 89-92
    int from[0x100] = {};             // by CG_FROM_ value
    int decomposed = 0;
    std::vector<std::string> missing; // the cells left as geta
};

bool extended_row(unsigned row) {
    return row == kanjilp::CG_NEC_ROW ||
           (row >= kanjilp::CG_IBM_FIRST && row <= kanjilp::CG_IBM_LAST);
}

void build_ank(const Font &ank, Image &img) {
    for (unsigned b = 0; b < 256; b++) img.glyphs += render(ank, b, 8, &img.ank[b * 16]);
}

// The glyph of a cell of an extended row into p: its CG_FROM_ value, with CG_DECOMPOSED when it
// is the glyph of the character's decomposition; 0 if none.
std::uint8_t extended_cell(Sources &src, unsigned row, unsigned cell, std::uint8_t *p,
                           Coverage &cov) {
    auto u = src.from_cp932(sjis_pair(row, cell));
    if (!u || u->size() != 4) return 0;
    unsigned cp = byte(*u, 0) | byte(*u, 1) << 8 | byte(*u, 2) << 16 | byte(*u, 3) << 24;
    bool ibm = row != kanjilp::CG_NEC_ROW;
    cov.cells[ibm]++;
    std::uint8_t source = src.find(cp, p);
    if (!source) {
        auto d = src.decomposition.find(cp);
        if (d != src.decomposition.end() && (source = src.find(d->second, p))) {
            source |= kanjilp::CG_DECOMPOSED;
            cov.decomposed++;
        }
    }
    if (!source && render(src.unifont, cp, 16, p)) source = kanjilp::CG_FROM_UNIFONT;
    if (source) {
        cov.from[source & ~kanjilp::CG_DECOMPOSED]++;
        cov.found[ibm]++;
    } else {
        char what[48];
        std::snprintf(what, sizeof what, "%04X (Shift_JIS %02X%02X, U+%04X)", row << 8 | cell,
                      byte(sjis_pair(row, cell), 0), byte(sjis_pair(row, cell), 1), cp);
        cov.missing.push_back(what);
    }
    return source;
}

void build_kanji(Sources &src, Image &img, Coverage &cov) {
    std::uint8_t geta[32] = {};
    if (!render(src.shinonome, kanjilp::CG_GETA, 16, geta))
        die(src.shinonome.path, "has no geta mark (" + hex(kanjilp::CG_GETA) + ")");
    for (unsigned row = 0x21; row <= 0x7E; row++)
        for (unsigned cell = 0x21; cell <= 0x7E; cell++) {
            std::size_t i = (row - 0x21) * CG_CELLS + (cell - 0x21);
            std::uint8_t *p = &img.kanji[i * 32];
            if (!extended_row(row)) {
                if (render(src.shinonome, row << 8 | cell, 16, p))
                    img.source[i] = kanjilp::CG_FROM_SHINONOME;
            } else {
                img.source[i] = extended_cell(src, row, cell, p, cov);
            }
            if (img.source[i])
                img.glyphs++;
            else
                std::copy(std::begin(geta), std::end(geta), p);
        }
}

void emit(FILE *out, const std::uint8_t *p, int n) {
    std::fputs("    {", out);
    for (int i = 0; i < n; i++) std::fprintf(out, "%s0x%02x", i ? "," : "", p[i]);
    std::fputs("},\n", out);
}

// The image as C++ source, written beside the output and renamed over it when complete.
void write_image(const Args &args, const Image &img) {
    kanjilp::pcf::Output file(args.out);
    FILE *out = file.file();
    std::fprintf(out,
                 "// Generated by tools/mkcgrom from %s, %s, %s, %s, %s and %s. Do not edit.\n"
                 "// Shinonome 16-dot fonts and the JIS X 0213 16-dot fonts: public domain.\n"
                 "// efont-unicode-bdf f16: Copyright 2000-2004 /efont/ The Electronic Font Open\n"
                 "// Laboratory, 2000-2004 Kazuhiko, 2000-2001 Kenji Kano; BSD-3-Clause.\n"
                 "// GNU Unifont: Copyright 1998-2019 Roman Czyborra, Paul Hardy and others;\n"
                 "// GPL-2+.\n"
                 "#include \"platform/cgrom.h\"\n\nnamespace kanjilp {\n\n",
                 args.input.at("ank").c_str(), args.input.at("kanji").c_str(),
                 args.input.at("jisx0213-1").c_str(), args.input.at("jisx0213-2").c_str(),
                 args.input.at("efont").c_str(), args.input.at("unifont").c_str());
    std::fputs("const std::uint8_t cg_ank[256][16] = {\n", out);
    for (unsigned b = 0; b < 256; b++) emit(out, &img.ank[b * 16], 16);
    std::fputs("};\n\nconst std::uint8_t cg_kanji[CG_CELLS * CG_CELLS][32] = {\n", out);
    for (std::size_t i = 0; i < CG_CELLS * CG_CELLS; i++) emit(out, &img.kanji[i * 32], 32);
    std::fputs("};\n\nconst std::uint8_t cg_source[CG_CELLS * CG_CELLS] = {\n", out);
    for (std::size_t i = 0; i < CG_CELLS * CG_CELLS; i++)
        std::fprintf(out, "%s%u,%s", i % 32 ? "" : "    ", img.source[i], i % 32 == 31 ? "\n" : "");
    std::fprintf(out, "};\n\n} // namespace kanjilp\n// %d glyphs\n", img.glyphs);
    file.finish();
}

void print_coverage(const Coverage &cov) {
    std::printf("mkcgrom: glyphs found: row 13 %d of %d, rows 89-92 %d of %d; from Shinonome %d, "
                "JIS X 0213 plane 1 %d, plane 2 %d, efont %d (%d of them by decomposition), "
                "Unifont %d\n",
                cov.found[0], cov.cells[0], cov.found[1], cov.cells[1],
                cov.from[kanjilp::CG_FROM_SHINONOME], cov.from[kanjilp::CG_FROM_JISX0213_1],
                cov.from[kanjilp::CG_FROM_JISX0213_2], cov.from[kanjilp::CG_FROM_EFONT],
                cov.decomposed, cov.from[kanjilp::CG_FROM_UNIFONT]);
    std::printf("mkcgrom: %zu left as geta:", cov.missing.size());
    for (const std::string &m : cov.missing) std::printf(" %s", m.c_str());
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    kanjilp::start_host("mkcgrom");
    Args args = parse_args(argc, argv);
    Inputs in;
    open_inputs(args, in);
    Image img;
    Coverage cov;
    build_ank(in.ank, img);
    build_kanji(in.src, img, cov);
    write_image(args, img);
    print_coverage(cov);
    close_inputs(in);
    return kanjilp::EXIT_OK;
}
