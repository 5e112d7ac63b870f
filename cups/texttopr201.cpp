// texttopr201: the CUPS filter of kanjilp queues. It lays out a text job on the pages of the
// queue's paper and prints every character with kanjilp's glyphs, the printer stream on standard
// output.
//
//   texttopr201 job user title copies options [file]
//
// A front end to the text filter of filter.h: the arguments and the PPD ($PPD) read into the
// job's settings, the job printed to standard output, the messages on standard error for cupsd.
// The options are in texttopr201(8).
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <optional>
#include <unistd.h>

#include "filter.h"
#include "log.h"
#include "settings.h"
#include "sys/sys.h"

namespace {

using namespace kanjilp;

// The filter's way out when memory runs out, wherever it was asked for: one line, written with
// nothing more allocated.
[[noreturn]] void out_of_memory() {
    static const char line[] = "ERROR: memory: Cannot allocate memory\n";
    [[maybe_unused]] ssize_t r = ::write(2, line, sizeof line - 1);
    _exit(EXIT_FAULT);
}

// Room asked for before anything else, under a limit on the address space (ulimit -v): libcups
// makes its data for the thread at its first call without checking it got the memory, and would
// crash. With a megabyte to spare here, and again once libcups is loaded for the settings
// (cupslib.cpp), that and everything the job needs later is there.
void reserve_room() {
    void *room = std::malloc(1 << 20);
    if (!room) out_of_memory();
    std::free(room);
}

} // namespace

int main(int argc, char **argv) {
    std::set_new_handler(out_of_memory);
    // Buffers of 128 KiB and more (a line struck over to its bound, its index, a listing's page)
    // are mappings of their own: freed, they go back to the system, and only the pages written
    // are resident. malloc's default raises this bound to the largest block freed (1 MiB at
    // once, below), which kept every freed block in the heap.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    reserve_room();
    start_host("texttopr201");
    const volatile std::sig_atomic_t *cancel = install_cancel_signals();
    CupsLog log;
    if (argc < 6 || argc > 7) {
        log.message("ERROR", "usage", "texttopr201 job-id user title copies options [file]");
        return EXIT_USAGE;
    }
    const FilterArgs args{.job_id = argv[1],
                          .user = argv[2],
                          .title = argv[3],
                          .copies = argv[4],
                          .options = argv[5],
                          .file = argc == 7 ? argv[6] : nullptr,
                          .ppd = std::getenv("PPD"),
                          .unload_cups = true};
    std::optional<JobSettings> settings = read_settings(args, log);
    if (!settings) return EXIT_FAULT;
    FdPrinter printer(1, "standard output", FdPrinter::BORROWED);
    int status = print_text_job({.settings = *settings,
                                 .path = args.file,
                                 .cups_job_id = args.job_id,
                                 .printer = printer,
                                 .log = log,
                                 .cancel = cancel});
    // A job stopped by a signal is never complete. cupsd takes a filter's exit status 0 (and a
    // death by SIGTERM) as the job done: a job cancelled through cupsd is marked canceled before
    // its filters are signalled and stays so, but one whose filter anyone else ends (kill, a
    // service manager) would be reported completed. Status 1 makes that one stopped instead.
    if (int sig = cancel_signal()) {
        log.message("DEBUG", sigabbrev_np(sig), "the job ends at the end of a line");
        return EXIT_FAULT;
    }
    return status;
}
