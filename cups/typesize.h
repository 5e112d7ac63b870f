// Type sizes: a character's glyph printed wider or taller than the print loop prints it.
//
// A half-width glyph is 8 dot columns, at the head's 160 dots an inch 20 characters an inch. At a
// lower pitch every glyph's columns are stretched over the dots of its cell, the wider columns
// spread as evenly as the dots allow and the same in every glyph; a full-width glyph is two
// half-width cells. The cells are whole dots, so 12, 15 and 17 cpi print as near as whole dots
// come (12.3, 14.5 and 17.8 characters an inch).
//
// Double height prints a line in two 16-dot bands, each of its 8-dot halves with every dot row
// twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kanjilp {

struct TypeSize {
    int cpi;  // as the option names it
    int dots; // a half-width character's cell
};

inline constexpr TypeSize TYPE_SIZES[] = {{10, 16}, {12, 13}, {15, 11}, {17, 9}, {20, 8}};
inline constexpr int GLYPH_COLUMNS = 8; // the dot columns of a half-width glyph
inline constexpr int MAX_HEIGHT = 2;    // lines of double height at most

// The dots of a half-width cell at cpi; nothing for a size the table does not have.
std::optional<int> cell_dots(int cpi);

// "10, 12, 15, 17 or 20", from the table.
std::string type_sizes_text();

// Column data (2 bytes a dot column, as the glyph paths make it) of `cells` half-width cells of
// 8 dot columns each, stretched to `dots` (>= 8) columns a cell: out holds 2 * cells * dots bytes.
void stretch_columns(const std::uint8_t *in, int cells, int dots, std::uint8_t *out);

// Which of the 8 glyph columns dot column d (0 <= d < dots) of a cell prints.
constexpr int stretched_column(int d, int dots) {
    return (2 * d + 1) * GLYPH_COLUMNS / (2 * dots);
}

// One band of a double-height line: the upper (half 0) or lower (half 1) 8 dots of each of n
// columns, every dot row twice, as the 16 dots of a column: out holds 2 * n bytes.
void double_rows(const std::uint8_t *in, int n, int half, std::uint8_t *out);

} // namespace kanjilp
