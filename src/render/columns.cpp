// The two conversions, rows of dots to printer columns, in each fast form, and the choice of
// form for the CPU the program runs on. Every form is checked against the dot-by-dot form of
// columns.h: the lane steps at compile time, the others by the tests on a CPU that has them.
#include "render/columns.h"

#include <cstdint>
#include <cstring>

#if defined(KANJILP_CONV_X86)
#include <immintrin.h>
#endif

namespace kanjilp {

static_assert(lanes_agree_all(16, conv8_lanes<LANES>, conv8_ref),
              "the lane steps of conv8 disagree with data and data2");
static_assert(lanes_agree_all(32, conv16_lanes<LANES>, conv16_ref),
              "the lane steps of conv16 disagree with data and data2");

// Each form stays out of line: the glyph paths then take the columns from memory, sixteen bytes
// at a time, where an inlined conversion would hand them over a byte at a time in registers.
#if defined(__SSE2__)
[[gnu::noinline]] void conv8_sse2(const unsigned char *fontptn, unsigned char *pfontptn) {
    conv8_lanes<__m128i>(fontptn, pfontptn);
}

[[gnu::noinline]] void conv16_sse2(const unsigned char *fontptn, unsigned char *pfontptn) {
    conv16_lanes<__m128i>(fontptn, pfontptn);
}
#endif

#if defined(KANJILP_CONV_X86)
// GF2P8AFFINEQB multiplies each byte of its first operand, as a bit vector, by the 8x8 bit
// matrix in the same quadword of the second, whose byte 7 - i gives bit i of the result. With
// eight pattern rows as the matrix, last row first, and the bytes 80h, 40h ... 01h (dot columns
// 0 to 7) as the vectors, result byte j holds dot column j, row i in bit i: eight column bytes
// of one group of eight rows in one instruction.
namespace {

[[gnu::target("gfni,ssse3")]] inline __m128i gfni_columns(__m128i matrices) {
    return _mm_gf2p8affine_epi64_epi8(_mm_set1_epi64x(0x0102040810204080), matrices, 0);
}

} // namespace

// Rows 0-7 and rows 8-15 as two matrices; then the two halves of each column side by side.
[[gnu::target("gfni,ssse3"), gnu::noinline]] void conv8_gfni(const unsigned char *fontptn,
                                                             unsigned char *pfontptn) {
    const __m128i rows = _mm_loadu_si128(reinterpret_cast<const __m128i *>(fontptn));
    const __m128i last_first = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i halves = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    const __m128i cols = gfni_columns(_mm_shuffle_epi8(rows, last_first));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pfontptn), _mm_shuffle_epi8(cols, halves));
}

// In each sixteen bytes of eight rows, the even bytes (columns 0-7) and the odd bytes (columns
// 8-15) make two matrices; the upper and lower halves of each column then pair up.
[[gnu::target("gfni,ssse3"), gnu::noinline]] void conv16_gfni(const unsigned char *fontptn,
                                                              unsigned char *pfontptn) {
    const __m128i last_first = _mm_setr_epi8(14, 12, 10, 8, 6, 4, 2, 0, 15, 13, 11, 9, 7, 5, 3, 1);
    const __m128i upper = gfni_columns(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(fontptn)), last_first));
    const __m128i lower = gfni_columns(_mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(fontptn + 16)), last_first));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pfontptn), _mm_unpacklo_epi8(upper, lower));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pfontptn + 16), _mm_unpackhi_epi8(upper, lower));
}

// AVX2: all sixteen rows of eight columns in each 128-bit lane, the upper lane one column on,
// so that one movemask of 32 lanes gives two columns, four bytes stored at once. Shifting every
// 16-bit word left by two brings the next two columns into the sign bits; no carry from a low
// byte reaches the sign bit of a high byte within the seven shifts a byte goes through.
namespace {

[[gnu::target("avx2")]] inline __m256i avx2_second_lane_on(__m256i v) {
    return _mm256_add_epi8(v, _mm256_and_si256(v, _mm256_setr_epi64x(0, 0, -1, -1)));
}

// Eight columns, two at a time: 16 bytes.
[[gnu::target("avx2")]] inline void avx2_columns(__m256i v, unsigned char *pfontptn) {
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
        const auto two = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
        std::memcpy(pfontptn + 4 * k, &two, sizeof two);
        v = _mm256_slli_epi16(v, 2);
    }
}

} // namespace

[[gnu::target("avx2"), gnu::noinline]] void conv8_avx2(const unsigned char *fontptn,
                                                       unsigned char *pfontptn) {
    const __m128i rows = _mm_loadu_si128(reinterpret_cast<const __m128i *>(fontptn));
    avx2_columns(avx2_second_lane_on(_mm256_broadcastsi128_si256(rows)), pfontptn);
}

// The even bytes of the 16 rows (columns 0-7) gathered into both lanes, and the odd bytes
// (columns 8-15) likewise.
[[gnu::target("avx2"), gnu::noinline]] void conv16_avx2(const unsigned char *fontptn,
                                                        unsigned char *pfontptn) {
    const __m256i evens_odds =
        _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10,
                         12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    // Quadwords: even bytes of rows 0-7, odd bytes of rows 0-7, the same of rows 8-15.
    const __m256i split = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fontptn)), evens_odds);
    avx2_columns(avx2_second_lane_on(_mm256_permute4x64_epi64(split, 0x88)), pfontptn);
    avx2_columns(avx2_second_lane_on(_mm256_permute4x64_epi64(split, 0xDD)), pfontptn + 16);
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool cpu_has_gfni() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("ssse3");
}

namespace {
enum Form { SSE2, AVX2, GFNI };
const Form form = cpu_has_gfni() ? GFNI : cpu_has_avx2() ? AVX2 : SSE2;
} // namespace
#endif

namespace {

using CONV = void(const unsigned char *fontptn, unsigned char *pfontptn);

// One conversion in the form this CPU was found to have, out of its forms.
template <CONV *gfni, CONV *avx2, CONV *sse2, CONV *dots>
inline void chosen(const unsigned char *fontptn, unsigned char *pfontptn) {
#if defined(KANJILP_CONV_X86)
    if (form == GFNI) return gfni(fontptn, pfontptn);
    if (form == AVX2) return avx2(fontptn, pfontptn);
#endif
#if defined(__SSE2__)
    sse2(fontptn, pfontptn);
#else
    dots(fontptn, pfontptn);
#endif
}

#if !defined(KANJILP_CONV_X86) // the x86 forms stand in for what chosen() never calls here
constexpr CONV *conv8_gfni = nullptr, *conv8_avx2 = nullptr;
constexpr CONV *conv16_gfni = nullptr, *conv16_avx2 = nullptr;
#endif
#if !defined(__SSE2__)
constexpr CONV *conv8_sse2 = nullptr, *conv16_sse2 = nullptr;
#endif

} // namespace

void conv8(const unsigned char *fontptn, unsigned char *pfontptn) {
    chosen<conv8_gfni, conv8_avx2, conv8_sse2, conv8_ref>(fontptn, pfontptn);
}

void conv16(const unsigned char *fontptn, unsigned char *pfontptn) {
    chosen<conv16_gfni, conv16_avx2, conv16_sse2, conv16_ref>(fontptn, pfontptn);
}

const char *conv_form() {
#if defined(KANJILP_CONV_X86)
    if (form == GFNI) return "gfni";
    if (form == AVX2) return "avx2";
#endif
#if defined(__SSE2__)
    return "sse2";
#else
    return "dots";
#endif
}

} // namespace kanjilp
