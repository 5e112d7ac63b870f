// The driver as IPP Everywhere clients see it: CUPS's ipp-everywhere.test, its print section run
// on sample rasters made here by Ghostscript, and a driverless queue of a private cupsd.
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "app_support.h"
#include "cupsd_support.h"
#include "driver.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppServer;

// A page of a photograph's kind: a gray ramp and discs, for the 4 x 6 inch samples.
std::string photo_ps() {
    std::string ramp;
    for (int v = 0; v < 256; v++) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", v);
        ramp += hex;
    }
    return "%!PS\ngsave 18 18 translate 252 180 scale 256 1 8 [256 0 0 1 0 0] <" + ramp +
           "> image grestore\n"
           "0 1 5 { dup 0.2 mul setgray 40 mul 40 add 300 20 0 360 arc fill } for\nshowpage\n";
}

// A document of pages of text and rules.
std::string document_ps(int pages) {
    std::string ps = "%!PS\n/Times-Roman findfont 12 scalefont setfont\n";
    for (int p = 1; p <= pages; p++) {
        ps += "72 720 moveto (Page " + std::to_string(p) + " of a sample document) show\n";
        for (int l = 0; l < 40; l++)
            ps += "72 " + std::to_string(700 - 15 * l) +
                  " moveto (The quick brown fox jumps over the lazy dog 0123456789) show\n";
        ps += "2 setlinewidth 72 90 moveto 500 90 lineto stroke showpage\n";
    }
    return ps;
}

struct Sample {
    const char *name;  // as ipp-everywhere.test names it
    const char *media; // Ghostscript's options for the page size
    std::string ps;
};

// The sample rasters ipp-everywhere.test prints on a printer of 150 and 300 dpi, black_1 and
// sgray_8, under dir.
void make_samples(const std::string &dir) {
    const Sample samples[] = {
        {"color.jpg-4x6", "-dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432", photo_ps()},
        {"gray.jpg-4x6", "-dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432", photo_ps()},
        {"document-a4", "-sPAPERSIZE=a4", document_ps(3)},
        {"document-letter", "-sPAPERSIZE=letter", document_ps(3)},
        {"onepage-a4", "-sPAPERSIZE=a4", document_ps(1)},
        {"onepage-letter", "-sPAPERSIZE=letter", document_ps(1)},
    };
    struct Type {
        const char *name, *options;
    } types[] = {{"black-1", "-dcupsColorSpace=3 -dcupsBitsPerColor=1"},
                 {"sgray-8", "-dcupsColorSpace=18 -dcupsBitsPerColor=8"}};
    for (const Sample &s : samples) {
        std::string ps = dir + "/" + s.name + ".ps";
        cupstest::write_file(ps, s.ps);
        for (int dpi : {150, 300})
            for (const Type &t : types) {
                std::string sub =
                    dir + "/pwg-raster-samples-" + std::to_string(dpi) + "dpi/" + t.name;
                fs::create_directories(sub);
                std::string out =
                    sub + "/" + s.name + "-" + t.name + "-" + std::to_string(dpi) + "dpi.pwg";
                std::vector<std::string> args = {"gs",
                                                 "-q",
                                                 "-dSAFER",
                                                 "-dBATCH",
                                                 "-dNOPAUSE",
                                                 "-sDEVICE=pwgraster",
                                                 "-r" + std::to_string(dpi)};
                for (const char *opts : {s.media, t.options}) {
                    std::string o = opts;
                    for (std::size_t at = 0, end; at < o.size(); at = end + 1) {
                        end = o.find(' ', at);
                        if (end == std::string::npos) end = o.size();
                        args.push_back(o.substr(at, end - at));
                    }
                }
                args.insert(args.end(), {"-sOutputFile=" + out, ps});
                proc::Result r = proc::spawn(args, "");
                ASSERT_EQ(r.status, 0) << out << ": " << r.err;
            }
    }
}

class IppEverywhere : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        samples_ = new proc::TempDir;
        make_samples(samples_->path(""));
    }
    static void TearDownTestSuite() { delete samples_; }
    static proc::TempDir *samples_;
};
proc::TempDir *IppEverywhere::samples_ = nullptr;

// ipptool reports each test as [PASS], [FAIL] or [SKIP] and exits 0 even when it stopped at a
// sample it could not read, so its lines are counted. Every print test of 150 and 300 dpi,
// black_1 and sgray_8 runs: none may fail and none is skipped for a missing file.
TEST_F(IppEverywhere, EveryTestPassesWithThePrintSectionRun) {
    AppServer server;
    server.add_printer("pr201");
    std::string test = samples_->path("ipp-everywhere.test");
    fs::copy_file("/usr/share/cups/ipptool/ipp-everywhere.test", test);
    // ipptool stops at the first FILE it cannot read, even in a test it would skip: the samples
    // of the types and resolutions the printer does not take are there, empty. Sent, an empty
    // document would fail.
    std::istringstream lines(proc::read_file(test));
    for (std::string line; std::getline(lines, line);)
        if (std::size_t at = line.find("FILE "); at != std::string::npos) {
            std::string file = samples_->path(line.substr(at + 5));
            if (fs::exists(file)) continue;
            fs::create_directories(fs::path(file).parent_path());
            cupstest::write_file(file, "");
        }
    proc::Options o;
    o.cwd = samples_->path("");
    o.deadline = std::chrono::seconds(500);
    proc::Result r = proc::spawn({"ipptool", "-t", server.uri("pr201"), test}, "", o);
    apptest::Verdicts v = apptest::count_verdicts(r.out);
    EXPECT_EQ(v.fail, 0) << v.failed << r.err;
    // The attributes, then 2 types x 2 resolutions x 6 samples, each sent 3 ways (plain,
    // deflate, gzip).
    EXPECT_EQ(v.pass, 1 + 2 * 2 * 6 * 3) << r.out << r.err;
    EXPECT_TRUE(server.running()) << server.log();
}

} // namespace

namespace {

// CUPS as a client: the driverless queue a private cupsd makes from the printer's attributes
// (lpadmin -m everywhere) prints a PDF, a text and a JPEG through it; each job's stream is pages
// prn2png can print, with ink on them.
TEST(DriverlessQueue, CupsPrintsPdfTextAndJpegThroughIt) {
    if (geteuid() != 0) GTEST_SKIP() << "a private cupsd needs root";
    AppServer server;
    server.add_printer("pr201");
    cupstest::PrivateCupsd cupsd(true);
    proc::Result r =
        cupsd.client("lpadmin", {"-p", "pr", "-E", "-m", "everywhere", "-v", server.uri("pr201")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    proc::TempDir dir;
    std::string ps = dir.path("page.ps");
    cupstest::write_file(ps, "%!PS\n/Times-Roman findfont 36 scalefont setfont 72 600 moveto "
                             "(Printed through CUPS) show 72 72 400 400 rectfill showpage\n");
    std::string pdf = dir.path("page.pdf"), jpeg = dir.path("page.jpg"),
                text = dir.path("page.txt");
    for (auto [device, out] : {std::pair{"pdfwrite", pdf}, std::pair{"jpeggray", jpeg}}) {
        r = proc::spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r72",
                         std::string("-sDEVICE=") + device, "-sOutputFile=" + out, ps},
                        "");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    cupstest::write_file(text, cupstest::japanese_lines(20));
    const std::pair<const char *, std::string> jobs[] = {
        {"cups-pdf", pdf}, {"cups-text", text}, {"cups-jpeg", jpeg}};
    for (const auto &[title, file] : jobs) {
        r = cupsd.client("lp", {"-d", "pr", "-t", title, file});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (int id = 1; id <= 3; id++) {
        apptest::Job job = apptest::wait_job(server.uri("pr201"), id, 120);
        EXPECT_EQ(job.state, "completed") << id << " " << job.reasons << " " << job.message << "\n"
                                          << cupsd.log_tail(40);
    }
    for (const auto &[title, file] : jobs) {
        std::vector<pages::Bitmap> pages =
            cupstest::render(apptest::job_stream(server, title), 1280, 1760);
        ASSERT_FALSE(pages.empty()) << title;
        long ink = 0;
        for (const pages::Bitmap &p : pages)
            for (bool dot : p.ink) ink += dot;
        EXPECT_GT(ink, 1000) << title;
    }
}

} // namespace

namespace {

using Papers = apptest::OnePrinter;

// The papers as clients see them ready: papers.def's sizes and printable areas in 1/100 mm, to
// the nearest (14.4 pt is 508), each from the source and of the type it is loaded as.
TEST_F(Papers, TheReadyOnesAreThoseOfPapersDef) {
    std::string uri = server.uri("pr201");
    const std::string continuous =
        "{media-bottom-margin=508 media-left-margin=0 media-right-margin=0 "
        "media-size={x-dimension=20320 y-dimension=27940} "
        "media-size-name=oe_8x11-continuous_8x11in media-source=tractor media-top-margin=508 "
        "media-tracking=continuous media-type=continuous}";
    const std::string a4 = "{media-bottom-margin=1270 media-left-margin=635 media-right-margin=635 "
                           "media-size={x-dimension=21000 y-dimension=29700} "
                           "media-size-name=iso_a4_210x297mm media-source=manual "
                           "media-top-margin=1270 media-type=stationery}";
    EXPECT_EQ(apptest::printer_attribute(uri, "media-col-ready"), continuous + "," + a4);
    EXPECT_EQ(apptest::printer_attribute(uri, "media-col-default"), continuous);
    EXPECT_EQ(apptest::printer_attribute(uri, "media-supported"),
              "oe_8x11-continuous_8x11in,oe_10x11-continuous_10x11in,"
              "oe_15x11-continuous_15x11in,iso_a4_210x297mm");
    // The media database, which clients pick papers from, with the continuous forms' own
    // printable area: 0.2 in kept clear on each side of the perforation.
    std::string database = apptest::printer_attribute(uri, "media-col-database");
    for (const char *size : {"x-dimension=20320 y-dimension=27940} "
                             "media-size-name=oe_8x11-continuous_8x11in",
                             "x-dimension=25400 y-dimension=27940} "
                             "media-size-name=oe_10x11-continuous_10x11in",
                             "x-dimension=38100 y-dimension=27940} "
                             "media-size-name=oe_15x11-continuous_15x11in"})
        EXPECT_NE(database.find(std::string("{media-bottom-margin=508 media-left-margin=0 "
                                            "media-right-margin=0 media-size={") +
                                size + " media-top-margin=508}"),
                  std::string::npos)
            << size << " in " << database;
    EXPECT_EQ(apptest::printer_attribute(uri, "media-top-margin-supported"), "508");
    EXPECT_EQ(apptest::printer_attribute(uri, "media-bottom-margin-supported"), "508");
    EXPECT_EQ(apptest::printer_attribute(uri, "printer-resolution-default"), "160dpi");
    EXPECT_EQ(apptest::printer_attribute(uri, "print-color-mode-default"), "monochrome");
    EXPECT_EQ(apptest::printer_attribute(uri, "pages-per-minute"), "1");
    // Its one supply, a black ribbon whose level the printer cannot tell.
    EXPECT_EQ(apptest::printer_attribute(uri, "marker-types"), "ink-ribbon");
    EXPECT_EQ(apptest::printer_attribute(uri, "marker-names"), "Black Ribbon");
    EXPECT_EQ(apptest::printer_attribute(uri, "marker-colors"), "#000000");
    EXPECT_EQ(apptest::printer_attribute(uri, "marker-levels"), "-1");
}

// The drivers sub-command names the driver with the 1284 device ID the printers of the class
// answer with, which a printer found on a cable is matched against.
TEST(Drivers, TheListNamesThePrintersDeviceId) {
    proc::TempDir dir;
    proc::Result r =
        proc::spawn({KANJILP_APP_BIN, "drivers", "-o", "private-server=1", "-o",
                     "state-directory=" + dir.path("state"), "-o",
                     "spool-directory=" + dir.path("spool"), "-o", "log-file=" + dir.path("log")},
                    "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "nec_pc-pr201 \"NEC PC-PR201\" \"MFG:NEC;MDL:PC-PR201;CMD:PR201;\"\n");
}

// A printer found on a cable gets the driver when it is NEC's or speaks the PR201 commands.
TEST(Autoadd, NecsPrintersAndThoseThatSpeakPr201) {
    struct Case {
        const char *device_id;
        bool ours;
    } cases[] = {
        {"MFG:NEC;MDL:PC-PR201;CMD:PR201;", true},
        {"MFG:NEC;MDL:PC-PR101;", true},                  // no command set told
        {"MANUFACTURER:nec;MODEL:PC-PR150;", true},       // the long keys, any case
        {"MFG:EPSON;MDL:VP-1000;CMD:ESCP,PR201;", true},  // a clone in PR201 mode
        {"MANUFACTURER:Seiko;COMMAND SET:PR201H;", true}, // the long key of the commands
        {"MFG:EPSON;MDL:LQ-690;CMD:ESCPL2,BDC;", false},
        {"MFG:HP;MDL:LaserJet;CMD:PCL,PJL;", false},
        {"", false},
    };
    for (const Case &c : cases) {
        const char *got = kanjilp::app::autoadd_driver("", "usb://x", c.device_id, nullptr);
        EXPECT_STREQ(got ? got : "(none)", c.ours ? "nec_pc-pr201" : "(none)") << c.device_id;
    }
    EXPECT_EQ(kanjilp::app::autoadd_driver("", "usb://x", nullptr, nullptr), nullptr);
}

} // namespace

namespace {

// Identify-Printer: the printer has nothing to show it with, so its log says it, with the
// client's message or else "here".
class Identify : public apptest::OnePrinter {};

TEST_F(Identify, IsLoggedWithItsMessage) {
    struct Case {
        const char *attr, *logged;
    } cases[] = {
        {" ATTR text message \"Look at me\"\n", "Identify-Printer: Look at me\n"},
        {" ATTR text message \"\"\n", "Identify-Printer: here\n"},
        {"", "Identify-Printer: here\n"},
    };
    for (const Case &c : cases) {
        std::string test = dir.path("identify.test");
        cupstest::write_file(test,
                             std::string("{\n OPERATION Identify-Printer\n"
                                         " GROUP operation-attributes-tag\n"
                                         " ATTR charset attributes-charset utf-8\n"
                                         " ATTR naturalLanguage attributes-natural-language en\n"
                                         " ATTR uri printer-uri $uri\n"
                                         " ATTR keyword identify-actions display\n") +
                                 c.attr + " STATUS successful-ok\n}\n");
        std::size_t from = server.log().size();
        proc::Result r = proc::spawn({"ipptool", "-tv", server.uri("pr201"), test}, "");
        apptest::Verdicts v = apptest::count_verdicts(r.out);
        EXPECT_EQ(v.pass, 1) << c.attr << r.out << r.err;
        EXPECT_EQ(v.fail, 0) << v.failed;
        std::string log = server.log();
        for (int i = 0; i < 20 && log.find(c.logged, from) == std::string::npos; i++) {
            usleep(50000);
            log = server.log();
        }
        EXPECT_NE(log.find(std::string("[Printer pr201] ") + c.logged, from), std::string::npos)
            << c.attr << log.substr(from);
    }
}

} // namespace
