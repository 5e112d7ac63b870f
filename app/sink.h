// The printer's device as the band encoder's sink; what goes there is kept for the job's print
// preview.
#pragma once

#include <cerrno>
#include <pappl/pappl.h>

#include "band.h"
#include "preview.h"

namespace kanjilp::app {

class DeviceSink final : public StreamSink {
  public:
    DeviceSink(pappl_job_t *job, pappl_device_t *device) : device_(device), copy_(job) {}
    int write(std::span<const std::uint8_t> bytes) override {
        copy_.write(bytes);
        return papplDeviceWrite(device_, bytes.data(), bytes.size()) < 0 ? EIO : 0;
    }

  private:
    pappl_device_t *device_;
    PreviewCopy copy_;
};

} // namespace kanjilp::app
