// The filter's faults and cancels, as whole processes: every value it cannot use and every
// failure is one ERROR line and exit status 1, a cancel is exit status 1 without one, and pages
// delivered before a failure are still reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cups_support.h"

namespace {

using namespace std::chrono_literals;
using cupstest::lines_starting;

// Whether the process has a handler of its own for sig (its SigCgt mask in /proc): a signal sent
// before the filter sets its handlers tells nothing of how it takes one, and under a sanitizer on
// a loaded machine the start alone can take longer than any fixed wait.
bool catches(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

void await_handler(pid_t pid, int sig) {
    for (int i = 0; i < 1000 && !catches(pid, sig); i++) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(catches(pid, sig)) << "no handler for signal " << sig << " after 10 s";
}

class Faults : public cupstest::FilterTest {
  protected:
    std::string job(const std::string &text, const std::string &name = "job.txt") {
        cupstest::write_file(dir.path(name), text);
        return dir.path(name);
    }
};

// One ERROR line, starting so, and nothing printed.
::testing::AssertionResult one_error(const proc::Result &r, const std::string &start) {
    std::vector<std::string> errors = lines_starting(r.err, "ERROR:");
    if (r.status != 1)
        return ::testing::AssertionFailure() << "status " << r.status << "\n" << r.err;
    if (errors.size() != 1 || errors[0].rfind(start, 0) != 0)
        return ::testing::AssertionFailure() << "not one ERROR line " << start << ":\n" << r.err;
    // The reset at most: it brings the printer back and prints nothing.
    if ((!r.out.empty() && r.out != cupstest::reset()) || !lines_starting(r.err, "PAGE:").empty())
        return ::testing::AssertionFailure() << "printed " << r.out.size() << " bytes";
    return ::testing::AssertionSuccess();
}

TEST_F(Faults, AValueTheFilterCannotUseIsOneErrorLine) {
    struct Case {
        std::string options, copies, error;
    };
    const Case cases[] = {
        {"page-left=abc", "1",
         "ERROR: page-left=abc: not a length in points (1/72 inch) from 0 to 7200"},
        {"page-right=-5", "1",
         "ERROR: page-right=-5: not a length in points (1/72 inch) from 0 to 7200"},
        {"page-top=1e9", "1",
         "ERROR: page-top=1e9: not a length in points (1/72 inch) from 0 to 7200"},
        {"page-bottom=inf", "1",
         "ERROR: page-bottom=inf: not a length in points (1/72 inch) from 0 to 7200"},
        {"page-right=7200.5", "1",
         "ERROR: page-right=7200.5: not a length in points (1/72 inch) from 0 to 7200"},
        // 100 inches is a length: what refuses it is the paper's own size.
        {"page-bottom=7200", "1",
         "ERROR: page-top and page-bottom on 8x11 (576 x 792 pt): the page and its margins "
         "leave no room for a line of text"},
        {"lpi=12", "1",
         "ERROR: lpi=12: lines that close overlap: a line of 16 dots needs 12/120 inch, so "
         "10 lines per inch at most"},
        {"lpi=1", "1",
         "ERROR: lpi=1: a line feed is 99/120 inch at most: 1.21 lines per inch at least"},
        {"lpi=1.2", "1",
         "ERROR: lpi=1.2: a line feed is 99/120 inch at most: 1.21 lines per inch at "
         "least"}, // 100/120
        {"lpi=10.44", "1",
         "ERROR: lpi=10.44: lines that close overlap: a line of 16 dots needs 12/120 inch, "
         "so 10 lines per inch at most"}, // 11/120
        {"lpi=six", "1", "ERROR: lpi=six: not a number of lines per inch"},
        {"lpi=0", "1", "ERROR: lpi=0: not a number of lines per inch"},
        {"kanjilp-tab=0", "1", "ERROR: kanjilp-tab=0: not a number of columns from 1 to 1000"},
        {"kanjilp-tab=8x", "1", "ERROR: kanjilp-tab=8x: not a number of columns from 1 to 1000"},
        {"wrap=maybe", "1", "ERROR: wrap=maybe: not true or false"},
        // A value is the whole word: neither its start nor nothing.
        {"wrap=t", "1", "ERROR: wrap=t: not true or false"},
        {"wrap=", "1", "ERROR: wrap=: not true or false"},
        {"page-set=o", "1", "ERROR: page-set=o: not all, odd or even"},
        // The type sizes are those the head's dots allow, named in the message.
        {"cpi=11", "1",
         "ERROR: cpi=11: not a type size of the printer (10, 12, 15, 17 or 20 characters "
         "per "
         "inch)"},
        {"cpi=12.5", "1",
         "ERROR: cpi=12.5: not a type size of the printer (10, 12, 15, 17 or 20 characters "
         "per inch)"},
        {"cpi=", "1",
         "ERROR: cpi=: not a type size of the printer (10, 12, 15, 17 or 20 characters per "
         "inch)"},
        {"kanjilp-height=3", "1", "ERROR: kanjilp-height=3: not a height in lines from 1 to 2"},
        {"kanjilp-height=0", "1", "ERROR: kanjilp-height=0: not a height in lines from 1 to 2"},
        // A double-height line is two bands: lines closer than 24/120 inch overlap.
        {"kanjilp-height=2 lpi=6", "1",
         "ERROR: lpi=6: lines that close overlap: a line of 32 dots needs 24/120 inch, so "
         "5 "
         "lines per inch at most"},
        {"columns=0", "1", "ERROR: columns=0: not a number of text columns from 1 to 100"},
        {"columns=two", "1", "ERROR: columns=two: not a number of text columns from 1 to 100"},
        {"columns=101", "1", "ERROR: columns=101: not a number of text columns from 1 to 100"},
        // 160 columns at 20 cpi: 15 columns would leave their gutters no room.
        {"columns=15", "1",
         "ERROR: columns=15 on 8x11 (576 x 792 pt): a line of 160 characters at 20 cpi has "
         "no room for the text columns and their gutters"},
        {"cpi=10 columns=14", "1",
         "ERROR: columns=14 on 8x11 (576 x 792 pt): a line of 80 characters at 10 cpi has "
         "no room for the text columns and their gutters"},
        {"kanjilp-line-numbers=perhaps", "1",
         "ERROR: kanjilp-line-numbers=perhaps: not true or false"},
        {"prettyprint=2", "1", "ERROR: prettyprint=2: not true or false"},
        {"collate=sometimes", "1", "ERROR: collate=sometimes: not true or false"},
        {"page-ranges=3-1", "1", "ERROR: page-ranges=3-1: not page ranges such as 1-3,7,10-"},
        {"page-ranges=1,,2", "1", "ERROR: page-ranges=1,,2: not page ranges such as 1-3,7,10-"},
        {"page-ranges=0", "1", "ERROR: page-ranges=0: not page ranges such as 1-3,7,10-"},
        {"page-ranges=x", "1", "ERROR: page-ranges=x: not page ranges such as 1-3,7,10-"},
        {"page-set=first", "1", "ERROR: page-set=first: not all, odd or even"},
        {"outputorder=backwards", "1", "ERROR: outputorder=backwards: not normal or reverse"},
        {"", "two", "ERROR: copies=two: not a number of copies"},
        {"", "-1", "ERROR: copies=-1: not a number of copies"},
        // Job text in the log cannot start a line of its own there.
        {"page-ranges='1\nPAGE: 9 9'", "1",
         "ERROR: page-ranges=1\\nPAGE: 9 9: not page ranges such as 1-3,7,10-"},
        {"lpi=\x1b[2J", "1", "ERROR: lpi=\\x1B[2J: not a number of lines per inch"},
        // Margins that leave no room: a full-width character needs two columns, a page a
        // line.
        {"page-left=300 page-right=270", "1",
         "ERROR: page-left and page-right on 8x11 (576 x 792 pt): the margins leave no "
         "room for a full-width character (two 8-dot columns)"},
        {"cpi=10 page-left=300 page-right=262", "1",
         "ERROR: page-left and page-right on 8x11 (576 x 792 pt): the margins leave no "
         "room for a "
         "full-width character (two 16-dot columns)"},
        {"page-top=400 page-bottom=390", "1",
         "ERROR: page-top and page-bottom on 8x11 (576 x 792 pt): the page and its margins "
         "leave no room for a line of text"},
        {"prettyprint page-top=386 page-bottom=386", "1",
         "ERROR: page-top and page-bottom on 8x11 (576 x 792 pt): the page and its margins "
         "leave "
         "no room for the header and a line of text"},
    };
    std::string text = job("text\n");
    for (const Case &c : cases) {
        proc::Result r = filter({"1", "u", "t", c.copies, c.options, text});
        EXPECT_TRUE(one_error(r, c.error)) << c.options << " copies " << c.copies;
        EXPECT_EQ(lines_starting(r.err, "ERROR:"), std::vector<std::string>{c.error})
            << "the whole line";
    }
}

// A double-height line is 32 dots, 14.4 pt: margins of 388.8 pt each leave room for one, of 392.4
// (as for a single-height line) none.
TEST_F(Faults, DoubleHeightNeedsRoomForBothBands) {
    proc::Result r =
        filter({"1", "u", "t", "1", "kanjilp-height=2 page-top=388.8 page-bottom=388.8",
                job("one\ntwo\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, "PAGE:").size(), 2u) << "a line a page";
    r = filter(
        {"1", "u", "t", "1", "kanjilp-height=2 page-top=392.4 page-bottom=392.4", job("one\n")});
    EXPECT_TRUE(one_error(r, "ERROR: page-top and page-bottom on 8x11"));
}

// Line numbers take their field out of the line: 4 columns hold the field of up to 9 lines and
// two columns of text, not the wider field of 10 lines.
TEST_F(Faults, LineNumbersThatLeaveNoRoomAreAnError) {
    const std::string options = "kanjilp-line-numbers page-left=0 page-right=561.6"; // 4 columns
    std::string nine, ten;
    for (int i = 0; i < 9; i++) nine += "ab\n"; // one digit and a space
    ten = nine + "ab";                          // the last line without its LF
    proc::Result r = filter({"1", "u", "t", "1", options, job(nine)});
    EXPECT_EQ(r.status, 0) << r.err;
    r = filter({"1", "u", "t", "1", options, job(ten)});
    EXPECT_TRUE(one_error(r, "ERROR: kanjilp-line-numbers: the numbers of 10 lines leave a "
                             "column of 4 no room for a full-width character"));
    // Text whose lines end in CR alone counts its CRs the same way.
    std::string nine_cr, ten_cr;
    for (int i = 0; i < 9; i++) nine_cr += "ab\r";
    ten_cr = nine_cr + "ab";
    r = filter({"1", "u", "t", "1", options, job(nine_cr, "nine-cr.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = filter({"1", "u", "t", "1", options, job(ten_cr, "ten-cr.txt")});
    EXPECT_TRUE(one_error(r, "ERROR: kanjilp-line-numbers: the numbers of 10 lines leave a "
                             "column of 4 no room for a full-width character"));
}

TEST_F(Faults, RoomForExactlyOneLineOrTwoColumnsIsEnough) {
    std::string text = job("ab" + cupstest::cp932("漢") + "\n");
    // 576 pt less 284.4 and 288 leaves 3.6 pt: 8 dots, one column; 7.2 pt leaves two.
    EXPECT_EQ(filter({"1", "u", "t", "1", "page-left=284.4 page-right=284.4", text}).status, 0);
    proc::Result r = filter({"1", "u", "t", "1", "page-left=288 page-right=284.4", text});
    EXPECT_TRUE(one_error(r, "ERROR: page-left and page-right on 8x11"));
    // 792 pt, a 16-dot line is 7.2 pt: margins of 392.4 each leave exactly one.
    r = filter({"1", "u", "t", "1", "page-top=392.4 page-bottom=392.4", job("one\ntwo\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, "PAGE:").size(), 2u) << "a line a page";
}

std::string ppd_with(const std::string &from, const std::string &to) {
    std::string ppd = proc::read_file(KANJILP_TEST_PPD);
    std::size_t at = ppd.find(from);
    if (at == std::string::npos) throw std::runtime_error("PPD has no " + from);
    return ppd.replace(at, from.size(), to);
}

TEST_F(Faults, APpdPageTooShortForALineIsAnError) {
    // 0.2 pt long: not even a dot. The default paper's size and printable area changed alike.
    std::string ppd = ppd_with("PaperDimension 8x11/8 x 11 in (continuous): \"576 792\"",
                               "PaperDimension 8x11/8 x 11 in (continuous): \"576 0.2\"");
    ppd = ppd.replace(ppd.find("\"0 14.4 576 777.6\""), 18, "\"0 0 576 0.2\"");
    cupstest::write_file(dir.path("short.ppd"), ppd);
    setenv("PPD", dir.path("short.ppd").c_str(), 1);
    proc::Result r = filter({"1", "u", "t", "1", "", job("text\n")});
    EXPECT_TRUE(one_error(r, "ERROR: page-top and page-bottom on 8x11 (576 x 0.2 pt)"));
}

// The defaults hold, and the job's own paper too: the stream is the one without a PPD.
TEST_F(Faults, AnUnreadablePpdIsAWarningAndTheDefaultsHold) {
    std::string text = job("text\n" + std::string(250, 'x') + "\n");
    ::mkdir(dir.path("dir.ppd").c_str(), 0755);
    for (const char *options : {"", "PageSize=15x11"}) {
        unsetenv("PPD");
        proc::Result want = filter({"1", "u", "t", "1", options, text});
        ASSERT_EQ(want.status, 0);
        for (const std::string &ppd : {dir.path("missing.ppd"), job("not a PPD\n", "bad.ppd"),
                                       job("", "empty.ppd"), dir.path("dir.ppd")}) {
            setenv("PPD", ppd.c_str(), 1);
            proc::Result r = filter({"1", "u", "t", "1", options, text});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(lines_starting(r.err, "WARNING: " + ppd + ": cannot be read").size(), 1u)
                << r.err;
            EXPECT_TRUE(lines_starting(r.err, "ERROR:").empty()) << r.err;
            EXPECT_TRUE(cupstest::same_stream(r.out, want.out)) << ppd << " " << options;
        }
    }
}

// A PPD whose printable area or paper no command can frame: one ERROR naming the numbers as
// libcups reads them (floats: 1e300 is past their range), and nothing printed.
TEST_F(Faults, APpdAreaOutsideItsPaperIsAnError) {
    const std::string area = "ImageableArea 8x11/8 x 11 in (continuous): \"0 14.4 576 777.6\"";
    const std::string size = "PaperDimension 8x11/8 x 11 in (continuous): \"576 792\"";
    struct Case {
        std::string from, to, error;
    } cases[] = {
        {area, "ImageableArea 8x11/8 x 11 in (continuous): \"-200 14.4 576 777.6\"",
         "ERROR: ImageableArea of PageSize 8x11 (576 x 792 pt): not within the paper"},
        {area, "ImageableArea 8x11/8 x 11 in (continuous): \"0 14.4 680 777.6\"",
         "ERROR: ImageableArea of PageSize 8x11 (576 x 792 pt): not within the paper"},
        {area, "ImageableArea 8x11/8 x 11 in (continuous): \"0 -3 576 777.6\"",
         "ERROR: ImageableArea of PageSize 8x11 (576 x 792 pt): not within the paper"},
        {area, "ImageableArea 8x11/8 x 11 in (continuous): \"0 14.4 576 800\"",
         "ERROR: ImageableArea of PageSize 8x11 (576 x 792 pt): not within the paper"},
        // No width or no length at all: the PPD's fault, not the job's margins.
        {area, "ImageableArea 8x11/8 x 11 in (continuous): \"300 14.4 300 777.6\"",
         "ERROR: ImageableArea of PageSize 8x11 (576 x 792 pt): not within the paper"},
        {area, "ImageableArea 8x11/8 x 11 in (continuous): \"0 400 576 400\"",
         "ERROR: ImageableArea of PageSize 8x11 (576 x 792 pt): not within the paper"},
        {size, "PaperDimension 8x11/8 x 11 in (continuous): \"576 1e300\"",
         "ERROR: PageSize 8x11 (576 x inf pt): not a paper size of these printers"},
        {size, "PaperDimension 8x11/8 x 11 in (continuous): \"576.5 -792\"",
         "ERROR: PageSize 8x11 (576.5 x -792 pt): not a paper size of these printers"},
    };
    for (const Case &c : cases) {
        cupstest::write_file(dir.path("area.ppd"), ppd_with(c.from, c.to));
        setenv("PPD", dir.path("area.ppd").c_str(), 1);
        proc::Result r = filter({"1", "u", "t", "1", "", job("x\n")});
        EXPECT_TRUE(one_error(r, c.error)) << c.to;
    }
}

// A paper whose width four digits of dots cannot count is refused; one of 9999 dots prints.
TEST_F(Faults, APaperPastTheLastHeadPositionIsAnError) {
    const std::string size = "PaperDimension 8x11/8 x 11 in (continuous): \"576 792\"";
    cupstest::write_file(
        dir.path("wide.ppd"),
        ppd_with(size, "PaperDimension 8x11/8 x 11 in (continuous): \"4500 792\""));
    setenv("PPD", dir.path("wide.ppd").c_str(), 1);
    proc::Result r = filter({"1", "u", "t", "1", "", job("x\n")});
    EXPECT_TRUE(one_error(r, "ERROR: PageSize 8x11 (4500 x 792 pt): wider than the 9999 dots"));
    cupstest::write_file(
        dir.path("widest.ppd"),
        ppd_with(size, "PaperDimension 8x11/8 x 11 in (continuous): \"4499.7 792\""));
    setenv("PPD", dir.path("widest.ppd").c_str(), 1);
    r = filter({"1", "u", "t", "1", "", job("x\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, "PAGE:").size(), 1u) << r.err;
}

// No wider than the head prints: 13.6 inches, 272 columns, whatever the margins ask.
TEST_F(Faults, LinesNeverPassTheWidestLineTheHeadPrints) {
    std::string text = job(std::string(300, 'x') + "\n");
    struct Case {
        const char *options;
        int columns;
        bool warned;
    } cases[] = {
        {"PageSize=15x11", 272, false},
        {"PageSize=15x11 page-left=0 page-right=0", 272, true},
        {"PageSize=15x11 page-left=72 page-right=0", 252, true},
        {"PageSize=15x11 page-left=0 page-right=200", 244, false},
        {"PageSize=15x11 page-right=97.2", 272, true},  // 273 columns asked for
        {"PageSize=15x11 page-right=97.6", 272, false}, // 272 and a part of a column
        {"PageSize=15x11 page-left=1000 page-right=0", 0, false},
    };
    for (const Case &c : cases) {
        proc::Result r = filter({"1", "u", "t", "1", c.options, text});
        if (!c.columns) { // the left margin past the widest line
            EXPECT_TRUE(one_error(r, "ERROR: page-left and page-right on 15x11")) << c.options;
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        std::string cols = ", 15x11 paper: " + std::to_string(c.columns) + " columns";
        EXPECT_NE(r.err.find(cols), std::string::npos) << c.options << "\n" << r.err;
        EXPECT_EQ(lines_starting(r.err, "WARNING: page-right on 15x11").size(), c.warned ? 1u : 0u)
            << c.options << "\n"
            << r.err;
        // The head never goes past the 2176th dot.
        for (std::size_t at = 0; (at = r.out.find("\x1b"
                                                  "F",
                                                  at)) != std::string::npos;
             at++)
            EXPECT_LE(std::stoi(r.out.substr(at + 2, 4)), 2176) << c.options;
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = r.out.find("\r\n", at)) != std::string::npos; at++) lines++;
        EXPECT_EQ(lines, 2u) << c.options << ": one wrap";
    }
}

// Page choices that take none of the text's pages: the job prints nothing and says so once.
TEST_F(Faults, APageChoiceOfNoPageIsOneInfoLine) {
    std::string two = job(cupstest::japanese_lines(150), "two.txt"); // two pages of 106 lines
    std::string one = job("text\n", "one.txt");
    struct Case {
        std::string options, file, info; // no INFO line where empty
        std::size_t pages;
    } cases[] = {
        {"page-ranges=3", two, "INFO: page-ranges: none of the text's 2 pages chosen", 0},
        {"page-ranges=3-9,7", two, "INFO: page-ranges: none of the text's 2 pages chosen", 0},
        {"page-set=even", one, "INFO: page-set: none of the text's 1 page chosen", 0},
        {"page-ranges=1 page-set=even", two,
         "INFO: page-ranges and page-set: none of the text's 2 pages chosen", 0},
        {"page-ranges=2-", two, "", 1},
        {"page-set=even", two, "", 1},
    };
    for (const Case &c : cases) {
        proc::Result r = filter({"1", "u", "t", "1", c.options, c.file});
        EXPECT_EQ(r.status, 0) << c.options << "\n" << r.err;
        std::vector<std::string> infos = lines_starting(r.err, "INFO: page-");
        if (c.info.empty())
            EXPECT_TRUE(infos.empty()) << c.options << "\n" << r.err;
        else
            EXPECT_TRUE(infos.size() == 1 && infos[0].rfind(c.info, 0) == 0) << c.options << "\n"
                                                                             << r.err;
        EXPECT_EQ(lines_starting(r.err, "PAGE:").size(), c.pages) << c.options;
    }
    // An empty text has no page to choose.
    proc::Result r = filter({"1", "u", "t", "1", "page-ranges=3", job("", "empty.txt")});
    EXPECT_TRUE(lines_starting(r.err, "INFO: page-").empty()) << r.err;
}

// A job time the calendar cannot hold: the header leaves the date out; never a crash.
TEST_F(Faults, AJobTimeOutOfTheCalendarLeavesTheDateOut) {
    std::string text = job("x\n");
    auto header_glyphs = [&](const std::string &time) {
        proc::Result r = filter({"1", "u", "t", "1", "prettyprint time-at-creation=" + time, text});
        EXPECT_EQ(r.status, 0) << time << "\n" << r.err;
        EXPECT_EQ(lines_starting(r.err, "PAGE:"), std::vector<std::string>{"PAGE: 1 1"}) << time;
        std::string first = r.out.substr(0, r.out.find("\r\n"));
        std::size_t n = 0;
        for (std::size_t at = 0; (at = first.find("\x1bI", at)) != std::string::npos; at++) n++;
        return n;
    };
    const std::size_t plain = 1 + 6; // the title "t", "Page 1"
    EXPECT_GT(header_glyphs("1700000000"), plain + 8) << "a date in the calendar";
    for (const char *time : {"9223372036854775807", "-9223372036854775808", "67768036191676800"})
        EXPECT_EQ(header_glyphs(time), plain) << time;
}

TEST_F(Faults, ZeroCopiesIsOneCopy) {
    std::string text = job("text\n");
    proc::Result one = filter({"1", "u", "t", "1", "", text});
    proc::Result zero = filter({"1", "u", "t", "0", "", text});
    ASSERT_EQ(zero.status, 0) << zero.err;
    EXPECT_TRUE(cupstest::same_stream(zero.out, one.out));
    EXPECT_EQ(lines_starting(zero.err, "PAGE:"), std::vector<std::string>{"PAGE: 1 1"});
    // In every order and copy mode, the pages kept for later printed too.
    std::string two = job(cupstest::japanese_lines(150), "two.txt");
    for (const char *options :
         {"outputorder=reverse", "collate=false", "collate=false outputorder=reverse"}) {
        one = filter({"1", "u", "t", "1", options, two});
        zero = filter({"1", "u", "t", "0", options, two});
        ASSERT_EQ(zero.status, 0) << options << "\n" << zero.err;
        EXPECT_TRUE(cupstest::same_stream(zero.out, one.out)) << options;
        EXPECT_EQ(lines_starting(zero.err, "PAGE:"), lines_starting(one.err, "PAGE:")) << options;
        EXPECT_EQ(lines_starting(zero.err, "PAGE:").size(), 2u) << options;
    }
}

TEST_F(Faults, PagesDeliveredBeforeAFailedWriteAreReported) {
    std::string text;
    for (int p = 0; p < 30; p++) text += cupstest::japanese_lines(40) + "\f";
    std::string file = job(text);
    proc::Result whole = filter({"1", "u", "t", "1", "", file});
    ASSERT_EQ(whole.status, 0);
    // Room for about 19 of the 30 pages.
    proc::Options limit;
    limit.stdout_path = job("", "out.prn");
    limit.fsize_limit = static_cast<long>(whole.out.size() * 19 / 30);
    proc::Result r = filter({"1", "u", "t", "1", "", file}, "", limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERROR: printer: File too large").size(), 1u) << r.err;
    std::string out = proc::read_file(dir.path("out.prn"));
    EXPECT_EQ(whole.out.compare(0, out.size(), out), 0) << "not a prefix of the whole job";
    std::size_t pages = 0;
    for (std::size_t end : cupstest::page_ends(whole.out))
        if (end <= out.size()) pages++;
    EXPECT_GE(pages, 15u);
    EXPECT_LT(pages, 30u);
    EXPECT_EQ(lines_starting(r.err, "PAGE:").size(), pages) << "pages whose bytes all arrived";
}

// An endless text (/dev/zero as the file) is kept in a temporary file, not in memory, until the
// file can grow no more: then one ERROR line, and nothing printed.
TEST_F(Faults, AnEndlessTextFillsTheTemporaryFileNotMemory) {
    proc::Options limit;
    limit.fsize_limit = 8 << 20;
    setenv("TMPDIR", dir.path("").c_str(), 1);
    proc::Result r = filter({"1", "u", "t", "1", "kanjilp-charset=utf-8", "/dev/zero"}, "", limit);
    unsetenv("TMPDIR");
    EXPECT_TRUE(one_error(r, "ERROR: temporary file in " + dir.path("") + ": File too large"));
}

// The temporary files of a job (the spool of its copies, the copy of a text from a pipe) are
// gone with it: nothing is left in TMPDIR, however the copies are made.
// The pages kept for copies or a reverse order go to a temporary file: when it cannot be made or
// written, the job fails with one ERROR naming it, never a job reported done with pages missing.
TEST_F(Faults, ASpoolThatCannotBeWrittenFailsTheJob) {
    std::string text = job(cupstest::japanese_lines(3000)); // some 30 pages
    proc::Options none;
    none.env.push_back({"TMPDIR", "/nonexistent"});
    for (const char *copies : {"2", "1"}) {
        const std::string options = copies[0] == '1' ? "outputorder=reverse" : "";
        proc::Result r = filter({"1", "u", "t", copies, options, text}, "", none);
        EXPECT_EQ(r.status, 1) << options << " copies " << copies;
        EXPECT_EQ(lines_starting(r.err, "ERROR:").size(), 1u) << r.err;
        EXPECT_EQ(lines_starting(r.err, "ERROR: temporary file in /nonexistent: No such file or "
                                        "directory")
                      .size(),
                  1u)
            << r.err;
    }
    // Full after some pages: reversed, nothing is printed.
    proc::Options limit;
    limit.fsize_limit = 64 << 10;
    limit.env.push_back({"TMPDIR", dir.path("")});
    proc::Result r = filter({"1", "u", "t", "1", "outputorder=reverse", text}, "", limit);
    EXPECT_TRUE(one_error(r, "ERROR: temporary file in " + dir.path("") + ": File too large"));
}

TEST_F(Faults, NothingIsLeftInTheTemporaryDirectory) {
    const std::string text = cupstest::japanese_lines(250);
    struct Case {
        const char *copies, *options;
        bool piped;
    } cases[] = {
        {"2", "", false},
        {"3", "collate=false", false},
        {"1", "outputorder=reverse", false},
        {"2", "outputorder=reverse", true},
        {"1", "", true},
    };
    for (const Case &c : cases) {
        proc::TempDir tmp;
        proc::Options o;
        o.env.push_back({"TMPDIR", tmp.path("")});
        proc::Result r = c.piped ? filter({"1", "u", "t", c.copies, c.options}, text, o)
                                 : filter({"1", "u", "t", c.copies, c.options, job(text)}, "", o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path("")))
            << c.copies << " " << c.options << (c.piped ? " piped" : "");
    }
}

// Memory runs out wherever it runs out: one ERROR line and status 1, never a crash. From the
// least address space the filter starts in, a limit every 64 KiB up to where it succeeds.
TEST_F(Faults, MemoryExhaustedIsOneErrorLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than any limit";
#else
    std::string text;
    for (int i = 0; i < 3000; i++) text += "漢字 ascii\t_\bA ｶﾅ\n";
    std::string file = job(text);
    auto run = [&](long kib, const char *options) {
        return proc::spawn({"prlimit", "--as=" + std::to_string(kib * 1024), TEXTTOPR201_BIN, "1",
                            "u", "t", "2", options, file},
                           "");
    };
    for (const char *options : {"prettyprint", "outputorder=reverse collate=false"}) {
        long low = 4096, high = 262144; // the loader fails at low, the job succeeds at high
        ASSERT_EQ(run(high, options).status, 0);
        while (high - low > 64) { // the least limit the filter runs under
            long mid = (low + high) / 2;
            (run(mid, options).status == 127 ? low : high) = mid;
        }
        int errors = 0;
        for (long kib = high;; kib += 64) {
            proc::Result r = run(kib, options);
            if (r.status == 0) break;
            ASSERT_EQ(r.status, 1) << kib << " KiB: " << r.err;
            EXPECT_EQ(lines_starting(r.err, "ERROR:").size(), 1u) << kib << " KiB: " << r.err;
            errors++;
            ASSERT_LT(kib, high + 65536) << "never succeeds";
        }
        EXPECT_GT(errors, 0) << options;
    }
#endif
}

// A child filter, its standard error collected, and when it ended.
struct Child {
    pid_t pid = -1;
    int err = -1;

    Child(const std::vector<std::string> &args, int in, int out) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) < 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            dup2(in, 0);
            dup2(out, 1);
            dup2(p[1], 2);
            close(p[0]);
            std::vector<char *> argv;
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(p[1]);
        err = p[0];
    }

    // Waits for the end: the exit status (or 128 + signal), standard error, and the time from
    // `since`.
    int wait(std::string *err_text, std::chrono::steady_clock::time_point since, double *seconds) {
        char buf[4096];
        for (ssize_t n; (n = read(err, buf, sizeof buf)) > 0;)
            err_text->append(buf, static_cast<std::size_t>(n));
        close(err);
        int status = 0;
        waitpid(pid, &status, 0);
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// SIGTERM at each stage of a job: exit status 0 within a second, and no ERROR line.
TEST_F(Faults, ACancelEndsTheJobQuicklyAtEveryStage) {
    std::string big;
    for (int i = 0; i < 1200; i++) big += cupstest::japanese_lines(500); // about 55 MiB
    std::string big_file = job(big, "big.txt");
    std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);

    struct Stage {
        const char *what;
        std::vector<std::string> args;
        bool feed_fifo; // a writer puts a little into the FIFO, then waits
    } stages[] = {
        {"opening a FIFO with no writer", {"1", "u", "t", "1", "", fifo}, false},
        {"reading a FIFO whose writer is slow", {"1", "u", "t", "1", "", fifo}, true},
        {"reading and laying out a long text that prints nothing",
         {"1", "u", "t", "1", "page-ranges=999999", big_file},
         false},
        {"printing a long text", {"1", "u", "t", "1", "", big_file}, false},
        {"printing many copies", {"1", "u", "t", "50", "", big_file}, false},
    };
    for (const Stage &s : stages) {
        std::vector<std::string> args = {TEXTTOPR201_BIN};
        args.insert(args.end(), s.args.begin(), s.args.end());
        Child child(args, null_in, null_out);
        std::thread writer;
        int wfd = -1;
        if (s.feed_fifo) {
            wfd = open(fifo.c_str(), O_WRONLY); // waits for the filter's open
            ASSERT_GE(wfd, 0);
            ASSERT_EQ(write(wfd, "some text\n", 10), 10);
        }
        await_handler(child.pid, SIGTERM);
        std::this_thread::sleep_for(300ms);
        int early = 0;
        ASSERT_EQ(waitpid(child.pid, &early, WNOHANG), 0) << s.what << ": over before the signal";
        auto sent = std::chrono::steady_clock::now();
        kill(child.pid, SIGTERM);
        std::string err;
        double seconds = 0;
        int status = child.wait(&err, sent, &seconds);
        if (wfd >= 0) close(wfd);
        EXPECT_EQ(status, 1) << s.what << "\n" << err; // never a job complete
        EXPECT_LT(seconds, 1.0) << s.what;
        EXPECT_TRUE(lines_starting(err, "ERROR:").empty()) << s.what << "\n" << err;
    }
    close(null_in);
    close(null_out);
}

// SIGTERM while the printer takes nothing, then the printer goes away: no fault to report (no
// ERROR line), the job was cancelled, and as every job a signal ends, it is not complete.
TEST_F(Faults, ACancelWhileBlockedOnAFullPipeThenTheReaderClosesIsNoFault) {
    std::string file = job(cupstest::japanese_lines(5000));
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0); // the child has the write end only, as descriptor 1
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Child child({TEXTTOPR201_BIN, "1", "u", "t", "1", "", file}, null_in, out[1]);
    close(out[1]);
    close(null_in);
    await_handler(child.pid, SIGTERM);
    // The filter waits in write once the pipe is full: what it holds stops growing (its 16
    // buffers full, though not every one to the byte).
    int queued = 0, steady = 0;
    for (int i = 0; i < 1000 && steady < 10; i++) {
        std::this_thread::sleep_for(10ms);
        int now = 0;
        ASSERT_EQ(ioctl(out[0], FIONREAD, &now), 0);
        steady = now > 0 && now == queued ? steady + 1 : 0;
        queued = now;
    }
    ASSERT_EQ(steady, 10) << "the pipe never filled";
    kill(child.pid, SIGTERM);
    std::this_thread::sleep_for(200ms);
    auto closed = std::chrono::steady_clock::now();
    close(out[0]);
    std::string err;
    double seconds = 0;
    EXPECT_EQ(child.wait(&err, closed, &seconds), 1) << err;
    EXPECT_LT(seconds, 1.0);
    EXPECT_TRUE(lines_starting(err, "ERROR:").empty()) << err;
}

// Without a PPD, media chooses the paper as it does with one: by a paper's name, by its size
// (a PWG name, as IPP clients send), the first of its values that names one; a size the printer
// has not is an ERROR either way.
TEST_F(Faults, WithoutAPpdMediaChoosesThePaperAsWithOne) {
    std::string text = job("text\n" + std::string(250, 'x') + "\n");
    unsetenv("PPD");
    proc::Result a4 = filter({"1", "u", "t", "1", "PageSize=A4", text});
    proc::Result plain = filter({"1", "u", "t", "1", "", text});
    ASSERT_EQ(a4.status, 0) << a4.err;
    ASSERT_FALSE(cupstest::same_stream(a4.out, plain.out)) << "A4 prints as 8x11 does";
    for (const char *media :
         {"media=A4", "media=iso_a4_210x297mm", "media=tractor,iso_a4_210x297mm,continuous"}) {
        for (bool ppd : {false, true}) {
            if (ppd)
                setenv("PPD", KANJILP_TEST_PPD, 1);
            else
                setenv("PPD", dir.path("missing.ppd").c_str(), 1);
            proc::Result r = filter({"1", "u", "t", "1", media, text});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(cupstest::same_stream(r.out, a4.out)) << media << (ppd ? "" : ", no PPD");
        }
    }
    for (bool ppd : {false, true}) {
        setenv("PPD", ppd ? KANJILP_TEST_PPD : dir.path("missing.ppd").c_str(), 1);
        proc::Result r = filter({"1", "u", "t", "1", "media=na_letter_8.5x11in", text});
        EXPECT_TRUE(one_error(r, "ERROR: media=na_letter_8.5x11in: not a page size of this "
                                 "printer (8x11, 10x11, 15x11 or A4)"))
            << (ppd ? "" : "no PPD");
    }
}

} // namespace
