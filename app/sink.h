// The printer's device as the band encoder's sink.
#pragma once

#include <cerrno>
#include <pappl/pappl.h>

#include "band.h"

namespace kanjilp::app {

class DeviceSink final : public StreamSink {
  public:
    explicit DeviceSink(pappl_device_t *device) : device_(device) {}
    int write(std::span<const std::uint8_t> bytes) override {
        return papplDeviceWrite(device_, bytes.data(), bytes.size()) < 0 ? EIO : 0;
    }

  private:
    pappl_device_t *device_;
};

} // namespace kanjilp::app
