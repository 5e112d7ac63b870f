// A job's text, echo and printer in memory, for the tests, the fuzzers and the benchmarks.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "band.h"
#include "host/job.h"

namespace kanjilp {

// Text in memory, handed out `piece` bytes at a time.
class MemoryText final : public TextSource {
  public:
    explicit MemoryText(std::string_view text,
                        std::size_t piece = std::numeric_limits<std::size_t>::max())
        : text_(text), piece_(piece ? piece : 1) {}
    long read(std::uint8_t *buf, std::size_t len) override {
        std::size_t k = std::min({len, piece_, text_.size()});
        std::memcpy(buf, text_.data(), k);
        text_.remove_prefix(k);
        return static_cast<long>(k);
    }

  private:
    std::string_view text_;
    std::size_t piece_;
};

class MemoryEcho final : public EchoSink {
  public:
    explicit MemoryEcho(std::string *out) : out_(out) {}
    int write(const std::uint8_t *p, std::size_t n, std::size_t *done) override {
        out_->append(reinterpret_cast<const char *>(p), n);
        *done = n;
        return 0;
    }

  private:
    std::string *out_;
};

class MemoryPrinter final : public PrinterSink {
  public:
    explicit MemoryPrinter(std::string *out) : out_(out) {}
    int write(std::span<const std::uint8_t> bytes) override {
        out_->append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return 0;
    }

  private:
    std::string *out_;
};

// The band encoder's stream in memory. The write numbered fail_at (from 0) fails with EIO, and
// any write that would make the stream longer than `limit` fails with ENOSPC.
class MemoryStream final : public StreamSink {
  public:
    std::string bytes;
    int writes = 0;
    int fail_at = -1;
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    int write(std::span<const std::uint8_t> b) override {
        if (writes++ == fail_at) return EIO;
        if (b.size() > limit - bytes.size()) return ENOSPC;
        bytes.append(reinterpret_cast<const char *>(b.data()), b.size());
        return 0;
    }
};

} // namespace kanjilp
