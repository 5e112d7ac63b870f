// Raster jobs through the server, as a client sends them: every dot of the printer's stream,
// rendered by prn2png, against the raster (1-bit at 160 dpi), its gray levels (8-bit), its
// shapes (other resolutions); pages the printer cannot take end their job with a reason, and
// the server prints the next one.
#include <cmath>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "app_support.h"
#include "cups_support.h"
#include "cupsd_support.h"
#include "dither.h"
#include "raster.h"
#include "raster_support.h"

namespace {

using apptest::AppServer;
using apptest::OnePrinter;
using apptest::RasterPage;

// 8 x 11 in continuous paper at 160 dpi, and where the head may print on it: 0.2 in kept clear
// on each side of the perforation.
constexpr int WIDTH = 1280, LENGTH = 1760, TOP = 32, BOTTOM = 1728;

// A pattern with no period a dither or a band could hide a fault behind.
int noise(int x, int y) {
    unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return static_cast<int>(h >> 15 & 1);
}

class RasterJobs : public OnePrinter {
  protected:
    // The job's pages as the printer prints them; the job must complete.
    std::vector<pages::Bitmap> print(const std::vector<RasterPage> &raster,
                                     const std::string &options = "") {
        std::string name = "job" + std::to_string(++jobs);
        std::string path = dir.path(name + ".pwg");
        apptest::write_pwg(path, raster);
        int id = apptest::print_file(server.uri("pr201"), path, "image/pwg-raster", options, name);
        EXPECT_GT(id, 0);
        apptest::Job job = apptest::wait_job(server.uri("pr201"), id);
        EXPECT_EQ(job.state, "completed") << job.reasons << " " << job.message;
        return cupstest::render(apptest::job_stream(server, name), WIDTH, LENGTH);
    }

    // A job the printer must refuse or abort, with the reason it gives (PAPPL's own where it
    // cannot read a stream: aborted-by-system); the server stays up and prints the next job
    // whole.
    void expect_aborted(const std::string &path, const std::string &format, const char *what,
                        const char *reason = "document-format-error") {
        std::string status;
        int id = apptest::print_file(server.uri("pr201"), path, format, "", "bad", &status);
        if (id > 0) {
            apptest::Job job = apptest::wait_job(server.uri("pr201"), id);
            EXPECT_EQ(job.state, "aborted") << what;
            EXPECT_NE(job.reasons.find(reason), std::string::npos)
                << what << ": " << job.reasons << " " << job.message;
        }
        ASSERT_TRUE(server.running()) << what;
        RasterPage good{WIDTH, LENGTH, 160, 160, 1, 3, [](int x, int y) {
                            return x >= 100 && x < 200 && y >= 100 && y < 200;
                        }};
        std::vector<pages::Bitmap> p = print({good});
        ASSERT_EQ(p.size(), 1u) << what;
        EXPECT_TRUE(p[0].at(150, 150) && !p[0].at(250, 150)) << what;
    }
};

TEST_F(RasterJobs, OneBitAt160DpiPrintsDotForDot) {
    RasterPage page{WIDTH, LENGTH, 160, 160, 1, 3, noise};
    std::vector<pages::Bitmap> got = print({page, page});
    ASSERT_EQ(got.size(), 2u);
    for (const pages::Bitmap &p : got) {
        ASSERT_EQ(p.width, WIDTH);
        long wrong = 0;
        for (int y = 0; y < LENGTH; y++)
            for (int x = 0; x < WIDTH; x++)
                wrong += p.at(x, y) != (y >= TOP && y < BOTTOM && noise(x, y));
        EXPECT_EQ(wrong, 0);
    }
}

// 8-bit gray at 160 dpi: every dot as the printer class's dither makes it of the page, in
// the print area; the margins white.
TEST_F(RasterJobs, EightBitGrayPrintsAsItsDithering) {
    auto gray = [](int x, int y) { return (x * 255 / WIDTH + noise(x, y) * 40 + y / 20) % 256; };
    RasterPage page{WIDTH, LENGTH, 160, 160, 8, 18, gray};
    std::vector<pages::Bitmap> got = print({page});
    ASSERT_EQ(got.size(), 1u);
    kanjilp::Dither dither(WIDTH);
    std::vector<std::uint8_t> row(WIDTH), bits(WIDTH / 8);
    long wrong = 0;
    for (int y = 0; y < LENGTH; y++) {
        for (int x = 0; x < WIDTH; x++)
            row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(gray(x, y));
        dither.row(row.data(), bits.data());
        for (int x = 0; x < WIDTH; x++) {
            bool ink = y >= TOP && y < BOTTOM &&
                       (bits[static_cast<std::size_t>(x / 8)] >> (7 - x % 8) & 1);
            wrong += got[0].at(x, y) != ink;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A black rectangle at 300, 150 and 600 dpi lands where it is on the paper at 160 dpi, its
// edges within a dot; 8-bit black (K) reads 255 as ink, 1-bit sGray a set bit as white.
TEST_F(RasterJobs, OtherResolutionsAreScaledTo160Dpi) {
    struct Case {
        int dpi, bits;
        unsigned space;
        int ydpi = 0; // when not dpi
    } cases[] = {{300, 1, 3},  {150, 1, 3},      {600, 1, 3},      {300, 8, 18},     {150, 8, 3},
                 {300, 1, 18}, {160, 1, 3, 320}, {320, 1, 3, 160}, {160, 8, 18, 300}};
    for (const Case &c : cases) {
        int ydpi = c.ydpi ? c.ydpi : c.dpi;
        // 1 to 3 inches across, 2 to 5 inches down.
        auto inside = [&](int x, int y) {
            return x >= c.dpi && x < 3 * c.dpi && y >= 2 * ydpi && y < 5 * ydpi;
        };
        RasterPage page{8 * c.dpi, 11 * ydpi, c.dpi, ydpi, c.bits, c.space, [&](int x, int y) {
                            bool ink = inside(x, y);
                            if (c.bits == 1) return ink == (c.space == 3) ? 1 : 0;
                            return ink == (c.space == 3) ? 255 : 0;
                        }};
        std::vector<pages::Bitmap> got = print({page});
        ASSERT_EQ(got.size(), 1u) << c.dpi << " x " << ydpi;
        long wrong = 0;
        for (int y = TOP; y < BOTTOM; y++)
            for (int x = 0; x < WIDTH; x++) {
                bool in = x >= 161 && x < 479 && y >= 321 && y < 799;
                bool out = x < 159 || x >= 481 || y < 319 || y >= 801;
                if ((in && !got[0].at(x, y)) || (out && got[0].at(x, y))) wrong++;
            }
        EXPECT_EQ(wrong, 0) << c.dpi << " x " << ydpi << " dpi, " << c.bits << " bits";
    }
}

// The ends of what a page may be print: 50 and 1200 dpi, and 100 inches at the resolution of
// each side.
TEST_F(RasterJobs, TheEndsOfTheResolutionsAndSizesPrint) {
    const RasterPage cases[] = {
        {100, 100, 1200, 1200, 1, 3, noise},
        {50, 50, 50, 50, 8, 18, [](int x, int y) { return noise(x, y) * 255; }},
        {64, 16000, 320, 160, 1, 3, noise},
        {16000, 8, 160, 320, 1, 3, noise},
    };
    for (const RasterPage &page : cases) {
        std::vector<pages::Bitmap> got = print({page});
        EXPECT_EQ(got.size(), 1u) << page.width << " x " << page.height << " at " << page.xdpi
                                  << " x " << page.ydpi << " dpi";
    }
}

// Wider and taller than the paper: what lies on the paper prints, the rest is cut off, and
// nothing is written past the band.
TEST_F(RasterJobs, PagesLargerThanThePaperAreCutToIt) {
    RasterPage page{
        2480 * 2, 3508, 600, 300, 8, 18, [](int x, int y) { return (x + y) % 2 ? 0 : 255; }};
    std::vector<pages::Bitmap> got = print({page});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].at(WIDTH - 1, TOP + 10) || got[0].at(WIDTH - 2, TOP + 10));
    for (int x = 0; x < WIDTH; x++) EXPECT_FALSE(got[0].at(x, BOTTOM)) << x;
}

// On A4 the head keeps to the sheet's printable area, 0.25 in from its left edge and 0.5 in from
// its top: a page black all over prints black there alone, by either path (1-bit black as it
// is, and 8-bit gray dithered).
TEST_F(RasterJobs, ACutSheetPrintsInItsPrintableAreaAlone) {
    const int width = 1323, length = 1871; // 210 x 297 mm at 160 dpi
    const int left = 40, right = 1282, top = 80, bottom = 1791;
    for (int bits : {1, 8}) {
        RasterPage page{
            width, length, 160, 160, bits, 3, [bits](int, int) {
                            return bits == 1 ? 1 : 255; }};
        std::string name = "a4-" + std::to_string(bits);
        std::string path = dir.path(name + ".pwg");
        apptest::write_pwg(path, {page});
        int id = apptest::print_file(server.uri("pr201"), path, "image/pwg-raster",
                                     "media=iso_a4_210x297mm", name);
        ASSERT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed") << bits;
        std::vector<pages::Bitmap> got =
            cupstest::render(apptest::job_stream(server, name), width, length);
        ASSERT_EQ(got.size(), 1u) << bits;
        long wrong = 0;
        for (int y = 0; y < length; y++)
            for (int x = 0; x < width; x++)
                wrong += got[0].at(x, y) != (x >= left && x < right && y >= top && y < bottom);
        EXPECT_EQ(wrong, 0) << bits << " bits";
    }
}

// The bits of a row's last byte past its width are no dots, whatever a client leaves in them.
TEST_F(RasterJobs, BitsPastTheWidthPrintNothing) {
    rastertest::RasterPage page{};
    cups_page_header2_t &h = page.header;
    const int width = 1001, height = 240;
    h.HWResolution[0] = h.HWResolution[1] = 160;
    h.PageSize[0] = 576;
    h.PageSize[1] = 792;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
    h.cupsBytesPerLine = (width + 7) / 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.cupsNumColors = 1;
    h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 1;
    page.data.assign(std::size_t{h.cupsBytesPerLine} * height, 0);
    for (int y = 0; y < height; y++) { // a dot at x = 1000 and the 7 bits behind it set
        std::uint8_t *row = page.data.data() + std::size_t{h.cupsBytesPerLine} * y;
        row[h.cupsBytesPerLine - 1] = 0xFF;
    }
    std::string path = dir.path("padded.pwg");
    cupstest::write_file(path, rastertest::write_raster({page}));
    int id = apptest::print_file(server.uri("pr201"), path, "image/pwg-raster", "", "padded");
    ASSERT_GT(id, 0);
    ASSERT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
    std::vector<pages::Bitmap> got =
        cupstest::render(apptest::job_stream(server, "padded"), WIDTH, LENGTH);
    ASSERT_EQ(got.size(), 1u);
    long ink = 0, past = 0;
    for (int y = 0; y < LENGTH; y++)
        for (int x = 0; x < WIDTH; x++)
            if (got[0].at(x, y)) (x == width - 1 ? ink : past)++;
    EXPECT_EQ(ink, height - TOP); // the rows below the top margin
    EXPECT_EQ(past, 0);
}

TEST_F(RasterJobs, PagesThePrinterCannotTakeEndTheirJob) {
    RasterPage small{160, 160, 160, 160, 1, 3, noise};
    struct Case {
        const char *what;
        std::size_t offset; // a field of the header, patched
        unsigned value;
    } cases[] = {
        {"4 bits per color", 384, 4},
        {"resolution 5000 dpi", 276, 5000},
        {"resolution 49 dpi across", 276, 49},
        {"resolution 1201 dpi down", 280, 1201},
        {"width of 2^31 pixels", 372, 1u << 31},
        {"height of 2^31 lines", 376, 1u << 31},
        {"bytes per line not the width's", 392, 7},
        {"RGB", 400, 1},
        {"colors in bands, not chunked", 396, CUPS_ORDER_BANDED},
    };
    for (const Case &c : cases) {
        std::string path = dir.path("bad.pwg");
        apptest::write_pwg(path, {small});
        apptest::patch_header(path, c.offset, c.value);
        expect_aborted(path, "image/pwg-raster", c.what);
    }
    // Taller than 100 inches at its resolution down, though not at its resolution across.
    std::string tall = dir.path("tall.pwg");
    apptest::write_pwg(tall, {RasterPage{64, 16001, 320, 160, 1, 3, noise}});
    expect_aborted(tall, "image/pwg-raster", "16001 lines at 160 dpi");
    // Cut short in the middle of its lines.
    std::string path = dir.path("cut.pwg");
    apptest::write_pwg(path, {RasterPage{WIDTH, LENGTH, 160, 160, 8, 18, noise}});
    std::string data = proc::read_file(path);
    cupstest::write_file(path, data.substr(0, data.size() / 2));
    expect_aborted(path, "image/pwg-raster", "a truncated raster");
    // Not raster at all, 8 MB of it.
    std::string junk(8 << 20, '\0');
    for (std::size_t i = 0; i < junk.size(); i++)
        junk[i] = static_cast<char>(noise(static_cast<int>(i), 7) * 255 ^ i * 131);
    cupstest::write_file(path, "RaS2" + junk);
    expect_aborted(path, "image/pwg-raster", "8 MB that are no raster", "aborted-by-system");
    cupstest::write_file(path, "%PDF-1.4\nnot a PDF at all\n");
    expect_aborted(path, "application/pdf", "a PDF that is not one");
}

} // namespace

namespace {

using namespace std::chrono_literals;

// Cancel-Job while a streamed raster is printing: the stream ends with a whole band and the
// page's form feed, as the same job printed whole begins; the next job prints whole. The client
// holds the document's second half back until the job is cancelled, so the job cannot end first
// however much of it the sockets' buffers take.
TEST_F(RasterJobs, ACancelledRasterEndsAtABand) {
    RasterPage page{WIDTH, LENGTH, 160, 160, 1, 3, noise};
    std::vector<RasterPage> pages(12, page);
    std::string path = dir.path("long.pwg");
    apptest::write_pwg(path, pages);
    int id = apptest::print_file(server.uri("pr201"), path, "image/pwg-raster", "", "whole");
    ASSERT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
    std::string full = apptest::job_stream(server, "whole");

    cupstest::Listener printer;
    server.add_printer("net", "socket://127.0.0.1:" + std::to_string(printer.port()));
    std::string uri = server.uri("net");
    printer.hold_at(256 * 1024);
    std::promise<void> cancelled;
    std::future<void> sent_rest = cancelled.get_future();
    std::thread client([&] {
        apptest::print_file_paused(uri, path, "image/pwg-raster", "cut",
                                   proc::read_file(path).size() / 2, [&] { sent_rest.wait(); });
    });
    bool held = printer.wait_held(60s);
    // The streamed job is the printer's only one: its id is 1.
    EXPECT_TRUE(held && apptest::cancel_job(uri, 1));
    cancelled.set_value();
    printer.release();
    client.join();
    ASSERT_TRUE(held);
    std::vector<std::string> got_jobs = printer.jobs(1, 60s);
    ASSERT_EQ(got_jobs.size(), 1u);
    const std::string &got = got_jobs[0];
    ASSERT_LT(got.size(), full.size()) << "the job was not cut short";
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\f');
    EXPECT_EQ(full.compare(0, got.size() - 1, got, 0, got.size() - 1), 0)
        << "not the whole job's beginning";
    EXPECT_NO_THROW(cupstest::render(got, WIDTH, LENGTH)); // every command whole

    id = apptest::print_file(uri, dir.path("long.pwg"), "image/pwg-raster", "", "next");
    EXPECT_GT(id, 0);
}

} // namespace

namespace {

using kanjilp::app::PrintArea;

pappl_media_col_t media(int width, int length, int left, int right, int top, int bottom) {
    pappl_media_col_t m{};
    m.size_width = width, m.size_length = length;
    m.left_margin = left, m.right_margin = right, m.top_margin = top, m.bottom_margin = bottom;
    return m;
}

// Hundredths of a millimetre, or points, as the nearest of the printer's dots.
int dots_of_mm100(double v) {
    return static_cast<int>(std::lround(v / 2540 * 160));
}
int dots_of_points(double v) {
    return static_cast<int>(std::lround(v / 72 * 160));
}

// A paper of the printer's table, within a millimetre of its size, prints on the table's area
// whatever the media's margins say; any other on its own margins, to the nearest dot, no wider
// than the head reaches; margins that leave nothing give no area at all.
TEST(PrintArea, TheTablesPaperOrTheMediasOwnMargins) {
    struct Case {
        const char *what;
        pappl_media_col_t m;
        PrintArea want;
    } cases[] = {
        {"8x11", media(20320, 27940, 500, 500, 500, 500), {0, 1280, 32, 1728}},
        {"8x11, a millimetre wider", media(20420, 27840, 0, 0, 0, 0), {0, 1280, 32, 1728}},
        {"15x11", media(38100, 27940, 0, 0, 0, 0), {0, dots_of_points(979.2), 32, 1728}},
        {"A4",
         media(21000, 29700, 0, 0, 0, 0),
         {dots_of_points(18), dots_of_points(577), dots_of_points(842 - 806),
          dots_of_points(842 - 36)}},
        {"8x11 and a hundredth of a millimetre more than a millimetre wider",
         media(20421, 27940, 0, 0, 0, 0),
         {0, dots_of_mm100(20421), 0, 1760}},
        {"US letter with 1/4 in margins",
         media(21590, 27940, 635, 635, 635, 635),
         {40, 1320, 40, 1720}},
        {"10 mm margins (63 dots, not 62)",
         media(21590, 35560, 1000, 1000, 1000, 2000),
         {63, dots_of_mm100(21590) - 63, 63, dots_of_mm100(35560) - dots_of_mm100(2000)}},
        {"2 m wide: the head's reach",
         media(200000, 27940, 0, 0, 0, 0),
         {0, kanjilp::MAX_COLUMN, 0, 1760}},
        {"side margins that meet", media(10000, 27940, 5000, 5000, 0, 0), {}},
        {"side margins past each other", media(10000, 27940, 6000, 5000, 0, 0), {}},
        {"top and bottom margins that meet", media(21590, 20000, 0, 0, 10000, 10000), {}},
        {"a dot wide", media(21590, 20000, 0, 21590 - 16, 0, 0), {0, 1, 0, dots_of_mm100(20000)}},
    };
    for (const Case &c : cases) {
        PrintArea a = kanjilp::app::print_area(c.m);
        EXPECT_EQ(a.left, c.want.left) << c.what;
        EXPECT_EQ(a.right, c.want.right) << c.what;
        EXPECT_EQ(a.top, c.want.top) << c.what;
        EXPECT_EQ(a.bottom, c.want.bottom) << c.what;
    }
}

// What a page may be, and the words that say what it is not.
TEST(CheckPage, EachRefusalSaysWhatThePageIs) {
    cups_page_header2_t good{};
    good.cupsBitsPerColor = good.cupsBitsPerPixel = 1;
    good.cupsColorOrder = CUPS_ORDER_CHUNKED;
    good.cupsColorSpace = CUPS_CSPACE_K;
    good.HWResolution[0] = good.HWResolution[1] = 160;
    good.cupsWidth = 1280;
    good.cupsHeight = 1760;
    good.cupsBytesPerLine = 160;
    struct Case {
        const char *what;
        std::function<void(cups_page_header2_t &)> change;
        std::string said; // empty: printable
    } cases[] = {
        {"1-bit black", [](cups_page_header2_t &) {}, ""},
        {"8-bit sGray",
         [](cups_page_header2_t &h) {
             h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
             h.cupsColorSpace = CUPS_CSPACE_SW;
             h.cupsBytesPerLine = 1280;
         },
         ""},
        {"1-bit gray", [](cups_page_header2_t &h) { h.cupsColorSpace = CUPS_CSPACE_W; }, ""},
        {"4 bits", [](cups_page_header2_t &h) { h.cupsBitsPerColor = h.cupsBitsPerPixel = 4; },
         "bits per color 4, not 1 or 8"},
        {"16 bits", [](cups_page_header2_t &h) { h.cupsBitsPerColor = h.cupsBitsPerPixel = 16; },
         "bits per color 16, not 1 or 8"},
        {"8 bits a pixel of 1-bit colors", [](cups_page_header2_t &h) { h.cupsBitsPerPixel = 8; },
         "not black, gray or luminance of one colorant"},
        {"banded", [](cups_page_header2_t &h) { h.cupsColorOrder = CUPS_ORDER_BANDED; },
         "not black, gray or luminance of one colorant"},
        {"RGB", [](cups_page_header2_t &h) { h.cupsColorSpace = CUPS_CSPACE_RGB; },
         "not black, gray or luminance of one colorant"},
        {"50 x 1200 dpi",
         [](cups_page_header2_t &h) {
             h.HWResolution[0] = 50, h.HWResolution[1] = 1200;
             h.cupsWidth = 8, h.cupsHeight = 1200, h.cupsBytesPerLine = 1;
         },
         ""},
        {"49 dpi across", [](cups_page_header2_t &h) { h.HWResolution[0] = 49; },
         "resolution 49 dpi, not 50 to 1200"},
        {"1201 dpi down", [](cups_page_header2_t &h) { h.HWResolution[1] = 1201; },
         "resolution 1201 dpi, not 50 to 1200"},
        {"no width", [](cups_page_header2_t &h) { h.cupsWidth = 0, h.cupsBytesPerLine = 0; },
         "page of 0 x 1760 pixels, not 1 to 100 inches a side"},
        {"no height", [](cups_page_header2_t &h) { h.cupsHeight = 0; },
         "page of 1280 x 0 pixels, not 1 to 100 inches a side"},
        {"100 inches a side",
         [](cups_page_header2_t &h) {
             h.cupsWidth = h.cupsHeight = 16000;
             h.cupsBytesPerLine = 2000;
         },
         ""},
        {"a dot wider than 100 inches",
         [](cups_page_header2_t &h) { h.cupsWidth = 16001, h.cupsBytesPerLine = 2001; },
         "page of 16001 x 1760 pixels, not 1 to 100 inches a side"},
        {"a line taller than 100 inches", [](cups_page_header2_t &h) { h.cupsHeight = 16001; },
         "page of 1280 x 16001 pixels, not 1 to 100 inches a side"},
        {"a byte short a line", [](cups_page_header2_t &h) { h.cupsBytesPerLine = 159; },
         "bytes per line 159 for width 1280"},
        {"8-bit lines of 1-bit width",
         [](cups_page_header2_t &h) {
             h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
             h.cupsColorSpace = CUPS_CSPACE_SW;
         },
         "bytes per line 160 for width 1280"},
        {"a width of 1001 dots in 126 bytes",
         [](cups_page_header2_t &h) { h.cupsWidth = 1001, h.cupsBytesPerLine = 126; }, ""},
    };
    for (const Case &c : cases) {
        cups_page_header2_t h = good;
        c.change(h);
        EXPECT_EQ(kanjilp::app::check_page(h), c.said) << c.what;
    }
}

} // namespace
