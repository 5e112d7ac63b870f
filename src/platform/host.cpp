/*
 * Builds the error that ends a run, and pushes a whole buffer through a descriptor that may accept
 * it in pieces.
 */
#include "platform/host.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace kanjilp {

HostError host_error(const std::string &what, int err) {
    return {EXIT_FAILURE_HOST, "kanjilp: " + what + ": " + std::strerror(err)};
}

int write_all(int fd, const void *data, std::size_t len, std::size_t *done) {
    const char *p = static_cast<const char *>(data);
    std::size_t off = 0;
    while (off < len) {
        // If 60 of 100 bytes are taken, the next pass offers the remaining 40 from offset 60.
        ssize_t r = ::write(fd, p + off, len - off);
        if (r > 0) {
            off += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{fd, POLLOUT, 0};
            // Waits without a timeout instead of spinning; the next write then shows whether the
            // descriptor is ready or has failed.
            while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
            }
        } else if (r < 0) {
            if (done) *done = off;
            return errno;
        }
    }
    if (done) *done = off;
    return 0;
}

} // namespace kanjilp
