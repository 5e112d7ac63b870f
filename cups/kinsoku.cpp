/*
 * Finds where a full line of Japanese text may break, from two sorted tables of code points and
 * one range test. kinsoku_carry tries break places from the end of the line backwards, asking
 * no_line_start about the character after each place and no_line_end about the one before it.
 * Nothing here keeps state between calls. Layout::carry_over uses the count returned to move
 * strikes to the next line.
 */
#include "kinsoku.h"

#include <algorithm>
#include <iterator>

namespace kanjilp {

namespace {

// Sorted, for a binary search.
constexpr char32_t NO_START[] = {
    0x2010,                                                                 // ‐ hyphen
    0x2013,                                                                 // – en dash
    0x2019,                                                                 // ’
    0x201D,                                                                 // ”
    0x203C,                                                                 // ‼
    0x2047, 0x2048, 0x2049,                                                 // ⁇ ⁈ ⁉
    0x3001, 0x3002,                                                         // 、。
    0x3005,                                                                 // 々
    0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3017, 0x3019, 0x301B, // 〉》」』】〕〗〙〛
    0x301C,                                                                 // 〜
    0x301F,                                                                 // 〟
    0x303B,                                                                 // 〻
    0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x3095,
    0x3096,         // ぁぃぅぇぉっゃゅょゎゕゖ
    0x309B, 0x309C, // ゛゜
    0x309D, 0x309E, // ゝゞ
    0x30A0,         // ゠
    0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5,
    0x30F6,                                 // ァィゥェォッャュョヮヵヶ
    0x30FB,                                 // ・
    0x30FC,                                 // ー
    0x30FD, 0x30FE,                         // ヽヾ
    0xFF01,                                 // ！
    0xFF09,                                 // ）
    0xFF0C,                                 // ，
    0xFF0E,                                 // ．
    0xFF1A, 0xFF1B,                         // ：；
    0xFF1F,                                 // ？
    0xFF3D,                                 // ］
    0xFF5D,                                 // ｝
    0xFF60,                                 // ｠
    0xFF61,                                 // ｡
    0xFF63, 0xFF64, 0xFF65,                 // ｣､･
    0xFF67, 0xFF68, 0xFF69, 0xFF6A,         // ｧｨｩｪ
    0xFF6B, 0xFF6C, 0xFF6D, 0xFF6E, 0xFF6F, // ｫｬｭｮｯ
    0xFF70,                                 // ｰ
    0xFF9E, 0xFF9F,                         // ﾞﾟ
};

// Ascending like NO_START: a new entry goes in at its place by value, not at the end.
constexpr char32_t NO_END[] = {
    0x2018,                                                                 // ‘
    0x201C,                                                                 // “
    0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014, 0x3016, 0x3018, 0x301A, // 〈《「『【〔〖〘〚
    0x301D,                                                                 // 〝
    0xFF08,                                                                 // （
    0xFF3B,                                                                 // ［
    0xFF5B,                                                                 // ｛
    0xFF5F,                                                                 // ｟
    0xFF62,                                                                 // ｢
};

// Strictly ascending, so a duplicate fails as well as an entry out of order.
template <std::size_t N> constexpr bool sorted(const char32_t (&a)[N]) {
    for (std::size_t i = 1; i < N; i++)
        if (a[i - 1] >= a[i]) return false;
    return true;
}
// Checked at build time, because a binary search over an unsorted table would miss entries without
// any sign of it.
static_assert(sorted(NO_START) && sorted(NO_END));

// The small kana of the katakana phonetic extensions, ㇰ to ㇿ.
constexpr bool small_kana_extension(char32_t c) {
    return c >= 0x31F0 && c <= 0x31FF;
}

} // namespace

bool no_line_start(char32_t c) {
    return std::binary_search(std::begin(NO_START), std::end(NO_START), c) ||
           small_kana_extension(c);
}

bool no_line_end(char32_t c) {
    return std::binary_search(std::begin(NO_END), std::end(NO_END), c);
}

// With the line あ「 and next い, k = 0 fails because 「 would end the line; k = 1 puts 「 at the start
// of the next line after あ, so 1 is returned.
std::size_t kinsoku_carry(std::span<const char32_t> line, char32_t next, std::size_t most) {
    const std::size_t n = line.size();
    // Must come before n - 1 below, which would wrap round to a huge value for an empty line.
    if (n == 0) return 0;
    // At least one character stays behind, which also keeps the index n - k - 1 from going below
    // 0.
    most = std::min(most, n - 1);
    for (std::size_t k = 0; k <= most; k++) {
        // For k = 0 the index n - k would be one past the end, so next stands there instead.
        char32_t starts = k ? line[n - k] : next, ends = line[n - k - 1];
        // The smallest k that fits wins, so the line stays as full as the rules let it.
        if (!no_line_start(starts) && !no_line_end(ends)) return k;
    }
    // The same value as a break allowed before next: carry_over returns false for both, and put
    // then wraps the line there.
    return 0;
}

} // namespace kanjilp
