#include "formats.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "pdf.h"
#include "reset.h"
#include "sink.h"
#include "text.h"

namespace kanjilp::app {

namespace {

// The commands a printer stream of the class starts with: software reset, proportional mode,
// line pitch, the bit images and the head position. ISO-2022-JP text starts with ESC too, but
// with ESC $ or ESC (.
bool printer_command(unsigned char c) {
    return std::strchr("cPTIJF", c) && c;
}

} // namespace

const char *type_document(const unsigned char *header, std::size_t size, void *) {
    if (size >= 2 && header[0] == 0x1b && printer_command(header[1])) return PR201_FORMAT;
    if (std::memchr(header, 0, size)) return nullptr;
    return "text/plain";
}

bool print_native(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device) {
    int fd = open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to open the document: %s",
                    std::strerror(errno));
        return false;
    }
    std::vector<std::uint8_t> buf(64 * 1024);
    DeviceSink sink(job, device);
    bool ok = sink.write(reset_prefix()) == 0;
    while (ok && !papplJobIsCanceled(job)) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to read the document: %s",
                        std::strerror(errno));
            ok = false;
        }
        if (n <= 0) break;
        if (sink.write(std::span(buf.data(), static_cast<std::size_t>(n))) != 0) {
            ok = false;
            break;
        }
    }
    close(fd);
    papplDeviceFlush(device);
    papplJobSetImpressionsCompleted(job, 1);
    return ok;
}

void add_formats(pappl_system_t *system) {
    papplSystemSetMIMECallback(system, type_document, nullptr);
    papplSystemAddMIMEFilter(system, "text/plain", PR201_FORMAT, print_text, nullptr);
    papplSystemAddMIMEFilter(system, "application/pdf", PR201_FORMAT, print_pdf, nullptr);
    papplSystemAddMIMEFilter(system, "application/postscript", PR201_FORMAT, print_pdf, nullptr);
}

} // namespace kanjilp::app
