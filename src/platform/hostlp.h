// The host printer device that the emulated printer prints into: a printer device node
// (/dev/usb/lp0, /dev/lp0), a FIFO, or a regular file.
#pragma once

#include <string>

#include "platform/lpt.h"

namespace kanjilp {

// KANJILP_PRINTER, or /dev/usb/lp0 when it is unset or empty.
std::string hostlp_path();

class HostLp final : public LptSink {
  public:
    // Opens the device; a regular file is created or truncated. Throws HostError.
    explicit HostLp(std::string path);
    ~HostLp() override;
    HostLp(const HostLp &) = delete;
    HostLp &operator=(const HostLp &) = delete;

    // Flushes the echo first, so that standard output always runs ahead of the paper.
    void write(std::span<const std::uint8_t> bytes) override;
    void close();

  private:
    std::string path_;
    int fd_ = -1;
};

} // namespace kanjilp
