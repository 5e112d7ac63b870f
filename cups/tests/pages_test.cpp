// The filter's pages through cupsfilter, as the virtual printer renders them, against pages made
// here from the glyphs as FreeType reads them out of the font files: every character once, where
// the layout rules put it, nothing past the edge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "cups_support.h"

namespace {

using cupstest::cp932;
using cupstest::lines_starting;
using cupstest::Placed;

constexpr int WIDTH = 1280, LENGTH = 1760; // 8 x 11 inches
constexpr int TOP = 24;                    // the 8x11 form's top margin, 1/120 inch

class Pages : public ::testing::Test {
  protected:
    proc::TempDir dir;
    cupstest::Cupsfilter cupsfilter{dir};

    // The job's pages as printed; the job must succeed.
    std::vector<pages::Bitmap> printed(const std::string &text,
                                       const std::vector<std::string> &args = {}, int width = WIDTH,
                                       int length = LENGTH) {
        proc::Result r = cupsfilter.print(text, args);
        EXPECT_EQ(r.status, 0) << r.err;
        last_err = r.err;
        return cupstest::render(r.out, width, length);
    }
    std::string last_err;
};

// Lines from the top left corner of the default 8x11 form, 10 to the inch.
pages::Bitmap plain_page(const std::vector<std::string> &lines) {
    return cupstest::page_of(cupstest::plain_lines(lines, 0, TOP, 12), WIDTH, LENGTH);
}

// The header's date as the filter writes it: the C locale, universal time.
void c_locale_in_utc() {
    setenv("TZ", "UTC", 1);
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_TIME");
}

std::string cycle(const std::string &chars, int n, int width = 1) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += chars.substr(static_cast<std::size_t>(i * width) % chars.size(),
                          static_cast<std::size_t>(width));
    return s;
}

TEST_F(Pages, LongLinesWrapWholeEveryCharacterOnceNonePastTheEdge) {
    const std::string ascii =
        cycle("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 300);
    const std::string kana = cycle(cp932("あいうえおかきくけこさしすせそたちつてと漢字"), 120, 2);
    std::vector<pages::Bitmap> got = printed(ascii + "\n" + kana + "\n");
    ASSERT_EQ(got.size(), 1u);
    // 160 columns a line: 300 are 160 and 140; 120 full-width characters are 80 and 40.
    std::vector<std::string> lines = {ascii.substr(0, 160), ascii.substr(160), kana.substr(0, 160),
                                      kana.substr(160)};
    pages::Bitmap want = plain_page(lines);
    EXPECT_EQ(pages::diff(got[0], want), 0);
}

TEST_F(Pages, WithWrappingOffTheCutCharactersAreCountedInOneWarning) {
    const std::string line = cycle("abcdefghij", 300);
    std::vector<pages::Bitmap> got = printed(line + "\n", {"-o", "wrap=false"});
    ASSERT_EQ(got.size(), 1u);
    pages::Bitmap want = plain_page({line.substr(0, 160)});
    EXPECT_EQ(pages::diff(got[0], want), 0);
    std::vector<std::string> w = lines_starting(last_err, "WARNING: wrap=false: 140 characters");
    EXPECT_EQ(w.size(), 1u) << last_err;
    EXPECT_EQ(lines_starting(last_err, "WARNING:").size(), 1u) << last_err;
}

TEST_F(Pages, TabsStopEveryEightColumnsOrAsKanjilpTabSays) {
    // A queue whose PPD has its tab stops every 4 columns.
    std::string ppd = proc::read_file(KANJILP_TEST_PPD);
    const std::string eight = "*Defaultkanjilp-tab: 8";
    ASSERT_NE(ppd.find(eight), std::string::npos);
    cupstest::write_file(dir.path("tab4.ppd"),
                         ppd.replace(ppd.find(eight), eight.size(), "*Defaultkanjilp-tab: 4"));
    struct Case {
        std::vector<std::string> args;
        std::string ppd;
        std::string line; // the tabbed line as spaces
    } cases[] = {
        {{}, KANJILP_TEST_PPD, "a       b       " + cp932("漢") + "      c"},
        {{"-o", "kanjilp-tab=4"}, KANJILP_TEST_PPD, "a   b   " + cp932("漢") + "  c"},
        {{"-o", "kanjilp-tab=3"}, KANJILP_TEST_PPD, "a  b  " + cp932("漢") + " c"},
        {{}, dir.path("tab4.ppd"), "a   b   " + cp932("漢") + "  c"},
        {{"-o", "kanjilp-tab=8"},
         dir.path("tab4.ppd"),
         "a       b       " + cp932("漢") + "      c"},
    };
    for (const Case &c : cases) {
        proc::Result r = cupsfilter.print("a\tb\t" + cp932("漢") + "\tc\n", c.args, c.ppd);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<pages::Bitmap> got = cupstest::render(r.out, WIDTH, LENGTH);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(pages::diff(got[0], plain_page({c.line})), 0)
            << (c.args.empty() ? "default" : c.args[1]) << " with " << c.ppd;
    }
}

// The PPD's type and listing defaults, and the job's choices over them: the queue's pages as the
// filter prints the same choices without a PPD (the 8x11 form, its margins alike).
TEST_F(Pages, ThePpdsTypeAndListingChoicesHold) {
    std::string ppd = proc::read_file(KANJILP_TEST_PPD);
    for (const char *d : {"*Defaultcpi: 20", "*Defaultkanjilp-height: 1", "*Defaultcolumns: 1",
                          "*Defaultkanjilp-line-numbers: False"})
        ASSERT_NE(ppd.find(d), std::string::npos) << d;
    auto with = [&](std::string from, const std::string &to) {
        return ppd.replace(ppd.find(from), from.size(), to);
    };
    ppd = with("*Defaultcpi: 20", "*Defaultcpi: 12");
    ppd = with("*Defaultkanjilp-height: 1", "*Defaultkanjilp-height: 2");
    ppd = with("*Defaultcolumns: 1", "*Defaultcolumns: 2");
    ppd = with("*Defaultkanjilp-line-numbers: False", "*Defaultkanjilp-line-numbers: True");
    cupstest::write_file(dir.path("type.ppd"), ppd);
    std::string text;
    for (int i = 1; i <= 80; i++) text += "line " + std::to_string(i) + " " + cp932("漢字") + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string ppd, options;
    } cases[] = {
        {{}, dir.path("type.ppd"), "cpi=12 kanjilp-height=2 columns=2 kanjilp-line-numbers"},
        {{"-o", "cpi=15", "-o", "kanjilp-height=1"},
         dir.path("type.ppd"),
         "cpi=15 columns=2 kanjilp-line-numbers"},
        {{"-o", "cpi=17", "-o", "columns=3"}, KANJILP_TEST_PPD, "cpi=17 columns=3"},
    };
    for (const Case &c : cases) {
        proc::Result r = cupsfilter.print(text, c.args, c.ppd);
        ASSERT_EQ(r.status, 0) << r.err;
        proc::Result bare = proc::spawn({TEXTTOPR201_BIN, "1", "u", "t", "1", c.options}, text);
        ASSERT_EQ(bare.status, 0) << bare.err;
        std::vector<pages::Bitmap> got = cupstest::render(r.out, WIDTH, LENGTH);
        std::vector<pages::Bitmap> want = cupstest::render(bare.out, WIDTH, LENGTH);
        ASSERT_EQ(got.size(), want.size()) << c.options;
        for (std::size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(pages::diff(got[i], want[i]), 0) << c.options << " page " << i + 1;
    }
}

// A queue whose ambiguous-width characters are full-width: its Unicode text as the filter prints
// it with kanjilp-ambiguous=wide, unless the job says narrow.
TEST_F(Pages, ThePpdsAmbiguousWidthHolds) {
    std::string ppd = proc::read_file(KANJILP_TEST_PPD);
    const std::string narrow = "*Defaultkanjilp-ambiguous: narrow";
    ASSERT_NE(ppd.find(narrow), std::string::npos);
    cupstest::write_file(dir.path("wide.ppd"), ppd.replace(ppd.find(narrow), narrow.size(),
                                                           "*Defaultkanjilp-ambiguous: wide"));
    const std::string text = "± 3° §2 ×4 \"quoted\" “curly”\n";
    auto bare = [&](const char *options) {
        proc::Result r = proc::spawn({TEXTTOPR201_BIN, "1", "u", "t", "1", options}, text);
        EXPECT_EQ(r.status, 0) << r.err;
        return cupstest::render(r.out, WIDTH, LENGTH);
    };
    const std::vector<pages::Bitmap> wide = bare("kanjilp-ambiguous=wide"),
                                     narrow_pages = bare("kanjilp-ambiguous=narrow");
    ASSERT_EQ(wide.size(), 1u);
    ASSERT_EQ(narrow_pages.size(), 1u);
    ASSERT_NE(pages::diff(wide[0], narrow_pages[0]), 0); // the widths tell apart
    struct Case {
        std::vector<std::string> args;
        const std::vector<pages::Bitmap> &want;
    } cases[] = {{{}, wide}, {{"-o", "kanjilp-ambiguous=narrow"}, narrow_pages}};
    for (const Case &c : cases) {
        proc::Result r = cupsfilter.print(text, c.args, dir.path("wide.ppd"));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<pages::Bitmap> got = cupstest::render(r.out, WIDTH, LENGTH);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(pages::diff(got[0], c.want[0]), 0) << (c.args.empty() ? "default" : c.args[1]);
    }
}

TEST_F(Pages, MarginsAndLinePitchMoveTheText) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int left, top, pitch; // dots, 1/120 inch, 1/120 inch
        int columns;
    } cases[] = {
        {"the defaults of 8x11", {}, 0, 24, 12, 160},
        {"an inch left and top",
         {"-o", "page-left=72", "-o", "page-top=72", "-o", "page-right=36"},
         160,
         120,
         12,
         130},
        {"6 lines per inch", {"-o", "lpi=6"}, 0, 24, 20, 160},
        {"9.5 lines per inch: 120/9.5 rounds to 13/120 inch", {"-o", "lpi=9.5"}, 0, 24, 13, 160},
        {"10.3 lines per inch: rounds to the 16-dot band", {"-o", "lpi=10.3"}, 0, 24, 12, 160},
        // The range is the rounded feed's, 12 to 99/120 inch.
        {"10.43 lines per inch: still rounds to 12/120", {"-o", "lpi=10.43"}, 0, 24, 12, 160},
        {"1.21 lines per inch: rounds to the longest feed", {"-o", "lpi=1.21"}, 0, 24, 99, 160},
        {"8 lines per inch, a left margin of 9 pt",
         {"-o", "lpi=8", "-o", "page-left=9"},
         20,
         24,
         15,
         157},
    };
    const std::string long_line = cycle("0123456789", 200);
    for (const Case &c : cases) {
        std::vector<pages::Bitmap> got = printed("one\ntwo\n" + long_line + "\n", c.args);
        ASSERT_EQ(got.size(), 1u) << c.what;
        std::vector<std::string> lines = {"one", "two", long_line.substr(0, c.columns),
                                          long_line.substr(c.columns)};
        pages::Bitmap want =
            cupstest::page_of(cupstest::plain_lines(lines, c.left, c.top, c.pitch), WIDTH, LENGTH);
        EXPECT_EQ(pages::diff(got[0], want), 0) << c.what;
    }
}

TEST_F(Pages, OverstruckCharactersAreTheirGlyphsOverEachOther) {
    std::vector<pages::Bitmap> got =
        printed("_\bA B\bB " + cp932("漢") + "\b\b" + cp932("漢") + "\n");
    ASSERT_EQ(got.size(), 1u);
    int y = 4 * TOP / 3;
    pages::Bitmap want = cupstest::page_of({{"_", 0, y},
                                            {"A", 0, y},
                                            {" ", 8, y},
                                            {"B", 16, y, true},
                                            {" ", 24, y},
                                            {cp932("漢"), 32, y, true}},
                                           WIDTH, LENGTH);
    EXPECT_EQ(pages::diff(got[0], want), 0);
}

TEST_F(Pages, TextBehindAnEofMarkPrintsAndTheMarkIsCounted) {
    std::vector<pages::Bitmap> got = printed("before\x1a\nafter\x1a\x1a\nend\x1a");
    ASSERT_EQ(got.size(), 1u);
    pages::Bitmap want = plain_page({"before", "after", "end"});
    EXPECT_EQ(pages::diff(got[0], want), 0);
    // Three inside the text; the one at the very end is the MS-DOS end-of-file mark.
    std::vector<std::string> w = lines_starting(last_err, "WARNING: ");
    ASSERT_EQ(w.size(), 1u) << last_err;
    EXPECT_NE(w[0].find(": 3 1Ah bytes (MS-DOS end-of-file marks) inside the text dropped"),
              std::string::npos)
        << w[0];
}

TEST_F(Pages, ClassicMacTextEndsItsLinesWithCr) {
    std::vector<pages::Bitmap> got = printed("first\rsecond\rthird\r");
    ASSERT_EQ(got.size(), 1u);
    pages::Bitmap want = plain_page({"first", "second", "third"});
    EXPECT_EQ(pages::diff(got[0], want), 0);
    // With an LF anywhere in the text, a lone CR prints over its line instead.
    got = printed("ab\rxy\n");
    ASSERT_EQ(got.size(), 1u);
    int y = 4 * TOP / 3;
    want = cupstest::page_of({{"a", 0, y}, {"b", 8, y}, {"x", 0, y}, {"y", 8, y}}, WIDTH, LENGTH);
    EXPECT_EQ(pages::diff(got[0], want), 0);
}

// Pages numbered in their text, one a form, to tell them apart on paper.
std::string numbered_pages(int n) {
    std::string text;
    for (int p = 1; p <= n; p++) text += "page " + std::to_string(p) + (p < n ? "\n\f" : "\n");
    return text;
}

// Which numbered page each printed page is (0 for none).
std::vector<int> page_numbers(const std::vector<pages::Bitmap> &got, int n) {
    std::vector<pages::Bitmap> numbered;
    for (int p = 1; p <= n; p++) numbered.push_back(plain_page({"page " + std::to_string(p)}));
    std::vector<int> numbers;
    for (const pages::Bitmap &page : got) {
        int found = 0;
        for (int p = 1; p <= n && !found; p++)
            if (pages::diff(page, numbered[static_cast<std::size_t>(p - 1)]) == 0) found = p;
        numbers.push_back(found);
    }
    return numbers;
}

TEST_F(Pages, RangesSetsCopiesCollationAndOrderChooseThePages) {
    struct Case {
        std::vector<std::string> args;
        std::vector<int> pages;
        std::vector<std::string> reported; // the PAGE: lines
    } cases[] = {
        {{}, {1, 2, 3, 4, 5}, {"1 1", "2 1", "3 1", "4 1", "5 1"}},
        {{"-o", "page-ranges=2-3,5"}, {2, 3, 5}, {"2 1", "3 1", "5 1"}},
        {{"-o", "page-ranges=4-"}, {4, 5}, {"4 1", "5 1"}},
        {{"-o", "page-ranges=-2"}, {1, 2}, {"1 1", "2 1"}},
        {{"-o", "page-set=odd"}, {1, 3, 5}, {"1 1", "3 1", "5 1"}},
        {{"-o", "page-set=even", "-o", "page-ranges=2-"}, {2, 4}, {"2 1", "4 1"}},
        {{"-o", "outputorder=reverse"}, {5, 4, 3, 2, 1}, {"5 1", "4 1", "3 1", "2 1", "1 1"}},
        {{"-o", "OutputOrder=Reverse", "-o", "page-ranges=1-2"}, {2, 1}, {"2 1", "1 1"}},
        {{"-n", "2", "-o", "page-ranges=1-2"}, {1, 2, 1, 2}, {"1 1", "2 1", "1 1", "2 1"}},
        {{"-n", "2", "-o", "collate=false", "-o", "page-ranges=1-2"}, {1, 1, 2, 2}, {"1 2", "2 2"}},
        {{"-n", "3", "-o", "collate=false", "-o", "outputorder=reverse", "-o", "page-ranges=4-"},
         {5, 5, 5, 4, 4, 4},
         {"5 3", "4 3"}},
        {{"-n", "2", "-o", "outputorder=reverse", "-o", "page-ranges=1-2"},
         {2, 1, 2, 1},
         {"2 1", "1 1", "2 1", "1 1"}},
        {{"-n", "2", "-o", "multiple-document-handling=separate-documents-uncollated-copies", "-o",
          "page-ranges=2-3"},
         {2, 2, 3, 3},
         {"2 2", "3 2"}},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &a : c.args) what += a + " ";
        std::vector<pages::Bitmap> got = printed(numbered_pages(5), c.args);
        EXPECT_EQ(page_numbers(got, 5), c.pages) << what;
        std::vector<std::string> reported;
        for (const std::string &l : lines_starting(last_err, "PAGE: "))
            reported.push_back(l.substr(6));
        EXPECT_EQ(reported, c.reported) << what;
    }
}

// Pages printed again or later come from the temporary file they were kept in: they must print
// as they were laid out, overstrikes, bold, tabs and wrapped lines alike.
TEST_F(Pages, KeptPagesPrintAsTheyWereLaidOut) {
    const std::string page = "_\bA B\bB\t" + cp932("漢") + "\b\b" + cp932("漢") + " tab\tstop\n" +
                             cycle("0123456789", 200) + "\nover\r____\n";
    const std::string text = page + "\f" + page + "second\n";
    std::vector<pages::Bitmap> once = printed(text);
    ASSERT_EQ(once.size(), 2u);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-n", "2"},
                                                 {"-n", "2", "-o", "collate=false"},
                                                 {"-o", "outputorder=reverse"}}) {
        std::vector<pages::Bitmap> got = printed(text, args);
        std::string what = args[0] + " " + args[1];
        ASSERT_EQ(got.size(), args[0] == "-n" ? 4u : 2u) << what;
        std::vector<int> from = args[0] != "-n"    ? std::vector<int>{1, 0}
                                : args.size() == 2 ? std::vector<int>{0, 1, 0, 1}
                                                   : std::vector<int>{0, 0, 1, 1};
        for (std::size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(pages::diff(got[i], once[static_cast<std::size_t>(from[i])]), 0)
                << what << ": page " << i + 1;
    }
}

TEST_F(Pages, TwoFormFeedsMakeABlankPage) {
    std::vector<pages::Bitmap> got = printed("page 1\n\f\fpage 2\n");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(page_numbers(got, 2), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(pages::diff(got[1], cupstest::page_of({}, WIDTH, LENGTH)), 0);
}

TEST_F(Pages, AnA4SheetEndsBeforeItsEdge) {
    // A4 with the margins of its printable area: 40 dots left, 60/120 inch top, 106 lines.
    std::string text;
    std::vector<std::string> lines;
    for (int i = 1; i <= 107; i++) {
        text += "line " + std::to_string(i) + "\n";
        lines.push_back("line " + std::to_string(i));
    }
    std::vector<pages::Bitmap> got = printed(text, {"-o", "PageSize=A4"}, 1322, 1871);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(pages::diff(got[0], cupstest::page_of(
                                      cupstest::plain_lines(std::vector<std::string>(
                                                                lines.begin(), lines.begin() + 106),
                                                            40, 60, 12),
                                      1322, 1871)),
              0);
    EXPECT_EQ(pages::diff(got[1], cupstest::page_of(cupstest::plain_lines({lines[106]}, 40, 60, 12),
                                                    1322, 1871)),
              0);
}

// The header: the job title on the left, the job's time as the locale writes it in the middle,
// the page number on the right, in bold, then a blank line.
TEST(Header, TitleDateAndPageNumberInBoldOnEveryPage) {
    c_locale_in_utc();
    const std::time_t when = 1797772327; // the job's time-at-creation
    char date[64];
    std::tm tm{};
    gmtime_r(&when, &tm);
    std::strftime(date, sizeof date, "%c", &tm);
    std::string text;
    for (int i = 1; i <= 110; i++) text += "line " + std::to_string(i) + "\n";
    proc::Result r = proc::spawn({TEXTTOPR201_BIN, "7", "user", "Monthly report", "1",
                                  "prettyprint time-at-creation=" + std::to_string(when)},
                                 text);
    unsetenv("TZ");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<pages::Bitmap> got = cupstest::render(r.out, WIDTH, LENGTH);
    ASSERT_EQ(got.size(), 2u); // 106 lines a page: the header, a blank line and 104 of text
    for (int p = 0; p < 2; p++) {
        std::vector<Placed> cells;
        auto bold = [&](const std::string &s, int col) {
            for (std::size_t i = 0; i < s.size(); i++)
                cells.push_back({s.substr(i, 1), 8 * (col + static_cast<int>(i)), 32, true});
        };
        std::string number = "Page " + std::to_string(p + 1);
        bold("Monthly report", 0);
        bold(date, (160 - static_cast<int>(std::string(date).size())) / 2);
        bold(number, 160 - static_cast<int>(number.size()));
        std::vector<std::string> body;
        for (int i = p * 104 + 1; i <= std::min(110, p * 104 + 104); i++)
            body.push_back("line " + std::to_string(i));
        for (const Placed &c : cupstest::plain_lines(body, 0, TOP + 24, 12)) cells.push_back(c);
        EXPECT_EQ(
            pages::diff(got[static_cast<std::size_t>(p)], cupstest::page_of(cells, WIDTH, LENGTH)),
            0)
            << "page " << p + 1;
    }
}

} // namespace

namespace {

// The picture in docs/stock-route.md of a wrapped, tabbed, headed page is what the filter prints.
TEST(Example, TheLayoutPictureIsTheFiltersFirstPage) {
    c_locale_in_utc();
    proc::Result r = proc::spawn({TEXTTOPR201_BIN, "1", "user", "examples/layout.txt", "1",
                                  "prettyprint time-at-creation=1797772327",
                                  std::string(KANJILP_SOURCE_DIR) + "/examples/layout.txt"},
                                 "");
    unsetenv("TZ");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<pages::Bitmap> got = cupstest::render(r.out, WIDTH, LENGTH);
    ASSERT_EQ(got.size(), 2u);
    pages::Bitmap picture =
        pages::read_png(std::string(KANJILP_SOURCE_DIR) + "/examples/layout-1.png");
    EXPECT_EQ(pages::diff(got[0], picture), 0) << "render examples/layout-1.png again with prn2png";
}

} // namespace

namespace {

// The job printed by the filter without a PPD, on the 8x11 form, every margin 0.
std::vector<pages::Bitmap> printed_bare(const std::string &text, const std::string &options) {
    proc::Result r = proc::spawn({TEXTTOPR201_BIN, "1", "user", "t", "1",
                                  "page-left=0 page-right=0 page-top=0 page-bottom=0 " + options},
                                 text);
    EXPECT_EQ(r.status, 0) << r.err;
    return cupstest::render(r.out, WIDTH, LENGTH);
}

const std::string TYPE_TEXT = "kanjilp " + cp932("漢字テキスト「かな」。") + " ABC abc 0123\n" +
                              cp932("二行目") + " \xb1\xb2\xb3 line two |\n\n" + "~{}[]@_\n" +
                              // a full-width character over two half-width ones: one image
                              "xy\r" + cp932("漢") + " " + cp932("字") + "\b_\n";

// A page at a type size is the print loop's page stretched: each dot column of a cell the glyph
// column nearest its centre, each dot row of a double-height line twice.
TEST(TypeSizes, EachSizeIsThePrintLoopsPageStretched) {
    std::vector<pages::Bitmap> small = printed_bare(TYPE_TEXT, "");
    ASSERT_EQ(small.size(), 1u);
    struct Case {
        int cpi, dots, height;
    } cases[] = {{10, 16, 1}, {12, 13, 1}, {15, 11, 1}, {17, 9, 1},
                 {20, 8, 1},  {20, 8, 2},  {10, 16, 2}, {12, 13, 2}};
    for (const Case &c : cases) {
        std::string options = "cpi=" + std::to_string(c.cpi);
        if (c.height == 2) options += " kanjilp-height=2";
        std::vector<pages::Bitmap> got = printed_bare(TYPE_TEXT, options);
        ASSERT_EQ(got.size(), 1u) << options;
        pages::Bitmap want = small[0];
        for (int y = 0; y < LENGTH; y++)
            for (int x = 0; x < WIDTH; x++) {
                int cell = x / c.dots, d = x % c.dots;
                int from = cell * 8 + static_cast<int>((d + 0.5) * 8 / c.dots);
                bool ink = from < WIDTH && small[0].at(from, y / c.height);
                want.ink[static_cast<std::size_t>(y) * WIDTH + x] = ink;
            }
        EXPECT_EQ(pages::diff(got[0], want), 0) << options;
    }
}

// Double height: lines 5 to the inch, their bands touching, unless lpi asks for fewer; a page
// holds half as many.
TEST(TypeSizes, DoubleHeightLinesAreTwoBandsAndHalfAsMany) {
    std::string text;
    for (int i = 1; i <= 60; i++) text += "line " + std::to_string(i) + "\n";
    proc::Result r = proc::spawn({TEXTTOPR201_BIN, "1", "u", "t", "1", "kanjilp-height=2"}, text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("53 lines a page"), std::string::npos) << r.err;
    EXPECT_EQ(lines_starting(r.err, "PAGE:").size(), 2u);
    // Three lines an inch: 40/120 inch, the bands 12/120 apart and 28/120 to the next line.
    std::vector<pages::Bitmap> got = printed_bare("a\nb\n", "kanjilp-height=2 lpi=3");
    std::vector<pages::Bitmap> one = printed_bare("a\n", "kanjilp-height=2");
    ASSERT_EQ(got.size(), 1u);
    pages::Bitmap want = one[0];
    std::vector<pages::Bitmap> b = printed_bare("b\n", "kanjilp-height=2");
    for (int y = 0; y + 53 < LENGTH; y++)
        for (int x = 0; x < WIDTH; x++)
            if (b[0].at(x, y)) want.ink[static_cast<std::size_t>(y + 53) * WIDTH + x] = true;
    EXPECT_EQ(pages::diff(got[0], want), 0) << "the second line 40/120 inch (53 dots) lower";
}

} // namespace

namespace {

// Pages of the dots of `a` with those of `b` `dx` dots to the right.
pages::Bitmap beside(pages::Bitmap a, const pages::Bitmap &b, int dx) {
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x + dx < a.width; x++)
            if (b.at(x, y)) a.ink[static_cast<std::size_t>(y) * a.width + x + dx] = true;
    return a;
}

std::vector<pages::Bitmap> printed_on(const std::string &text, const std::string &options,
                                      int width, std::string *err = nullptr) {
    proc::Result r = proc::spawn({TEXTTOPR201_BIN, "1", "user", "t", "1",
                                  "page-left=0 page-right=0 page-top=0 page-bottom=0 " + options},
                                 text);
    EXPECT_EQ(r.status, 0) << r.err;
    if (err) *err = r.err;
    return cupstest::render(r.out, width, LENGTH);
}

// A 15-inch form at 12 cpi: the head's 13.6 inches hold 167 columns of 13 dots, two listings of
// 80 and texttopdf's gutter of 6 (half an inch). The second column is the rest of the text as
// the first column would print it, 86 columns (1118 dots) to the right.
TEST(Listings, TwoEightyColumnListingsSideBySide) {
    std::vector<std::string> lines;
    for (int i = 0; i < 150; i++) {
        std::string l = "line " + std::to_string(i + 1) + " ";
        while (l.size() < 80) l += static_cast<char>('a' + (l.size() + i) % 26);
        lines.push_back(l);
    }
    auto text_of = [&](int from, int to) {
        std::string t;
        for (int i = from; i < to; i++) t += lines[static_cast<std::size_t>(i)] + "\n";
        return t;
    };
    const int width = 2400; // 15 inches
    std::string err;
    std::vector<pages::Bitmap> got =
        printed_on(text_of(0, 150), "PageSize=15x11 cpi=12 columns=2", width, &err);
    EXPECT_NE(err.find("167 columns"), std::string::npos) << err;
    ASSERT_EQ(got.size(), 1u);
    std::vector<pages::Bitmap> left = printed_on(text_of(0, 110), "PageSize=15x11 cpi=12", width);
    std::vector<pages::Bitmap> right =
        printed_on(text_of(110, 150), "PageSize=15x11 cpi=12", width);
    EXPECT_EQ(pages::diff(got[0], beside(left[0], right[0], 86 * 13)), 0);
    // 81 columns do not fit twice: they wrap in their own column.
    got = printed_on(text_of(0, 1) + std::string(81, 'x') + "\n", "PageSize=15x11 cpi=12 columns=2",
                     width);
    std::vector<pages::Bitmap> wrapped =
        printed_on(text_of(0, 1) + std::string(80, 'x') + "\nx\n", "PageSize=15x11 cpi=12", width);
    EXPECT_EQ(pages::diff(got[0], wrapped[0]), 0);
}

// A headed listing: the header and its blank line once a page, 104 rows of each column below
// them on the 106 lines of the 8x11 form.
TEST(Listings, TheHeaderOnceAPageAndTheColumnsBelowIt) {
    for (int lines : {208, 209}) {
        std::string text;
        for (int i = 1; i <= lines; i++) text += "line " + std::to_string(i) + "\n";
        proc::Result r =
            proc::spawn({TEXTTOPR201_BIN, "1", "u", "t", "1", "prettyprint columns=2"}, text);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_starting(r.err, "PAGE:").size(), lines == 208 ? 1u : 2u) << lines;
    }
}

// Line numbers: the page is the one of the text with its numbers typed in, a wrapped line's
// field blank; 12 lines take two digits and a space.
TEST(Listings, LineNumbersAsIfTyped) {
    std::string text, typed;
    const std::string long_line(200, 'w');
    for (int i = 1; i <= 12; i++) {
        std::string l = i == 5 ? long_line : i == 7 ? "" : "text " + std::to_string(i);
        text += l + "\n";
        std::string n = (i < 10 ? " " : "") + std::to_string(i) + " ";
        if (i == 5)
            typed += n + long_line.substr(0, 157) + "\n   " + long_line.substr(157) + "\n";
        else
            typed += n + l + "\n";
    }
    std::vector<pages::Bitmap> got = printed_on(text, "kanjilp-line-numbers=true", WIDTH);
    std::vector<pages::Bitmap> want = printed_on(typed, "", WIDTH);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(pages::diff(got[0], want[0]), 0);
}

// The field fits the text's last line number, however long the text: 100,000 lines (200 KB) take
// six digits, though its first 64 KiB hold five-digit numbers only.
TEST(Listings, TheNumbersFieldFitsTheLastLineOfALongText) {
    std::string text, typed;
    for (int i = 1; i <= 100000; i++) text += "x\n";
    for (int i = 1; i <= 110; i++) {
        std::string n = std::to_string(i);
        typed += std::string(6 - n.size(), ' ') + n + " x\n";
    }
    for (const char *charset : {"utf-8", "auto"}) {
        std::vector<pages::Bitmap> got = printed_on(
            text, std::string("page-ranges=1 kanjilp-line-numbers=true kanjilp-charset=") + charset,
            WIDTH);
        std::vector<pages::Bitmap> want = printed_on(typed, "", WIDTH);
        ASSERT_EQ(got.size(), 1u) << charset;
        EXPECT_EQ(pages::diff(got[0], want[0]), 0) << charset;
    }
}

} // namespace

namespace {

// The type size pictures in examples/ are what the filter prints (examples/render-type).
TEST(Example, TheTypeSizePicturesAreTheFiltersPages) {
    const std::string dir = std::string(KANJILP_SOURCE_DIR) + "/examples/";
    for (const char *options :
         {"cpi=10", "cpi=12", "cpi=15", "cpi=17", "cpi=20", "cpi=10 kanjilp-height=2"}) {
        std::string name = options + 4; // past "cpi="
        if (std::size_t sp = name.find(' '); sp != std::string::npos)
            name = name.substr(0, sp) + "x2";
        proc::Result r = proc::spawn(
            {TEXTTOPR201_BIN, "1", "user", "type.txt", "1", options, dir + "type.txt"}, "");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<pages::Bitmap> got = cupstest::render(r.out, WIDTH, LENGTH);
        ASSERT_EQ(got.size(), 1u) << options;
        EXPECT_EQ(pages::diff(got[0], pages::read_png(dir + "type-" + name + "-1.png")), 0)
            << options << ": run examples/render-type again";
    }
}

} // namespace

namespace {

// Kinsoku through the whole filter: 80 full-width characters fill the 8-inch line, and the full
// stop behind them goes to the next line with the last of them; an opening bracket at the end
// of a line goes with what it opens. Each page is the one of the text broken so by hand.
TEST(Kinsoku, NoLineStartsWithAFullStopOrEndsWithAnOpeningBracket) {
    const std::string a79 = cycle(cp932("あいうえお"), 79, 2);
    struct Case {
        std::string text, broken;
    } cases[] = {
        {a79 + cp932("か。次") + "\n", a79 + "\n" + cp932("か。次") + "\n"},
        {a79 + cp932("「か」") + "\n", a79 + "\n" + cp932("「か」") + "\n"},
        {a79 + cp932("か」、") + "\n", a79 + "\n" + cp932("か」、") + "\n"},
    };
    for (const Case &c : cases) {
        std::vector<pages::Bitmap> got = printed_bare(c.text, "kanjilp-charset=cp932");
        std::vector<pages::Bitmap> want = printed_bare(c.broken, "kanjilp-charset=cp932");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(pages::diff(got[0], want[0]), 0);
    }
}

} // namespace
