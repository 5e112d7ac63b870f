// Shift_JIS pairs to JIS X 0208 codes by the arithmetic of the code itself, step by step:
// valid ranges, base row, then the cell and the row of the pair. A reference for the tests and
// the fuzzers, independent of the conversion under test.
#pragma once

namespace sjis {

inline bool valid_pair(unsigned s1, unsigned s2) {
    bool lead = (s1 >= 0x81 && s1 <= 0x9F) || (s1 >= 0xE0 && s1 <= 0xEF);
    return lead && s2 >= 0x40 && s2 <= 0xFC && s2 != 0x7F;
}

// The JIS code of the pair, 0 when it is none.
inline unsigned short by_the_rules(unsigned s1, unsigned s2) {
    if (!valid_pair(s1, s2)) return 0;
    unsigned row = s1 <= 0x9F ? (s1 - 0x81) * 2 + 0x21 : (s1 - 0xE0) * 2 + 0x5F;
    unsigned cell;
    if (s2 <= 0x9E) {
        cell = s2 <= 0x7E ? s2 - 0x1F : s2 - 0x20;
    } else {
        row = row + 1;
        cell = s2 - 0x7E;
    }
    return static_cast<unsigned short>(row * 256 + cell);
}

// A lead byte: the first byte of a double-byte character.
inline bool lead(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

} // namespace sjis
