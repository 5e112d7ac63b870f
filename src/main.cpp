// kanjilp: prints Shift_JIS text from standard input as bit-image glyphs on the printer named by
// KANJILP_PRINTER (default /dev/usb/lp0), echoing every line to standard output.
#include <cstring>

#include "host/job.h"
#include "host/lp.h"
#include "sys/sys.h"

namespace {

using kanjilp::Fault;

void report(const Fault &f) {
    const char *reason = std::strerror(f.err);
    switch (f.kind) {
    case Fault::PRINTER_WRITE: kanjilp::complain("printer " + f.path, reason); break;
    case Fault::ECHO_WRITE: kanjilp::complain("standard output", reason); break;
    case Fault::TEXT_READ: kanjilp::complain("standard input", reason); break;
    }
}

} // namespace

int main() {
    using namespace kanjilp;
    std::string path = printer_path();
    // A descriptor named as the printer is taken before kanjilp opens one of its own, so that it
    // can only be one its caller handed over.
    int n = printer_descriptor(path);
    Printer p;
    if (n >= 0) p = take_printer(n);
    start_host("kanjilp");
    const volatile std::sig_atomic_t *cancel = install_cancel_signals();
    if (n < 0) p = open_printer(path);
    if (p.fd < 0 && cancel_signal())
        reraise_cancel_signal(); // cancelled while a FIFO had no reader
    if (p.fd < 0) {
        complain("printer " + path, p.failure);
        return EXIT_FAULT;
    }
    FdPrinter printer(p.fd, path, FdPrinter::OWNED);
    FdText text(0);
    FdEcho echo(1);
    JobResult r = run_job(text, &echo, printer, cancel);
    for (const Fault &f : r.faults) report(f);
    if (cancel_signal()) reraise_cancel_signal(); // the user asked for it: no message
    return r.faults.empty() ? EXIT_OK : EXIT_FAULT;
}
