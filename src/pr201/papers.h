// The paper sizes of papers.def as a table.
#pragma once

#include "units.h"

namespace kanjilp {

struct PaperSize {
    const char *name, *label;
    double width, length;      // points
    double llx, lly, urx, ury; // the printable area, points from the lower left corner
};

inline constexpr PaperSize PAPERS[] = {
#define PAPER(name, label, width, length, llx, lly, urx, ury)                                      \
    {name, label, width, length, llx, lly, urx, ury},
#include "papers.def"
#undef PAPER
};

// The paper without a PPD to say otherwise.
inline constexpr const PaperSize &DEFAULT_PAPER = PAPERS[0];

} // namespace kanjilp
