// Rows of dots to printer columns: the two conversions dot by dot, as the bit tables state
// them, and the fast forms that the glyph paths use (conv8 and conv16, in columns.cpp, take the
// fastest one the CPU has).
//
// The block form transposes 8x8 blocks of dots inside 64-bit words: AVX2 holds all four blocks
// of a full-width pattern in one register, SSE2 two blocks a register. The SSE2 steps are
// written once, over a lane type: SSE2 registers in the program, plain byte arrays when the
// compiler runs them, so that the compile-time checks in columns.cpp compare these very steps
// with the tables.
#pragma once

#include <cstdint>
#include <type_traits>

#include "render/render.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kanjilp {

// An 8x16 pattern to 8 columns, dot by dot from the tables.
constexpr void conv8_ref(const unsigned char *fontptn, unsigned char *pfontptn) {
    for (int j = 0; j < 8; j++) {
        pfontptn[2 * j] = pfontptn[2 * j + 1] = 0;
        for (int k = 0; k < 8; k++) {
            if (fontptn[k] & data[j]) pfontptn[2 * j] += data2[k];
            if (fontptn[8 + k] & data[j]) pfontptn[2 * j + 1] += data2[k];
        }
    }
}

// A 16x16 pattern to 16 columns, dot by dot from the tables.
constexpr void conv16_ref(const unsigned char *fontptn, unsigned char *pfontptn) {
    for (int j = 0; j < 8; j++) {
        pfontptn[2 * j] = pfontptn[2 * j + 1] = pfontptn[16 + 2 * j] = pfontptn[17 + 2 * j] = 0;
        for (int k = 0; k < 8; k++) {
            if (fontptn[2 * k] & data[j]) pfontptn[2 * j] += data2[k];
            if (fontptn[2 * k + 1] & data[j]) pfontptn[16 + 2 * j] += data2[k];
            if (fontptn[16 + 2 * k] & data[j]) pfontptn[2 * j + 1] += data2[k];
            if (fontptn[17 + 2 * k] & data[j]) pfontptn[17 + 2 * j] += data2[k];
        }
    }
}

// The fast form and the dot-by-dot form agree on a pattern of n bytes (16 or 32, as many as
// the column data).
constexpr bool lanes_agree(int n, void (*lanes)(const unsigned char *, unsigned char *),
                           void (*ref)(const unsigned char *, unsigned char *),
                           const unsigned char *fontptn) {
    unsigned char got[32] = {}, want[32] = {};
    lanes(fontptn, got);
    ref(fontptn, want);
    for (int i = 0; i < n; i++)
        if (got[i] != want[i]) return false;
    return true;
}

// Every single dot, every dot together, and a run of mixed patterns from a fixed generator.
constexpr bool lanes_agree_all(int n, void (*lanes)(const unsigned char *, unsigned char *),
                               void (*ref)(const unsigned char *, unsigned char *)) {
    unsigned char ptn[32] = {};
    for (int bit = 0; bit < 8 * n; bit++) {
        for (int i = 0; i < n; i++) ptn[i] = 0;
        ptn[bit / 8] = static_cast<unsigned char>(0x80 >> (bit % 8));
        if (!lanes_agree(n, lanes, ref, ptn)) return false;
    }
    for (int i = 0; i < n; i++) ptn[i] = 0xFF;
    if (!lanes_agree(n, lanes, ref, ptn)) return false;
    unsigned seed = 12345;
    for (int round = 0; round < 64; round++) {
        for (int i = 0; i < n; i++) {
            seed = seed * 1103515245u + 12345u;
            ptn[i] = static_cast<unsigned char>(seed >> 16);
        }
        if (!lanes_agree(n, lanes, ref, ptn)) return false;
    }
    return true;
}

// The block form: a pattern as 8x8 blocks of dots, each block a 64-bit word with row r of the
// block in byte r, turned into columns by a transposition of the bit matrix in each word. The
// transposed block has column j in byte 7 - j (column 0 is bit 7 of a row), rows in bit order,
// so the columns of each block are its bytes in reverse, and the two blocks of a column's upper
// and lower rows pair up byte by byte. The rounds are written once, over a word type: a vector
// of 64-bit words in the program (four blocks an AVX2 register, two an SSE2 one), one
// std::uint64_t when the compiler runs them; where the blocks come from and where their bytes
// go are tables that the program's byte shuffles take as they stand.

// One round: the bits of mask m trade places with the bits s above them (t marks the pairs that
// differ).
template <int s, class Q> [[gnu::always_inline]] constexpr void swap_bits(Q &x, const Q &m) {
    const Q t = (x ^ (x >> s)) & m;
    x = x ^ t ^ (t << s);
}

// The masks of the three rounds, in every word of Q.
template <class Q>
inline constexpr Q transpose_masks[3] = {Q{} + 0x00000000F0F0F0F0, Q{} + 0x0000CCCC0000CCCC,
                                         Q{} + 0x00AA00AA00AA00AA};

// Bit 8i + j to bit 8j + i: the 4x4 blocks off the diagonal trade places, then the 2x2 blocks
// within the 4x4 ones, then single bits (Hacker's Delight 7-3).
template <class Q> [[gnu::always_inline]] constexpr void transpose8(Q &x) {
    const Q *m = transpose_masks<Q>;
    // Read from memory: g++ would build each AVX2 mask from an immediate, three instructions.
    if (!std::is_constant_evaluated()) asm("" : "+r"(m));
    swap_bits<28>(x, m[0]);
    swap_bits<14>(x, m[1]);
    swap_bits<7>(x, m[2]);
}

// The 16x16 pattern as four blocks: pattern byte split16[i] (in each half of 16 bytes, rows 0-7
// and rows 8-15 apart) to byte i, then the words in the order quads16: rows 0-7 columns 0-7,
// rows 8-15 columns 0-7, rows 0-7 columns 8-15, rows 8-15 columns 8-15.
inline constexpr unsigned char split16[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
inline constexpr int quads16[4] = {0, 2, 1, 3};
// Column data from two transposed blocks, upper rows in word 0, lower rows in word 1: column
// byte i is byte pair16[i] of the two.
inline constexpr unsigned char pair16[16] = {7, 15, 6, 14, 5, 13, 4, 12, 3, 11, 2, 10, 1, 9, 0, 8};

constexpr std::uint64_t word(const unsigned char *p) {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; i++) w |= std::uint64_t{p[i]} << 8 * i;
    return w;
}

// What the program's shuffles do, byte by byte: bytes (16 of them) of words w0 and w1 by pair16.
constexpr void pair_columns(std::uint64_t w0, std::uint64_t w1, unsigned char *pfontptn) {
    for (int i = 0; i < 16; i++) {
        const std::uint64_t w = pair16[i] < 8 ? w0 : w1;
        pfontptn[i] = static_cast<unsigned char>(w >> 8 * (pair16[i] % 8));
    }
}

// An 8x16 pattern is two blocks as it stands: rows 0-7, rows 8-15.
constexpr void conv8_blocks(const unsigned char *fontptn, unsigned char *pfontptn) {
    std::uint64_t upper = word(fontptn), lower = word(fontptn + 8);
    transpose8(upper);
    transpose8(lower);
    pair_columns(upper, lower, pfontptn);
}

// A 16x16 pattern: each half split by split16, the words put in order by quads16, each
// transposed, and each two paired by pair16 into eight columns.
constexpr void conv16_blocks(const unsigned char *fontptn, unsigned char *pfontptn) {
    unsigned char split[32] = {};
    for (int half = 0; half < 2; half++)
        for (int i = 0; i < 16; i++) split[16 * half + i] = fontptn[16 * half + split16[i]];
    std::uint64_t q[4] = {};
    for (int i = 0; i < 4; i++) {
        q[i] = word(split + 8 * quads16[i]);
        transpose8(q[i]);
    }
    pair_columns(q[0], q[1], pfontptn);
    pair_columns(q[2], q[3], pfontptn + 16);
}

// The block form in SSE2: two blocks a register, one in each 64-bit half, over a lane type.
// Sixteen byte lanes as the compiler can evaluate them; each operation does what the SSE2
// instructions named beside it do.
struct Lanes {
    unsigned char lane[16];
};

constexpr void load(Lanes &v, const unsigned char *p) { // movdqu
    for (int i = 0; i < 16; i++) v.lane[i] = p[i];
}

// The even lanes of a, then the even lanes of b (pand with 00FFh words, packuswb).
constexpr Lanes evens(const Lanes &a, const Lanes &b) {
    Lanes r{};
    for (int i = 0; i < 8; i++) r.lane[i] = a.lane[2 * i], r.lane[8 + i] = b.lane[2 * i];
    return r;
}

// The odd lanes of a, then the odd lanes of b (psrlw 8, packuswb).
constexpr Lanes odds(const Lanes &a, const Lanes &b) {
    Lanes r{};
    for (int i = 0; i < 8; i++) r.lane[i] = a.lane[2 * i + 1], r.lane[8 + i] = b.lane[2 * i + 1];
    return r;
}

constexpr void store(unsigned char *p, const Lanes &v) { // movdqu
    for (int i = 0; i < 16; i++) p[i] = v.lane[i];
}

// Each half transposed as a block (the rounds of transpose8 on each 64-bit word).
constexpr Lanes transpose_halves(const Lanes &v) {
    Lanes r{};
    for (int half = 0; half < 2; half++) {
        std::uint64_t w = word(v.lane + 8 * half);
        transpose8(w);
        for (int i = 0; i < 8; i++) r.lane[8 * half + i] = static_cast<unsigned char>(w >> 8 * i);
    }
    return r;
}

// Lane k of the low half beside lane k of the high half (punpckhqdq v, v; punpcklbw).
constexpr Lanes interleave_halves(const Lanes &v) {
    Lanes r{};
    for (int k = 0; k < 8; k++) r.lane[2 * k] = v.lane[k], r.lane[2 * k + 1] = v.lane[8 + k];
    return r;
}

// The eight 16-bit words in reverse order (pshuflw 1Bh, pshufhw 1Bh, pshufd 4Eh).
constexpr Lanes reverse_words(const Lanes &v) {
    Lanes r{};
    for (int w = 0; w < 8; w++)
        r.lane[2 * w] = v.lane[2 * (7 - w)], r.lane[2 * w + 1] = v.lane[2 * (7 - w) + 1];
    return r;
}

#if defined(__SSE2__)
using Qwords2 = std::uint64_t __attribute__((vector_size(16)));

inline void store(unsigned char *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
inline __m128i transpose_halves(__m128i v) {
    auto q = Qwords2(v);
    transpose8(q);
    return __m128i(q);
}
inline __m128i interleave_halves(__m128i v) {
    return _mm_unpacklo_epi8(v, _mm_unpackhi_epi64(v, v));
}
inline __m128i reverse_words(__m128i v) {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B), 0x4E);
}
inline void load(__m128i &v, const unsigned char *p) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline __m128i evens(__m128i a, __m128i b) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}
inline __m128i odds(__m128i a, __m128i b) {
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}
#endif

// Two transposed blocks, the upper rows' in the low half, to eight columns: column j of each is
// its byte 7 - j, so the columns are the halves' bytes side by side in reverse (pair16).
template <class L> constexpr void pair_halves(const L &blocks, unsigned char *pfontptn) {
    store(pfontptn, reverse_words(interleave_halves(blocks)));
}

// An 8x16 pattern is two blocks as it stands: rows 0-7, rows 8-15.
template <class L>
constexpr void conv8_halves(const unsigned char *fontptn, unsigned char *pfontptn) {
    L rows{};
    load(rows, fontptn);
    pair_halves(transpose_halves(rows), pfontptn);
}

// A 16x16 pattern: the even bytes of each half of 16 (columns 0-7) are two blocks, the odd
// bytes (columns 8-15) two more.
template <class L>
constexpr void conv16_halves(const unsigned char *fontptn, unsigned char *pfontptn) {
    L upper{}, lower{}; // rows 0-7, rows 8-15
    load(upper, fontptn);
    load(lower, fontptn + 16);
    pair_halves(transpose_halves(evens(upper, lower)), pfontptn);
    pair_halves(transpose_halves(odds(upper, lower)), pfontptn + 16);
}

// Each fast form on its own, for the tests and the benchmarks: SSE2 and AVX2 the block form. The
// AVX2 and GFNI forms exist in every x86-64 build and run only where cpu_has_avx2() and
// cpu_has_gfni() say so.
#if defined(__SSE2__)
void conv8_sse2(const unsigned char *fontptn, unsigned char *pfontptn);
void conv16_sse2(const unsigned char *fontptn, unsigned char *pfontptn);
#endif
#if defined(__x86_64__)
#define KANJILP_CONV_X86 1
void conv8_avx2(const unsigned char *fontptn, unsigned char *pfontptn);
void conv16_avx2(const unsigned char *fontptn, unsigned char *pfontptn);
bool cpu_has_avx2();
void conv8_gfni(const unsigned char *fontptn, unsigned char *pfontptn);
void conv16_gfni(const unsigned char *fontptn, unsigned char *pfontptn);
bool cpu_has_gfni();
#endif

// The form that conv8 and conv16 take on this CPU: "gfni", "avx2", "sse2" or "dots".
const char *conv_form();

} // namespace kanjilp
