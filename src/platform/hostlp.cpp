#include "platform/hostlp.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dostext.h"
#include "platform/host.h"

namespace kanjilp {

std::string hostlp_path() {
    const char *p = std::getenv("KANJILP_PRINTER");
    return p && *p ? p : "/dev/usb/lp0";
}

HostLp::HostLp(std::string path) : path_(std::move(path)) {
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_TRUNC;
    // Under /dev a missing node means an unplugged printer: never print into a new plain file
    // there and report success.
    if (path_.rfind("/dev/", 0) != 0) flags |= O_CREAT;
    do {
        fd_ = ::open(path_.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw host_error("cannot open printer " + path_, errno);
}

HostLp::~HostLp() {
    if (fd_ >= 0) ::close(fd_);
}

void HostLp::write(std::span<const std::uint8_t> bytes) {
    text_flush();
    if (int err = write_all(fd_, bytes.data(), bytes.size(), nullptr))
        throw host_error("cannot write to printer " + path_, err);
}

void HostLp::close() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) < 0 && errno != EINTR)
        throw host_error("cannot write to printer " + path_, errno);
}

} // namespace kanjilp
