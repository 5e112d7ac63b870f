// Pages of 1-bit dot rows as the PC-PR201's 24-dot bit images, one band of 24 rows in memory.
//
//   page   ESC P, ESC T18 (a line feed is then one band, 24 dots at 160 dpi), its bands, FF
//   band   the line feeds owed (LF for one, US b for b - 10h up to 72), then for each run of ink
//          ESC F nnnn (head to dot column nnnn) and ESC J nnnn + 3 bytes a column, then CR
//
// A column's byte k holds dot rows 8k to 8k + 7 of the band, the top one in bit 0. A blank band
// is only a line feed owed, sent before the next band with ink or dropped by the page's FF; a
// white run inside a band is jumped over where ESC F and a new ESC J cost less than its columns.
// The encoder never sends a column at or past the page's width, and every command goes out
// whole: a band is written in one piece.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "units.h"

namespace kanjilp {

inline constexpr int BAND_ROWS = 3 * DOTS_PER_COLUMN_BYTE; // the rows of ESC J
inline constexpr int MAX_FEEDS = 72;                       // line feeds in one US command
inline constexpr int MAX_COLUMN = MAX_DOT_POSITION;        // the four digits of ESC F and ESC J
inline constexpr int WHITE_JUMP = 5; // white columns (3 bytes each) that cost more than
                                     // ESC F nnnn + ESC J nnnn (12 bytes)
inline constexpr char PAGE_SETUP[] = "\x1bP\x1bT18";

// Where the printer stream goes.
class StreamSink {
  public:
    virtual ~StreamSink() = default;
    // Writes all the bytes: 0 or an errno.
    virtual int write(std::span<const std::uint8_t> bytes) = 0;
};

class BandEncoder {
  public:
    // Once *cancel is set, the page ends (FF) before the next band is sent, and nothing more is.
    explicit BandEncoder(StreamSink &out, const volatile std::sig_atomic_t *cancel = nullptr);

    // Starts a page `width` dots wide, 1 to MAX_COLUMN; false (and nothing sent) for any other.
    bool begin_page(int width);
    // One dot row of the page: (width + 7) / 8 bytes, bit 7 of byte 0 the leftmost dot, a set
    // bit ink. Bits past the width are not printed.
    void row(const std::uint8_t *bits);
    // Ends the page: the last band padded with white rows, the page ejected with FF.
    void end_page();

    // Nothing more is sent: a write failed (error() tells the errno) or a cancel came.
    bool stopped() const { return stopped_; }
    int error() const { return error_; }
    bool cancelled() const { return cancel_ && *cancel_; }
    // Pages ended with their FF.
    std::uint64_t pages() const { return pages_; }

  private:
    void send_band();
    void put_command(char c, int n);
    void put_image(int from, int to);
    void flush();

    StreamSink &out_;
    const volatile std::sig_atomic_t *cancel_;
    int width_ = 0;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t> band_; // BAND_ROWS rows of stride_ bytes
    std::vector<std::uint8_t> ink_;  // the band's rows OR'ed: a column with any ink
    int rows_ = 0;                   // rows of the band so far
    int feeds_ = 0;                  // line feeds owed
    bool in_page_ = false, stopped_ = false;
    int error_ = 0;
    std::uint64_t pages_ = 0;
    std::vector<std::uint8_t> buf_; // what goes out in the next write
};

} // namespace kanjilp
