// rastertopr201's input: arbitrary bytes as a raster, read by libcups as the filter reads it, its
// pages printed into memory. The first byte picks how the rest comes: bit 0 set, after the sync
// word and a page header of 1-bit black 160 dpi, 64 x 48 dots, on a page just as large (so that
// the fuzzer reaches the rows); else as it is. For every input:
// - no crash, no runaway memory, no hang (libFuzzer's own checks, ASan and UBSan);
// - the exit status is 0 or 1 (one ERROR line, not checked here);
// - the stream is the reset prefix and whole commands of the encoder: prn2png prints it without a
//   fault, and nothing past the head's reach.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <cups/raster.h>

#include "band.h"
#include "paper.h"
#include "raster.h"
#include "units.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "raster: %s\n", what);
    std::abort();
}

std::string page_start() {
    cups_page_header2_t h{};
    h.HWResolution[0] = h.HWResolution[1] = 160;
    h.PageSize[0] = 29;
    h.PageSize[1] = 22;
    h.cupsWidth = 64;
    h.cupsHeight = 48;
    h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
    h.cupsBytesPerLine = 8;
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.cupsNumColors = 1;
    const unsigned sync = CUPS_RASTER_SYNC;
    std::string s(reinterpret_cast<const char *>(&sync), sizeof sync);
    s.append(reinterpret_cast<const char *>(&h), sizeof h);
    return s;
}

// The printer stream of one input, in memory that every input reuses: a tall page's stream is
// megabytes, which fresh memory would cost in page faults and ASan's shadow on every run.
class Stream final : public kanjilp::StreamSink {
  public:
    static constexpr std::size_t LIMIT = 64u << 20; // more than any page here can make
    int write(std::span<const std::uint8_t> b) override {
        if (b.size() > LIMIT - size_) return ENOSPC;
        std::memcpy(bytes_ + size_, b.data(), b.size());
        size_ += b.size();
        return 0;
    }
    void clear() { size_ = 0; }
    const std::uint8_t *data() const { return bytes_; }
    std::size_t size() const { return size_; }

  private:
    static std::uint8_t bytes_[LIMIT];
    std::size_t size_ = 0;
};
std::uint8_t Stream::bytes_[Stream::LIMIT];

} // namespace

// libcups takes a raster's line buffer from its header before the filter can check it: up to
// 4 GiB of calloc, whose shadow ASan fills as it is mapped and again as it is freed (a second
// or so each time). A buffer over 32 MiB is refused here, as a machine short of memory would
// refuse it: libcups then refuses the header, which the filter would have refused too (no line
// it prints is longer than the carriage). A C++ allocation as large is still a finding.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=32";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    std::string input = data[0] & 1 ? page_start() : std::string();
    input.append(reinterpret_cast<const char *>(data + 1), size - 1);
    // One file for every input, as one stream.
    static const int fd = memfd_create("raster", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        fail("memfd");
    static Stream out;
    out.clear();
    volatile std::sig_atomic_t cancel = 0;
    int status = kanjilp::print_raster(fd, "fuzz", out, &cancel);
    if (status != 0 && status != 1) fail("an exit status other than 0 or 1");

    std::size_t pos = 0;
    prn2png::Reader in([&](std::uint8_t *dst, std::size_t n) {
        n = std::min(n, out.size() - pos);
        std::memcpy(dst, out.data() + pos, n);
        pos += n;
        return n;
    });
    prn2png::Options opt;
    opt.width = kanjilp::CARRIAGE_DOTS + 8;
    opt.length = 256;
    opt.last = 64;
    try {
        prn2png::print(in, opt, [&](const prn2png::Page &p, int) {
            for (int y = 0; y < p.rows; y++)
                for (int x = kanjilp::CARRIAGE_DOTS; x < p.width; x++)
                    if (p.bits[static_cast<std::size_t>(y) * p.stride + x / 8] >> (7 - x % 8) & 1)
                        fail("a dot past the head's reach");
        });
    } catch (const prn2png::StreamError &e) {
        fail(e.what());
    }
    return 0;
}
