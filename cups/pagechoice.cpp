/*
 * Parses a list of page ranges into pairs of first and last page, and tests page numbers against
 * them. page_ranges() cuts each item it has read off the front of the text and gives nothing at
 * the first malformed one. selects() wants a page to pass the odd or even set and, where there are
 * ranges, to lie in one of them.
 */
#include "pagechoice.h"

#include <charconv>
#include <limits>

namespace kanjilp {

bool PageChoice::selects(std::uint64_t page) const {
    if (set == ODD && page % 2 == 0) return false;
    if (set == EVEN && page % 2 == 1) return false;
    if (ranges.empty()) return true;
    for (const auto &[first, last] : ranges)
        if (page >= first && page <= last) return true;
    return false;
}

namespace {

// A page number of the range, up to the next '-' or ','; nothing when there is no number there.
std::optional<std::uint64_t> page_number(std::string_view &s) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // A number too large for 64 bits sets ec; page 0 is refused too.
    if (ec != std::errc{} || end == s.data() || n == 0) return std::nullopt;
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    return n;
}

} // namespace

std::optional<PageChoice> page_ranges(std::string_view text) {
    PageChoice choice;
    constexpr std::uint64_t LAST = std::numeric_limits<std::uint64_t>::max();
    while (!text.empty()) {
        std::uint64_t first = 1, last;
        // With no number before the '-', first stays 1: "-5" is pages 1 to 5.
        bool from_start = text.front() == '-';
        if (!from_start) {
            auto n = page_number(text);
            if (!n) return std::nullopt;
            first = *n;
        }
        if (!text.empty() && text.front() == '-') {
            text.remove_prefix(1);
            if (text.empty() || text.front() == ',') {
                if (from_start) return std::nullopt; // "-" alone
                last = LAST;
            } else {
                auto n = page_number(text);
                if (!n || *n < first) return std::nullopt;
                last = *n;
            }
        } else {
            last = first;
        }
        choice.ranges.emplace_back(first, last);
        if (!text.empty()) {
            // A comma needs an item after it: without the size test "1," would end the loop and be
            // accepted.
            if (text.front() != ',' || text.size() == 1) return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (choice.ranges.empty()) return std::nullopt;
    return choice;
}

} // namespace kanjilp
