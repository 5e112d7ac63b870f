// The band encoder against the virtual printer: each raster of a table becomes a stream, prn2png
// prints it, and every dot of its pages must be the raster's. A small parser of the stream's own
// checks what the encoder promises besides: blank bands only as line feeds, white runs jumped
// over where that is shorter, nothing at or past the page's width, every command whole.
#include "band.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "memory.h"
#include "paper.h"
#include "papers.h"

namespace {

using kanjilp::BandEncoder;

struct Raster {
    int width = 0, height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> bits;
    Raster(int w, int h)
        : width(w), height(h), stride((static_cast<std::size_t>(w) + 7) / 8), bits(stride * h) {}
    void set(int x, int y) { bits[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> x % 8); }
    bool at(int x, int y) const { return bits[y * stride + x / 8] >> (7 - x % 8) & 1; }
    const std::uint8_t *row(int y) const { return bits.data() + y * stride; }
};

// The commands of a stream, as the encoder may send them.
struct Command {
    char kind;        // 'J', 'F', 'T', 'P', '\n' (LF), 'U' (US), '\r', '\f'
    int n = 0;        // the count: columns of ESC J, column of ESC F, line feeds of US
    std::string data; // ESC J's columns
};

std::vector<Command> parse(const std::string &s) {
    std::vector<Command> out;
    auto digits = [&](std::size_t at, int len) {
        EXPECT_LE(at + len, s.size()) << "a count cut off";
        int n = 0;
        for (int i = 0; i < len; i++) {
            char c = s[at + i];
            EXPECT_TRUE(c >= '0' && c <= '9') << "bad count at byte " << at;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '\n' || c == '\r' || c == '\f') {
            out.push_back({c, 0, {}});
            i++;
        } else if (c == 0x1F) {
            if (i + 1 >= s.size()) ADD_FAILURE() << "US cut off";
            out.push_back({'U', static_cast<std::uint8_t>(s[i + 1]) - 0x10, {}});
            i += 2;
        } else if (c == 0x1B && i + 1 < s.size()) {
            char k = s[i + 1];
            if (k == 'P') {
                out.push_back({'P', 0, {}});
                i += 2;
            } else if (k == 'T') {
                out.push_back({'T', digits(i + 2, 2), {}});
                i += 4;
            } else if (k == 'F') {
                out.push_back({'F', digits(i + 2, 4), {}});
                i += 6;
            } else if (k == 'J') {
                int n = digits(i + 2, 4);
                if (i + 6 + 3 * n > s.size()) {
                    ADD_FAILURE() << "ESC J cut off at byte " << i;
                    return out;
                }
                out.push_back({'J', n, s.substr(i + 6, 3 * n)});
                i += 6 + 3 * n;
            } else {
                ADD_FAILURE() << "unexpected ESC " << k << " at byte " << i;
                return out;
            }
        } else {
            ADD_FAILURE() << "unexpected byte " << int(c) << " at byte " << i;
            return out;
        }
    }
    return out;
}

// The most line feeds one US b gives on the printer (b - 10h): its limit, not the encoder's.
constexpr int PRINTER_MAX_FEEDS = 72;

// What the encoder promises of the stream of pages this wide.
void check_commands(const std::string &stream, int width) {
    std::vector<Command> cmds = parse(stream);
    int head = 0;
    bool page_open = false, band_open = false;
    char last = 0;
    int last_n = 0;
    for (std::size_t i = 0; i < cmds.size(); i++) {
        const Command &c = cmds[i];
        SCOPED_TRACE("command " + std::to_string(i) + " (" + c.kind + ")");
        if (!page_open) { // a page starts with the set-up
            ASSERT_TRUE(c.kind == 'P' && i + 1 < cmds.size() && cmds[i + 1].kind == 'T' &&
                        cmds[i + 1].n == 18);
            page_open = true;
            i++;
            last = 'T';
            continue;
        }
        switch (c.kind) {
        case 'U':
            EXPECT_GE(c.n, 2) << "one line feed is LF";
            EXPECT_NE(last, '\n');
            EXPECT_FALSE(last == 'U' && last_n < PRINTER_MAX_FEEDS) << "a US could have taken it";
            EXPECT_LE(c.n, PRINTER_MAX_FEEDS) << "more line feeds than the printer's US takes";
            EXPECT_FALSE(band_open);
            break;
        case '\n':
            EXPECT_NE(last, '\n') << "line feeds are one US";
            EXPECT_FALSE(last == 'U' && last_n < PRINTER_MAX_FEEDS) << "a US could have taken it";
            EXPECT_FALSE(band_open);
            break;
        case 'F':
            EXPECT_GT(c.n, head) << "the head only moves right within a band";
            EXPECT_LT(c.n, width);
            if (band_open) {
                EXPECT_GE(c.n - head, kanjilp::WHITE_JUMP) << "a jump longer than its run";
            }
            head = c.n;
            break;
        case 'J': {
            band_open = true;
            EXPECT_GT(c.n, 0);
            EXPECT_LE(head + c.n, width) << "columns past the page";
            EXPECT_NE(last, 'J') << "two images without a jump between are one";
            auto blank = [&](int col) {
                return !c.data[3 * col] && !c.data[3 * col + 1] && !c.data[3 * col + 2];
            };
            EXPECT_FALSE(blank(0)) << "an image starts with ink";
            EXPECT_FALSE(blank(c.n - 1)) << "an image ends with ink";
            int run = 0;
            for (int col = 0; col < c.n; col++) {
                run = blank(col) ? run + 1 : 0;
                EXPECT_LT(run, kanjilp::WHITE_JUMP)
                    << "a white run worth a jump at column " << head + col;
            }
            head += c.n;
            break;
        }
        case '\r':
            EXPECT_TRUE(band_open) << "CR ends a band with ink";
            band_open = false;
            head = 0;
            break;
        case '\f':
            EXPECT_FALSE(band_open);
            EXPECT_TRUE(last == '\r' || last == 'T') << "feeds before FF are wasted";
            page_open = false;
            break;
        default: ADD_FAILURE() << "unexpected command";
        }
        last = c.kind;
        last_n = c.n;
    }
    EXPECT_FALSE(page_open) << "the stream ends inside a page";
}

// The stream's pages as prn2png prints them on paper wider than the raster by a band.
std::vector<prn2png::Page> print(const std::string &stream, int width, int length) {
    std::size_t pos = 0;
    prn2png::Reader in([&](std::uint8_t *dst, std::size_t len) {
        std::size_t n = std::min(len, stream.size() - pos);
        std::memcpy(dst, stream.data() + pos, n);
        pos += n;
        return n;
    });
    prn2png::Options opt;
    opt.width = width + kanjilp::BAND_ROWS;
    opt.length = length;
    std::vector<prn2png::Page> pages;
    prn2png::print(in, opt, [&](const prn2png::Page &p, int) { pages.push_back(p); });
    return pages;
}

bool dot(const prn2png::Page &p, int x, int y) {
    return p.bits[y * p.stride + x / 8] >> (7 - x % 8) & 1;
}

// Every dot of the page equal to the raster's, and nothing right of it.
void expect_page(const prn2png::Page &p, const Raster &r) {
    ASSERT_EQ(p.rows, r.height);
    long wrong = 0, past = 0;
    for (int y = 0; y < r.height; y++) {
        for (int x = 0; x < r.width; x++) wrong += dot(p, x, y) != r.at(x, y);
        for (int x = r.width; x < p.width; x++) past += dot(p, x, y);
    }
    EXPECT_EQ(wrong, 0) << "dots differ";
    EXPECT_EQ(past, 0) << "dots past the page's width";
}

std::string encode(const std::vector<Raster> &pages, const std::vector<std::uint8_t> &pad = {}) {
    kanjilp::MemoryStream sink;
    BandEncoder enc(sink);
    for (const Raster &r : pages) {
        EXPECT_TRUE(enc.begin_page(r.width));
        for (int y = 0; y < r.height; y++) {
            std::vector<std::uint8_t> row(r.row(y), r.row(y) + r.stride);
            if (!pad.empty()) // bits past the width
                row.back() |= static_cast<std::uint8_t>(pad[y % pad.size()] >> (r.width % 8));
            enc.row(row.data());
        }
        enc.end_page();
    }
    EXPECT_FALSE(enc.stopped());
    EXPECT_EQ(enc.pages(), pages.size());
    return sink.bytes;
}

struct Case {
    const char *name;
    int width, height;
    std::function<void(Raster &)> draw;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

const int PAGE_WIDTH = kanjilp::points_to_dots(kanjilp::PAPERS[3].width); // A4
const int PAGE_LENGTH = kanjilp::points_to_dots(kanjilp::PAPERS[3].length);

void noise(Raster &r, unsigned seed, int percent) {
    std::mt19937 rng(seed);
    for (int y = 0; y < r.height; y++)
        for (int x = 0; x < r.width; x++)
            if (static_cast<int>(rng() % 100) < percent) r.set(x, y);
}

// Ink in column 0, then white runs of 1, 2, ... columns, each closed by one inked column.
void runs(Raster &r, int y) {
    int x = 0, w = 1;
    while (x < r.width) {
        r.set(x, y);
        x += w + 1;
        w++;
    }
}

const Case CASES[] = {
    {"one_dot", 1, 1, [](Raster &r) { r.set(0, 0); }},
    {"width_8_full_band", 8, 24,
     [](Raster &r) {
         for (int y = 0; y < 24; y++)
             for (int x = 0; x < 8; x++) r.set(x, y);
     }},
    {"width_9_diagonal", 9, 25,
     [](Raster &r) {
         for (int y = 0; y < 25; y++) r.set(y % 9, y);
     }},
    // One dot in each of the 24 rows of a band, each in a column of its own: the bit order.
    {"bit_order", 30, 24,
     [](Raster &r) {
         for (int y = 0; y < 24; y++) r.set(y + 3, y);
     }},
    {"bit_order_second_band", 30, 48,
     [](Raster &r) {
         for (int y = 0; y < 24; y++) r.set(29 - y, 24 + y);
     }},
    {"height_47", 40, 47, [](Raster &r) { noise(r, 1, 30); }},
    {"height_48", 40, 48, [](Raster &r) { noise(r, 2, 30); }},
    {"height_49_ink_in_last_row", 40, 49,
     [](Raster &r) {
         r.set(17, 48);
         r.set(0, 0);
     }},
    {"blank_page", 100, 100, [](Raster &) {}},
    {"blank_until_the_last_row", 100, 100, [](Raster &r) { r.set(50, 99); }},
    {"blank_after_the_first_row", 100, 100, [](Raster &r) { r.set(50, 0); }},
    // 75, then 150 blank bands: more line feeds than one US.
    {"75_blank_bands", 64, 24 * 78,
     [](Raster &r) {
         r.set(1, 5);
         r.set(62, 24 * 76 + 7);
     }},
    {"150_blank_bands", 64, 24 * 153,
     [](Raster &r) {
         r.set(1, 5);
         r.set(62, 24 * 151 + 23);
     }},
    {"72_and_73_blank_bands", 64, 24 * 150,
     [](Raster &r) {
         r.set(1, 0);
         r.set(2, 24 * 73);
         r.set(3, 24 * 147);
     }},
    {"one_blank_band", 64, 72,
     [](Raster &r) {
         r.set(1, 0);
         r.set(2, 48);
     }},
    {"first_column_only", 200, 60,
     [](Raster &r) {
         for (int y = 0; y < 60; y += 3) r.set(0, y);
     }},
    {"last_column_only", 200, 60,
     [](Raster &r) {
         for (int y = 0; y < 60; y += 3) r.set(199, y);
     }},
    {"last_column_of_a_page_width", PAGE_WIDTH, 30,
     [](Raster &r) {
         r.set(PAGE_WIDTH - 1, 29);
         r.set(PAGE_WIDTH - 1, 0);
     }},
    {"white_runs", 300, 24,
     [](Raster &r) {
         runs(r, 0);
         runs(r, 23);
     }},
    {"white_runs_shifted", 301, 30,
     [](Raster &r) {
         for (int y = 0; y < 30; y++)
             if (y % 7 == 0) {
                 r.set(y % 5, y);
                 runs(r, y);
             }
     }},
    {"white_runs_across_rows", 200, 24,
     [](Raster &r) {
         for (int x = 0; x < 200; x += 4) r.set(x, x % 24);
     }},
    {"sparse_form", PAGE_WIDTH, 400,
     [](Raster &r) {
         for (int y = 0; y < 400; y += 37)
             for (int x = 10; x < PAGE_WIDTH - 10; x += 100)
                 for (int i = 0; i < 20; i++) r.set(x + i, y);
     }},
    {"noise_page_width", PAGE_WIDTH, 200, [](Raster &r) { noise(r, 3, 50); }},
    {"sparse_noise", 500, 300, [](Raster &r) { noise(r, 4, 1); }},
    {"a4_page", PAGE_WIDTH, PAGE_LENGTH,
     [](Raster &r) {
         noise(r, 5, 2);
         for (int x = 0; x < PAGE_WIDTH; x++) r.set(x, PAGE_LENGTH - 1);
     }},
};

class EncoderCase : public testing::TestWithParam<Case> {};

TEST_P(EncoderCase, EveryDotAsPrinted) {
    const Case &c = GetParam();
    Raster r(c.width, c.height);
    c.draw(r);
    std::string stream = encode({r});
    check_commands(stream, c.width);
    std::vector<prn2png::Page> pages = print(stream, c.width, c.height);
    ASSERT_EQ(pages.size(), 1u);
    expect_page(pages[0], r);
}

INSTANTIATE_TEST_SUITE_P(Rasters, EncoderCase, testing::ValuesIn(CASES),
                         [](const auto &param) { return std::string(param.param.name); });

// Whatever the last byte of a row holds past the width is not printed.
TEST(Encoder, BitsPastTheWidthStayWhite) {
    for (const Case &c : CASES) {
        if (c.width % 8 == 0) continue; // no bits past the width
        SCOPED_TRACE(c.name);
        Raster r(c.width, c.height);
        c.draw(r);
        std::string stream = encode({r}, {0xFF, 0x01, 0x55});
        check_commands(stream, c.width);
        std::vector<prn2png::Page> pages = print(stream, c.width, c.height);
        ASSERT_EQ(pages.size(), 1u);
        expect_page(pages[0], r);
    }
}

// Pages of other widths one after the other, each on its own page.
TEST(Encoder, PagesInARow) {
    std::vector<Raster> pages;
    for (int i = 0; i < 4; i++) {
        pages.emplace_back(100 + 37 * i, 90);
        noise(pages.back(), 10 + i, i == 2 ? 0 : 10);
    }
    std::string stream = encode(pages);
    check_commands(stream, 100 + 37 * 3);
    std::vector<prn2png::Page> printed = print(stream, 100 + 37 * 3, 90);
    ASSERT_EQ(printed.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); i++) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        Raster wide(100 + 37 * 3, 90); // the page as printed on the widest paper
        for (int y = 0; y < 90; y++)
            for (int x = 0; x < pages[i].width; x++)
                if (pages[i].at(x, y)) wide.set(x, y);
        expect_page(printed[i], wide);
    }
}

// A blank page is its set-up and FF; blank bands between inked ones are one US.
TEST(Encoder, BlankCostsOnlyFeeds) {
    Raster blank(800, 500);
    EXPECT_EQ(encode({blank}), std::string(kanjilp::PAGE_SETUP) + "\f");
    Raster r(16, 24 * 10);
    r.set(0, 0);
    r.set(0, 24 * 9);
    EXPECT_EQ(encode({r}), std::string(kanjilp::PAGE_SETUP) + "\x1bJ0001\x01" +
                               std::string(2, '\0') + "\r\x1f\x19\x1bJ0001\x01" +
                               std::string(2, '\0') + "\r\f");
}

// A white gap inside a band stays in the image while its columns (3 bytes each) cost no more than
// jumping it with ESC F and a new ESC J (12 bytes): four columns stay, five are jumped.
TEST(Encoder, WhiteGapsCheaperThanAJumpStayInTheImage) {
    for (int gap = 1; gap <= 8; gap++) {
        SCOPED_TRACE("a gap of " + std::to_string(gap));
        Raster r(40, 24);
        r.set(3, 0);
        r.set(3 + gap + 1, 23);
        const std::vector<Command> cmds = parse(encode({r}));
        const auto images =
            std::count_if(cmds.begin(), cmds.end(), [](const Command &c) { return c.kind == 'J'; });
        EXPECT_EQ(images, gap < 5 ? 1 : 2);
        const auto jumps =
            std::count_if(cmds.begin(), cmds.end(), [](const Command &c) { return c.kind == 'F'; });
        EXPECT_EQ(jumps, gap < 5 ? 1 : 2); // to the first ink, and over the gap
    }
}

TEST(Encoder, WidthsOutOfRange) {
    for (int width : {0, -1, kanjilp::MAX_COLUMN + 1, 1 << 30}) {
        kanjilp::MemoryStream sink;
        BandEncoder enc(sink);
        EXPECT_FALSE(enc.begin_page(width)) << width;
        std::uint8_t row[8] = {0xFF};
        enc.row(row);
        enc.end_page();
        EXPECT_EQ(sink.bytes, "") << width;
        EXPECT_EQ(enc.pages(), 0u);
    }
    kanjilp::MemoryStream sink;
    BandEncoder enc(sink);
    EXPECT_TRUE(enc.begin_page(kanjilp::MAX_COLUMN));
}

// Outside a page nothing is sent: rows before the first page or after a page's end, and a
// second end of the same page (no FF for a blank page that was never begun).
TEST(Encoder, NothingOutsideAPage) {
    kanjilp::MemoryStream sink;
    BandEncoder enc(sink);
    const std::uint8_t row[2] = {0xFF, 0xFF};
    enc.row(row);
    enc.end_page();
    EXPECT_EQ(sink.bytes, "");
    ASSERT_TRUE(enc.begin_page(16));
    enc.row(row);
    enc.end_page();
    const std::string page = sink.bytes;
    std::string columns;
    for (int x = 0; x < 16; x++) columns += std::string("\x01\0\0", 3);
    EXPECT_EQ(page, std::string(kanjilp::PAGE_SETUP) + "\x1bJ0016" + columns + "\r\f");
    for (int y = 0; y < 2 * kanjilp::BAND_ROWS; y++) enc.row(row);
    enc.end_page();
    enc.end_page();
    EXPECT_EQ(sink.bytes, page);
    EXPECT_EQ(enc.pages(), 1u);
}

// A cancel ends the page after the band being sent: whole commands, the bands before it
// printed, then FF, and nothing more however many rows and pages follow.
TEST(Encoder, CancelEndsThePage) {
    for (int cancel_row : {0, 1, 23, 24, 25, 100, 239}) {
        SCOPED_TRACE("cancel at row " + std::to_string(cancel_row));
        Raster r(120, 240);
        noise(r, 20, 20);
        kanjilp::MemoryStream sink;
        volatile std::sig_atomic_t cancel = 0;
        BandEncoder enc(sink, &cancel);
        ASSERT_TRUE(enc.begin_page(r.width));
        for (int y = 0; y < r.height; y++) {
            if (y == cancel_row) cancel = 1;
            enc.row(r.row(y));
        }
        enc.end_page();
        EXPECT_TRUE(enc.stopped());
        EXPECT_FALSE(enc.begin_page(r.width));
        enc.end_page();
        check_commands(sink.bytes, r.width);
        Raster sent(r.width, r.height); // the bands whole before the cancel
        for (int y = 0; y < cancel_row / 24 * 24; y++)
            for (int x = 0; x < r.width; x++)
                if (r.at(x, y)) sent.set(x, y);
        std::vector<prn2png::Page> pages = print(sink.bytes, r.width, r.height);
        ASSERT_EQ(pages.size(), 1u);
        expect_page(pages[0], sent);
    }
}

// A failed write stops the encoder: its errno told, nothing written after it.
TEST(Encoder, FailedWriteStops) {
    Raster r(64, 24 * 6);
    for (int y = 0; y < r.height; y++) r.set(y % 64, y);
    for (int fail_at : {0, 1, 3, 6}) {
        kanjilp::MemoryStream sink;
        sink.fail_at = fail_at;
        BandEncoder enc(sink);
        ASSERT_TRUE(enc.begin_page(r.width));
        for (int y = 0; y < r.height; y++) enc.row(r.row(y));
        enc.end_page();
        EXPECT_TRUE(enc.stopped());
        EXPECT_EQ(enc.error(), EIO);
        EXPECT_EQ(sink.writes, fail_at + 1) << "written after a failure";
        EXPECT_EQ(enc.pages(), 0u);
    }
}

} // namespace
