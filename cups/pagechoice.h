// Which pages of a document are printed: page-ranges and page-set.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kanjilp {

// The pages chosen, by their number in the document.
struct PageChoice {
    enum Set { ALL, ODD, EVEN };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges; // first, last; none: all
    Set set = ALL;

    bool selects(std::uint64_t page) const;
};

// page-ranges as CUPS writes it: "1-3,7,10-" (a missing bound is the first or last page).
std::optional<PageChoice> page_ranges(std::string_view text);

} // namespace kanjilp
