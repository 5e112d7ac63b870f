// The print run on its own: which pages of a document reach the printout, in which order and how
// often, and the PAGE: lines that report them. The stream it makes is checked against a printout
// driven page by page in the order the options ask for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copies.h"
#include "cups_support.h"
#include "memory.h"

namespace {

using namespace kanjilp;

// Page n of the test documents: one line, the digit n.
Line page_line(std::uint64_t n) {
    Strike s;
    s.col = 0;
    s.cols = 1;
    s.c = static_cast<char32_t>('0' + n);
    Line line;
    line.strikes.push_back(s);
    return line;
}

const PageGeometry GEOMETRY; // 8x11 without margins

struct Delivered {
    std::string stream;
    std::vector<std::string> pages;
};

// A document of `pages` pages through a print run.
Delivered print_run(int pages, const PageChoice &choice, const CopyPlan &plan) {
    Delivered r;
    MemoryPrinter printer(&r.stream);
    cupstest::RecordingLog log;
    PageSpool spool;
    PageTally tally(log, plan.collate);
    Printout printout(GEOMETRY, printer, nullptr,
                      [&tally](std::uint64_t page) { tally.delivered(page); });
    PrintRun run(choice, plan, printout, spool, tally);
    for (int n = 1; n <= pages; n++) {
        run.begin_page(static_cast<std::uint64_t>(n));
        run.line(page_line(static_cast<std::uint64_t>(n)));
        run.end_page();
    }
    run.finish();
    printout.stop();
    EXPECT_EQ(spool.error(), 0);
    for (const std::string &line : log.lines) {
        EXPECT_EQ(line.rfind("PAGE: ", 0), 0u) << line;
        r.pages.push_back(line.substr(6));
    }
    return r;
}

// The stream of the copies given, each a list of pages, printed one after the other.
std::string printed(const std::vector<std::vector<std::uint64_t>> &copies) {
    std::string stream;
    MemoryPrinter printer(&stream);
    Printout printout(GEOMETRY, printer);
    for (const auto &copy : copies) {
        printout.begin_copy();
        for (std::uint64_t n : copy) {
            printout.begin_page(n);
            printout.line(page_line(n));
            printout.end_page();
        }
    }
    printout.stop();
    return stream;
}

PageChoice ranges(std::vector<std::pair<std::uint64_t, std::uint64_t>> r,
                  PageChoice::Set set = PageChoice::ALL) {
    PageChoice c;
    c.ranges = std::move(r);
    c.set = set;
    return c;
}

TEST(PrintRun, PrintsTheChosenPagesInTheOrderAndCopiesAsked) {
    const PageChoice all;
    struct Case {
        const char *what;
        PageChoice choice;
        CopyPlan plan;
        std::vector<std::vector<std::uint64_t>> copies; // the pages of each copy, in order
        std::vector<std::string> reported;              // PAGE: page prints
    } cases[] = {
        {"one copy", all, {1, true, false}, {{1, 2, 3}}, {"1 1", "2 1", "3 1"}},
        {"collated copies",
         all,
         {2, true, false},
         {{1, 2, 3}, {1, 2, 3}},
         {"1 1", "2 1", "3 1", "1 1", "2 1", "3 1"}},
        {"uncollated copies",
         all,
         {3, false, false},
         {{1, 1, 1, 2, 2, 2, 3, 3, 3}},
         {"1 3", "2 3", "3 3"}},
        {"uncollated, one copy", all, {1, false, false}, {{1, 2, 3}}, {"1 1", "2 1", "3 1"}},
        {"reversed", all, {1, true, true}, {{3, 2, 1}}, {"3 1", "2 1", "1 1"}},
        {"reversed collated copies",
         all,
         {2, true, true},
         {{3, 2, 1}, {3, 2, 1}},
         {"3 1", "2 1", "1 1", "3 1", "2 1", "1 1"}},
        {"reversed uncollated copies",
         all,
         {2, false, true},
         {{3, 3, 2, 2, 1, 1}},
         {"3 2", "2 2", "1 2"}},
        {"reversed uncollated, one copy",
         all,
         {1, false, true},
         {{3, 2, 1}},
         {"3 1", "2 1", "1 1"}},
        {"a range",
         ranges({{2, 3}}),
         {2, true, false},
         {{2, 3}, {2, 3}},
         {"2 1", "3 1", "2 1", "3 1"}},
        {"N-N", ranges({{2, 2}}), {1, true, false}, {{2}}, {"2 1"}},
        {"ranges out of order",
         ranges({{3, 3}, {1, 1}}),
         {1, true, false},
         {{1, 3}},
         {"1 1", "3 1"}},
        {"even pages reversed", ranges({}, PageChoice::EVEN), {1, true, true}, {{2}}, {"2 1"}},
        {"odd pages of a range",
         ranges({{2, 99}}, PageChoice::ODD),
         {2, false, false},
         {{3, 3}},
         {"3 2"}},
    };
    for (const Case &c : cases) {
        Delivered r = print_run(3, c.choice, c.plan);
        EXPECT_EQ(r.stream, printed(c.copies)) << c.what;
        EXPECT_EQ(r.pages, c.reported) << c.what;
    }
}

// Pages the choice leaves out are neither printed nor reported, in any copy mode.
TEST(PrintRun, AChoiceOfNoPagePrintsNone) {
    for (bool collate : {true, false})
        for (bool reverse : {true, false})
            for (int copies : {1, 2}) {
                Delivered r = print_run(2, ranges({{3, 3}}), {copies, collate, reverse});
                EXPECT_TRUE(r.pages.empty()) << copies << collate << reverse;
                EXPECT_EQ(r.stream.find('\f'), std::string::npos) << copies << collate << reverse;
            }
}

} // namespace
