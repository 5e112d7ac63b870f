// rastertopr201 as CUPS runs it: rasters written by libcups (and by Ghostscript) in, the printer
// stream rendered by prn2png out, every dot of it compared with the raster's, or with the
// raster's gray dithered by the printer class's own dithering. Rasters it cannot take end in one
// ERROR line, exit status 1, and a stream that ends whole.
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <cups/raster.h>

#include "band.h"
#include "cups_support.h"
#include "pages.h"
#include "papers.h"
#include "process.h"
#include "raster_support.h"
#include "reset.h"

namespace {

using rastertest::RasterPage;

const int WIDTH = kanjilp::points_to_dots(kanjilp::DEFAULT_PAPER.width);
const int LENGTH = kanjilp::points_to_dots(kanjilp::DEFAULT_PAPER.length);

class Rastertopr201 : public ::testing::Test {
  protected:
    proc::TempDir dir;
    proc::Result filter(const std::string &raster, const proc::Options &opts = {}) {
        return proc::spawn({RASTERTOPR201_BIN, "1", "user", "title", "1", ""}, raster, opts);
    }
};

std::vector<std::string> errors(const proc::Result &r) {
    return cupstest::lines_starting(r.err, "ERROR: ");
}

std::vector<std::string> pages_reported(const proc::Result &r) {
    return cupstest::lines_starting(r.err, "PAGE: ");
}

TEST_F(Rastertopr201, EveryDotOfEveryKindOfPage) {
    struct Case {
        const char *what;
        unsigned bits, space;
        cups_mode_t mode;
    } cases[] = {
        {"1-bit black, PWG raster", 1, CUPS_CSPACE_K, CUPS_RASTER_WRITE_PWG},
        {"1-bit black, CUPS raster v3", 1, CUPS_CSPACE_K, CUPS_RASTER_WRITE},
        {"8-bit gray (W), compressed", 8, CUPS_CSPACE_W, CUPS_RASTER_WRITE_COMPRESSED},
        {"8-bit sGray, PWG raster", 8, CUPS_CSPACE_SW, CUPS_RASTER_WRITE_PWG},
        {"8-bit darkness (K)", 8, CUPS_CSPACE_K, CUPS_RASTER_WRITE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RasterPage> pages = {rastertest::test_page(WIDTH, LENGTH, c.bits, c.space, 1),
                                         rastertest::test_page(WIDTH, LENGTH, c.bits, c.space, 2)};
        proc::Result r = filter(rastertest::write_raster(pages, c.mode));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(errors(r).size(), 0u) << r.err;
        EXPECT_EQ(pages_reported(r), (std::vector<std::string>{"PAGE: 1 1", "PAGE: 2 1"}));
        const std::string info = "INFO: raster page 2: " + std::to_string(WIDTH) + " x " +
                                 std::to_string(LENGTH) + " dots, " +
                                 (c.bits == 1 ? "1-bit black" : "8-bit gray, dithered");
        EXPECT_EQ(cupstest::lines_starting(r.err, "INFO: raster page 2: "),
                  std::vector<std::string>{info});
        // The job starts as every job of the CUPS drivers does, then the first page's set-up.
        const std::string prefix(reinterpret_cast<const char *>(kanjilp::reset_prefix().data()),
                                 kanjilp::reset_prefix().size());
        EXPECT_EQ(r.out.substr(0, prefix.size() + 6), prefix + kanjilp::PAGE_SETUP);
        EXPECT_EQ(r.out.find(prefix, prefix.size()), std::string::npos) << "a second reset";
        std::vector<pages::Bitmap> printed = cupstest::render(r.out, WIDTH, LENGTH);
        ASSERT_EQ(printed.size(), 2u);
        for (int i = 0; i < 2; i++)
            EXPECT_TRUE(rastertest::same_dots(printed[i], rastertest::dots(pages[i]))) << i;
    }
}

// A raster page narrower and shorter than the paper prints at its top left; the paper's other
// pages follow on fresh forms.
TEST_F(Rastertopr201, SmallPagesAndOddHeights) {
    std::vector<RasterPage> pages;
    for (int i = 0; i < 3; i++)
        pages.push_back(rastertest::test_page(101 + 200 * i, 47 + 300 * i, i == 1 ? 8 : 1,
                                              i == 1 ? CUPS_CSPACE_SW : CUPS_CSPACE_K,
                                              static_cast<unsigned>(10 + i)));
    proc::Result r = filter(rastertest::write_raster(pages));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<pages::Bitmap> printed = cupstest::render(r.out, WIDTH, LENGTH);
    ASSERT_EQ(printed.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(rastertest::same_dots(printed[i], rastertest::dots(pages[i]))) << i;
}

// A renderer may round a page's dots up: an A4 page (595 x 842 points) of 1323 x 1872 dots at
// 160 dpi is on its paper; a dot more across is not.
TEST_F(Rastertopr201, APageItsRendererRoundedUpFits) {
    for (int width : {1323, 1324}) {
        RasterPage page = rastertest::test_page(width, 1872, 1, CUPS_CSPACE_K, 4);
        page.header.PageSize[0] = 595;
        page.header.PageSize[1] = 842;
        proc::Result r = filter(rastertest::write_raster({page}));
        if (width == 1323) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(pages_reported(r), std::vector<std::string>{"PAGE: 1 1"});
        } else {
            EXPECT_EQ(errors(r), std::vector<std::string>{"ERROR: raster page 1: 1324 dots wide, "
                                                          "wider than the page (595 points)"});
        }
    }
}

// A raster of the imageable area alone, as Ghostscript's cups device makes it for the PPD,
// starts at the area's top left corner: the A4 sheet's margins of 0.25 and 0.5 inch.
TEST_F(Rastertopr201, ImageableAreaAtItsPlace) {
    const kanjilp::PaperSize &a4 = kanjilp::PAPERS[3];
    const int width = kanjilp::points_to_dots(a4.width),
              length = kanjilp::points_to_dots(a4.length);
    struct Box {
        double llx, lly, urx, ury;
        int left, top; // dots
    } boxes[] = {
        {a4.llx, a4.lly, a4.urx, a4.ury, 40, 80}, // whole bytes to the left
        {9, 20, 500, 830, 20, 27},                // half a byte to the left, 4 bits
        {0.9, 0, 595, 841, 2, 2},                 // 2 bits
    };
    for (const Box &box : boxes)
        for (unsigned bits : {1u, 8u}) {
            SCOPED_TRACE(std::to_string(box.left) + " dots to the left, " + std::to_string(bits) +
                         " bits");
            RasterPage page =
                rastertest::test_page(kanjilp::points_to_dots(box.urx - box.llx),
                                      kanjilp::points_to_dots(box.ury - box.lly), bits,
                                      bits == 1 ? CUPS_CSPACE_K : CUPS_CSPACE_W, bits);
            cups_page_header2_t &h = page.header;
            h.PageSize[0] = static_cast<unsigned>(a4.width);
            h.PageSize[1] = static_cast<unsigned>(a4.length);
            h.cupsImagingBBox[0] = static_cast<float>(box.llx);
            h.cupsImagingBBox[1] = static_cast<float>(box.lly);
            h.cupsImagingBBox[2] = static_cast<float>(box.urx);
            h.cupsImagingBBox[3] = static_cast<float>(box.ury);
            proc::Result r = filter(rastertest::write_raster({page}, CUPS_RASTER_WRITE));
            ASSERT_EQ(r.status, 0) << r.err;
            std::vector<pages::Bitmap> printed = cupstest::render(r.out, width, length);
            ASSERT_EQ(printed.size(), 1u);
            pages::Bitmap want = rastertest::placed_dots(page, width, length);
            EXPECT_TRUE(want.at(box.left, box.top)) << "the corner dot is not where it should be";
            EXPECT_TRUE(rastertest::same_dots(printed[0], want));
        }
}

// Ghostscript's own 1-bit raster of a page prints as Ghostscript's own bitmap of it.
TEST_F(Rastertopr201, GhostscriptsRasterAsGhostscriptsBitmap) {
    std::string ps = dir.path("page.ps");
    cupstest::write_file(ps, rastertest::test_postscript());
    std::string pwg = dir.path("page.pwg"), pbm = dir.path("page.pbm");
    ASSERT_EQ(
        proc::spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pwgraster", "-r160",
                     "-dcupsColorSpace=3", "-dcupsBitsPerColor=1", "-dDEVICEWIDTHPOINTS=576",
                     "-dDEVICEHEIGHTPOINTS=792", "-dFIXEDMEDIA", "-sOutputFile=" + pwg, ps},
                    "")
            .status,
        0);
    ASSERT_EQ(proc::spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw",
                           "-r160", "-dDEVICEWIDTHPOINTS=576", "-dDEVICEHEIGHTPOINTS=792",
                           "-dFIXEDMEDIA", "-sOutputFile=" + pbm, ps},
                          "")
                  .status,
              0);
    proc::Result r = filter(proc::read_file(pwg));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<pages::Bitmap> printed = cupstest::render(r.out, WIDTH, LENGTH);
    ASSERT_EQ(printed.size(), 1u);
    pages::Bitmap want = pages::read_pbm(pbm);
    EXPECT_GT(std::count(want.ink.begin(), want.ink.end(), true), 1000);
    EXPECT_TRUE(rastertest::same_dots(printed[0], want));
}

// Each raster the printer cannot take: one ERROR line naming what is wrong, exit status 1, the
// pages before it printed and reported, nothing of the bad page sent.
TEST_F(Rastertopr201, RastersItCannotTake) {
    // The good page: 200 x 100 dots, 1-bit black, 160 dpi, on a page of 90 x 45 points.
    struct Case {
        const char *what;
        std::function<void(cups_page_header2_t &)> spoil;
        const char *reason; // the whole of what follows "ERROR: raster page 2: "
    } cases[] = {
        // libcups itself refuses these.
        {"width 0", [](cups_page_header2_t &h) { h.cupsWidth = 0, h.cupsBytesPerLine = 0; },
         "not a page header libcups can read (cut short, or sizes that do not fit)"},
        {"height 0", [](cups_page_header2_t &h) { h.cupsHeight = 0; },
         "not a page header libcups can read (cut short, or sizes that do not fit)"},
        {"width 10^9",
         [](cups_page_header2_t &h) { h.cupsWidth = 1000000000, h.cupsBytesPerLine = 125000000; },
         "1000000000 dots wide, wider than the page (90 points)"},
        {"wider than its page", [](cups_page_header2_t &h) { h.PageSize[0] = 50; },
         "200 dots wide, wider than the page (50 points)"},
        {"longer than its page", [](cups_page_header2_t &h) { h.PageSize[1] = 40; },
         "100 dots long, longer than the page (40 points)"},
        {"wider than its page from its imaging box",
         [](cups_page_header2_t &h) {
             h.cupsImagingBBox[0] = 20, h.cupsImagingBBox[2] = 90, h.cupsImagingBBox[3] = 45;
         },
         "200 dots wide, wider than the page (90 points)"},
        {"longer than its page from its imaging box",
         [](cups_page_header2_t &h) {
             h.cupsImagingBBox[1] = 10, h.cupsImagingBBox[2] = 90, h.cupsImagingBBox[3] = 30;
         },
         "100 dots long, longer than the page (45 points)"},
        {"wider than a count can say",
         [](cups_page_header2_t &h) {
             h.PageSize[0] = 5000, h.cupsWidth = 10000, h.cupsBytesPerLine = 1250;
         },
         "10000 dots wide, wider than the page (5000 points)"},
        // Its image at the foot of a page hundreds of miles long: the white above it would be
        // fed for hours.
        {"a page longer than any paper",
         [](cups_page_header2_t &h) {
             h.PageSize[1] = 838860822, h.cupsImagingBBox[2] = 90, h.cupsImagingBBox[3] = 45;
         },
         "a page of 90 x 838860822 points, larger than any paper"},
        {"imaging box off the page",
         [](cups_page_header2_t &h) { h.cupsImagingBBox[2] = 1000, h.cupsImagingBBox[3] = 10; },
         "an imaging box that is not on the page"},
        {"imaging box upside down",
         [](cups_page_header2_t &h) { h.cupsImagingBBox[1] = 40, h.cupsImagingBBox[3] = 10; },
         "an imaging box that is not on the page"},
        {"3 bits a pixel",
         [](cups_page_header2_t &h) { h.cupsBitsPerColor = 3, h.cupsBitsPerPixel = 3; },
         "cupsColorSpace 3 of 3-bit colour: the printer takes 1-bit black or 8-bit gray"},
        {"8 bits a pixel for 1-bit colour", [](cups_page_header2_t &h) { h.cupsBitsPerPixel = 8; },
         "cupsBitsPerPixel 8 for 1-bit colour: one colour only"},
        {"three colours of 1 bit", [](cups_page_header2_t &h) { h.cupsNumColors = 3; },
         "cupsNumColors 3: one colour only"},
        {"two colours of 1 bit", [](cups_page_header2_t &h) { h.cupsNumColors = 2; },
         "cupsNumColors 2: one colour only"},
        {"RGB", [](cups_page_header2_t &h) { h.cupsColorSpace = CUPS_CSPACE_RGB; },
         "cupsColorSpace 1 of 1-bit colour: the printer takes 1-bit black or 8-bit gray"},
        {"1-bit white", [](cups_page_header2_t &h) { h.cupsColorSpace = CUPS_CSPACE_W; },
         "cupsColorSpace 0 of 1-bit colour: the printer takes 1-bit black or 8-bit gray"},
        {"8-bit RGB",
         [](cups_page_header2_t &h) {
             h.cupsBitsPerColor = h.cupsBitsPerPixel = 8, h.cupsBytesPerLine = 200;
             h.cupsColorSpace = CUPS_CSPACE_RGB;
         },
         "cupsColorSpace 1 of 8-bit colour: the printer takes 1-bit black or 8-bit gray"},
        {"300 dpi", [](cups_page_header2_t &h) { h.HWResolution[0] = h.HWResolution[1] = 300; },
         "300 x 300 dpi; the printer takes 160 x 160 only"},
        {"160 x 80 dpi", [](cups_page_header2_t &h) { h.HWResolution[1] = 80; },
         "160 x 80 dpi; the printer takes 160 x 160 only"},
        {"80 x 160 dpi", [](cups_page_header2_t &h) { h.HWResolution[0] = 80; },
         "80 x 160 dpi; the printer takes 160 x 160 only"},
        {"bytes per line too few", [](cups_page_header2_t &h) { h.cupsBytesPerLine -= 1; },
         "cupsBytesPerLine 24 for 200 dots of 1-bit colour, not 25"},
        {"bytes per line too many", [](cups_page_header2_t &h) { h.cupsBytesPerLine += 8; },
         "cupsBytesPerLine 33 for 200 dots of 1-bit colour, not 25"},
    };
    RasterPage good = rastertest::test_page(200, 100, 1, CUPS_CSPACE_K, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RasterPage bad = good;
        c.spoil(bad.header);
        proc::Result r = filter(rastertest::write_raster({good, bad}, CUPS_RASTER_WRITE));
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> e = errors(r);
        ASSERT_EQ(e.size(), 1u) << r.err;
        EXPECT_EQ(e[0], std::string("ERROR: raster page 2: ") + c.reason);
        EXPECT_EQ(pages_reported(r), std::vector<std::string>{"PAGE: 1 1"});
        std::vector<pages::Bitmap> printed = cupstest::render(r.out, WIDTH, LENGTH);
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_TRUE(rastertest::same_dots(printed[0], rastertest::dots(good)));
    }
}

// A raster cut short anywhere: the pages whole before the cut printed and reported, the rows of
// the cut page that came printed on a page ended by FF, one ERROR line, exit status 1.
TEST_F(Rastertopr201, TruncatedRaster) {
    std::vector<RasterPage> pages = {rastertest::test_page(300, 200, 1, CUPS_CSPACE_K, 7),
                                     rastertest::test_page(300, 200, 8, CUPS_CSPACE_W, 8)};
    for (cups_mode_t mode : {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_PWG}) {
        std::string raster = rastertest::write_raster(pages, mode);
        std::string one = rastertest::write_raster({pages[0]}, mode);
        const std::size_t header = one.size() + sizeof(cups_page_header2_t); // page 2's rows
        for (std::size_t cut : {header + 1000, raster.size() - 1, one.size() - 1,
                                one.size() - (one.size() - 4 - 1796) / 2, one.size() + 900}) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(raster.size()));
            proc::Result r = filter(raster.substr(0, cut));
            bool in_page_two = cut > one.size();
            std::vector<std::string> e = errors(r);
            std::vector<pages::Bitmap> printed = cupstest::render(r.out, WIDTH, LENGTH);
            if (cut == one.size() + 900) { // within page 2's header
                EXPECT_EQ(pages_reported(r).size(), 1u);
                EXPECT_EQ(printed.size(), 1u);
                if (mode == CUPS_RASTER_WRITE) { // read as it is: the header is seen cut
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(e, std::vector<std::string>{
                                     "ERROR: raster page 2: not a page header libcups can read "
                                     "(cut short, or sizes that do not fit)"});
                } else { // read ahead with page 1: the raster seems to end there
                    EXPECT_EQ(r.status, 0);
                }
                continue;
            }
            EXPECT_EQ(r.status, 1);
            ASSERT_EQ(e.size(), 1u) << r.err;
            EXPECT_NE(e[0].find(in_page_two ? "raster page 2: truncated after row "
                                            : "raster page 1: truncated after row "),
                      std::string::npos)
                << e[0];
            EXPECT_EQ(pages_reported(r).size(), in_page_two ? 1u : 0u);
            ASSERT_EQ(printed.size(), in_page_two ? 2u : 1u);
            if (in_page_two) {
                EXPECT_TRUE(rastertest::same_dots(printed[0], rastertest::dots(pages[0])));
            }
            // The cut page: its rows whole so far, and white below them.
            int rows = 0;
            sscanf(e[0].c_str() + e[0].find("after row ") + 10, "%d", &rows);
            EXPECT_GT(rows, 0);
            pages::Bitmap want = rastertest::dots(pages[in_page_two ? 1 : 0]);
            for (int y = rows; y < want.height; y++)
                for (int x = 0; x < want.width; x++)
                    want.ink[static_cast<std::size_t>(y) * want.width + x] = false;
            EXPECT_TRUE(rastertest::same_dots(printed.back(), want));
        }
    }
}

// Paper wider than the carriage (15 x 11 inches): the dots past the head's reach, 13.6 inches,
// are not sent.
TEST_F(Rastertopr201, WidePaperStopsAtTheHeadsReach) {
    const int wide = kanjilp::points_to_dots(kanjilp::PAPERS[2].width);
    const int reach = kanjilp::points_to_dots(kanjilp::PAPERS[2].urx);
    ASSERT_LT(reach, wide);
    RasterPage page = rastertest::test_page(wide, 300, 1, CUPS_CSPACE_K, 4);
    proc::Result r = filter(rastertest::write_raster({page}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<pages::Bitmap> printed = cupstest::render(r.out, wide, 300);
    ASSERT_EQ(printed.size(), 1u);
    pages::Bitmap want = rastertest::dots(page);
    for (int y = 0; y < want.height; y++)
        for (int x = reach; x < want.width; x++)
            want.ink[static_cast<std::size_t>(y) * want.width + x] = false;
    EXPECT_TRUE(rastertest::same_dots(printed[0], want));
}

// A compressed raster whose second header libcups refuses, with more of the raster behind it
// than libcups has read ahead: one ERROR line, not a quiet end.
TEST_F(Rastertopr201, RefusedHeaderInACompressedRaster) {
    std::vector<RasterPage> pages = {rastertest::test_page(300, 200, 1, CUPS_CSPACE_K, 1),
                                     rastertest::test_page(WIDTH, LENGTH, 8, CUPS_CSPACE_W, 2)};
    std::mt19937 rng(1);
    for (std::uint8_t &v : pages[1].data) v = static_cast<std::uint8_t>(rng()); // no runs
    std::string raster = rastertest::write_raster(pages, CUPS_RASTER_WRITE_PWG);
    const std::size_t at = rastertest::write_raster({pages[0]}, CUPS_RASTER_WRITE_PWG).size() +
                           offsetof(cups_page_header2_t, cupsBytesPerLine);
    raster.replace(at, 4, std::string(4, '\0')); // big-endian 0
    proc::Result r = filter(raster);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(errors(r),
              std::vector<std::string>{"ERROR: raster page 2: not a page header libcups "
                                       "can read (cut short, or sizes that do not fit)"});
    EXPECT_EQ(pages_reported(r), std::vector<std::string>{"PAGE: 1 1"});
}

TEST_F(Rastertopr201, NotARaster) {
    for (const std::string &input :
         {std::string(), std::string("RaS2"), std::string("%PDF-1.4\n"), std::string(4096, 'x'),
          std::string("RaS3") + std::string(1796, '\xff') + "garbage"}) {
        SCOPED_TRACE(input.substr(0, 8));
        proc::Result r = filter(input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(errors(r).size(), 1u) << r.err;
        EXPECT_TRUE(pages_reported(r).empty());
        EXPECT_EQ(r.out, "");
    }
}

// A failed write to the printer is one ERROR line naming it, and exit status 1.
TEST_F(Rastertopr201, PrinterFull) {
    proc::Options opts;
    opts.stdout_path = "/dev/full";
    proc::Result r = filter(
        rastertest::write_raster({rastertest::test_page(300, 200, 1, CUPS_CSPACE_K, 3)}), opts);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(errors(r).size(), 1u) << r.err;
    EXPECT_EQ(errors(r)[0], "ERROR: printer: No space left on device");
}

TEST_F(Rastertopr201, Usage) {
    proc::Result r = proc::spawn({RASTERTOPR201_BIN, "1", "user"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: rastertopr201"), std::string::npos);
    r = proc::spawn({RASTERTOPR201_BIN, "1", "u", "t", "1", "", dir.path("none")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos);
    r = proc::spawn({RASTERTOPR201_BIN, "1", "u", "t", "1", "", "/dev/null", "more"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: rastertopr201"), std::string::npos);
    // A file that opens but cannot be read: its read error, not "not a raster".
    r = proc::spawn({RASTERTOPR201_BIN, "1", "u", "t", "1", "", "/"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(errors(r), std::vector<std::string>{"ERROR: /: Is a directory"});
}

// SIGTERM in the middle of a page (CUPS cancelling the job, the renderer before it stopped as
// well): the bands sent are whole, the page ends with FF, nothing is an error.
TEST_F(Rastertopr201, CancelMidPage) {
    RasterPage page = rastertest::test_page(WIDTH, LENGTH, 1, CUPS_CSPACE_K, 9);
    std::string raster = rastertest::write_raster({page, page}, CUPS_RASTER_WRITE);
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    proc::Options opts;
    opts.stdin_fd = in[0];
    const std::size_t half = raster.size() / 4; // within the first page
    opts.started = [&](pid_t pid) {
        close(in[0]);
        proc::wait_until_caught(pid, SIGTERM);
        EXPECT_EQ(write(in[1], raster.data(), half), static_cast<ssize_t>(half));
        proc::wait_until_starved(pid, in[1]); // its bands of that part sent
        kill(pid, SIGTERM);
        proc::wait_until_taken(pid, SIGTERM); // before the end of its input
        close(in[1]);
    };
    proc::Result r = filter("", opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(errors(r).empty()) << r.err;
    EXPECT_TRUE(pages_reported(r).empty()) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\f');
    std::vector<pages::Bitmap> printed = cupstest::render(r.out, WIDTH, LENGTH);
    ASSERT_EQ(printed.size(), 1u);
    // Rows whole up to some band, white below: the page as far as it went.
    pages::Bitmap want = rastertest::dots(page);
    int last = -1;
    for (int y = 0; y < printed[0].height; y++)
        for (int x = 0; x < printed[0].width; x++)
            if (printed[0].at(x, y)) last = y;
    ASSERT_GT(last, 0);
    const int bands = last / 24 + 1;
    EXPECT_LT(bands * 24, want.height) << "the whole page printed";
    for (int y = bands * 24; y < want.height; y++)
        for (int x = 0; x < want.width; x++)
            want.ink[static_cast<std::size_t>(y) * want.width + x] = false;
    EXPECT_TRUE(rastertest::same_dots(printed[0], want));
}

// SIGTERM while the printer is busy (the filter waiting to write, its raster all there): the band
// being written goes out whole, the page ends with FF, and nothing is reported as printed.
TEST_F(Rastertopr201, CancelWhileThePrinterIsBusy) {
    RasterPage page = rastertest::test_page(WIDTH, LENGTH, 1, CUPS_CSPACE_K, 9);
    std::mt19937 rng(2);
    for (std::uint8_t &v : page.data) v = static_cast<std::uint8_t>(rng()); // a dense stream
    std::string fifo = dir.path("printer");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    proc::Options opts;
    opts.stdout_path = fifo;
    std::string got;
    std::thread drain;
    opts.started = [&](pid_t pid) {
        proc::wait_until_caught(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the pipe full
        kill(pid, SIGTERM);
        drain = std::thread([&] {
            fcntl(reader, F_SETFL, 0);
            char buf[65536];
            for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
                got.append(buf, static_cast<std::size_t>(n));
        });
    };
    proc::Result r = filter(rastertest::write_raster({page, page}), opts);
    drain.join();
    close(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(errors(r).empty()) << r.err;
    EXPECT_TRUE(pages_reported(r).empty()) << r.err;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\f');
    std::vector<pages::Bitmap> printed = cupstest::render(got, WIDTH, LENGTH); // whole commands
    ASSERT_EQ(printed.size(), 1u);
    pages::Bitmap want = rastertest::dots(page);
    int last = -1;
    for (int y = 0; y < printed[0].height; y++)
        for (int x = 0; x < printed[0].width; x++)
            if (printed[0].at(x, y)) last = y;
    const int bands = last / 24 + 1;
    EXPECT_LT(bands * 24, want.height) << "the whole page printed";
    for (int y = bands * 24; y < want.height; y++)
        for (int x = 0; x < want.width; x++)
            want.ink[static_cast<std::size_t>(y) * want.width + x] = false;
    EXPECT_TRUE(rastertest::same_dots(printed[0], want));
}

// SIGTERM before a byte of the raster came (the renderer before it cancelled too): no error.
TEST_F(Rastertopr201, CancelBeforeTheRaster) {
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    proc::Options opts;
    opts.stdin_fd = in[0];
    opts.started = [&](pid_t pid) {
        close(in[0]);
        proc::wait_until_caught(pid, SIGTERM);
        kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(in[1]);
    };
    proc::Result r = filter("", opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(errors(r).empty()) << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace

namespace {

// A read of the raster file that fails in the middle of a page (a transient EIO, which strace
// injects): the error of the file, the rows read printed and the page ended, and no PAGE line
// for it.
TEST_F(Rastertopr201, AReadErrorInTheMiddleOfAPageIsTheFilesError) {
    if (proc::spawn({"strace", "-o", "/dev/null", "true"}, "").status != 0)
        GTEST_SKIP() << "strace cannot trace here";
    RasterPage page = rastertest::test_page(WIDTH, LENGTH, 8, CUPS_CSPACE_SW, 5);
    std::string path = dir.path("page.ras");
    cupstest::write_file(path, rastertest::write_raster({page}, CUPS_RASTER_WRITE));
    std::vector<std::string> job = {RASTERTOPR201_BIN, "1", "u", "t", "1", "", path};
    proc::Options quiet;
    quiet.env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
    // The reads of the file, counted.
    std::vector<std::string> counted = {"strace", "-o", dir.path("reads.log"), "-P",
                                        path,     "-e", "trace=read"};
    counted.insert(counted.end(), job.begin(), job.end());
    proc::Result whole = proc::spawn(counted, "", quiet);
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::size_t reads = 0;
    for (std::size_t at = 0;
         (at = proc::read_file(dir.path("reads.log")).find("read(", at)) != std::string::npos; at++)
        reads++;
    ASSERT_GT(reads, 4u);
    std::vector<std::string> failing = {
        "strace",     "-o", "/dev/null",
        "-P",         path, "-e",
        "trace=read", "-e", "inject=read:error=EIO:when=" + std::to_string(reads / 2)};
    failing.insert(failing.end(), job.begin(), job.end());
    proc::Result r = proc::spawn(failing, "", quiet);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(errors(r), std::vector<std::string>{"ERROR: " + path + ": Input/output error"});
    EXPECT_TRUE(pages_reported(r).empty()) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\f') << "the page not ended";
}

} // namespace
