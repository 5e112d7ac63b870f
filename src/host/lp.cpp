#include "host/lp.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/sys.h"

namespace kanjilp {

std::string printer_path() {
    const char *p = std::getenv("KANJILP_PRINTER");
    return p && *p ? p : "/dev/usb/lp0";
}

int printer_descriptor(std::string_view path) {
    constexpr std::string_view prefix = "/dev/fd/";
    if (!path.starts_with(prefix) || path.size() == prefix.size() ||
        path.size() > prefix.size() + 9)
        return -1;
    int n = 0;
    for (char c : path.substr(prefix.size())) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

namespace {

std::string parent(const std::string &path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the path leads once its symlinks are followed; the last one may point at nothing.
std::string final_target(std::string path) {
    for (int hops = 0; hops < 40; hops++) {
        char link[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), link, sizeof link);
        if (n < 0 || n == static_cast<ssize_t>(sizeof link)) break;
        std::string to(link, static_cast<std::size_t>(n));
        path = to[0] == '/' ? to : parent(path) + "/" + to;
    }
    return path;
}

// True when a new node at path would land in the device directory or on its filesystem.
bool device_directory(const std::string &path) {
    char real[PATH_MAX];
    if (!::realpath(parent(final_target(path)).c_str(), real)) return false;
    std::string_view dir = real;
    if (dir == "/dev" || dir.starts_with("/dev/")) return true;
    // A bind mount or another name for the device filesystem. When /dev is no filesystem of its
    // own, only the name tells.
    struct stat d, dev, root;
    return ::stat(real, &d) == 0 && ::stat("/dev", &dev) == 0 && ::stat("/", &root) == 0 &&
           dev.st_dev != root.st_dev && d.st_dev == dev.st_dev;
}

// True when fd is the regular file that standard input reads.
bool standard_input_file(int fd) {
    struct stat out, in;
    return ::fstat(fd, &out) == 0 && S_ISREG(out.st_mode) && ::fstat(0, &in) == 0 &&
           S_ISREG(in.st_mode) && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

const char SAME_AS_INPUT[] = "the same file as standard input";

Printer failed(int err) {
    return {-1, std::strerror(err)};
}

// Opens, retrying after a signal, until a cancel signal comes: a FIFO's open waits for a reader.
int open_retry(const std::string &path, int flags) {
    for (;;) {
        if (cancel_signal()) {
            errno = EINTR;
            return -1;
        }
        int fd = ::open(path.c_str(), flags, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

} // namespace

Printer take_printer(int n) {
    const std::string which = "descriptor " + std::to_string(n);
    int fl = ::fcntl(n, F_GETFL);
    if (fl < 0) return {-1, errno == EBADF ? which + " is not open" : std::strerror(errno)};
    if ((fl & O_ACCMODE) == O_RDONLY) return {-1, which + " is not open for writing"};
    if (standard_input_file(n)) return {-1, SAME_AS_INPUT};
    // Above the standard descriptors, which may still be closed and are filled later.
    int fd = ::fcntl(n, F_DUPFD_CLOEXEC, 3);
    return fd < 0 ? failed(errno) : Printer{fd, {}};
}

Printer open_printer(const std::string &path) {
    // Not O_TRUNC: a regular file is truncated only once it is known not to be the input.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    int fd = open_retry(path, flags);
    if (fd < 0) {
        int err = errno;
        // An unplugged printer must not turn into a new plain file that swallows the job.
        if (err != ENOENT || device_directory(path)) return failed(err);
        fd = open_retry(path, flags | O_CREAT);
        if (fd < 0) return failed(errno);
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (standard_input_file(fd)) {
            ::close(fd);
            return {-1, SAME_AS_INPUT};
        }
        if (::ftruncate(fd, 0) != 0) {
            int err = errno;
            ::close(fd);
            return failed(err);
        }
    }
    return {fd, {}};
}

} // namespace kanjilp
