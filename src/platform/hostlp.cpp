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

namespace {

// "/dev/fd/N" names descriptor N as kanjilp was started with it (a pipe, a socket, a device the
// caller opened); reopening it would lose its flags, or fail for a socket.
int inherited_fd(const std::string &path) {
    const std::string prefix = "/dev/fd/";
    if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size() ||
        path.size() > prefix.size() + 9)
        return -1;
    int n = 0;
    for (char c : path.substr(prefix.size())) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

HostLp::HostLp(std::string path) : path_(std::move(path)) {
    if (int n = inherited_fd(path_); n >= 0) {
        int fl = fcntl(n, F_GETFL);
        if (fl >= 0 && (fl & O_ACCMODE) == O_RDONLY) errno = EBADF;
        if (fl < 0 || (fl & O_ACCMODE) == O_RDONLY || (fd_ = fcntl(n, F_DUPFD_CLOEXEC, 3)) < 0)
            throw host_error("cannot open printer " + path_, errno);
        return;
    }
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
