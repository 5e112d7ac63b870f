// kanjilp: prints Shift_JIS text from standard input as bit-image glyphs on the printer named by
// KANJILP_PRINTER (default /dev/usb/lp0), echoing every line to standard output.
#include <csignal>
#include <cstdio>

#include "platform/dostext.h"
#include "platform/host.h"
#include "platform/hostlp.h"
#include "platform/i8255.h"
#include "platform/lpt.h"
#include "render/render.h"

int main() {
    using namespace kanjilp;
    // A reader that goes away is an error to report, not a silent death mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        HostLp lp(hostlp_path());
        lpt_attach(&lp);
        text_attach_fd(0, 1);
        try {
            kanjilp::main();
            text_flush();
            lpt_run();
            lpt_attach(nullptr);
            lp.close();
        } catch (...) {
            lpt_attach(nullptr);
            throw;
        }
        if (int err = text_read_error()) throw host_error("standard input", err);
        return EXIT_OK;
    } catch (const HostError &e) {
        std::fprintf(stderr, "%s\n", e.message.c_str());
        return e.status;
    }
}
