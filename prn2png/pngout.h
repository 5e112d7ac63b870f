// Pages as 1-bit grayscale PNG files, black dots on white, with their resolution stored.
#pragma once

#include <stdexcept>
#include <string>

#include "paper.h"

namespace prn2png {

// A page that could not be written: the file and the reason.
struct WriteError : std::runtime_error {
    std::string path, reason;
    WriteError(const std::string &file, const std::string &why)
        : std::runtime_error(file + ": " + why), path(file), reason(why) {}
};

// Writes the page to a temporary name beside `path` and renames it into place, so that no
// partial file is ever left under `path`. Throws WriteError naming the file and the reason.
void write_png(const Page &page, const std::string &path);

} // namespace prn2png
