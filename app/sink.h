// The printer's device as the band encoder's sink; what goes there is kept for the job's print
// preview.
#pragma once

#include <cstddef>
#include <pappl/pappl.h>

#include "band.h"
#include "preview.h"

namespace kanjilp::app {

class DeviceSink final : public StreamSink {
  public:
    DeviceSink(pappl_job_t *job, pappl_device_t *device);
    int write(std::span<const std::uint8_t> bytes) override;

    // Sends what PAPPL still buffers; false, with a line in the job's log and its message, when
    // the device has not taken every byte handed to it. papplDeviceFlush() tells nothing of its
    // write, but PAPPL's metrics count only the bytes a write took. A sink is flushed before
    // another one writes to the device.
    bool flush();

  private:
    pappl_job_t *job_;
    pappl_device_t *device_;
    PreviewCopy copy_;
    std::size_t written_before_; // the device's write_bytes when the sink was made
    std::size_t handed_ = 0;     // bytes handed to papplDeviceWrite()
    int write_error_ = 0;        // errno of the first papplDeviceWrite() that failed
    bool lost_ = false;          // the loss is in the log
};

} // namespace kanjilp::app
