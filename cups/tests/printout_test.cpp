// The print step on its own: laid-out pages to printer bytes. Plain lines against the print loop's
// own stream, combined cells against glyphs OR'ed from FreeType's reading of the font files, the
// margins, the pitch and the page ends against the commands by their definition.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "capture.h"
#include "decode.h"
#include "ftfont.h"
#include "layout.h"
#include "memory.h"
#include "printout.h"
#include "typesize.h"

namespace {

using kanjilp::Layout;
using kanjilp::LayoutSettings;
using kanjilp::PageGeometry;
using kanjilp::Printout;

constexpr std::int64_t FORM_8X11 = 11 * 1440;

struct Printed {
    std::string bytes;
    std::vector<std::uint64_t> delivered;
    int error = 0;
};

// The text laid out and printed as one copy.
Printed print(const std::string &text, const LayoutSettings &ls, const PageGeometry &g,
              kanjilp::PrinterSink *sink = nullptr,
              const volatile std::sig_atomic_t *cancel = nullptr) {
    Printed p;
    kanjilp::MemoryPrinter memory(&p.bytes);
    Printout out(g, sink ? *sink : memory, cancel,
                 [&](std::uint64_t page) { p.delivered.push_back(page); });
    Layout layout(ls, out);
    out.begin_copy();
    layout.feed(kanjilp::decode_text(text, kanjilp::Charset::CP932));
    layout.finish();
    out.stop();
    p.error = out.error();
    return p;
}

LayoutSettings lines_of(int columns, int lines) {
    LayoutSettings s;
    s.columns = columns;
    s.lines = lines;
    return s;
}

TEST(Printout, PlainTextIsThePrintLoopsStreamAndAFormFeed) {
    // ASCII, half-width katakana, full-width kanji and kana, NEC row 13, an empty line.
    const std::string text = "kanjilp \x88\xf3\x8e\x9a\x8c\xa9\x96\x7b\n"
                             "\xb1\xb2\xb3 ABC \x82\xa0\x82\xa2 xyz\n"
                             "\n"
                             "\x87\x40\x87\x54 end\n";
    Printed p = print(text, lines_of(160, 110), PageGeometry{});
    EXPECT_EQ(p.bytes, capture(text).paper + "\f");
    EXPECT_EQ(p.delivered, std::vector<std::uint64_t>{1});
}

TEST(Printout, AFullFormOfLinesNeedsNoFormFeed) {
    std::string text;
    for (int i = 0; i < 110; i++) text += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(print(text, lines_of(160, 110), PageGeometry{}).bytes, capture(text).paper);
    text += "one more\n"; // the 111th line on a second page, closed by a form feed
    std::string both = print(text, lines_of(160, 110), PageGeometry{}).bytes;
    EXPECT_EQ(both, capture(text).paper + "\f");
}

// The expected bytes of a line of half-width glyphs, by the font files.
std::string halves(const std::string &s) {
    std::string out;
    for (unsigned char c : s) out += ft::half(c);
    return out;
}

TEST(Printout, MarginsAreHeadPositionsAndLineFeeds) {
    PageGeometry g;
    g.left = 40; // dots
    g.top = 24;  // 1/120 inch
    g.form = FORM_8X11;
    // "a", a tab, "b": the head goes to the left margin, then past the gap.
    Printed p = print("a\tb\n\nc\n", lines_of(20, 10), g);
    std::string want = ft::SETUP + "\x1bT24\n\x1bT12" +
                       "\x1b"
                       "F0040" +
                       halves("a") +
                       "\x1b"
                       "F0104" +
                       halves("b") + "\r\n" + "\r\n" +
                       "\x1b"
                       "F0040" +
                       halves("c") + "\r\n\f";
    EXPECT_EQ(p.bytes, want);
}

TEST(Printout, ATopMarginLongerThanOneFeedIsSeveral) {
    PageGeometry g;
    g.top = 250;
    g.form = 100 * 1440;
    Printed p = print("x\n", lines_of(10, 10), g);
    EXPECT_EQ(p.bytes, ft::SETUP + "\x1bT99\n\x1bT99\n\x1bT52\n\x1bT12" + halves("x") + "\r\n\f");
}

// Pages of a top margin and lines that fill the rest of the form exactly: the last line feed
// of each page brings the paper to the next form, with no form feed.
TEST(Printout, ATopMarginAndLinesThatFillTheFormNeedNoFormFeed) {
    PageGeometry g;
    g.top = 36;
    g.form = (36 + 5 * 12) * 12; // the top margin and five lines
    std::string page = "\x1bT36\n\x1bT12";
    for (int i = 0; i < 5; i++) page += halves("x") + "\r\n";
    std::string text;
    for (int i = 0; i < 10; i++) text += "x\n";
    EXPECT_EQ(print(text, lines_of(10, 5), g).bytes, ft::SETUP + page + page);
}

TEST(Printout, AnotherLinePitchFollowsTheSetUp) {
    PageGeometry g;
    g.pitch = 20; // 6 lines per inch
    Printed p = print("a\nb\n", lines_of(10, 10), g);
    EXPECT_EQ(p.bytes, ft::SETUP + "\x1bT20" + halves("a") + "\r\n" + halves("b") + "\r\n\f");
}

// Double height: each line two bands 12/120 inch apart, ESC T switching between the band's feed
// and the rest of the line pitch where they differ; a top margin ends on the line's feed. At 12
// cpi each glyph is 13 dots wide, a space is a blank glyph of the cell.
TEST(Printout, DoubleHeightLinesAreTwoBandsAtTheirOwnFeeds) {
    auto band = [](const std::string &half, int dots, int b) {
        std::string cols = half.substr(6);
        std::uint8_t wide[32], doubled[32];
        kanjilp::stretch_columns(reinterpret_cast<const std::uint8_t *>(cols.data()), 1, dots,
                                 wide);
        kanjilp::double_rows(wide, dots, b, doubled);
        char head[8];
        std::snprintf(head, sizeof head, "\x1bI%04d", dots);
        return head +
               std::string(reinterpret_cast<char *>(doubled), 2 * static_cast<std::size_t>(dots));
    };
    PageGeometry g;
    g.cell = 13;
    g.height = 2;
    g.pitch = 40; // 3 lines per inch: 12/120 between the bands, 28/120 to the next line
    g.top = 24;
    g.form = FORM_8X11;
    Printed p = print("a\n b\n", lines_of(10, 10), g);
    const std::string a = ft::half('a'), b = ft::half('b'), sp = ft::half(' ');
    EXPECT_EQ(p.bytes, ft::SETUP + "\x1bT28" + "\x1bT24\n\x1bT28" + band(a, 13, 0) + "\r\x1bT12\n" +
                           band(a, 13, 1) + "\r\x1bT28\n" + band(sp, 13, 0) + band(b, 13, 0) +
                           "\r\x1bT12\n" + band(sp, 13, 1) + band(b, 13, 1) + "\r\x1bT28\n\f");
    // 5 lines an inch, the bands touching: one line feed all along.
    g.pitch = 24;
    g.top = 0;
    p = print("a\nb\n", lines_of(10, 10), g);
    EXPECT_EQ(p.bytes, ft::SETUP + band(a, 13, 0) + "\r\n" + band(a, 13, 1) + "\r\n" +
                           band(b, 13, 0) + "\r\n" + band(b, 13, 1) + "\r\n\f");
}

TEST(Printout, TheLastLineFeedIsLeftOutWhereItWouldPassTheFormsEnd) {
    // Lines 96/120 inch apart on a form of 200/120 inch: two lines, the second at 96; a line
    // feed from there would end at 192, within the form; on a form of 150/120 it would not.
    PageGeometry g;
    g.pitch = 96;
    g.form = 200 * 12;
    EXPECT_EQ(print("a\nb\n", lines_of(10, 2), g).bytes,
              ft::SETUP + "\x1bT96" + halves("a") + "\r\n" + halves("b") + "\r\n\f");
    g.form = 150 * 12;
    EXPECT_EQ(print("a\nb\n", lines_of(10, 2), g).bytes,
              ft::SETUP + "\x1bT96" + halves("a") + "\r\n" + halves("b") + "\r\f");
}

// Glyph dots OR'ed, as the printer would lay them over each other.
ft::Glyph glyph_of(unsigned char b) {
    ft::Glyph blank;
    blank.width = 8;
    return ft::ank(b).value_or(blank);
}

ft::Glyph over(ft::Glyph a, const ft::Glyph &b, int shift = 0) {
    for (int r = 0; r < 16; r++)
        for (int c = 0; c + shift < a.width; c++) a.dot[r][c + shift] |= b.dot[r][c];
    return a;
}

TEST(Printout, OverstruckCellsAreOneImageOfTheirDots) {
    const ft::Glyph A = glyph_of('A'), U = glyph_of('_'), B = glyph_of('B');
    struct Case {
        const char *what;
        std::string text, image;
    } cases[] = {
        {"underline", "_\bA", "\x1bI0008" + ft::columns(over(U, A))},
        {"bold: the glyph again one dot to the right", "A\bA",
         "\x1bI0008" + ft::columns(over(A, A, 1))},
        {"bold and underlined", "A\bA\b_", "\x1bI0008" + ft::columns(over(over(A, A, 1), U))},
        {"two cells over two: an image each", "AB\b\b__",
         "\x1bI0008" + ft::columns(over(A, U)) + "\x1bI0008" + ft::columns(over(B, U))},
        {"a cell over two halves: one image of both", "\x82\xa0\b\b" + std::string("AB"),
         [&] {
             auto a = ft::cell(0x2422).glyph;
             ft::Glyph two = *a;
             for (int r = 0; r < 16; r++)
                 for (int c = 0; c < 8; c++) {
                     two.dot[r][c] = two.dot[r][c] || A.dot[r][c];
                     two.dot[r][8 + c] = two.dot[r][8 + c] || B.dot[r][c];
                 }
             return "\x1bI0016" + ft::columns(two);
         }()},
        // う over the right half of あ and the left half of い, struck after both: the image
        // reaches as far as the strikes that begin inside it reach.
        {"a chain of cells, each over the half of the next: one image of all",
         "\x82\xa0\x82\xa2\r \x82\xa4",
         [&] {
             auto a = ft::cell(0x2422).glyph, i = ft::cell(0x2424).glyph,
                  u = ft::cell(0x2426).glyph;
             ft::Glyph left = *a, right = *i;
             for (int r = 0; r < 16; r++)
                 for (int c = 0; c < 8; c++) {
                     left.dot[r][8 + c] = left.dot[r][8 + c] || u->dot[r][c];
                     right.dot[r][c] = right.dot[r][c] || u->dot[r][8 + c];
                 }
             return "\x1bI0032" + ft::columns(left) + ft::columns(right);
         }()},
    };
    for (const Case &c : cases) {
        Printed p = print(c.text + "\n", lines_of(10, 10), PageGeometry{});
        EXPECT_EQ(p.bytes, ft::SETUP + c.image + "\r\n\f") << c.what;
    }
}

// A bold half-width character over the left half of a full-width one: its second strike, one
// dot to the right, stays within its own cell and leaks nothing into the right half.
TEST(Printout, ABoldHalfOverAFullWidthCharacterStaysInItsCell) {
    for (unsigned char c : {'#', '%'}) {   // glyphs with dots in their last column
        auto kan = ft::cell(0x3441).glyph; // 漢
        ASSERT_TRUE(kan);
        ft::Glyph h = glyph_of(c), want = *kan;
        for (int r = 0; r < 16; r++)
            for (int x = 0; x < 8; x++)
                want.dot[r][x] = want.dot[r][x] || h.dot[r][x] || (x > 0 && h.dot[r][x - 1]);
        std::string text = "\x8a\xbf\b\b" + std::string(1, static_cast<char>(c)) + "\b" +
                           std::string(1, static_cast<char>(c)) + "\n";
        Printed p = print(text, lines_of(10, 10), PageGeometry{});
        EXPECT_EQ(p.bytes, ft::SETUP + "\x1bI0016" + ft::columns(want) + "\r\n\f") << int(c);
    }
}

TEST(Printout, AFullWidthCharacterWithACharacterOverItsRightHalf) {
    // あ (JIS 2422) with x struck over its second column, after a return to the first and a space.
    auto a = ft::cell(0x2422).glyph;
    ASSERT_TRUE(a);
    ft::Glyph x = glyph_of('x'), want = *a;
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 8; c++) want.dot[r][8 + c] = want.dot[r][8 + c] || x.dot[r][c];
    Printed p = print("\x82\xa0\r x\n", lines_of(10, 10), PageGeometry{});
    EXPECT_EQ(p.bytes, ft::SETUP + "\x1bI0016" + ft::columns(want) + "\r\n\f");
}

TEST(Printout, APassOfALineIsPrintedOverByTheNext) {
    kanjilp::Line pass, rest;
    pass.feed = false;
    pass.strikes = {{0, 1, 1, 'a'}};
    rest.strikes = {{0, 1, 1, 'b'}};
    std::string bytes;
    kanjilp::MemoryPrinter memory(&bytes);
    Printout out(PageGeometry{}, memory);
    out.begin_copy();
    out.begin_page(1);
    out.line(pass);
    out.line(rest);
    out.end_page();
    EXPECT_EQ(bytes, ft::SETUP + halves("a") + "\r" + halves("b") + "\r\n\f");
}

TEST(Printout, ACancelEndsThePageAtTheLineBeingPrinted) {
    volatile std::sig_atomic_t cancel = 0;
    std::string bytes;
    kanjilp::MemoryPrinter memory(&bytes);
    std::vector<std::uint64_t> delivered;
    Printout out(PageGeometry{}, memory, &cancel,
                 [&](std::uint64_t page) { delivered.push_back(page); });
    Layout layout(lines_of(10, 10), out);
    out.begin_copy();
    layout.feed(kanjilp::decode_text("one\ntwo\n", kanjilp::Charset::CP932));
    cancel = 1;
    layout.feed(kanjilp::decode_text(
        "three\nfour\n",
        kanjilp::Charset::CP932)); // "three" is being printed when the cancel is seen
    layout.finish();
    out.stop();
    EXPECT_TRUE(out.stopped());
    EXPECT_EQ(out.error(), 0);
    EXPECT_EQ(bytes, ft::SETUP + halves("one") + "\r\n" + halves("two") + "\r\n" + halves("three") +
                         "\r\n\f");
    EXPECT_EQ(delivered, std::vector<std::uint64_t>{1});
}

// A head position or a count that does not fit its digits is never written: the printout stops
// with the page it is in, as at a failed write.
TEST(Printout, ANumberPastItsDigitsStopsThePrintout) {
    for (int left : {-8, 10000}) {
        PageGeometry g;
        g.left = left;
        Printed p = print("ab\n", lines_of(10, 10), g);
        EXPECT_EQ(p.error, ERANGE) << left;
        EXPECT_EQ(p.bytes, "") << left;
        EXPECT_TRUE(p.delivered.empty()) << left;
    }
    // Past the 9999th dot in the middle of a line so long that its bytes fill a write: none of
    // the line goes out.
    std::string wide;
    for (int i = 0; i < 5000; i++) wide += "a\t";
    LayoutSettings ls = lines_of(10000, 10);
    ls.tab = 2;
    Printed p = print(wide + "\n", ls, PageGeometry{});
    EXPECT_EQ(p.error, ERANGE);
    EXPECT_EQ(p.bytes, "");
    PageGeometry g;
    g.left = 9999; // the last position four digits reach
    EXPECT_EQ(print("ab\n", lines_of(2, 10), g).error, 0);
}

struct FailingPrinter final : kanjilp::PrinterSink {
    std::size_t room;
    std::string got;
    explicit FailingPrinter(std::size_t r) : room(r) {}
    int write(std::span<const std::uint8_t> b) override {
        if (b.size() > room) return ENOSPC;
        room -= b.size();
        got.append(reinterpret_cast<const char *>(b.data()), b.size());
        return 0;
    }
};

TEST(Printout, AFailedWriteStopsItAndThePagesBeforeItWereDelivered) {
    std::string text;
    for (int i = 0; i < 25; i++) text += "line\n";
    std::size_t page = print(text.substr(0, 50), lines_of(10, 10), PageGeometry{}).bytes.size();
    FailingPrinter printer(2 * page + 10); // two pages of ten lines, not the third
    Printed p = print(text, lines_of(10, 10), PageGeometry{}, &printer);
    EXPECT_EQ(p.error, ENOSPC);
    EXPECT_EQ(p.delivered, (std::vector<std::uint64_t>{1, 2}));
}

} // namespace
