/*
 * Closes an owned descriptor at most once, reporting errors only from finish().
 */
#include "host/printer.h"

#include <cerrno>
#include <unistd.h>

namespace kanjilp {

FdPrinter::~FdPrinter() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

int FdPrinter::finish() {
    int fd = fd_;
    fd_ = -1;
    // Linux frees the descriptor even on EINTR, so that counts as closed.
    if (owned_ && fd >= 0 && ::close(fd) < 0 && errno != EINTR) return errno;
    return 0;
}

} // namespace kanjilp
