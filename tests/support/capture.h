// The print loop run in process through the host layer, with the text in memory and the echo
// and the printer captured.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "host/job.h"

struct Capture {
    std::string echo;  // what went to standard output
    std::string paper; // what went to the printer
    kanjilp::JobResult result;
};

// `piece` is how many bytes each read of the text gives at most.
Capture capture(std::string_view input,
                std::size_t piece = std::numeric_limits<std::size_t>::max());
