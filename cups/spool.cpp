/*
 * Turns laid-out pages into a compact byte stream in a temporary file and plays them back, in any
 * order and as often as wanted, into another sink. Writing gathers bytes in out_ and appends them
 * at offset size_; reading refills in_ from offset in_at_. Both give explicit offsets, so neither
 * disturbs the other's place in the file. The first fault sticks: from then on nothing is written
 * and replay refuses every page.
 */
#include "spool.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "charset.h"
#include "input.h"

namespace kanjilp {

// A page: 'P', its number; each line: 'L' (or 'l' for a pass printed over), its runs; 'E'.
// A run is characters side by side from one column, all of one width and bold or none: column,
// bold, width, byte count, their code points in UTF-8. A line of plain text of one width is one
// run, about as long as its text.
namespace {

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::uint8_t PAGE = 'P', LINE = 'L', PASS = 'l', END = 'E';
constexpr std::uint32_t NO_RUN = 0xFFFFFFFF;

} // namespace

PageSpool::PageSpool() {
    out_.reserve(CHUNK);
}

PageSpool::~PageSpool() {
    if (fd_ >= 0) ::close(fd_);
}

void PageSpool::fail(int err, const std::string &what) {
    if (!error_) {
        error_ = err;
        what_ = what;
    }
}

void PageSpool::begin_page(std::uint64_t number) {
    if (fd_ < 0 && !error_) {
        fd_ = temporary_fd(); // gone with the last descriptor, whatever ends the filter
        if (fd_ < 0) fail(errno, temporary_file());
    }
    // Bytes still waiting in out_ count too: with 65540 written and 10 waiting, the page starts at
    // 65550.
    starts_.push_back(size_ + out_.size());
    put_value(PAGE);
    put_value(number);
}

void PageSpool::line(const Line &line) {
    put_value(line.feed ? LINE : PASS);
    // The runs, counted first.
    const std::vector<Strike> &st = line.strikes;
    // The count goes ahead of the runs because replay loops on it; both passes must split by the
    // same joins.
    std::uint32_t runs = 0;
    // Strikes of width 2 at columns 10 and 12 join; at 10 and 13 they do not, since replay
    // rebuilds each column by adding the width.
    auto joins = [&](std::size_t i) { // strike i goes on the run of strike i - 1
        return st[i].bold() == st[i - 1].bold() && st[i].cols == st[i - 1].cols &&
               st[i].col == st[i - 1].col + st[i - 1].width();
    };
    for (std::size_t i = 0; i < st.size(); i++)
        if (i == 0 || !joins(i)) runs++;
    put_value(runs);
    for (std::size_t i = 0; i < st.size();) {
        std::size_t j = i + 1;
        char utf8[4];
        std::uint32_t bytes = static_cast<std::uint32_t>(utf8_encode(st[i].c, utf8));
        for (; j < st.size() && joins(j); j++)
            bytes += static_cast<std::uint32_t>(utf8_encode(st[j].c, utf8));
        // Replay reads these fields back in this order and with these sizes: 2 + 1 + 1 + 4 = 8
        // bytes ahead of the text.
        put_value(static_cast<std::uint16_t>(st[i].col)); // the fields' own widths
        put_value(static_cast<std::uint8_t>(st[i].bold()));
        put_value(static_cast<std::uint8_t>(st[i].cols));
        put_value(bytes);
        for (std::size_t k = i; k < j; k++) put(utf8, utf8_encode(st[k].c, utf8));
        i = j;
    }
}

void PageSpool::end_page() {
    put_value(END);
    flush();
}

void PageSpool::clear() {
    // Empties out_ while size_ still matches it; left there, old bytes would land at the head of
    // the next pages.
    flush();
    starts_.clear();
    size_ = 0;
    in_.clear();
    in_pos_ = 0;
    if (fd_ >= 0 && ::ftruncate(fd_, 0) < 0) fail(errno, temporary_file());
}

void PageSpool::put(const void *p, std::size_t n) {
    const auto *b = static_cast<const std::uint8_t *>(p);
    out_.insert(out_.end(), b, b + n);
    if (out_.size() >= CHUNK) flush();
}

void PageSpool::flush() {
    if (out_.empty()) return;
    if (!error_) {
        std::size_t done = 0;
        while (done < out_.size()) {
            ssize_t r = ::pwrite(fd_, out_.data() + done, out_.size() - done,
                                 static_cast<off_t>(size_ + done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                fail(errno, temporary_file());
                break;
            }
            done += static_cast<std::size_t>(r);
        }
    }
    // Advances after a fault too, and the bytes are dropped, so memory stays bounded while the job
    // goes on.
    size_ += out_.size();
    out_.clear();
}

bool PageSpool::get(void *p, std::size_t n) {
    auto *dst = static_cast<std::uint8_t *>(p);
    while (n) {
        if (in_pos_ == in_.size()) {
            // in_ is empty on the first read of a replay, so that one starts at the page itself;
            // after a full block from offset 100 the next is at 65636.
            in_at_ += in_.size();
            in_.resize(CHUNK);
            ssize_t r;
            do r = ::pread(fd_, in_.data(), CHUNK, static_cast<off_t>(in_at_));
            while (r < 0 && errno == EINTR);
            if (r <= 0) {
                // End of file sets no errno, so a page cut short is reported as EIO.
                fail(r < 0 ? errno : EIO, temporary_file());
                in_.clear();
                return false;
            }
            in_.resize(static_cast<std::size_t>(r));
            in_pos_ = 0;
        }
        std::size_t k = std::min(n, in_.size() - in_pos_);
        std::memcpy(dst, in_.data() + in_pos_, k);
        in_pos_ += k;
        dst += k;
        n -= k;
    }
    return true;
}

bool PageSpool::replay(std::size_t i, LayoutSink &sink) {
    // The page's tail may still be in out_, and get reads only the file.
    flush();
    if (error_ || i >= starts_.size()) return false;
    in_.clear();
    in_pos_ = 0;
    in_at_ = starts_[i];
    std::uint8_t tag = 0;
    std::uint64_t number = 0;
    if (!get_value(tag) || tag != PAGE || !get_value(number)) return false;
    // The sink gets lines as they are read, so a later failure leaves it with a page begun but not
    // ended.
    sink.begin_page(number);
    for (;;) {
        if (!get_value(tag)) return false;
        if (tag == END) break;
        std::uint32_t runs = NO_RUN;
        if ((tag != LINE && tag != PASS) || !get_value(runs)) return false;
        line_.feed = tag == LINE;
        line_.strikes.clear();
        for (std::uint32_t r = 0; r < runs; r++) {
            std::uint16_t col;
            std::uint8_t bold, cols;
            std::uint32_t bytes;
            if (!get_value(col) || !get_value(bold) || !get_value(cols) || !get_value(bytes))
                return false;
            Utf8Decoder utf8;
            auto strike = [&](char32_t c) {
                // Only bold or not was kept, so this field comes back as 2 or 1. From column 4
                // with width 2, the strikes fall at 4, 6, 8.
                line_.strikes.push_back({col, cols, static_cast<std::uint8_t>(bold ? 2 : 1), c});
                col = static_cast<std::uint16_t>(col + cols);
            };
            for (std::uint32_t k = 0; k < bytes; k++) {
                std::uint8_t b;
                if (!get_value(b)) return false;
                utf8.step(b, strike);
            }
        }
        sink.line(line_);
    }
    sink.end_page();
    return true;
}

} // namespace kanjilp
