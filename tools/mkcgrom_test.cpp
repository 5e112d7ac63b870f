// The generators refuse what they cannot build from, each with its one line and status: arguments
// they do not take (with the usage), and fonts or character data that are missing, are no
// fonts, are fonts of another size, or lack what the image needs. A cell that no font has is
// named, with its Shift_JIS code and code point, as it is left as geta.
#include <gtest/gtest.h>

#include <filesystem>
#include <iconv.h>
#include <string>
#include <string_view>
#include <vector>

#include "font_inputs.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

using fonts::input;

// Compared as part of the whole of stderr, so it must match USAGE in mkcgrom.cpp byte for byte; a
// change to either needs the same change in the other.
const std::string MKCGROM_USAGE =
    "usage: mkcgrom --ank PCF --kanji PCF --jisx0213-1 PCF --jisx0213-2 PCF --efont PCF "
    "--unicodedata UnicodeData.txt --unifont PCF OUT.cpp\n";

// mkcgrom's arguments for its real inputs, with those of `replaced` roles given instead.
std::vector<std::string> mkcgrom(const std::vector<std::pair<std::string, std::string>> &replaced,
                                 const std::string &out) {
    // The order is fixed: program, then an option and its path for each input, then the output
    // last. The argument cases cut and extend this vector by position and rely on it.
    std::vector<std::string> argv = {MKCGROM_BIN};
    for (const fonts::Input &i : fonts::INPUTS) {
        std::string path = i.path;
        // A later pair for the same role wins, and a role that INPUTS lacks changes nothing, so a
        // misspelt role would run the real inputs.
        for (const auto &[role, other] : replaced)
            if (role == i.role) path = other;
        argv.push_back(std::string("--") + i.role);
        argv.push_back(path);
    }
    argv.push_back(out);
    return argv;
}

// A BDF font of 16 x 16 dots with a glyph for each code, every dot of it set.
std::string bdf16(const std::vector<unsigned> &codes) {
    // Ascent 14 and descent 2 make up the 16 rows, and the -2 offset starts the box at the bottom
    // of the descent, so a glyph fills its cell and the font passes for a 16x16 one.
    std::string f = "STARTFONT 2.1\nFONT -test-fixed-medium-r-normal--16-160-75-75-c-160-test-0\n"
                    "SIZE 16 75 75\nFONTBOUNDINGBOX 16 16 0 -2\nSTARTPROPERTIES 4\n"
                    "FONT_ASCENT 14\nFONT_DESCENT 2\nPIXEL_SIZE 16\nAVERAGE_WIDTH 160\n"
                    "ENDPROPERTIES\nCHARS " +
                    std::to_string(codes.size()) + "\n";
    for (unsigned c : codes) {
        // BDF takes the code in decimal: 222Eh is written as ENCODING 8750.
        f += "STARTCHAR c" + std::to_string(c) + "\nENCODING " + std::to_string(c) +
             "\nSWIDTH 1000 0\nDWIDTH 16 0\nBBX 16 16 0 -2\nBITMAP\n";
        // Four hex digits are the 16 dots of one row.
        for (int r = 0; r < 16; r++) f += "FFFF\n";
        f += "ENDCHAR\n";
    }
    return f + "ENDFONT\n";
}

// The first scalable font Ghostscript's fonts give, or empty.
std::string scalable_font() {
    // With the error code a missing directory gives an empty range instead of an exception, so a
    // machine without these fonts gets the empty string and the caller leaves its check out.
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/usr/share/fonts/type1/urw-base35", ec))
        if (e.path().extension() == ".t1") return e.path();
    return {};
}

TEST(Mkcgrom, ArgumentsItDoesNotTakeAreRefusedWithTheUsage) {
    proc::TempDir dir;
    std::string out = dir.path("cgrom.cpp");
    std::vector<std::string> whole = mkcgrom({}, out);
    // Drops an option together with its path: the inner i++ steps over the option and the loop's
    // own over the path. Leaving the path behind would make it a stray output file.
    auto without = [&](const std::string &option) {
        std::vector<std::string> a;
        for (std::size_t i = 0; i < whole.size(); i++)
            if (whole[i] == option)
                i++;
            else
                a.push_back(whole[i]);
        return a;
    };
    // The place decides which error is met first, as parsing stops at the first one. At the front,
    // right after the program, the extra arguments are read before the real ones; at the end they
    // follow the output file, so a lone --ank there has no path after it and is refused for that
    // before it can count as a repeat.
    auto with = [&](std::vector<std::string> more, bool at_end = true) {
        std::vector<std::string> a = whole;
        a.insert(at_end ? a.end() : a.begin() + 1, more.begin(), more.end());
        return a;
    };
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        // Empty for the run without arguments, which prints the usage with no complaint before it.
        std::string said; // before the usage
    } cases[] = {
        {"no arguments", {MKCGROM_BIN}, ""},
        {"an unknown option", with({"--bogus", "x"}, false), "mkcgrom: --bogus: unknown option\n"},
        {"a short option", with({"-a", "x"}, false), "mkcgrom: -a: unknown option\n"},
        {"an option without its path", with({"--ank"}), "mkcgrom: --ank: takes a path\n"},
        {"an option twice", with({"--efont", input("efont")}, false),
         "mkcgrom: --efont: given twice\n"},
        {"two output files", with({dir.path("other.cpp")}),
         "mkcgrom: " + dir.path("other.cpp") + ": a second output file\n"},
        {"an input missing", without("--jisx0213-2"), "mkcgrom: --jisx0213-2: missing\n"},
        {"no output file", std::vector<std::string>(whole.begin(), whole.end() - 1),
         "mkcgrom: output file: missing\n"},
    };
    for (const Case &c : cases) {
        proc::Result r = proc::spawn(c.argv, "");
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.err, c.said + MKCGROM_USAGE) << c.what;
        // Arguments are checked before any input is opened or output begun, so a refusal leaves no
        // file.
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
}

TEST(Mkcgrom, InputsItCannotBuildFromStopItNamed) {
    proc::TempDir dir;
    std::string out = dir.path("cgrom.cpp");
    // The file exists and can be read, so the failure comes from FreeType and not from opening it.
    proc::write_file(dir.path("garbage.pcf"), std::string(4096, 'x'));
    // Two glyphs of the right size get this font past the size check; it fails later, when
    // build_kanji looks for 222Eh to fill the empty cells.
    proc::write_file(dir.path("no-geta.bdf"), bdf16({0x2121, 0x2122}));
    proc::write_file(dir.path("empty.txt"), "");
    struct Case {
        std::string role, path, said;
    } cases[] = {
        {"ank", dir.path("none.pcf"), dir.path("none.pcf") + ": No such file or directory"},
        {"efont", dir.path("garbage.pcf"),
         dir.path("garbage.pcf") + ": not a font FreeType can read"},
        {"ank", input("kanji"), input("kanji") + ": glyphs are 16x16, not 8x16"},
        {"jisx0213-1", input("ank"), input("ank") + ": glyphs are 8x16, not 16x16"},
        {"kanji", dir.path("no-geta.bdf"), dir.path("no-geta.bdf") + ": has no geta mark (222Eh)"},
        {"unicodedata", dir.path("empty.txt"), dir.path("empty.txt") + ": no decompositions"},
        {"unicodedata", dir.path("none.txt"), dir.path("none.txt") + ": No such file or directory"},
    };
    // One role is replaced at a time, so the other inputs are good and the message can come from
    // the bad one alone.
    for (const Case &c : cases) {
        proc::Result r = proc::spawn(mkcgrom({{c.role, c.path}}, out), "");
        EXPECT_EQ(r.status, 1) << c.said;
        EXPECT_EQ(r.err, "mkcgrom: " + c.said + "\n");
        EXPECT_FALSE(fs::exists(out)) << c.said;
        // The image is written beside the output and renamed when complete, so the temporary name
        // is checked as well.
        EXPECT_FALSE(fs::exists(out + ".tmp")) << c.said;
    }
    if (std::string font = scalable_font(); !font.empty()) {
        proc::Result r = proc::spawn(mkcgrom({{"efont", font}}, out), "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "mkcgrom: " + font + ": not a bitmap font with a character map\n");
    }
}

// The Shift_JIS pair as glibc's CP932 decodes it, as U+XXXX.
std::string code_point(unsigned char s1, unsigned char s2) {
    // Naming the byte order keeps iconv from writing a byte order mark, which would take the four
    // bytes of outbuf meant for the character.
    iconv_t cd = iconv_open("UTF-32BE", "CP932");
    char in[2] = {static_cast<char>(s1), static_cast<char>(s2)}, outbuf[4];
    char *ip = in, *op = outbuf;
    std::size_t il = 2, ol = 4;
    std::size_t n = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // Output space left over means that less than one whole code point was written.
    if (n == static_cast<std::size_t>(-1) || ol) return "?";
    unsigned cp = 0;
    // The high byte comes first: 00 00 24 60 folds to 2460h, printed as U+2460.
    for (char b : outbuf) cp = cp << 8 | static_cast<unsigned char>(b);
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", cp);
    return text;
}

// With fonts that have nothing for the extended rows, each of their cells is named as it is
// left as geta: the image's code, the Shift_JIS pair and the code point.
TEST(Mkcgrom, EachCellNoFontHasIsNamed) {
    proc::TempDir dir;
    std::string out = dir.path("cgrom.cpp");
    // 222Eh is the geta's JIS code, without which the build stops, and read as a code point in the
    // efont role it is U+222E.
    proc::write_file(dir.path("geta.bdf"), bdf16({0x222E}));
    std::string geta = dir.path("geta.bdf");
    // The ANK font stands in for Unifont because that role must be 8 dots wide too; having no
    // 16-dot glyphs, it gives the last fallback nothing to find.
    proc::Result r = proc::spawn(mkcgrom({{"kanji", geta},
                                          {"jisx0213-1", geta},
                                          {"jisx0213-2", geta},
                                          {"efont", geta},
                                          {"unifont", input("ank")}},
                                         out),
                                 "");
    // Cells left as geta are reported but are no failure, so the status is 0 and the image is
    // written.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out));
    // Row 13 (2Dh) starts with the circled digits: 2D21 is Shift_JIS 8740.
    std::string first = "2D21 (Shift_JIS 8740, " + code_point(0x87, 0x40) + ")";
    // Row 2Dh gives (2Dh + 1) / 2 + 70h = 87h, and in an odd row cell 21h gives 21h + 1Fh = 40h.
    // Rows are built in ascending order, so this cell heads the list; the space after it shows
    // that another follows.
    EXPECT_NE(r.out.find("left as geta: " + first + " "), std::string::npos) << r.out;
    // The IBM rows' first, 7921: Shift_JIS ED40.
    EXPECT_NE(r.out.find(" 7921 (Shift_JIS ED40, " + code_point(0xED, 0x40) + ")"),
              std::string::npos)
        << r.out;
    // All but one: the geta font's only glyph is that of U+222E, row 13's 2D73 too.
    EXPECT_NE(r.out.find("row 13 1 of 83, rows 89-92 0 of 374;"), std::string::npos) << r.out;
    // 83 + 374 = 457 cells that CP932 decodes, less the one found.
    EXPECT_NE(r.out.find("mkcgrom: 456 left as geta: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("2D73 ("), std::string::npos) << r.out;
}

// Unlike mkcgrom, these two print the usage alone, without a line naming the argument. The cases
// include wrong options with the right number of arguments, so a check of the count would not be
// enough to pass.
TEST(Generators, ArgumentsTheyDoNotTakeAreRefusedWithTheUsage) {
    const std::string unifont_usage = "usage: mkunifont --unifont PCF --unicodedata "
                                      "UnicodeData.txt OUT.cpp\n";
    const std::string charmap_usage = "usage: mkcharmap --unicodedata UnicodeData.txt OUT.cpp\n";
    proc::TempDir dir;
    std::string out = dir.path("table.cpp");
    struct Case {
        std::vector<std::string> argv;
        std::string usage;
    } cases[] = {
        {{MKUNIFONT_BIN}, unifont_usage},
        {{MKUNIFONT_BIN, "--unifont", input("unifont"), "--unicodedata", input("unicodedata")},
         unifont_usage},
        {{MKUNIFONT_BIN, "--unicodedata", input("unifont"), "--unicodedata", input("unicodedata"),
          out},
         unifont_usage},
        {{MKUNIFONT_BIN, "--unifont", input("unifont"), "--unifont", input("unicodedata"), out},
         unifont_usage},
        {{MKCHARMAP_BIN}, charmap_usage},
        {{MKCHARMAP_BIN, "--unicode", input("unicodedata"), out}, charmap_usage},
        {{MKCHARMAP_BIN, "--unicodedata", input("unicodedata"), out, out}, charmap_usage},
    };
    for (const Case &c : cases) {
        proc::Result r = proc::spawn(c.argv, "");
        EXPECT_EQ(r.status, 2) << c.argv.size();
        EXPECT_EQ(r.err, c.usage);
        EXPECT_FALSE(fs::exists(out));
    }
}

// An empty file opens without error, so it is the reader that must notice that nothing was found.
// mkcharmap reads its data before it opens the output, hence no table is left behind.
TEST(Generators, CharacterDataWithNothingInItStopsThem) {
    proc::TempDir dir;
    std::string out = dir.path("table.cpp"), empty = dir.path("empty.txt");
    proc::write_file(empty, "");
    struct Case {
        std::vector<std::string> argv;
        std::string said;
    } cases[] = {
        {{MKUNIFONT_BIN, "--unifont", input("unifont"), "--unicodedata", empty, out},
         "mkunifont: " + empty + ": no characters\n"},
        {{MKCHARMAP_BIN, "--unicodedata", empty, out},
         "mkcharmap: " + empty + ": no decompositions\n"},
    };
    for (const Case &c : cases) {
        proc::Result r = proc::spawn(c.argv, "");
        EXPECT_EQ(r.status, 1) << c.said;
        EXPECT_EQ(r.err, c.said);
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace
