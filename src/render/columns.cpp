// The two conversions, rows of dots to printer columns, in each fast form, and the choice of
// form for the CPU the program runs on. Every form is checked against the dot-by-dot form of
// columns.h: the block steps of each at compile time, each form as the program runs
// it by the tests, on a CPU that has it.
#include "render/columns.h"

#include <cstdint>
#include <cstring>

#if defined(KANJILP_CONV_X86)
#include <immintrin.h>
#endif

namespace kanjilp {

static_assert(lanes_agree_all(16, conv8_blocks, conv8_ref),
              "the block steps of conv8 disagree with data and data2");
static_assert(lanes_agree_all(32, conv16_blocks, conv16_ref),
              "the block steps of conv16 disagree with data and data2");
static_assert(lanes_agree_all(16, conv8_halves<Lanes>, conv8_ref),
              "the SSE2 block steps of conv8 disagree with data and data2");
static_assert(lanes_agree_all(32, conv16_halves<Lanes>, conv16_ref),
              "the SSE2 block steps of conv16 disagree with data and data2");

// Each form stays out of line: the glyph paths then take the columns from memory, sixteen bytes
// at a time, where an inlined conversion would hand them over a byte at a time in registers.
#if defined(__SSE2__)
[[gnu::noinline]] void conv8_sse2(const unsigned char *fontptn, unsigned char *pfontptn) {
    conv8_halves<__m128i>(fontptn, pfontptn);
}

[[gnu::noinline]] void conv16_sse2(const unsigned char *fontptn, unsigned char *pfontptn) {
    conv16_halves<__m128i>(fontptn, pfontptn);
}
#endif

#if defined(KANJILP_CONV_X86)
// The block form in AVX2: the four blocks of a 16x16 pattern in one register, the two of an
// 8x16 one in a 128-bit register, the shuffles those of split16, quads16 and pair16 in each
// 128-bit lane.
namespace {

using Qwords4 = std::uint64_t __attribute__((vector_size(32)));

struct Bytes32 {
    alignas(32) unsigned char b[32];
};

constexpr Bytes32 both_lanes(const unsigned char (&t)[16]) {
    Bytes32 r{};
    for (int i = 0; i < 32; i++) r.b[i] = t[i % 16];
    return r;
}

constexpr Bytes32 split16_lanes = both_lanes(split16), pair16_lanes = both_lanes(pair16);
constexpr int quads16_order = quads16[0] | quads16[1] << 2 | quads16[2] << 4 | quads16[3] << 6;

[[gnu::target("avx2")]] inline __m256i shuffle(__m256i v, const Bytes32 &t) {
    return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i *>(t.b)));
}

} // namespace

[[gnu::target("avx2"), gnu::noinline]] void conv16_avx2(const unsigned char *fontptn,
                                                        unsigned char *pfontptn) {
    // Loaded in the halves the font call stored: one 32-byte load of two 16-byte stores would wait
    // for both to reach the cache (no store forwarding), twice the CPU time of kanjilp on the
    // corpus in the AVX2 form. The empty asm keeps g++ from merging the two loads into one.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(fontptn));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(fontptn + 16));
    asm("" : "+x"(high));
    const __m256i rows = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    auto q = Qwords4(_mm256_permute4x64_epi64(shuffle(rows, split16_lanes), quads16_order));
    transpose8(q);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(pfontptn), shuffle(__m256i(q), pair16_lanes));
}

[[gnu::target("avx2"), gnu::noinline]] void conv8_avx2(const unsigned char *fontptn,
                                                       unsigned char *pfontptn) {
    auto q = Qwords2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(fontptn)));
    transpose8(q);
    const __m128i pair = _mm_load_si128(reinterpret_cast<const __m128i *>(pair16_lanes.b));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pfontptn), _mm_shuffle_epi8(__m128i(q), pair));
}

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

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool cpu_has_gfni() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("ssse3");
}

#endif

namespace {

using Converter = void(const unsigned char *fontptn, unsigned char *pfontptn);

struct Form {
    const char *name;
    Converter *conv8, *conv16;
};

// The fastest form this CPU has; in a build made to measure a slower form (KANJILP_CONV_LIMIT:
// 0 for SSE2, 1 for AVX2), no faster than that one.
Form choose() {
#if defined(KANJILP_CONV_X86)
#if !defined(KANJILP_CONV_LIMIT)
    constexpr int limit = 2;
#else
    constexpr int limit = KANJILP_CONV_LIMIT;
#endif
    if (limit >= 2 && cpu_has_gfni()) return {"gfni", conv8_gfni, conv16_gfni};
    if (limit >= 1 && cpu_has_avx2()) return {"avx2", conv8_avx2, conv16_avx2};
#endif
#if defined(__SSE2__)
    return {"sse2", conv8_sse2, conv16_sse2};
#else
    return {"dots", conv8_ref, conv16_ref};
#endif
}

// Chosen once, at start-up; each conversion is then one call through it.
const Form form = choose();

} // namespace

void conv8(const unsigned char *fontptn, unsigned char *pfontptn) {
    form.conv8(fontptn, pfontptn);
}

void conv16(const unsigned char *fontptn, unsigned char *pfontptn) {
    form.conv16(fontptn, pfontptn);
}

const char *conv_form() {
    return form.name;
}

} // namespace kanjilp
