/*
 * Passes each run of bytes to the job's preview copy and to the printer's device, counting what it
 * hands over. flush() compares that count with the growth of the device's write_bytes since the
 * sink was made. A shortfall is logged and becomes the job's message once.
 */
#include "sink.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "sys/sys.h"

namespace kanjilp::app {

namespace {

std::size_t written(pappl_device_t *device) {
    pappl_devmetrics_t m;
    return papplDeviceGetMetrics(device, &m)->write_bytes;
}

} // namespace

DeviceSink::DeviceSink(pappl_job_t *job, pappl_device_t *device)
    : job_(job), device_(device), copy_(job), written_before_(written(device)) {}

int DeviceSink::write(std::span<const std::uint8_t> bytes) {
    copy_.write(bytes);
    // Handed even when refused: the write that fails takes none of them, and flush() says so.
    handed_ += bytes.size();
    if (papplDeviceWrite(device_, bytes.data(), bytes.size()) < 0) {
        if (!write_error_) write_error_ = errno;
        // The caller gets EIO whatever the cause; the first errno waits in write_error_ for
        // flush().
        return EIO;
    }
    return 0;
}

bool DeviceSink::flush() {
    // Cleared first, or a stale errno would pass for the flush's own failure.
    errno = 0;
    papplDeviceFlush(device_);
    int err = errno ? errno : write_error_; // the failed write's, where the device's write sets it
    std::size_t took = written(device_) - written_before_;
    // With 10000 bytes handed over and 6000 taken, this fails even if err is 0.
    if (took >= handed_) return true;
    if (lost_) return false; // told once
    lost_ = true;
    pappl_printer_t *printer = papplJobGetPrinter(job_);
    const char *uri = papplPrinterGetDeviceURI(printer);
    std::string object = std::string(papplPrinterGetName(printer)) + " (" + (uri ? uri : "") + ")";
    std::string reason = "the device took " + std::to_string(took) + " of the " +
                         std::to_string(handed_) + " bytes sent";
    if (err) reason += std::string(": ") + std::strerror(err);
    std::string line = "kanjilp-app: " + escaped(object) + ": " + escaped(reason);
    papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", line.c_str());
    papplJobSetMessage(job_, "%s", line.c_str());
    return false;
}

} // namespace kanjilp::app
