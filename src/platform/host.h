// Host facilities under the stand-ins: the failure that ends a run, and whole writes to a file
// descriptor.
#pragma once

#include <cstddef>
#include <string>

namespace kanjilp {

enum Status { EXIT_OK = 0, EXIT_FAILURE_HOST = 1, EXIT_USAGE = 2 };

// A host fault that ends the run: carried to the top and reported there once.
struct HostError {
    int status;
    std::string message; // one line, starting with the program's name
};

// "kanjilp: <what>: <strerror(err)>"
HostError host_error(const std::string &what, int err);

// Writes all of [data, data + len): retries on EINTR and short writes, waits with poll() on
// EAGAIN. Returns 0, or the errno that stopped it with *done bytes written.
int write_all(int fd, const void *data, std::size_t len, std::size_t *done);

} // namespace kanjilp
