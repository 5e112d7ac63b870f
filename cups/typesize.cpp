/*
 * Enlarges glyph column data of 2 bytes a dot column: widening repeats whole columns, and double
 * height looks each byte up in a table of doubled bits built at compile time.
 */
#include "typesize.h"

#include <array>
#include <cassert>
#include <string>
#include <vector>

#include "log.h"

namespace kanjilp {

namespace {

// Each bit of a byte twice, bit k to bits 2k and 2k + 1.
constexpr std::array<std::uint16_t, 256> DOUBLED = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; b++)
        for (int k = 0; k < 8; k++)
            if (b >> k & 1) t[b] = static_cast<std::uint16_t>(t[b] | 3u << (2 * k));
    return t;
}();

} // namespace

std::optional<int> cell_dots(int cpi) {
    for (const TypeSize &t : TYPE_SIZES)
        if (t.cpi == cpi) return t.dots;
    return std::nullopt;
}

std::string type_sizes_text() {
    std::vector<std::string> sizes;
    for (const TypeSize &t : TYPE_SIZES) sizes.push_back(std::to_string(t.cpi));
    return alternatives(sizes);
}

void stretch_columns(const std::uint8_t *in, int cells, int dots, std::uint8_t *out) {
    assert(dots >= GLYPH_COLUMNS);
    for (int c = 0; c < cells; c++, in += 2 * GLYPH_COLUMNS)
        for (int d = 0; d < dots; d++) {
            // Picked by the dot's centre, so no glyph column is lost while dots >= 8: at 9 dots
            // the cell prints columns 0 1 2 3 4 4 5 6 7.
            const std::uint8_t *col = in + 2 * stretched_column(d, dots);
            *out++ = col[0];
            *out++ = col[1];
        }
}

void double_rows(const std::uint8_t *in, int n, int half, std::uint8_t *out) {
    for (int c = 0; c < n; c++) {
        // Bit 0 is the top row, so the low byte goes first: 0x81 becomes 0xC003, stored as 0x03,
        // 0xC0.
        std::uint16_t v = DOUBLED[in[2 * c + half]];
        out[2 * c] = static_cast<std::uint8_t>(v & 0xFF);
        out[2 * c + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

} // namespace kanjilp
