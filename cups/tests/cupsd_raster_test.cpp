// Everything a desktop sends, on a kanjilp queue in a private cupsd with CUPS's own filters: PDF
// and PostScript (pdftopdf, gstoraster), PNG and JPEG (imagetoraster) reach rastertopr201 as
// raster at 160 dpi, text still goes to texttopr201. Each job's stream is rendered by prn2png and
// compared dot for dot with the same document rasterized by Ghostscript (or, for an image, by
// CUPS's imagetoraster) at 160 dpi and dithered by the printer class's own dithering.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cups_support.h"
#include "cupsd_support.h"
#include "pages.h"
#include "process.h"
#include "raster_support.h"

namespace {

using namespace std::chrono_literals;
using rastertest::RasterPage;

const int WIDTH = 1280, LENGTH = 1760; // 8 x 11 inches, the queue's default paper

void ghostscript(std::vector<std::string> args) {
    args.insert(args.begin(), {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"});
    proc::Result r = proc::spawn(args, "");
    if (r.status != 0) throw std::runtime_error("gs failed: " + r.err);
}

class RasterQueue : public ::testing::Test {
  protected:
    std::unique_ptr<proc::TempDir> dir;
    std::unique_ptr<cupstest::Listener> printer;
    std::unique_ptr<cupstest::PrivateCupsd> cupsd;
    std::size_t jobs_sent = 0;

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the CUPS daemon tests start a private cupsd, which needs root; "
                            "run them as root";
        dir = std::make_unique<proc::TempDir>();
        printer = std::make_unique<cupstest::Listener>();
        cupsd = std::make_unique<cupstest::PrivateCupsd>(true);
        proc::Result r = cupstest::add_kanjilp_queue(*cupsd, *printer);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    void TearDown() override {
        if (cupsd && HasFailure()) {
            std::string log = cupsd->log_tail(100000);
            for (std::size_t at = 0;
                 (at = log.find("Ghostscript command line", at)) != std::string::npos; at++)
                std::cerr << log.substr(at, log.find('\n', at) - at) << "\n";
        }
    }

    // lp with the arguments; the stream the printer got for the job.
    std::string print(std::vector<std::string> args) {
        args.insert(args.begin(), {"-d", "kanjilp"});
        proc::Result r = cupsd->client("lp", args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> jobs = printer->jobs(++jobs_sent, 120s);
        if (jobs.size() != jobs_sent) {
            ADD_FAILURE() << "the job never reached the printer";
            return {};
        }
        return jobs.back();
    }

    // A PDF of pages tagged "page 1", "page 2", ... and the PostScript it was made from.
    std::string postscript(int pages) {
        std::string ps;
        for (int p = 1; p <= pages; p++)
            ps += rastertest::test_postscript("page " + std::to_string(p));
        std::string path = dir->path("doc.ps");
        cupstest::write_file(path, ps);
        return path;
    }
    std::string pdf(int pages) {
        std::string path = dir->path("doc.pdf");
        ghostscript({"-sDEVICE=pdfwrite", "-sOutputFile=" + path, postscript(pages)});
        return path;
    }

    // The document's pages as Ghostscript's cups device renders them for the queue's paper at
    // 160 dpi in 8-bit gray (its imageable area, as the PPD gives it), dithered and placed.
    std::vector<pages::Bitmap> ghostscript_pages(const std::string &doc) {
        std::string out = dir->path("ref.ras");
        ghostscript({"-sDEVICE=cups", "-r160", "-dNOINTERPOLATE", "-dcupsColorSpace=0",
                     "-dcupsBitsPerColor=8", "-dDEVICEWIDTHPOINTS=576", "-dDEVICEHEIGHTPOINTS=792",
                     "-sOutputFile=" + out, "-c", "<</.HWMargins[0 14.4 0 14.4]>>setpagedevice",
                     "-f", doc});
        std::vector<pages::Bitmap> got;
        for (const RasterPage &p : rastertest::read_raster(proc::read_file(out)))
            got.push_back(rastertest::placed_dots(p, WIDTH, LENGTH));
        return got;
    }

    // The document as CUPS's own filters make it a raster for the queue's PPD, dithered.
    std::vector<pages::Bitmap> cups_raster_pages(const std::string &doc,
                                                 std::vector<std::string> options = {}) {
        cupstest::ServerBin serverbin(dir->path("serverbin"), true);
        cupstest::write_file(dir->path("cups-files.conf"), "ServerBin " + serverbin.path() + "\n");
        std::vector<std::string> args = {"cupsfilter",     "-c", dir->path("cups-files.conf"), "-p",
                                         KANJILP_TEST_PPD, "-m", "application/vnd.cups-raster"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(doc);
        proc::Result r = proc::spawn(args, "");
        std::filesystem::remove_all(serverbin.path());
        if (r.status != 0) throw std::runtime_error("cupsfilter failed: " + r.err);
        std::vector<pages::Bitmap> got;
        for (const RasterPage &p : rastertest::read_raster(r.out))
            got.push_back(rastertest::placed_dots(p, WIDTH, LENGTH));
        return got;
    }

    // The job's pages, each equal to the one expected of it.
    void expect_pages(const std::string &stream, const std::vector<pages::Bitmap> &want) {
        ASSERT_FALSE(stream.empty());

        std::vector<pages::Bitmap> printed = cupstest::render(stream, WIDTH, LENGTH);
        ASSERT_EQ(printed.size(), want.size());
        for (std::size_t i = 0; i < want.size(); i++)
            EXPECT_TRUE(rastertest::same_dots(printed[i], want[i])) << "page " << i + 1;
    }
};

TEST_F(RasterQueue, PdfAndPostScriptAsGhostscriptRendersThem) {
    std::string doc = pdf(3);
    std::vector<pages::Bitmap> want = ghostscript_pages(doc);
    ASSERT_EQ(want.size(), 3u);
    long ink = 0;
    for (bool d : want[0].ink) ink += d;
    EXPECT_GT(ink, 20000) << "a page with little on it";
    expect_pages(print({doc}), want);
    // CUPS turns PostScript into PDF first (gstopdf), as the test's PDF was made.
    expect_pages(print({dir->path("doc.ps")}), want);
}

// The draft mode: Ghostscript's own 1-bit halftone, as CUPS's filters make it, printed as it is.
TEST_F(RasterQueue, BlackAndWhiteDraft) {
    std::string doc = pdf(1);
    std::vector<pages::Bitmap> want = cups_raster_pages(doc, {"-o", "ColorModel=Black"});
    ASSERT_EQ(want.size(), 1u);
    expect_pages(print({"-o", "ColorModel=Black", doc}), want);
}

TEST_F(RasterQueue, PngAndJpegAsCupsRastersThem) {
    std::string ps = dir->path("photo.ps");
    cupstest::write_file(ps, rastertest::test_postscript("photo"));
    for (const char *device : {"png16m", "jpeggray"}) {
        SCOPED_TRACE(device);
        std::string image = dir->path(std::string("photo.") + (device[0] == 'p' ? "png" : "jpg"));
        ghostscript({std::string("-sDEVICE=") + device, "-r50", "-sOutputFile=" + image, ps});
        std::vector<pages::Bitmap> want = cups_raster_pages(image);
        ASSERT_EQ(want.size(), 1u);
        expect_pages(print({image}), want);
    }
}

// Text on the same queue still goes to texttopr201 alone: its stream as kanjilp prints it.
TEST_F(RasterQueue, TextStillByteForByte) {
    std::string text = cupstest::japanese_lines(30);
    std::string path = dir->path("text.txt");
    cupstest::write_file(path, text);
    std::string got = print({"-o", "page-left=0", "-o", "page-right=0", "-o", "page-top=0", "-o",
                             "page-bottom=0", path});
    EXPECT_TRUE(cupstest::same_stream(
        got, cupstest::run_stream(cupstest::kanjilp_stream(cupstest::cp932(text)) + "\f")));
}

// pdftopdf makes the copies, their order and the page ranges before the raster.
TEST_F(RasterQueue, PageRangesCopiesAndCollation) {
    std::string doc = pdf(3);
    std::vector<pages::Bitmap> p = ghostscript_pages(doc);
    ASSERT_EQ(p.size(), 3u);
    struct Case {
        std::vector<std::string> args;
        std::vector<pages::Bitmap> want;
    } cases[] = {
        {{"-o", "page-ranges=2-3"}, {p[1], p[2]}},
        {{"-n", "2"}, {p[0], p[0], p[1], p[1], p[2], p[2]}}, // one document: CUPS's default
        {{"-n", "2", "-o", "collate=true"}, {p[0], p[1], p[2], p[0], p[1], p[2]}},
        {{"-n", "2", "-o", "collate=false"}, {p[0], p[0], p[1], p[1], p[2], p[2]}},
        {{"-n", "2", "-o", "page-ranges=3"}, {p[2], p[2]}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(doc);
        SCOPED_TRACE(args[0] + " " + args[1] + (args.size() > 3 ? " " + args[3] : ""));
        expect_pages(print(args), c.want);
    }
}

// cancel while the printer is busy: CUPS sends SIGTERM to the filters; the page being printed
// ends after the band being sent, with FF, every command whole; the next job prints as ever.
TEST_F(RasterQueue, CancelMidPage) {
    std::string doc = pdf(12);
    printer->hold_at(16 * 1024);
    proc::Result r = cupsd->client("lp", {"-d", "kanjilp", doc});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(printer->wait_held(60s)) << "the job never reached the printer";
    r = cupsd->client("cancel", {"-a", "kanjilp"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::this_thread::sleep_for(300ms);
    printer->release();
    std::vector<std::string> jobs = printer->jobs(1, 120s);
    ASSERT_EQ(jobs.size(), 1u);
    jobs_sent = 1;
    const std::string &got = jobs[0];
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\f');
    std::vector<pages::Bitmap> printed = cupstest::render(got, WIDTH, LENGTH); // whole commands
    EXPECT_LT(printed.size(), 12u);

    std::string next = pdf(1);
    expect_pages(print({next}), ghostscript_pages(next));
}

} // namespace
