// The print step: laid-out pages as the printer stream of a PC-PR201-class printer, each
// character the print loop's glyph, written through a printer sink.
//
// A copy begins with the print loop's set-up sequence and, for another line pitch, ESC T nn. A
// page begins with its top margin as paper motion (ESC T and line feeds) and ends with a form
// feed, unless its lines end exactly at the bottom of the form. A line is its glyphs closed by
// CR LF, the left margin and any gap before a glyph a head position (ESC F nnnn); characters
// struck over each other are one bit image of their dots OR'ed, a bold one OR'ed again one dot
// to the right. Where nothing needs layout, the stream is the one the kanjilp program prints.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/printer.h"
#include "layout.h"

namespace kanjilp {

// Where the lines of a page go on the form.
struct PageGeometry {
    int left = 0;              // dots from the left edge to the first column
    int top = 0;               // 1/120 inch from the top of the form to the first line
    int pitch = 12;            // line feed, 1/120 inch
    std::int64_t form = 15840; // the form length, 1/1440 inch
    int cell = 8;              // dots of a half-width character's cell (typesize.h)
    int height = 1;            // 2: each line in two bands, its dot rows doubled
};

class Printout final : public LayoutSink {
  public:
    // Called with its number for each page once all of its bytes are written: the pages a
    // cancel cuts short at a line among them.
    using Delivered = std::function<void(std::uint64_t page)>;

    // Stops at the end of the line being printed once *cancel is set.
    Printout(const PageGeometry &geometry, PrinterSink &printer,
             const volatile std::sig_atomic_t *cancel = nullptr, Delivered delivered = {});

    void begin_copy();
    void begin_page(std::uint64_t number) override;
    void line(const Line &line) override;
    void end_page() override;

    // Ends the printout here: a page being printed is closed with its form feed, and nothing
    // more is sent.
    void stop();

    // The printout has stopped: a write failed (error() says why) or a cancel came. Nothing more
    // is sent.
    bool stopped() const { return stopped_; }
    int error() const { return error_; }

  private:
    void put(const char *s);
    void put_number(int n, int digits);
    void head_to(int x);
    void feed(int steps);
    void images(const Line &line);
    bool plain_images(const std::vector<Strike> &st);
    void image(const Strike &s);
    void dots_of(const Strike &s, std::uint8_t *at) const;
    void glyph(const Strike &s);
    static void columns_of(const Strike &s, unsigned char *to);
    void close_page();
    void flush();

    PageGeometry g_;
    PrinterSink &printer_;
    const volatile std::sig_atomic_t *cancel_;
    Delivered delivered_;
    // The bytes gathered for the printer: a buffer that grows, written by plain copies.
    class Bytes {
      public:
        // Room for n more bytes, to be written at once.
        char *room(std::size_t n) {
            if (n > cap_ - len_) grow(n);
            char *at = buf_.get() + len_;
            len_ += n;
            return at;
        }
        void append(const char *p, std::size_t n) { std::memcpy(room(n), p, n); }
        // Room for at most n more bytes, written from the pointer returned up to the one given
        // to written(): a run of writes with one test of the room.
        char *reserve(std::size_t n) {
            if (n > cap_ - len_) grow(n);
            return buf_.get() + len_;
        }
        void written(const char *end) { len_ = static_cast<std::size_t>(end - buf_.get()); }
        void cut(std::size_t n) { len_ = n; } // the bytes from n on taken back
        std::size_t size() const { return len_; }
        bool empty() const { return len_ == 0; }
        void clear() { len_ = 0; }
        std::span<const std::uint8_t> bytes() const {
            return {reinterpret_cast<const std::uint8_t *>(buf_.get()), len_};
        }

      private:
        void grow(std::size_t n);
        std::unique_ptr<char[]> buf_;
        std::size_t len_ = 0, cap_ = 0;
    };
    Bytes out_;
    std::vector<std::uint8_t> image_; // the column data of one bit image, or of a line's
    // Glyphs as sent, a bit-image command with its columns, by character and width: the
    // characters of a text come again and again, and their columns are made once. An entry of
    // key 0 is empty: the table is calloc's zeroed memory, most of which a short job never
    // touches. An entry is a cache line of its own: a glyph sent is one line read, where
    // entries side by side made two lines of most (the text's time by some 5 %).
    struct alignas(64) Sent {
        // The character and its width as one number, compared at once (a strike is at least a
        // column wide; a code point takes 21 bits).
        std::uint32_t key;
        char bytes[6 + 32];
        static std::uint32_t key_of(const Strike &s) {
            return static_cast<std::uint32_t>(s.c) | std::uint32_t{s.cols} << 24;
        }
    };
    static constexpr std::size_t SENT = 4096;
    static constexpr std::size_t PROBES = 4; // slots a glyph may take from its home slot on
    [[gnu::noinline]] Sent &sent_elsewhere(const Strike &s, std::size_t home); // seldom
    char *sent(const Sent *table, const Strike &s, char *to);
    struct Free {
        void operator()(void *p) const { std::free(p); }
    };
    std::unique_ptr<char[], Free> sent_memory_; // calloc's, a line more than the table
    Sent *sent_;                                // in it, from the start of a line
    // Per column of an overstruck line: 0, or where the strikes that begin there reach.
    std::vector<int> reach_;
    const bool plain_;    // the print loop's size: glyphs as they are
    const int line_feed_; // after a line's last band, 1/120 inch
    int feed_;            // the line feed ESC T set last
    int band_ = 0;        // the band of the line being printed
    std::int64_t y_ = 0;  // 1/120 inch from the top of the form
    int head_ = 0;        // dots from the left edge
    std::uint64_t page_ = 0;
    bool in_page_ = false, line_feed_owed_ = false, stopped_ = false;
    int error_ = 0;
};

} // namespace kanjilp
