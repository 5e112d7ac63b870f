// A virtual PC-PR201-class printer, 160 dots per inch: it runs a printer byte stream onto
// continuous paper and hands each finished page to a sink.
//
//   ESC "I" nnnn + 2n bytes   16-dot bit image, n columns (rows 0-7, rows 8-15; bit 0 on top)
//   ESC "J" nnnn + 3n bytes   24-dot bit image, the same with a third byte for rows 16-23
//   ESC "F" nnnn              head to dot column nnnn
//   ESC "T" nn                line feed pitch nn/120 inch
//   ESC "P", ESC "c" b        proportional mode (no effect on images), software reset
//   CR, LF, FF, US b          head to column 0, one line feed, next page, b - 10h line feeds
//
// Anything else is an error at its byte offset: text in the printer's own fonts is not emulated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "papers.h"

namespace prn2png {

// The paper's position is kept in quarter feed steps, which hold dots and feed steps whole.
constexpr int UNITS_PER_DOT = kanjilp::per(kanjilp::QUARTER_FEED, kanjilp::DOT);
constexpr int UNITS_PER_PITCH_STEP = kanjilp::per(kanjilp::QUARTER_FEED, kanjilp::FEED);
constexpr int DEFAULT_PITCH = kanjilp::QUARTER_FEED.per_inch / 6; // 1/6 inch
constexpr int MAX_BAND = 3 * kanjilp::DOTS_PER_COLUMN_BYTE;       // dot rows of ESC J, the tallest

// One page: `rows` rows of `width` dots, packed 8 to a byte, bit 7 leftmost; a set bit is ink.
struct Page {
    int width = 0, rows = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> bits;
};

// The page sink gets pages in order, numbered from 1.
using PageSink = std::function<void(const Page &, int number)>;

// A fault in the stream, at the offset of the command it is in.
struct StreamError : std::runtime_error {
    std::uint64_t offset;
    StreamError(const std::string &what, std::uint64_t at)
        : std::runtime_error(what + " at byte " + std::to_string(at)), offset(at) {}
};

// Pulls the stream in chunks from a reading function (returns bytes read, 0 at the end).
class Reader {
  public:
    using ReadFn = std::function<std::size_t(std::uint8_t *, std::size_t)>;
    explicit Reader(ReadFn read) : read_(std::move(read)), buf_(64 * 1024) {}

    bool next(std::uint8_t &b) {
        if (pos_ == end_ && !refill()) return false;
        b = buf_[pos_++];
        offset_++;
        return true;
    }
    // The next len bytes where they lie, when the buffer holds them all; nullptr otherwise, and
    // nothing is taken.
    const std::uint8_t *take(std::size_t len) {
        if (end_ - pos_ < len) return nullptr;
        const std::uint8_t *p = buf_.data() + pos_;
        pos_ += len;
        offset_ += len;
        return p;
    }
    // Copies up to len bytes; fewer only at the end of the stream.
    std::size_t read(std::uint8_t *dst, std::size_t len);
    std::uint64_t offset() const { return offset_; }

  private:
    bool refill();
    ReadFn read_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t offset_ = 0;
};

// Continuous paper under the print head. Pages are cut at multiples of the page length; a band
// across the perforation goes on into the next page.
class Paper {
  public:
    // Pages after `last` go to no sink, and done() tells the stream may stop there.
    Paper(int width, int rows, int last, PageSink sink);
    Paper(const Paper &) = delete; // row_ points into its own pages
    Paper &operator=(const Paper &) = delete;

    // Prints n columns of bytes_per_col bytes at the head and moves the head right.
    void band(const std::uint8_t *cols, int n, int bytes_per_col);
    void feed(std::uint64_t units); // paper up, in quarter feed steps
    void form_feed();
    void carriage_return() { head_ = 0; }
    void set_head(int col) { head_ = col; }
    // Writes the last page if anything is printed on it or the paper moved on it.
    void finish();
    bool done() const { return number_ >= last_; }

  private:
    void eject();
    std::uint64_t top_row() const { return page_ * static_cast<std::uint64_t>(cur_.rows); }

    Page cur_, spill_;            // the page under the head; the first rows of the next one
    std::uint8_t *row_[MAX_BAND]; // where the dot rows under the head start
    std::size_t rows_here_ = 0;   // how many of them are on this page
    bool rows_valid_ = false;     // false once the paper has moved
    bool cur_printed_ = false, spill_printed_ = false;
    std::uint64_t page_ = 0; // index of the page under the head
    std::uint64_t y_ = 0;    // quarter feed steps from the top of the first page
    long head_ = 0;          // dot column
    PageSink sink_;
    int number_ = 0; // pages handed to the sink
    int last_;
};

// The paper: by default the first of the kanjilp queue's paper sizes (papers.def), 8 x 11 inches.
struct Options {
    int width = kanjilp::points_to_dots(kanjilp::DEFAULT_PAPER.width);   // dots
    int length = kanjilp::points_to_dots(kanjilp::DEFAULT_PAPER.length); // dots
    int last = std::numeric_limits<int>::max(); // the stream is read up to the end of this page
};

// Runs the whole stream, or up to the end of page opt.last. Pages before a fault are still
// handed to the sink; then StreamError.
void print(Reader &in, const Options &opt, const PageSink &sink);

} // namespace prn2png
