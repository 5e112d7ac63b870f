/*
 * Guards a temporary file through f_: while it is non-null the destructor closes and removes the
 * file, and finish clears it to take over that duty.
 */
#include "output.h"

#include <cerrno>
#include <cstring>

#include "pcf.h"

namespace kanjilp::pcf {

Output::Output(std::string path) : path_(std::move(path)), tmp_(path_ + ".tmp") {
    f_ = std::fopen(tmp_.c_str(), "w");
    if (!f_) die(tmp_, std::strerror(errno));
}

Output::~Output() {
    if (!f_) return;
    std::fclose(f_);
    std::remove(tmp_.c_str());
}

void Output::finish() {
    // The stream's error flag outlasts the failed write but errno does not, so EIO stands in.
    int err = std::ferror(f_) ? EIO : 0;
    if (std::fclose(f_) != 0 && !err) err = errno;
    f_ = nullptr;
    if (err) {
        std::remove(tmp_.c_str());
        die(tmp_, std::strerror(err));
    }
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0) die(path_, std::strerror(errno));
}

} // namespace kanjilp::pcf
