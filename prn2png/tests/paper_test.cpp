// The virtual printer's commands and paper handling, run in process on small pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "paper.h"

namespace {

using prn2png::Page;

// What one run gave: the pages the sink received, in order, and the fault's message, empty when
// the stream ran through. Both can be filled, as pages come out before a fault is thrown.
struct Printed {
    std::vector<Page> pages;
    std::string error;
};

// Reads of `chunk` bytes at most: small reads make commands cross chunk boundaries.
Printed run(const std::string &stream, int width = 64, int length = 160, std::size_t chunk = 7) {
    Printed r;
    std::size_t pos = 0;
    // Hands out the string piece by piece; once pos reaches its end n becomes 0, which Reader
    // takes as the end of the stream.
    prn2png::Reader in([&](std::uint8_t *buf, std::size_t n) {
        n = std::min(n, chunk);
        n = std::min(n, stream.size() - pos);
        std::copy_n(stream.data() + pos, n, buf);
        pos += n;
        return n;
    });
    try {
        // Only width and length are given, so `last` keeps its default, the largest int, and no
        // page limit cuts the run short.
        prn2png::print(in, {width, length}, [&](const Page &p, int number) {
            EXPECT_EQ(number, static_cast<int>(r.pages.size()) + 1);
            // The sink gets a reference, so the page is copied to outlast the call.
            r.pages.push_back(p);
        });
    } catch (const prn2png::StreamError &e) {
        r.error = e.what();
    }
    return r;
}

// Bit 7 is leftmost: x = 10 is in byte 1 under the mask 0x80 >> 2 = 0x20.
bool ink(const Page &p, int x, int y) {
    return p.bits[y * p.stride + x / 8] & (0x80 >> (x % 8));
}

// Every inked dot of the page as (x, y).
std::vector<std::pair<int, int>> dots(const Page &p) {
    // Filled row by row, so the list is ordered by y and then x; lists compared with it must have
    // the same order.
    std::vector<std::pair<int, int>> d;
    for (int y = 0; y < p.rows; y++)
        for (int x = 0; x < p.width; x++)
            if (ink(p, x, y)) d.emplace_back(x, y);
    return d;
}

using Dots = std::vector<std::pair<int, int>>;

// The explicit length of 8, six command bytes and two of image, keeps the final NUL, which a plain
// C string conversion would drop.
const std::string DOT = std::string("\x1bI0001\x01\x00", 8); // one column, top dot only

struct DotCase {
    const char *what;
    std::string stream;
    Dots want;
};

TEST(Pr201, WhereDotsLand) {
    // Positions count in units of 1/480 inch, 3 to a dot. The default pitch is 80 units, so one
    // line feed lands at 80 / 3, row 26, and three at 240 / 3, row 80, with no rounding carried
    // along. After ESC T12 and a reset, 48 + 80 = 128 units give row 42. Literals such as "\x1b"
    // "F0010" are split because the hex escape would otherwise swallow the F as another digit.
    const DotCase cases[] = {
        {"16-dot bit order", std::string("\x1bI0001\x01\x80", 8), {{0, 0}, {0, 15}}},
        {"24-dot bit order", std::string("\x1bJ0001\x01\x00\x80", 9), {{0, 0}, {0, 23}}},
        {"head moves right by the columns",
         std::string("\x1bI0002\x01\x00\x00\x00", 10) + DOT,
         {{0, 0}, {2, 0}}},
        {"CR returns the head", DOT + "\r" + DOT, {{0, 0}}},
        {"LF keeps the head column", DOT + "\n" + DOT, {{0, 0}, {1, 26}}},
        {"default pitch 1/6 inch lands exactly", "\n\n\n" + DOT, {{0, 80}}},
        {"ESC T12 is 16 dots", "\x1bT12\n" + DOT, {{0, 16}}},
        {"ESC T18 is 24 dots", "\x1bT18\n" + DOT, {{0, 24}}},
        {"1/120 inch steps add up exactly", "\x1bT01\n\n\n" + DOT, {{0, 4}}},
        {"US b feeds b - 10h lines", "\x1bT12\x1f\x13" + DOT, {{0, 48}}},
        {"ESC F moves the head",
         "\x1b"
         "F0010" +
             DOT,
         {{10, 0}}},
        {"dots right of the paper are cut off",
         "\x1b"
         "F0063" +
             std::string("\x1bI0002\x01\x00\x01\x00", 10) + DOT,
         {{63, 0}}},
        {"ESC c resets pitch and head, not the paper",
         "\x1bT12\n\x1b"
         "F0005\x1b"
         "c1\n" +
             DOT,
         {{0, 42}}},
        {"ESC P changes nothing", "\x1bP" + DOT, {{0, 0}}},
        {"column bytes are raw data",
         std::string("\x1bI0002\x1b\x0d\x0c\x0a", 10),
         {{0, 0},
          {0, 1},
          {1, 2},
          {0, 3},
          {1, 3},
          {0, 4},
          {0, 8},
          {1, 9},
          {0, 10},
          {0, 11},
          {1, 11}}},
    };
    for (const DotCase &c : cases) {
        Printed r = run(c.stream);
        EXPECT_EQ(r.error, "") << c.what;
        // Fatal, unlike the check before it, because pages[0] is read next.
        ASSERT_EQ(r.pages.size(), 1u) << c.what;
        Dots got = dots(r.pages[0]), want = c.want;
        // The table lists dots in whatever order reads best; this sorts by row and then column as
        // dots() does, where the pair's own order would put x first.
        std::sort(want.begin(), want.end(), [](auto a, auto b) {
            return a.second != b.second ? a.second < b.second : a.first < b.first;
        });
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST(Pr201, PagesAreWrittenWhenEjectedOrUsed) {
    // Pages are 160 rows long. US 24h feeds 20 lines of 24 dots, 480 rows or exactly three pages,
    // and merely arriving at the top of the fourth does not make it a page; US 25h moves 24 rows
    // onto it. In the last two cases the band starts at row 144: bit 7 of its second byte is row
    // 159, and bit 0 of its third is row 160, the first of the next page.
    struct {
        const char *what;
        std::string stream;
        std::size_t pages;
    } cases[] = {
        {"nothing printed, paper never moved", "\x1bP\x1bT12\r", 0},
        {"paper moved", "\n", 1},
        {"a form feed ejects a blank page", "\x0c", 1},
        {"two form feeds, two pages", "\x0c\x0c", 2},
        {"print, form feed: nothing more", DOT + "\x0c", 1},
        {"print, form feed, print", DOT + "\x0c" + DOT, 2},
        {"line feeds through three pages", "\x1bT18\x1f\x24", 3}, // 20 x 24 = 480 dots
        {"line feeds into a fourth", "\x1bT18\x1f\x25", 4},
        // Ten 16-dot line feeds end the page exactly: the form feed ejects the next one.
        {"feeds to the perforation, then a form feed", "\x1bT12" + std::string(10, '\n') + "\x0c",
         2},
        // A band over rows 144-167 of a 160-row page.
        {"ink on the last row before the perforation",
         "\x1bT18\x1f\x16" + std::string("\x1bJ0001\x00\x80\x00", 9), 1},
        {"ink on the first row after it",
         "\x1bT18\x1f\x16" + std::string("\x1bJ0001\x00\x00\x01", 9), 2},
    };
    for (const auto &c : cases) {
        Printed r = run(c.stream);
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.pages.size(), c.pages) << c.what;
    }
}

TEST(Pr201, BandAcrossThePerforationGoesOnOnTheNextPage) {
    // 6 x 24 = 144: the band covers rows 144-167 of a 160-row page.
    Printed r = run("\x1bT18\x1f\x16" + std::string("\x1bJ0001\xff\xff\xff", 9));
    ASSERT_EQ(r.pages.size(), 2u);
    Dots first, second;
    // Of the band's 24 rows, 160 - 144 = 16 fit on the first page and the other 8 open the second.
    for (int y = 144; y < 160; y++) first.emplace_back(0, y);
    for (int y = 0; y < 8; y++) second.emplace_back(0, y);
    EXPECT_EQ(dots(r.pages[0]), first);
    EXPECT_EQ(dots(r.pages[1]), second);
}

TEST(Pr201, APageOfOneBandTakesABandAcrossItsPerforation) {
    std::vector<prn2png::Page> pages;
    // Paper is driven directly here, with pages just as tall as the tallest band. A last page of
    // 10 is far enough away not to hold any page back.
    prn2png::Paper paper(8, 24, 10, [&](const prn2png::Page &p, int) { pages.push_back(p); });
    // feed takes quarter feed steps, 3 to a dot.
    paper.feed(12 * 3); // 12 dots down
    const std::uint8_t column[3] = {0xff, 0xff, 0xff};
    paper.band(column, 1, 3);
    // Without print() the test has to call this itself, or the page still under the head would
    // never reach the sink.
    paper.finish();
    ASSERT_EQ(pages.size(), 2u);
    Dots first, second;
    for (int y = 12; y < 24; y++) first.emplace_back(0, y);
    for (int y = 0; y < 12; y++) second.emplace_back(0, y);
    EXPECT_EQ(dots(pages[0]), first);
    EXPECT_EQ(dots(pages[1]), second);
}

TEST(Pr201, APageShorterThanABandTakesWhatFitsOnIt) {
    // Of a 24-dot band on pages of 8 rows, the next page gets rows 8-15; the rest has no page.
    std::vector<prn2png::Page> pages;
    prn2png::Paper paper(8, 8, 10, [&](const prn2png::Page &p, int) { pages.push_back(p); });
    const std::uint8_t column[3] = {0xff, 0xff, 0xff};
    paper.band(column, 1, 3);
    paper.finish();
    // The paper was never fed, so the second page comes out only because ink ran over onto it.
    ASSERT_EQ(pages.size(), 2u);
    Dots full;
    for (int y = 0; y < 8; y++) full.emplace_back(0, y);
    EXPECT_EQ(dots(pages[0]), full);
    EXPECT_EQ(dots(pages[1]), full);
}

TEST(Pr201, FormFeedGoesToTheTopOfTheNextPageAtColumnZero) {
    // The first dot leaves the head at column 1, so the second landing at column 0 shows that the
    // form feed resets the column as well as the row.
    Printed r = run("\x1bT18\n" + DOT + "\x0c" + DOT);
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_EQ(dots(r.pages[0]), (Dots{{0, 24}}));
    EXPECT_EQ(dots(r.pages[1]), (Dots{{0, 0}}));
}

TEST(Pr201, ErrorsNameTheCommandAndItsOffset) {
    // The offset is that of the command's first byte, not of the byte that is wrong: in ESC I 00x8
    // the x is the fifth byte, but the fault is at 0. A count is quoted as read, with control
    // bytes escaped, so ESC T followed by "1" and a line feed shows both bytes.
    struct {
        std::string stream, error;
    } cases[] = {
        {"\x1bP\x1bX", "unsupported command ESC 'X' at byte 2"},
        {"\x1b\x05", "unsupported command ESC 05h at byte 0"},
        {"\r\nA", "unsupported text 'A' at byte 2"},
        {"\x07", "unsupported control byte 07h at byte 0"},
        {"\x85", "unsupported byte 85h at byte 0"},
        // The edges of the printable bytes, in text and after ESC.
        {" ", "unsupported text ' ' at byte 0"},
        {"~", "unsupported text '~' at byte 0"},
        {"\x7f", "unsupported control byte 7Fh at byte 0"},
        {"\x1b ", "unsupported command ESC 20h at byte 0"},
        {"\x1b!", "unsupported command ESC '!' at byte 0"},
        {"\x1b~", "unsupported command ESC '~' at byte 0"},
        {"\x1b\x7f", "unsupported command ESC 7Fh at byte 0"},
        {"\x1bI00x8", "bad count \"00x8\" in ESC 'I' at byte 0"},
        {"\x1bT1\n", "bad count \"1\\x0A\" in ESC 'T' at byte 0"},
        {"\x1bI0002\x01\x02\x03", "truncated ESC 'I' at byte 0"},
        {"\x1bJ00", "truncated ESC 'J' at byte 0"},
        {"\n\x1b", "truncated ESC at byte 1"},
        {"\x1f", "truncated US at byte 0"},
        {"\x1f\x05", "unsupported line feed count 05h after US at byte 0"},
        {"\x1b"
         "c",
         "truncated ESC 'c' at byte 0"},
    };
    for (const auto &c : cases) EXPECT_EQ(run(c.stream).error, c.error) << c.stream;
    // Behind images read in pieces across many chunks, or in place, the offset still counts
    // every byte.
    const std::string image = "\x1bJ0400" + std::string(1200, '\x01');
    // Each image is 6 + 1200 = 1206 bytes, so the bad command starts at 2412. Reads of 7 bytes can
    // never hold an image whole, while one read of 5000 can bring in the entire stream of 2414
    // bytes.
    for (std::size_t chunk : {std::size_t{7}, std::size_t{5000}})
        EXPECT_EQ(run(image + image + "\x1bX", 64, 160, chunk).error,
                  "unsupported command ESC 'X' at byte 2412")
            << chunk;
}

TEST(Pr201, PagesBeforeAFaultAreStillWritten) {
    Printed r = run(DOT + "\x0c" + DOT + "\x1bX");
    // 8 bytes of image, 1 form feed and 8 more of image put the fault at 17. No form feed follows
    // the second image, so its page is one still in progress when the fault is met.
    EXPECT_EQ(r.error, "unsupported command ESC 'X' at byte 17");
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_EQ(dots(r.pages[1]), (Dots{{0, 0}}));
}

// Bands of random columns at any head position, across the right edge and the perforation, land
// dot for dot where plotting each bit of each column by itself puts them.
TEST(Pr201, RandomBandsLandWhereEachBitSays) {
    const int width = 61, length = 50; // a width that ends inside a byte
    // A fixed seed gives the same streams on each run, so a failing round can be repeated.
    std::mt19937 rng(201);
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        std::string s = "\x1bT12";                // lines of 16 dots
        std::set<std::tuple<int, int, int>> want; // page, x, y
        int x = 0, y = 0;
        for (int band = 0; band < 12; band++) {
            char cmd[16];
            // One band in four goes on from where the last one ended. Columns up to 71 on paper 61
            // dots wide make some bands start beyond the right edge.
            if (rng() % 4) {
                x = static_cast<int>(rng() % 72);
                std::snprintf(cmd, sizeof cmd,
                              "\x1b"
                              "F%04d",
                              x);
                s += cmd;
            }
            int per_col = rng() % 2 ? 2 : 3, n = 1 + static_cast<int>(rng() % 20);
            std::snprintf(cmd, sizeof cmd, "\x1b%c%04d", per_col == 2 ? 'I' : 'J', n);
            s += cmd;
            for (int c = 0; c < n; c++, x++)
                for (int k = 0; k < per_col; k++) {
                    // At least a quarter of the bytes are zero, so blank stretches within a band
                    // are covered too.
                    unsigned v = rng() % 4 ? static_cast<std::uint8_t>(rng()) : 0;
                    s += static_cast<char>(v);
                    // Bit r of byte k lies at row y + 8k + r, counted over all the paper. With y =
                    // 48, k = 0 and r = 3 that is row 51, so row 1 of the second page.
                    for (int r = 0; r < 8; r++)
                        if (v >> r & 1 && x < width)
                            want.emplace((y + 8 * k + r) / length, x, (y + 8 * k + r) % length);
                }
            // Without a line feed the next band prints over the same rows; the set keeps a dot
            // inked twice as one, as paper does. x stays as it is, because LF does not move the
            // head sideways.
            if (rng() % 3 == 0) {
                s += "\n";
                y += 16;
            }
        }
        // Some reads hold whole commands, some cut them anywhere.
        Printed r = run(s, width, length, round % 2 ? 7 : 1 + rng() % 1024);
        ASSERT_EQ(r.error, "");
        // Pages are numbered from 0 here to match the division by length in `want`.
        std::set<std::tuple<int, int, int>> got;
        for (std::size_t p = 0; p < r.pages.size(); p++)
            for (auto [dx, dy] : dots(r.pages[p])) got.emplace(static_cast<int>(p), dx, dy);
        EXPECT_EQ(got, want);
        // dots() stops at the page width and cannot see these bits. The last byte holds columns 56
        // to 60, which leaves its low three bits, mask 0x07, unused.
        for (const Page &p : r.pages) // bits right of the paper stay clear, up to the byte's end
            for (int row = 0; row < p.rows; row++)
                EXPECT_EQ(p.bits[row * p.stride + p.stride - 1] & 0x07, 0);
    }
}

} // namespace
