#include "listing.h"

namespace kanjilp {

std::optional<ListingPlan> plan_listing(int line_columns, int count, int cpi, int number_width) {
    if (count < 1 || line_columns < 1) return std::nullopt;
    ListingPlan p;
    p.columns = count;
    p.gutter = count > 1 ? cpi / 2 : 0;
    p.number_width = number_width;
    p.width = (line_columns - p.gutter * (count - 1)) / count;
    if (p.text_width() < 2) return std::nullopt;
    return p;
}

int number_field(std::uint64_t lines) {
    int digits = 1;
    for (; lines >= 10; lines /= 10) digits++;
    return digits + 1;
}

} // namespace kanjilp
