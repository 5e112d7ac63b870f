// The formats besides raster: untyped documents typed by their bytes, the printer's own stream
// passed through, text byte for byte as texttopr201 prints it, PDF and PostScript through
// Ghostscript with their copies and page ranges.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cups/raster.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

#include "app_support.h"
#include "cups_support.h"
#include "cupsd_support.h"
#include "dither.h"
#include "driver.h"
#include "formats.h"
#include "paper.h"
#include "raster_support.h"
#include "reset.h"
#include "sys/sys.h"

namespace {

using apptest::AppServer;
using apptest::OnePrinter;

std::string reset() {
    std::span<const std::uint8_t> r = kanjilp::reset_prefix();
    return std::string(r.begin(), r.end());
}

TEST(TypeDocument, TheFirstBytesTellTheFormat) {
    struct Case {
        std::string bytes;
        const char *want; // nullptr: refused
        const char *what;
    } cases[] = {
        {"\x1b"
         "c1\x1bP\x1bT18",
         kanjilp::app::PR201_FORMAT, "the drivers' reset"},
        {"\x1bP\x1bT12\x1bI0008", kanjilp::app::PR201_FORMAT, "kanjilp's set-up"},
        {"\x1bJ0003abcdefghi", kanjilp::app::PR201_FORMAT, "a 24-dot image"},
        {"\x1bT18\n", kanjilp::app::PR201_FORMAT, "a line pitch"},
        {"\x1bI0008abcdefghijklmnop", kanjilp::app::PR201_FORMAT, "a 16-dot image"},
        {"\x1b"
         "F0100\x1bJ0001abc",
         kanjilp::app::PR201_FORMAT, "a head position"},
        {"\x1bP", kanjilp::app::PR201_FORMAT, "a command alone, two bytes"},
        {"\x1bK", "text/plain", "ESC and a letter of no command of the stream"},
        {"\x1b$B$3$s$K$A$O\x1b(B\n", "text/plain", "ISO-2022-JP text starts with ESC too"},
        {"\x1b(Jtext\n", "text/plain", "ISO-2022-JP's JIS Roman"},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n", "text/plain", "UTF-8"},
        {"\x93\xfa\x96\x7b\x8c\xea\r\n", "text/plain", "Shift_JIS"},
        {"\x1b", "text/plain", "a lone ESC"},
        {std::string("text\0more", 9), nullptr, "a NUL: no text"},
        {std::string("\0\0\0\1", 4), nullptr, "binary"},
    };
    for (const Case &c : cases) {
        const char *got = kanjilp::app::type_document(
            reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(), nullptr);
        if (!c.want)
            EXPECT_EQ(got, nullptr) << c.what;
        else
            EXPECT_STREQ(got ? got : "(none)", c.want) << c.what;
    }
}

// The pages of a printer stream as prn2png's printer prints them, on 15 x 11 in paper; a
// StreamError where a command is cut or unknown.
std::vector<prn2png::Page> run(const std::string &stream) {
    std::size_t at = 0;
    prn2png::Reader in([&](std::uint8_t *dst, std::size_t len) {
        std::size_t n = std::min(len, stream.size() - at);
        std::memcpy(dst, stream.data() + at, n);
        at += n;
        return n;
    });
    std::vector<prn2png::Page> pages;
    prn2png::print(in, {2400, 1760}, [&](const prn2png::Page &p, int) { pages.push_back(p); });
    return pages;
}

// A stream cut anywhere and ended as CommandEnd says ends between commands: the page ejected
// as a cancelled job ejects it, the next job (its reset, an image) prints as it prints alone.
// The columns hold ESC J and digits, and US's count is an ESC, where a reading of the bytes
// alone would go astray.
TEST(CommandEnd, AStreamCutAnywhereEndsBetweenCommands) {
    // Column bytes that read as commands, ESC J 0009 among them.
    std::string columns = std::string("\x1bJ0009\x1b\x1b\x1bI0\x1f\x1b") + "J01\x1b" + "99";
    std::string stream = std::string("\x1b") + "c1\x1bP\x1bT18\x1b" + "F0010\x1bI0007" +
                         columns.substr(0, 14) + "\x1f\x1b\x1bJ0005" + columns.substr(0, 15) +
                         "\r\n\x1f\x11\x1bJ0000\x1bJ0002" + columns.substr(0, 6) + "\x1bI0120" +
                         std::string(240, '\x55') + "\r\f";
    std::string next = std::string("\x1b") + "c1\x1bP\x1bT18\x1bJ0003" +
                       "\xff\xff\xff\x81\x81\x81\xff\xff\xff\r\f";
    std::vector<prn2png::Page> alone = run(next);
    ASSERT_EQ(alone.size(), 1u);
    for (std::size_t cut = 0; cut <= stream.size(); cut++) {
        kanjilp::app::CommandEnd where;
        where.feed(std::span(reinterpret_cast<const std::uint8_t *>(stream.data()), cut));
        std::string ended = stream.substr(0, cut) + std::string(where.missing(), '\0');
        std::vector<prn2png::Page> pages;
        ASSERT_NO_THROW(pages = run(ended + "\r\f" + reset() + next)) << "cut at " << cut;
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages.back().bits, alone[0].bits) << "cut at " << cut;
        // No more than the command's rest: a NUL fewer, and it is cut.
        if (where.missing()) {
            EXPECT_THROW(run(ended.substr(0, ended.size() - 1)), prn2png::StreamError)
                << "cut at " << cut;
        }
    }
}

// The NULs that end each command cut short, as the printer's commands are framed: ESC and US
// take one byte, ESC c the reset's kind, ESC T two digits, ESC F and the images four, and an
// image its columns (2 bytes each for ESC I, 3 for ESC J), the count read with the NULs as
// zeros. Each stream so ended reads whole.
TEST(CommandEnd, EachCommandCutShortIsEndedByItsOwnRest) {
    struct Case {
        std::string stream;
        std::size_t missing;
    } cases[] = {
        {"", 0},
        {"\x1b", 1},
        {"\x1f", 1},
        {"\x1b"
         "c",
         1},
        {"\x1b"
         "c1",
         0},
        {"\x1bP", 0},
        {"\x1bT", 2},
        {"\x1bT1", 1},
        {"\x1bT18", 0},
        {"\x1b"
         "F01",
         2},
        {"\x1bJ9", 3 + 9000 * 3},
        {"\x1bJ099", 1 + 990 * 3},
        {"\x1bJ0009", 27},
        {"\x1bJ0009\x01\x02", 25},
        {"\x1bI0019", 38},
        {"\x1bI001", 1 + 10 * 2},
        {"\x1bI0000", 0},
        {"\x1bJ0001\x01\x02\x03", 0},
    };
    for (const Case &c : cases) {
        kanjilp::app::CommandEnd where;
        where.feed(
            std::span(reinterpret_cast<const std::uint8_t *>(c.stream.data()), c.stream.size()));
        EXPECT_EQ(where.missing(), c.missing) << c.stream.substr(1);
        std::string ended = c.stream + std::string(where.missing(), '\0');
        EXPECT_NO_THROW(run(ended + "\r\f")) << c.stream.substr(1);
    }
}

class Formats : public OnePrinter {
  protected:
    // The job's stream once it has completed.
    std::string print(const std::string &data, const std::string &format,
                      const std::string &options = "") {
        std::string name = "job" + std::to_string(++jobs);
        std::string path = dir.path(name);
        cupstest::write_file(path, data);
        std::string status;
        int id = apptest::print_file(server.uri("pr201"), path, format, options, name, &status);
        EXPECT_GT(id, 0) << format << " " << options << ": " << status;
        if (!id) return "";
        apptest::Job job = apptest::wait_job(server.uri("pr201"), id);
        EXPECT_EQ(job.state, "completed") << job.reasons << " " << job.message;
        return apptest::job_stream(server, name);
    }

    // texttopr201's stream for the text with the options.
    std::string texttopr201(const std::string &text, const std::string &copies,
                            const std::string &options) {
        std::string path = dir.path("expected.txt");
        cupstest::write_file(path, text);
        proc::Result r =
            proc::spawn({TEXTTOPR201_BIN, "1", "kanjilp-test", "job", copies, options, path}, "");
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST_F(Formats, ThePrintersOwnStreamIsPassedThrough) {
    std::string stream = "\x1bP\x1bT18\x1b"
                         "F0100\x1bJ0002\x01\x02\x03\x04\x05\x06\r\f";
    EXPECT_EQ(print(stream, kanjilp::app::PR201_FORMAT), reset() + stream);
    EXPECT_EQ(print(stream, "application/octet-stream"), reset() + stream);
}

// A printer stream's pages are counted once each: PAPPL counts one for the job, the stream the
// rest, as many as prn2png finds in it.
TEST_F(Formats, AStreamsPagesAreCountedOnceEach) {
    struct Case {
        const char *text;
        std::size_t pages;
    } cases[] = {{"one page\n", 1}, {"first\fsecond\fthird\n", 3}};
    for (const auto &[text, pages] : cases) {
        SCOPED_TRACE(text);
        std::string stream = texttopr201(text, "1", "");
        ASSERT_EQ(cupstest::render(stream, 1280, 1760).size(), pages);
        std::string name = "pages" + std::to_string(pages), path = dir.path(name);
        cupstest::write_file(path, stream);
        int id =
            apptest::print_file(server.uri("pr201"), path, kanjilp::app::PR201_FORMAT, "", name);
        ASSERT_GT(id, 0);
        apptest::Job job = apptest::wait_job(server.uri("pr201"), id);
        ASSERT_EQ(job.state, "completed") << job.message;
        EXPECT_EQ(job.impressions, static_cast<int>(pages));
        EXPECT_EQ(apptest::job_stream(server, name), reset() + stream);
    }
}

// The vendor attributes reach the text path as texttopr201's options of the same names.
TEST_F(Formats, TextPrintsAsTexttopr201PrintsIt) {
    // A line longer than the paper is wide: wrapped by default, cut with wrap=false.
    std::string text = cupstest::japanese_lines(150) + std::string(200, 'w') + "\n";
    struct Case {
        std::string ipp, filter; // the job's attributes; texttopr201's options
        const char *copies;
    } cases[] = {
        {"", "media=8x11", "1"},
        {"kanjilp-tab=4 lpi=6 wrap=false", "media=8x11 kanjilp-tab=4 lpi=6 wrap=false", "1"},
        {"media=iso_a4_210x297mm copies=2 page-ranges=2-3", "media=A4 page-ranges=2-3", "2"},
        {"media=oe_15x11-continuous_15x11in kanjilp-charset=utf-8",
         "media=15x11 kanjilp-charset=utf-8", "1"},
    };
    for (const Case &c : cases) {
        std::string want = texttopr201(text, c.copies, c.filter);
        EXPECT_TRUE(cupstest::same_stream(print(text, "text/plain", c.ipp), want)) << c.ipp;
    }
    // Untyped text is text: never the printer's own stream.
    std::string sjis = cupstest::cp932(text);
    EXPECT_TRUE(cupstest::same_stream(print(sjis, "application/octet-stream"),
                                      texttopr201(sjis, "1", "media=8x11")));
}

// The printer's defaults, as its administrator sets them, are the text's where the job says
// nothing.
TEST_F(Formats, ThePrintersDefaultsHoldForText) {
    proc::Result r = server.cli(
        {"modify", "-d", "pr201", "-o", "kanjilp-tab=4", "-o", "wrap=false", "-o", "lpi=6"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = "a\tb\tc\n" + std::string(200, 'w') + "\n" + cupstest::japanese_lines(90);
    EXPECT_TRUE(
        cupstest::same_stream(print(text, "text/plain"),
                              texttopr201(text, "1", "media=8x11 kanjilp-tab=4 wrap=false lpi=6")));
}

// A job's header has the time the job was made, not the time it came to be printed.
TEST_F(Formats, TheHeaderDatesTheTextWhenItWasSent) {
    ASSERT_EQ(server.cli({"pause", "-d", "pr201"}).status, 0);
    std::string path = dir.path("dated.txt"), text = cupstest::japanese_lines(5);
    cupstest::write_file(path, text);
    std::string uri = server.uri("pr201");
    int id = apptest::print_file(uri, path, "text/plain", "prettyprint=true", "dated");
    ASSERT_GT(id, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200)); // a date of another second
    ASSERT_EQ(server.cli({"resume", "-d", "pr201"}).status, 0);
    ASSERT_EQ(apptest::wait_job(uri, id).state, "completed");
    // As UTC: "2026-12-21T09:28:52Z".
    std::string created = apptest::job_attribute(uri, id, "date-time-at-creation");
    std::tm tm{};
    const char *end = strptime(created.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    ASSERT_TRUE(end && std::string(end) == "Z") << created;
    proc::Result want = proc::spawn(
        {TEXTTOPR201_BIN, "1", "kanjilp-test", "dated", "1",
         "media=8x11 prettyprint=true time-at-creation=" + std::to_string(timegm(&tm)), path},
        "");
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_TRUE(cupstest::same_stream(apptest::job_stream(server, "dated"), want.out));
}

// Untyped bytes that are neither text nor a format of the printer's never reach it: the job is
// aborted, and nothing is sent.
TEST_F(Formats, UntypedBinaryNeverReachesThePrinter) {
    std::string path = dir.path("binary");
    cupstest::write_file(path, std::string("\x7f"
                                           "ELF\x02\x01\x01\0\0\0",
                                           10));
    int id =
        apptest::print_file(server.uri("pr201"), path, "application/octet-stream", "", "binary");
    if (id) {
        EXPECT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "aborted");
    }
    EXPECT_EQ(apptest::job_stream(server, "binary"), "");
    EXPECT_TRUE(server.running());
}

// Ghostscript renders the pages; the copies and page ranges are the filter's.
TEST_F(Formats, PdfAndPostScriptPrintTheirPagesCopiesAndRanges) {
    std::string ps = "%!PS\n";
    for (int p = 1; p <= 3; p++)
        ps += "/Times-Roman findfont 48 scalefont setfont 72 " + std::to_string(700 - 150 * p) +
              " moveto (Page " + std::to_string(p) + ") show showpage\n";
    std::string pdf = proc::read_file(apptest::pdf_of(dir, "doc", ps));
    // Where the ink of each printed page starts: page n's text lies 150 n points lower.
    auto first_ink = [this](const std::string &doc, const char *format, const char *options) {
        std::vector<int> rows;
        std::string stream = print(doc, format, options);
        // Whatever a job cut short left the printer in, this one starts from its reset.
        EXPECT_EQ(stream.compare(0, reset().size(), reset()), 0) << format << " " << options;
        for (const pages::Bitmap &p : cupstest::render(stream, 1280, 1760)) {
            int row = -1;
            for (int y = 0; y < p.height && row < 0; y++)
                for (int x = 0; x < p.width && row < 0; x++)
                    if (p.at(x, y)) row = y;
            rows.push_back(row);
        }
        return rows;
    };
    for (const char *format : {"application/pdf", "application/postscript"}) {
        const std::string &doc = std::string(format) == "application/pdf" ? pdf : ps;
        std::vector<int> all = first_ink(doc, format, "");
        ASSERT_EQ(all.size(), 3u) << format;
        EXPECT_TRUE(all[0] > 0 && all[0] < all[1] && all[1] < all[2]) << format;
        EXPECT_EQ(first_ink(doc, format, "page-ranges=2-3"), (std::vector<int>{all[1], all[2]}))
            << format;
        EXPECT_EQ(first_ink(doc, format, "copies=2 page-ranges=3"),
                  (std::vector<int>{all[2], all[2]}))
            << format;
        EXPECT_EQ(first_ink(doc, format, "copies=2"),
                  (std::vector<int>{all[0], all[1], all[2], all[0], all[1], all[2]}))
            << format << ": copies collated";
        EXPECT_EQ(first_ink(doc, "application/octet-stream", ""), all) << format << " untyped";
    }
}

// Gray in PostScript prints as Ghostscript renders it in 8-bit gray at the printer's 160 dpi on
// the paper, dithered by the printer class's dither, dot for dot; the margins white.
TEST_F(Formats, PostScriptGrayIsGhostscriptsGrayDithered) {
    std::string ps = "%!PS\n0 1 251 { dup 251 div setgray 2 mul 36 add 60 2 600 rectfill } for\n"
                     "0.5 setgray 300 700 72 0 360 arc fill showpage\n";
    std::string doc = dir.path("gray.ps"), raster = dir.path("gray.pwg");
    cupstest::write_file(doc, ps);
    proc::Result r =
        proc::spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pwgraster", "-r160",
                     "-dcupsColorSpace=18", "-dcupsBitsPerColor=8", "-dDEVICEWIDTHPOINTS=576",
                     "-dDEVICEHEIGHTPOINTS=792", "-dFIXEDMEDIA", "-sOutputFile=" + raster, doc},
                    "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<pages::Bitmap> got =
        cupstest::render(print(ps, "application/postscript"), 1280, 1760);
    ASSERT_EQ(got.size(), 1u);
    int fd = ::open(raster.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t h;
    ASSERT_TRUE(ras && cupsRasterReadHeader2(ras, &h));
    ASSERT_EQ(h.cupsWidth, 1280u);
    ASSERT_EQ(h.cupsHeight, 1760u);
    kanjilp::Dither dither(1280);
    std::vector<std::uint8_t> row(1280), bits(160);
    long wrong = 0, ink = 0;
    for (int y = 0; y < 1760; y++) {
        ASSERT_EQ(cupsRasterReadPixels(ras, row.data(), 1280), 1280u);
        dither.row(row.data(), bits.data());
        for (int x = 0; x < 1280; x++) {
            bool dot =
                y >= 32 && y < 1728 && (bits[static_cast<std::size_t>(x / 8)] >> (7 - x % 8) & 1);
            wrong += got[0].at(x, y) != dot;
            ink += dot;
        }
    }
    cupsRasterClose(ras);
    ::close(fd);
    EXPECT_GT(ink, 100000);
    EXPECT_EQ(wrong, 0);
}

// A page of another size than the paper, PDF or PostScript, is fitted to it, not cut: a page
// twice the paper's size each way, black in its upper right quarter, prints black in the
// paper's upper right quarter.
TEST_F(Formats, PagesOfAnotherSizeAreFittedToThePaper) {
    std::string ps = "%!PS\n<< /PageSize [1152 1584] >> setpagedevice\n"
                     "576 792 576 792 rectfill showpage\n";
    std::string pdf = proc::read_file(apptest::pdf_of(dir, "large", ps));
    for (const char *format : {"application/pdf", "application/postscript"}) {
        std::vector<pages::Bitmap> got = cupstest::render(
            print(format == std::string("application/pdf") ? pdf : ps, format), 1280, 1760);
        ASSERT_EQ(got.size(), 1u) << format;
        long in = 0, out = 0;
        for (int y = 0; y < got[0].height; y++)
            for (int x = 0; x < got[0].width; x++)
                if (got[0].at(x, y)) (x >= 630 && y < 890 ? in : out)++;
        // The quarter below the top margin, within a dot or two of its edges.
        EXPECT_GT(in, 630L * 840) << format;
        EXPECT_EQ(out, 0) << format;
    }
}

// No job leaves a descriptor of the server's open, of any format, printed or failed: a server
// runs for months.
TEST_F(Formats, NoJobLeavesADescriptorOpen) {
    std::string ps = "%!PS\n72 72 200 200 rectfill showpage\n";
    std::string pdf = proc::read_file(apptest::pdf_of(dir, "small", ps));
    std::string stream = "\x1bP\x1bT18\x1bJ0001\x01\x02\x03\r\f";
    std::string bad = dir.path("bad.pdf");
    cupstest::write_file(bad, "%PDF-1.4\nnot a PDF at all\n");
    auto one_of_each = [&] {
        print(stream, kanjilp::app::PR201_FORMAT);
        print("text\n", "text/plain");
        print(pdf, "application/pdf");
        print(ps, "application/postscript");
        int id = apptest::print_file(server.uri("pr201"), bad, "application/pdf");
        EXPECT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "aborted");
    };
    auto open_fds = [&] {
        std::string fds = "/proc/" + std::to_string(server.pid()) + "/fd";
        return std::distance(std::filesystem::directory_iterator(fds),
                             std::filesystem::directory_iterator());
    };
    one_of_each(); // what PAPPL opens once, for the first job
    long before = open_fds(), after = 0;
    for (int i = 0; i < 3; i++) one_of_each();
    // A connection's thread may still be closing it.
    for (int wait = 0; wait < 50 && (after = open_fds()) > before; wait++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(after, before);
    // Nor a temporary file (Ghostscript's messages are kept in one while it runs).
    for (const auto &f : std::filesystem::directory_iterator(server.tmp_dir()))
        ADD_FAILURE() << "left behind: " << f.path();
}

// A document is no program of the server's: PostScript that opens a file of the machine, or
// runs a command, draws nothing of what would follow (Ghostscript runs it -dSAFER).
TEST_F(Formats, PostScriptCannotReachTheServersFiles) {
    std::string secret = dir.path("secret.txt");
    cupstest::write_file(secret, "secret\n");
    std::string ps = "%!PS\n{ (" + secret +
                     ") (r) file pop 72 72 400 400 rectfill } stopped pop\n"
                     "{ (%pipe%true) (r) file pop 72 500 400 200 rectfill } stopped pop\n"
                     "300 300 10 10 rectfill showpage\n";
    std::vector<pages::Bitmap> got =
        cupstest::render(print(ps, "application/postscript"), 1280, 1760);
    ASSERT_EQ(got.size(), 1u);
    long ink = 0;
    for (int y = 0; y < got[0].height; y++)
        for (int x = 0; x < got[0].width; x++) ink += got[0].at(x, y);
    // The small square alone, 10 points a side.
    EXPECT_GT(ink, 0);
    EXPECT_LT(ink, 30L * 30) << "the document read a file or ran a command";
}

// The text path's messages are in the job's log at their own levels: its WARNING as PAPPL's W,
// its INFO as I.
TEST_F(Formats, TheTextPathsMessagesAreLoggedAtTheirLevels) {
    std::string text = std::string(300, 'w') + "\n";
    print(text, "text/plain", "wrap=false");
    print(text, "text/plain", "page-ranges=3");
    std::string log = server.log();
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex("\nW \\[[0-9TZ:.-]+\\] \\[Job [0-9]+\\] wrap=false: 140 characters past the "
                   "right edge of the paper cut off\n")))
        << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\nI \\[[0-9TZ:.-]+\\] \\[Job [0-9]+\\] page-ranges: none of the text")))
        << log;
}

} // namespace

namespace {

using namespace std::chrono_literals;

// Cancel-Job while the printer is busy (a print server on the network that has stopped taking
// bytes): the text ends at the end of a line, with the page ejected, and the next job prints
// whole.
TEST_F(Formats, ACancelledTextEndsAtALineAndTheNextJobPrintsWhole) {
    cupstest::Listener printer;
    server.add_printer("net", "socket://127.0.0.1:" + std::to_string(printer.port()));
    std::string uri = server.uri("net");
    std::string text = cupstest::japanese_lines(20000);
    std::string full = texttopr201(text, "1", "media=8x11");
    std::string path = dir.path("long.txt");
    cupstest::write_file(path, text);
    printer.hold_at(64 * 1024);
    int id = apptest::print_file(uri, path, "text/plain", "", "long");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(printer.wait_held(60s)) << "the job never reached the printer";
    ASSERT_TRUE(apptest::cancel_job(uri, id));
    EXPECT_TRUE(apptest::wait_stopping(uri, id));
    printer.release();
    EXPECT_EQ(apptest::wait_job(uri, id).state, "canceled");
    std::vector<std::string> got_jobs = printer.jobs(1, 60s);
    ASSERT_EQ(got_jobs.size(), 1u);
    ASSERT_LT(got_jobs[0].size(), full.size()) << "the job was not cut short";
    // The job's beginning up to the end of a line (CR, and the LF it owed), then the page's FF.
    const std::string &got = got_jobs[0];
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.back(), '\f');
    std::string body = got.substr(0, got.size() - 1);
    EXPECT_EQ(full.compare(0, body.size(), body), 0) << "not the whole job's beginning";
    EXPECT_TRUE(body.ends_with("\r\n") || body.ends_with("\r"))
        << kanjilp::escaped(body.substr(body.size() - 40));

    std::string next = "次の仕事\n";
    cupstest::write_file(path, next);
    id = apptest::print_file(uri, path, "text/plain", "", "next");
    EXPECT_EQ(apptest::wait_job(uri, id).state, "completed");
    got_jobs = printer.jobs(2, 60s);
    ASSERT_EQ(got_jobs.size(), 2u);
    EXPECT_TRUE(cupstest::same_stream(got_jobs[1], texttopr201(next, "1", "media=8x11")));
}

} // namespace

namespace {

using namespace std::chrono_literals;

// The processes whose parent is pid and whose name is `name`, from /proc.
std::vector<pid_t> children(pid_t pid, const std::string &name) {
    std::vector<pid_t> found;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string n = e.path().filename().string();
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = proc::read_file(e.path().string() + "/stat");
        std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid &&
            stat.substr(open + 1, close - open - 1) == name)
            found.push_back(std::stoi(stat));
    }
    return found;
}

// A job cut by Cancel-Job while the printer on the network is busy, and the next one: the cut
// job's bytes and the next job's, as the printer took them.
struct CutJob {
    std::string cut, next;
};

class CancelledJobs : public Formats {
  protected:
    CutJob cancel_and_print_next(const std::string &path, const std::string &format,
                                 const std::string &next_path, const std::string &next_format) {
        cupstest::Listener printer;
        server.add_printer("net", "socket://127.0.0.1:" + std::to_string(printer.port()));
        std::string uri = server.uri("net");
        printer.hold_at(64 * 1024);
        int id = apptest::print_file(uri, path, format, "", "cut");
        EXPECT_GT(id, 0);
        if (!printer.wait_held(60s)) {
            ADD_FAILURE() << "the job never reached the printer";
            return {};
        }
        EXPECT_TRUE(apptest::cancel_job(uri, id));
        EXPECT_TRUE(apptest::wait_stopping(uri, id));
        printer.release();
        EXPECT_EQ(apptest::wait_job(uri, id).state, "canceled");
        std::vector<std::string> got = printer.jobs(1, 60s);
        int next = apptest::print_file(uri, next_path, next_format, "", "next");
        EXPECT_EQ(apptest::wait_job(uri, next).state, "completed");
        got = printer.jobs(2, 60s);
        EXPECT_EQ(got.size(), 2u);
        if (got.size() != 2) return {};
        return {got[0], got[1]};
    }
};

// Ghostscript's pr201 stream for 15-inch paper sends images of 2400 columns, 7200 bytes, more
// than the next job's reset takes up. This one has an image's count end at every 64 KiB of the
// stream, where a copy that reads it in chunks of that size could stop: cut there, the printer
// would wait for 7200 bytes of dots and take the next job's first 672 for them.
TEST_F(CancelledJobs, ACancelledPrinterStreamEndsItsImageAndTheNextJobPrintsWhole) {
    const std::string header = "\x1bJ2400";
    std::string line = header + std::string(7200, '\x5a') + "\r\n";
    std::string doc = "\x1bP\x1bT18";
    for (std::size_t boundary = 64 * 1024; boundary <= 24u << 20; boundary += 64 * 1024) {
        while (doc.size() + line.size() + header.size() <= boundary) doc += line;
        doc.append(boundary - header.size() - doc.size(), '\0'); // NULs between commands
        doc += line;
    }
    doc += "\f";
    std::string path = dir.path("wide.prn");
    cupstest::write_file(path, doc);
    std::string next = "\x1bP\x1bT18\x1bJ0003\xff\xff\xff\x81\x81\x81\xff\xff\xff\r\f";
    std::string next_path = dir.path("next.prn");
    cupstest::write_file(next_path, next);

    CutJob got = cancel_and_print_next(path, kanjilp::app::PR201_FORMAT, next_path,
                                       kanjilp::app::PR201_FORMAT);
    std::string full = reset() + doc;
    ASSERT_GT(got.cut.size(), 64u * 1024);
    ASSERT_LT(got.cut.size(), full.size()) << "the job was not cut short";
    // The job's beginning, then blank columns to its image's end (NULs), then CR FF.
    ASSERT_TRUE(got.cut.ends_with("\r\f"));
    std::size_t body = got.cut.find_last_not_of('\0', got.cut.size() - 3) + 1;
    EXPECT_EQ(full.compare(0, body, got.cut, 0, body), 0) << "not the whole job's beginning";
    EXPECT_EQ(got.next, reset() + next);
    std::vector<prn2png::Page> alone = run(got.next), pages;
    ASSERT_NO_THROW(pages = run(got.cut + got.next));
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.back().bits, alone[0].bits) << "the next job printed over";
}

// Ghostscript is stopped with the job: none is left behind, the stream ends at a band with its
// page ejected, and the next job prints whole.
TEST_F(CancelledJobs, ACancelledPdfStopsGhostscriptEndsAtABandAndTheNextJobPrintsWhole) {
    std::string ps = "%!PS\n";
    for (int p = 1; p <= 60; p++)
        ps += "0 0 moveto 612 0 rlineto 0 792 rlineto -612 0 rlineto closepath 0.5 setgray fill "
              "showpage\n";
    std::string pdffile = apptest::pdf_of(dir, "doc", ps);
    std::string full = print(proc::read_file(pdffile), "application/pdf");
    std::string text = "次の仕事\n";
    std::string text_path = dir.path("next.txt");
    cupstest::write_file(text_path, text);

    CutJob got = cancel_and_print_next(pdffile, "application/pdf", text_path, "text/plain");
    EXPECT_TRUE(children(server.pid(), "gs").empty()) << "Ghostscript left running";
    ASSERT_LT(got.cut.size(), full.size()) << "the job was not cut short";
    ASSERT_FALSE(got.cut.empty());
    EXPECT_EQ(got.cut.back(), '\f');
    EXPECT_EQ(full.compare(0, got.cut.size() - 1, got.cut, 0, got.cut.size() - 1), 0)
        << "not the whole job's beginning";
    EXPECT_NO_THROW(run(got.cut)); // every command whole
    EXPECT_TRUE(cupstest::same_stream(got.next, texttopr201(text, "1", "media=8x11")));
}

} // namespace

namespace {

// A document Ghostscript cannot render ends its job with Ghostscript's own words in the log.
TEST_F(Formats, GhostscriptsMessagesAreInTheLogOfADocumentItCannotRender) {
    std::string path = dir.path("bad.pdf");
    cupstest::write_file(path, "%PDF-1.4\nnot a PDF at all\n");
    int id = apptest::print_file(server.uri("pr201"), path, "application/pdf", "", "bad");
    ASSERT_GT(id, 0);
    apptest::Job job = apptest::wait_job(server.uri("pr201"), id);
    EXPECT_EQ(job.state, "aborted");
    std::string log = server.log();
    // Its lines on the log's one line (PAPPL escapes the quote).
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\\[Job [0-9]+\\] Ghostscript could not render the document: [^\n]*"
                        "Error: Couldn[^\n]*initialise file\\. +Output may be incorrect\\.")))
        << log;
}

} // namespace
