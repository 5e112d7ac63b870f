// The host layer: one job of the print loop, run from a text source, an echo sink and a printer
// sink. Every program around the loop (kanjilp, the CUPS filter, the tests, the fuzzer, the
// benchmarks) runs its jobs through run_job, which alone keeps the host's rules:
//
// - the echo of a line is written before the printer bytes of the same lines;
// - when the echo fails, the printer still gets exactly the lines whose echo was written in full;
// - a fault or a cancel ends the input at a line boundary, and what was printed is delivered.
//
// Faults travel as data; each program's main reports them in its own words.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/printer.h"
#include "sys/sys.h"

namespace kanjilp {

struct Fault {
    enum Kind { PRINTER_WRITE, ECHO_WRITE, TEXT_READ } kind;
    std::string path; // the printer's name for printer faults; empty for the standard streams
    int err;          // errno
    bool operator==(const Fault &) const = default;
};

// Where the text comes from, in whatever pieces it gives.
class TextSource {
  public:
    virtual ~TextSource() = default;
    // Up to len bytes: the count, 0 at the end, or -errno.
    virtual long read(std::uint8_t *buf, std::size_t len) = 0;
};

// Where the echo goes.
class EchoSink {
  public:
    virtual ~EchoSink() = default;
    // Writes all n bytes: 0, or the errno that stopped it with *done bytes written.
    virtual int write(const std::uint8_t *p, std::size_t n, std::size_t *done) = 0;
};

struct JobResult {
    std::vector<Fault> faults; // in the order they happened; empty on success
    bool cancelled = false;    // the cancel flag ended the input at a line boundary
    std::uint64_t lines = 0;   // lines the printer took in full, each closed by CR LF
    std::uint64_t bytes = 0;   // printer bytes taken: the set-up sequence, then those lines
};

// Runs the print loop once over the emulated machine: the set-up sequence, every line echoed
// (echo may be null: no echo) and printed, everything delivered to the printer. `cancel`, once
// set (by a signal handler), ends the input at the next line boundary.
JobResult run_job(TextSource &text, EchoSink *echo, PrinterSink &printer,
                  const volatile std::sig_atomic_t *cancel = nullptr);

// Sources and sinks on descriptors ---------------------------------------------------------------

class FdText final : public TextSource {
  public:
    explicit FdText(int fd) : fd_(fd) {}
    long read(std::uint8_t *buf, std::size_t len) override { return read_some(fd_, buf, len); }

  private:
    int fd_;
};

class FdEcho final : public EchoSink {
  public:
    explicit FdEcho(int fd) : fd_(fd) {}
    int write(const std::uint8_t *p, std::size_t n, std::size_t *done) override {
        return write_all(fd_, p, n, done);
    }

  private:
    int fd_;
};

} // namespace kanjilp
