#include "band.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kanjilp {

namespace {

enum : std::uint8_t { LF = 0x0A, FF = 0x0C, CR = 0x0D, ESC = 0x1B, US = 0x1F };

// COLUMNS[v] has, in byte j, bit 0 set when the dot of column j (bit 7 - j of the row byte v)
// is: a row byte of eight columns turned into the top dot of eight column bytes. Row r of a
// group of eight is the same shifted left by r.
constexpr auto COLUMNS = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned v = 0; v < 256; v++)
        for (unsigned j = 0; j < 8; j++)
            if (v >> (7 - j) & 1) t[v] |= std::uint64_t{1} << (8 * j);
    return t;
}();

// The first column from x on that has ink (INK) or none (!INK), or `end`.
template <bool INK> int next_column(const std::vector<std::uint8_t> &ink, int x, int end) {
    while (x < end) {
        std::uint8_t b = ink[static_cast<std::size_t>(x) / 8];
        if (!INK) b = static_cast<std::uint8_t>(~b);
        b = static_cast<std::uint8_t>(b << (x % 8)); // the columns before x out of the way
        if (b) return std::min(end, x + __builtin_clz(static_cast<unsigned>(b) << 24));
        x = (x / 8 + 1) * 8;
    }
    return end;
}

int next_ink(const std::vector<std::uint8_t> &ink, int x, int end) {
    return next_column<true>(ink, x, end);
}

int next_white(const std::vector<std::uint8_t> &ink, int x, int end) {
    return next_column<false>(ink, x, end);
}

} // namespace

BandEncoder::BandEncoder(StreamSink &out, const volatile std::sig_atomic_t *cancel)
    : out_(out), cancel_(cancel) {}

bool BandEncoder::begin_page(int width) {
    if (width < 1 || width > MAX_COLUMN || stopped_) return false;
    width_ = width;
    stride_ = (static_cast<std::size_t>(width) + 7) / 8;
    band_.assign(stride_ * BAND_ROWS, 0);
    ink_.assign(stride_, 0);
    rows_ = 0;
    feeds_ = 0;
    in_page_ = true;
    buf_.assign(PAGE_SETUP, PAGE_SETUP + sizeof PAGE_SETUP - 1);
    return true;
}

void BandEncoder::row(const std::uint8_t *bits) {
    if (!in_page_ || stopped_) return;
    std::uint8_t *dst = band_.data() + static_cast<std::size_t>(rows_) * stride_;
    std::memcpy(dst, bits, stride_);
    if (++rows_ == BAND_ROWS) send_band();
}

void BandEncoder::end_page() {
    if (!in_page_ || stopped_) return;
    if (rows_ > 0) {
        std::fill(band_.begin() + static_cast<std::ptrdiff_t>(rows_ * stride_), band_.end(), 0);
        send_band();
        if (stopped_) return;
    }
    buf_.push_back(FF); // the feeds owed at the bottom are the FF's
    flush();
    in_page_ = false;
    if (!error_) pages_++;
}

void BandEncoder::send_band() {
    rows_ = 0;
    if (cancelled()) { // the page ends here, with nothing more after it
        buf_.push_back(FF);
        flush();
        stopped_ = true;
        in_page_ = false;
        return;
    }
    std::fill(ink_.begin(), ink_.end(), 0);
    for (int r = 0; r < BAND_ROWS; r++) {
        const std::uint8_t *row = band_.data() + static_cast<std::size_t>(r) * stride_;
        for (std::size_t i = 0; i < stride_; i++) ink_[i] |= row[i];
    }
    int x = next_ink(ink_, 0, width_);
    if (x == width_) { // blank: the paper moves on, nothing is printed
        feeds_++;
        return;
    }
    for (; feeds_ > 1; feeds_ -= std::min(feeds_, MAX_FEEDS)) {
        buf_.push_back(US);
        buf_.push_back(static_cast<std::uint8_t>(0x10 + std::min(feeds_, MAX_FEEDS)));
    }
    if (feeds_ == 1) buf_.push_back(LF);
    while (x < width_) { // the head is at column 0 after CR, and left of x after an image
        // The run of ink goes on over white runs shorter than a jump.
        int end = next_white(ink_, x, width_);
        for (;;) {
            int ink = next_ink(ink_, end, width_);
            if (ink == width_ || ink - end >= WHITE_JUMP) break;
            end = next_white(ink_, ink, width_);
        }
        if (x > 0) put_command('F', x);
        put_image(x, end);
        x = next_ink(ink_, end, width_);
    }
    buf_.push_back(CR);
    feeds_ = 1;
    flush();
}

void BandEncoder::put_command(char c, int n) {
    std::uint8_t cmd[6] = {ESC, static_cast<std::uint8_t>(c)};
    for (int i = 5; i >= 2; i--, n /= 10) cmd[i] = static_cast<std::uint8_t>('0' + n % 10);
    buf_.insert(buf_.end(), cmd, cmd + sizeof cmd);
}

// ESC J for columns [from, to) of the band.
void BandEncoder::put_image(int from, int to) {
    put_command('J', to - from);
    const std::size_t at = buf_.size();
    buf_.resize(at + 3 * static_cast<std::size_t>(to - from));
    std::uint8_t *out = buf_.data() + at;
    for (int g = from / 8 * 8; g < to; g += 8) {
        const std::size_t byte = static_cast<std::size_t>(g) / 8;
        for (int k = 0; k < 3; k++) {
            std::uint64_t cols = 0; // byte j: column g + j's dots of rows 8k to 8k + 7
            const std::uint8_t *p = band_.data() + static_cast<std::size_t>(8 * k) * stride_ + byte;
            for (int r = 0; r < 8; r++, p += stride_) cols |= COLUMNS[*p] << r;
            for (int j = std::max(0, from - g); j < 8 && g + j < to; j++)
                out[3 * (g + j - from) + k] = static_cast<std::uint8_t>(cols >> (8 * j));
        }
    }
}

void BandEncoder::flush() {
    if (buf_.empty()) return;
    if (int err = out_.write(buf_)) {
        error_ = err;
        stopped_ = true;
        in_page_ = false;
    }
    buf_.clear();
}

} // namespace kanjilp
