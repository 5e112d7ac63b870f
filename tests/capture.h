// The print loop run in process on the emulated machine, with the text in memory and the
// printer captured.
#pragma once

#include <string>
#include <string_view>

struct Capture {
    std::string echo;  // what went to standard output
    std::string paper; // what went to the printer
};

Capture capture(std::string_view input);
