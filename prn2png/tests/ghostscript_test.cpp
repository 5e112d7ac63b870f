// prn2png's pages against Ghostscript's own rendering of the same PostScript: its pr201 device
// writes the stream, its pbmraw device the reference pages.
#include <gtest/gtest.h>

#include "pages.h"
#include "process.h"

namespace {

using proc::page_count;
using proc::write_file;

// Both devices get the same grid, 8 x 160 = 1280 by 11 x 160 = 1760 dots, which is also prn2png's
// default paper, so the test passes no size options. A %d in `out` makes Ghostscript write one
// file per page, numbered from 1.
proc::Result gs(const std::string &device, const std::string &out, const std::string &ps) {
    return proc::spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r160", "-g1280x1760",
                        "-sDEVICE=" + device, "-sOutputFile=" + out, ps},
                       "");
}

struct PsCase {
    const char *name;
    std::string body; // PostScript on an 8 x 11 inch page (576 x 792 points)
};

// GoogleTest finds this by argument lookup and shows the short name in its messages instead of the
// whole PostScript body.
void PrintTo(const PsCase &c, std::ostream *os) {
    *os << c.name;
}

class AgainstGhostscript : public ::testing::TestWithParam<PsCase> {};

TEST_P(AgainstGhostscript, PagesEqualTheReferencePixelForPixel) {
    proc::TempDir dir;
    write_file(dir.path("doc.ps"), "%!PS\n" + GetParam().body);
    ASSERT_EQ(gs("pr201", dir.path("doc.prn"), dir.path("doc.ps")).status, 0);
    ASSERT_EQ(gs("pbmraw", dir.path("ref-%d.pbm"), dir.path("doc.ps")).status, 0);
    proc::Result r = proc::spawn({PRN2PNG_BIN, dir.path("doc.prn"), dir.path("out")}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    int want = page_count(dir, "ref", ".pbm");
    // Without this, two empty sets of pages would count as equal and the loop would compare
    // nothing.
    ASSERT_GT(want, 0);
    EXPECT_EQ(page_count(dir, "out", ".png"), want);
    for (int p = 1; p <= want; p++) {
        std::string n = std::to_string(p);
        pages::Bitmap ref = pages::read_pbm(dir.path("ref-" + n + ".pbm"));
        pages::Bitmap got = pages::read_png(dir.path("out-" + n + ".png"));
        ASSERT_EQ(got.width, 1280);
        ASSERT_EQ(got.height, 1760);
        // PNG stores whole dots per metre, so 160 dpi comes back from 6299 as about 159.99; an
        // exact comparison would fail.
        EXPECT_NEAR(got.dpi_x, 160, 0.1);
        EXPECT_NEAR(got.dpi_y, 160, 0.1);
        EXPECT_EQ(pages::diff(got, ref), 0) << "page " << p;
    }
}

// A line width of 0 is the thinnest line the device can draw. The 9-point squares are 9 x 160 / 72
// = 20 dots wide and sit flush in the four corners, so a row or column lost at an edge shows up.
const char *const EDGES = R"(
0 setlinewidth
0.5 0.5 575 791 rectstroke
0 0 moveto 576 792 lineto stroke 576 0 moveto 0 792 lineto stroke
0 0 9 9 rectfill 567 0 9 9 rectfill 0 783 9 9 rectfill 567 783 9 9 rectfill
100 100 376 592 rectstroke 150 150 276 492 rectstroke
showpage
)";

// TwoPages puts a bar at the foot of page one and another at the head of page two, so a shift at
// the page break changes both. BlankPage has no ink, yet still has to yield a page. The names
// become part of the test names, so they hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Prn2png, AgainstGhostscript,
                         ::testing::Values(PsCase{"RulesAndBoxesToAllEdges", EDGES},
                                           PsCase{"Text", R"(
/Times-Roman findfont 36 scalefont setfont 36 720 moveto (Printer streams, dot for dot) show
/Helvetica findfont 12 scalefont setfont 36 690 moveto (The quick brown fox jumps over the lazy dog 0123456789) show
/Courier findfont 7 scalefont setfont 36 670 moveto (small print at the edge of legibility) show
/Helvetica-Bold findfont 96 scalefont setfont 20 400 moveto (PC-98) show
showpage
)"},
                                           PsCase{"FilledShape", R"(
newpath 288 396 200 0 360 arc closepath fill
1 setgray newpath 288 396 120 0 360 arc closepath fill
0 setgray newpath 50 50 moveto 526 80 lineto 300 300 lineto closepath fill
showpage
)"},
                                           PsCase{"TwoPages", R"(
/Helvetica findfont 48 scalefont setfont
72 700 moveto (Page one) show 0 0 576 20 rectfill showpage
72 100 moveto (Page two) show 0 772 576 20 rectfill showpage
)"},
                                           PsCase{"BlankPage", "showpage\n"}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

} // namespace
