#include "formats.h"

#include <algorithm>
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

namespace {

// The digits of the printer's commands that take a count, and the bytes of each column of those
// that are bit images.
int count_digits(std::uint8_t command) {
    return command == 'I' || command == 'J' || command == 'F' ? 4 : command == 'T' ? 2 : 0;
}
std::size_t column_bytes(std::uint8_t command) {
    return command == 'I' ? 2 : command == 'J' ? 3 : 0;
}

} // namespace

void CommandEnd::feed(std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        if (state_ == State::COLUMNS) {
            std::size_t n = std::min(columns_left_, bytes.size() - at);
            columns_left_ -= n;
            at += n;
            if (!columns_left_) state_ = State::BETWEEN;
            continue;
        }
        std::uint8_t b = bytes[at++];
        switch (state_) {
        case State::BETWEEN:
            if (b == '\f') form_feeds_++;
            if (b == 0x1b) state_ = State::ESC;
            if (b == 0x1f) state_ = State::US; // its count may be any byte, ESC too
            break;
        case State::US: state_ = State::BETWEEN; break;
        case State::ESC:
            command_ = b;
            count_ = 0;
            digits_left_ = b == 'c' ? 1 : count_digits(b); // ESC c: one byte, the reset's kind
            state_ = digits_left_ ? State::DIGITS : State::BETWEEN;
            break;
        case State::DIGITS:
            count_ = count_ * 10 + (b >= '0' && b <= '9' ? b - '0' : 0);
            if (--digits_left_ == 0) {
                columns_left_ = static_cast<std::size_t>(count_) * column_bytes(command_);
                state_ = columns_left_ ? State::COLUMNS : State::BETWEEN;
            }
            break;
        case State::COLUMNS: break;
        }
    }
}

std::size_t CommandEnd::missing() const {
    switch (state_) {
    case State::BETWEEN: return 0;
    case State::ESC:
    case State::US: return 1;
    case State::DIGITS: {
        std::size_t count = static_cast<std::size_t>(count_);
        for (int d = 0; d < digits_left_; d++) count *= 10; // the NULs are zeros
        return static_cast<std::size_t>(digits_left_) + count * column_bytes(command_);
    }
    case State::COLUMNS: return columns_left_;
    }
    return 0;
}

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
    CommandEnd where;
    bool ok = sink.write(reset_prefix()) == 0;
    bool written = ok; // all that was read went to the device
    while (ok && !papplJobIsCanceled(job)) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to read the document: %s",
                        std::strerror(errno));
            ok = false;
        }
        if (n <= 0) break;
        std::span<const std::uint8_t> chunk(buf.data(), static_cast<std::size_t>(n));
        where.feed(chunk);
        if (sink.write(chunk) != 0) {
            ok = written = false;
            break;
        }
    }
    close(fd);
    if (written) {
        std::vector<std::uint8_t> end(where.missing(), 0);
        if (papplJobIsCanceled(job)) end.insert(end.end(), {'\r', '\f'});
        where.feed(end);
        if (!end.empty() && sink.write(end) != 0) ok = false;
    }
    if (!sink.flush()) ok = false;
    // A page for each form feed; PAPPL counts the first itself once this returns true.
    int pages = std::max(1, where.form_feeds());
    papplJobSetImpressions(job, pages);
    if (ok) papplJobSetImpressionsCompleted(job, pages - 1);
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
