// The printer back in a known state after a cut stream. A job cut inside a bit image (a filter
// killed, cupsd restarted) leaves the printer waiting for the rest of the image's columns; the
// next job's first bytes would be taken as dots. So every job of the CUPS drivers begins with
// as many NULs as the longest bit image they send has bytes of columns, then the printer's reset.
// NUL is ignored in text mode; a NUL after ESC ends the command, and among a count's digits it is
// a zero, so that a count cut short never grows: the longest wait is for a whole image's columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "units.h"

namespace kanjilp {

// The longest bit image the drivers send: the head's widest line, in columns.
inline constexpr int MAX_IMAGE_COLUMNS = CARRIAGE_DOTS;
// Its columns' bytes, three a column (ESC J): the most a cut can leave the printer waiting for.
inline constexpr std::size_t MAX_IMAGE_BYTES = 3 * std::size_t{MAX_IMAGE_COLUMNS};
inline constexpr char PRINTER_RESET[] = "\x1b"
                                        "c1"; // ESC c 1

// MAX_IMAGE_BYTES NULs, then ESC c 1: what every job of the CUPS drivers sends first.
std::span<const std::uint8_t> reset_prefix();

} // namespace kanjilp
