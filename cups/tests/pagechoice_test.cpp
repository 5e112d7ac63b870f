// page-ranges as CUPS writes it, and the pages a choice selects.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pagechoice.h"

namespace {

using kanjilp::page_ranges;
using kanjilp::PageChoice;
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The end of a range left open: "10-" must come back as {10, LAST}. It is also the largest number
// the text may spell, so 18446744073709551615 is accepted and one more is refused rather than
// wrapping to 0.
constexpr std::uint64_t LAST = std::numeric_limits<std::uint64_t>::max();

// Ranges are expected in the order written, neither sorted nor merged: "7,3" gives {7, 7} then {3,
// 3}. A missing start means page 1, but a lone "-" is refused, as are page 0, a backward range, an
// empty item, a space or a plus sign.
TEST(PageRanges, AcceptsWhatCupsWritesAndRefusesTheRest) {
    struct Case {
        const char *text;
        std::optional<Ranges> want; // nothing: refused
    } cases[] = {
        {"1", Ranges{{1, 1}}},
        {"2-2", Ranges{{2, 2}}},
        {"1-3", Ranges{{1, 3}}},
        {"1-3,7,10-", Ranges{{1, 3}, {7, 7}, {10, LAST}}},
        {"-3", Ranges{{1, 3}}},
        {"5-", Ranges{{5, LAST}}},
        {"-2,4-", Ranges{{1, 2}, {4, LAST}}},
        {"7,3", Ranges{{7, 7}, {3, 3}}},
        {"18446744073709551615", Ranges{{LAST, LAST}}},
        {"", std::nullopt},
        {"1,", std::nullopt},
        {",1", std::nullopt},
        {"1,,2", std::nullopt},
        {"-", std::nullopt},
        {"-,2", std::nullopt},
        {"0", std::nullopt},
        {"0-3", std::nullopt},
        {"3-1", std::nullopt},
        {"1-2-3", std::nullopt},
        {"1--2", std::nullopt},
        {"a", std::nullopt},
        {"1a", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1, 2", std::nullopt},
        {"+1", std::nullopt},
        {"18446744073709551616", std::nullopt},
    };
    for (const Case &c : cases) {
        std::optional<PageChoice> got = page_ranges(c.text);
        // Fatal on a mismatch, so that below a result in got guarantees a value in want to
        // dereference.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_EQ(got->ranges, *c.want) << c.text;
            EXPECT_EQ(got->set, PageChoice::ALL) << c.text;
        }
    }
}

// Ranges and set must both admit a page, and parity is that of the page number, not of its place
// among those chosen: 2-4 and 9 onwards with ODD gives 3, 9, 11. No ranges means no limit.
TEST(PageChoice, SelectsThePagesOfItsRangesAndSet) {
    auto chosen = [](const PageChoice &c) {
        std::vector<std::uint64_t> pages;
        // Stopping at 12 keeps open ranges finite: {9, LAST} shows as 9 to 12.
        for (std::uint64_t p = 1; p <= 12; p++)
            if (c.selects(p)) pages.push_back(p);
        return pages;
    };
    struct Case {
        Ranges ranges;
        PageChoice::Set set;
        std::vector<std::uint64_t> want;
    } cases[] = {
        {{}, PageChoice::ALL, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {{}, PageChoice::ODD, {1, 3, 5, 7, 9, 11}},
        {{}, PageChoice::EVEN, {2, 4, 6, 8, 10, 12}},
        {{{2, 4}, {9, LAST}}, PageChoice::ALL, {2, 3, 4, 9, 10, 11, 12}},
        {{{2, 4}, {9, LAST}}, PageChoice::ODD, {3, 9, 11}},
        {{{2, 4}, {9, LAST}}, PageChoice::EVEN, {2, 4, 10, 12}},
        {{{5, 5}}, PageChoice::ALL, {5}},
        {{{5, 5}}, PageChoice::EVEN, {}},
    };
    for (const Case &c : cases) {
        PageChoice choice;
        choice.ranges = c.ranges;
        choice.set = c.set;
        EXPECT_EQ(chosen(choice), c.want) << c.ranges.size() << " ranges, set " << c.set;
    }
}

} // namespace
