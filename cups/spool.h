// Laid-out pages kept in a temporary file in $TMPDIR, for the copies and orders that print a
// page again or later: a page costs about as many bytes as its text, and memory holds one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout.h"

namespace kanjilp {

class PageSpool final : public LayoutSink {
  public:
    PageSpool(); // the file is made (and unlinked) at the first page
    ~PageSpool() override;
    PageSpool(const PageSpool &) = delete;
    PageSpool &operator=(const PageSpool &) = delete;

    void begin_page(std::uint64_t number) override;
    void line(const Line &line) override;
    void end_page() override;

    std::size_t pages() const { return starts_.size(); }
    // Hands page i (in the order kept) on to sink; false when it cannot be read back.
    bool replay(std::size_t i, LayoutSink &sink);
    // Forgets every page.
    void clear();

    // The first fault (0 for none) and what it concerns, for the message.
    int error() const { return error_; }
    const std::string &what() const { return what_; }

  private:
    void put(const void *p, std::size_t n);
    template <class T> void put_value(T v) { put(&v, sizeof v); }
    void flush();
    bool get(void *p, std::size_t n);
    template <class T> bool get_value(T &v) { return get(&v, sizeof v); }
    void fail(int err, const std::string &what);

    int fd_ = -1;
    std::vector<std::uint64_t> starts_; // where each page begins in the file
    std::uint64_t size_ = 0;            // bytes written to the file
    std::vector<std::uint8_t> out_, in_;
    std::uint64_t in_at_ = 0; // file offset of in_[0]
    std::size_t in_pos_ = 0;
    Line line_;
    int error_ = 0;
    std::string what_;
};

} // namespace kanjilp
