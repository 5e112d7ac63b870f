// Where a printer stream goes: the printer sink every program around the print loop writes to,
// and the one on a descriptor.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sys/sys.h"

namespace kanjilp {

// Where the printer stream goes.
class PrinterSink {
  public:
    virtual ~PrinterSink() = default;
    // Writes all the bytes: 0 or an errno.
    virtual int write(std::span<const std::uint8_t> bytes) = 0;
    // After the last write: 0 or an errno (a close that fails loses data).
    virtual int finish() { return 0; }
    // The printer's name in messages.
    virtual std::string name() const { return {}; }
};

// A printer reached through a descriptor: a device, a FIFO, a socket, a file, standard output.
class FdPrinter final : public PrinterSink {
  public:
    // OWNED: the descriptor is the sink's, closed by finish(); BORROWED: the caller's.
    enum Descriptor { OWNED, BORROWED };
    FdPrinter(int fd, std::string name, Descriptor descriptor)
        : fd_(fd), name_(std::move(name)), owned_(descriptor == OWNED) {}
    ~FdPrinter() override;
    FdPrinter(const FdPrinter &) = delete;
    FdPrinter &operator=(const FdPrinter &) = delete;
    int write(std::span<const std::uint8_t> bytes) override {
        return write_all(fd_, bytes.data(), bytes.size());
    }
    int finish() override;
    std::string name() const override { return name_; }

  private:
    int fd_;
    std::string name_;
    bool owned_; // closed by finish()
};

} // namespace kanjilp
