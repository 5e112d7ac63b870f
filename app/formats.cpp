#include "formats.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "pdf.h"
#include "preview.h"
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

// The filters of the formats besides the printer's own, which the driver's printfile prints.
struct Filter {
    const char *format;
    pappl_mime_filter_cb_t print;
};
constexpr Filter FILTERS[] = {
    {"text/plain", print_text},
    {"application/pdf", print_pdf},
    {"application/postscript", print_pdf},
};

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

Document print_document(pappl_job_t *job, pappl_device_t *device) {
    const char *format = papplJobGetFormat(job);
    if (format && !std::strcmp(format, PR201_FORMAT)) {
        pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, false);
        bool ok = options && print_native(job, options, device);
        papplJobDeletePrintOptions(options);
        return ok ? Document::PRINTED : Document::FAILED;
    }
    for (const Filter &f : FILTERS)
        if (format && !std::strcmp(format, f.format))
            return f.print(job, device, nullptr) ? Document::PRINTED : Document::FAILED;
    return Document::NO_FILTER;
}

namespace {

// PAPPL's filter of each format: a job that was previewed while held prints the stream shown,
// any other its format's filter.
bool print_filtered(pappl_job_t *job, pappl_device_t *device, void *filter) {
    switch (print_previewed(job, device)) {
    case Kept::PRINTED: return true;
    case Kept::FAILED: return false;
    case Kept::NONE: break;
    }
    return static_cast<const Filter *>(filter)->print(job, device, nullptr);
}

} // namespace

void add_formats(pappl_system_t *system) {
    papplSystemSetMIMECallback(system, type_document, nullptr);
    for (const Filter &f : FILTERS)
        papplSystemAddMIMEFilter(system, f.format, PR201_FORMAT, print_filtered,
                                 const_cast<Filter *>(&f));
}

} // namespace kanjilp::app
