// The job's settings as read from its options and the queue's PPD, and where they put the text on
// the paper: every spelling a value may take, and the units each is turned into.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "cups_support.h"
#include "settings.h"

namespace {

using namespace kanjilp;

std::optional<JobSettings> settings(const std::string &options, const char *copies = "1",
                                    cupstest::RecordingLog *log = nullptr) {
    cupstest::RecordingLog own;
    return read_settings({.copies = copies, .options = options.c_str(), .ppd = KANJILP_TEST_PPD},
                         log ? *log : own);
}

std::string lines_of(const cupstest::RecordingLog &log) {
    std::string s;
    for (const std::string &l : log.lines) s += l + "\n";
    return s;
}

TEST(Settings, EverySpellingOfAValueIsTaken) {
    struct Case {
        std::string options;
        const char *copies;
        std::function<bool(const JobSettings &)> holds;
    } cases[] = {
        {"wrap=false", "1", [](const JobSettings &s) { return !s.wrap; }},
        {"wrap=no", "1", [](const JobSettings &s) { return !s.wrap; }},
        {"wrap=off", "1", [](const JobSettings &s) { return !s.wrap; }},
        {"wrap=OFF", "1", [](const JobSettings &s) { return !s.wrap; }},
        {"prettyprint=true", "1", [](const JobSettings &s) { return s.prettyprint; }},
        {"prettyprint=Yes", "1", [](const JobSettings &s) { return s.prettyprint; }},
        {"prettyprint=on", "1", [](const JobSettings &s) { return s.prettyprint; }},
        {"prettyprint", "1", [](const JobSettings &s) { return s.prettyprint; }},
        // The ends of each range.
        {"page-left=0 page-right=7200", "1",
         [](const JobSettings &s) { return s.left == 0 && s.right == 7200; }},
        {"page-top=0.5", "1", [](const JobSettings &s) { return s.top == 0.5; }},
        {"kanjilp-tab=1", "1", [](const JobSettings &s) { return s.tab == 1; }},
        {"kanjilp-tab=1000", "1", [](const JobSettings &s) { return s.tab == 1000; }},
        {"lpi=10", "1", [](const JobSettings &s) { return s.pitch == 12; }},
        {"lpi=1.22", "1", [](const JobSettings &s) { return s.pitch == 98; }},
        {"lpi=6", "1", [](const JobSettings &s) { return s.pitch == 20; }},
        // The feed rounded to the nearest step, and its range checked on that: 11.5 is 12, 99.2
        // is 99.
        {"lpi=10.43", "1", [](const JobSettings &s) { return s.pitch == 12; }},
        {"lpi=1.21", "1", [](const JobSettings &s) { return s.pitch == 99; }},
        {"columns=100", "1", [](const JobSettings &s) { return s.page_columns == 100; }},
        {"", "0", [](const JobSettings &s) { return s.copies.copies == 1; }},
        {"", "3", [](const JobSettings &s) { return s.copies.copies == 3 && s.copies.collate; }},
        {"multiple-document-handling=separate-documents-uncollated-copies", "2",
         [](const JobSettings &s) { return !s.copies.collate; }},
        {"multiple-document-handling=separate-documents-collated-copies", "2",
         [](const JobSettings &s) { return s.copies.collate; }},
        {"OutputOrder=Reverse", "1", [](const JobSettings &s) { return s.copies.reverse; }},
        {"page-set=EVEN", "1",
         [](const JobSettings &s) { return s.pages.set == PageChoice::EVEN; }},
        {"kanjilp-charset=EUC-JP", "1",
         [](const JobSettings &s) { return s.charset == Charset::EUC_JP; }},
        {"kanjilp-ambiguous=Wide", "1", [](const JobSettings &s) { return s.ambiguous_wide; }},
        // The job's time, for the header's date, as far as a 64-bit time goes.
        {"time-at-creation=86400", "1", [](const JobSettings &s) { return s.time == 86400; }},
        {"time-at-creation=9223372036854775807", "1",
         [](const JobSettings &s) { return s.time == 9223372036854775807; }},
    };
    for (const Case &c : cases) {
        cupstest::RecordingLog log;
        std::optional<JobSettings> s = settings(c.options, c.copies, &log);
        ASSERT_TRUE(s) << c.options << "\n" << lines_of(log);
        EXPECT_TRUE(c.holds(*s)) << c.options << " copies " << c.copies;
        EXPECT_TRUE(log.lines.empty()) << c.options << "\n" << lines_of(log);
    }
}

// A number with anything after it is no number: "6x" is not 6.
TEST(Settings, ANumberFollowedByAnythingIsRefused) {
    for (const char *options : {"lpi=6x", "lpi='6 x'", "page-top=36pt", "page-left=1in",
                                "page-bottom=0x10", "kanjilp-tab=4.0", "columns=2a"}) {
        cupstest::RecordingLog log;
        EXPECT_FALSE(settings(options, "1", &log)) << options;
        ASSERT_EQ(log.lines.size(), 1u) << options << "\n" << lines_of(log);
        EXPECT_EQ(log.lines[0].rfind("ERROR: ", 0), 0u) << log.lines[0];
    }
}

// Points to the printer's units: the top margin to the nearest 1/120 inch of paper motion, the
// lines to as many as fit above the bottom margin, a double-height line two bands of 16 dots.
TEST(Settings, MarginsComeToTheNearestStepOfThePaper) {
    struct Case {
        std::string options;
        int top, lines, columns;
    } cases[] = {
        // 8x11: 792 pt, 14.4 pt kept at top and bottom; 160 columns of 8 dots.
        // 8x11: 792 pt, 14.4 pt kept at top and bottom: 10.6 inches of lines 10 to the inch, the
        // last one's 16 dots within them; 1280 dots, 160 columns of 8.
        {"", 24, 106, 160},
        {"page-top=0 page-bottom=0", 0, 110, 160},
        // 10 pt is 16.67/120 inch: 17.
        {"page-top=10", 17, 106, 160},
        // 10.7 pt is 17.83/120 inch: 18; 107.5 line pitches below it, and the last line's band.
        {"page-top=10.7 page-bottom=0", 18, 108, 160},
        // Double height: each line two bands of 16 dots, 1/5 inch apart. 7.2 pt at the bottom
        // leave 53.5 pitches above the last line's 32 dots: 54 lines, not 55.
        {"kanjilp-height=2 lpi=5", 24, 53, 160},
        {"kanjilp-height=2 lpi=5 page-top=0 page-bottom=7.2", 0, 54, 160},
        // Half an inch at each side: 80 dots.
        {"page-left=36 page-right=36", 24, 106, 140},
        {"cpi=10", 24, 106, 80},
    };
    for (const Case &c : cases) {
        cupstest::RecordingLog log;
        std::optional<JobSettings> s = settings(c.options, "1", &log);
        ASSERT_TRUE(s) << c.options << "\n" << lines_of(log);
        std::optional<Placement> at = place(*s, log);
        ASSERT_TRUE(at) << c.options << "\n" << lines_of(log);
        EXPECT_EQ(at->page.top, c.top) << c.options;
        EXPECT_EQ(at->layout.lines, c.lines) << c.options;
        EXPECT_EQ(at->layout.columns, c.columns) << c.options;
    }
}

} // namespace
