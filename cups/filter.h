// The text filter as a library function: one document of a print job laid out on the pages of
// one paper and printed with kanjilp's glyphs, with the job's copies, every page delivered
// reported and every fault one ERROR line. texttopr201 is a thin front end to it.
//
// How a caller uses it:
//
//   CupsLog log;                                       // or a JobLog of the caller's own
//   std::optional<JobSettings> s = read_settings(args, log); // or settings of its own making
//   if (!s) return EXIT_FAULT;
//   FdPrinter printer(fd, "printer", FdPrinter::BORROWED); // or any PrinterSink
//   int status = print_text_job({.settings = *s, .path = file, .printer = printer, .log = log,
//                                .cancel = &flag});    // EXIT_OK or EXIT_FAULT
//
// The function keeps nothing between calls and touches nothing a process shares: no signals, no
// standard streams (messages go to the log), no locale or environment, no exit. A server may run
// it in several threads at once, each job with its settings, printer, log and cancel flag of its
// own. The printer is written to but not finished: its owner closes it. Memory running out is
// std::bad_alloc.
#pragma once

#include <csignal>

#include "host/printer.h"
#include "log.h"
#include "settings.h"

namespace kanjilp {

struct TextJob {
    const JobSettings &settings;
    // The document: the file, or with none the text on descriptor fd (left open).
    const char *path = nullptr;
    int fd = 0;
    // cupsd's job id, for a document in cupsd's spool: collated copies of a job of several
    // documents are then the whole set again and again, printed by the run for the last document
    // (cupsd runs the filter once for each). nullptr: the copies are the document's own.
    const char *cups_job_id = nullptr;
    PrinterSink &printer;
    JobLog &log;
    // Once set, by a signal handler or another thread, the job ends at the end of a line: what is
    // printed is delivered, and a cancel is no fault.
    const volatile std::sig_atomic_t *cancel = nullptr;
};

// EXIT_OK, or EXIT_FAULT after an ERROR line.
int print_text_job(const TextJob &job);

} // namespace kanjilp
