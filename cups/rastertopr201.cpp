// rastertopr201: the raster filter of kanjilp queues. It prints the pages of a CUPS or PWG
// raster at 160 dpi as the PC-PR201's 24-dot bit images, the printer stream on standard output.
//
//   rastertopr201 job user title copies options [file]
//
// 1-bit black (cupsColorSpace K) prints as it is; 8-bit gray (W, SW or K) is dithered. Every page
// is checked before a row of it is read: a raster the printer cannot take is one ERROR line. Its
// behaviour is in rastertopr201(8).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "raster.h"
#include "sys/sys.h"

namespace {

using namespace kanjilp;

class FdSink final : public StreamSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    int write(std::span<const std::uint8_t> bytes) override {
        return write_all(fd_, bytes.data(), bytes.size());
    }

  private:
    int fd_;
};

} // namespace

int main(int argc, char **argv) {
    start_host("rastertopr201");
    const volatile std::sig_atomic_t *cancel = install_cancel_signals();
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "usage: rastertopr201 job-id user title copies options [file]\n");
        return EXIT_USAGE;
    }
    int fd = 0;
    if (argc == 7 && (fd = open(argv[6], O_RDONLY | O_CLOEXEC)) < 0) {
        message("ERROR", argv[6], std::strerror(errno));
        return EXIT_FAULT;
    }
    FdSink out(1);
    return print_raster(fd, argc == 7 ? argv[6] : "standard input", out, cancel);
}
