#include "host/lp.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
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

namespace {

// "/dev/fd/N" names descriptor N as the program was started with it.
int inherited_fd(std::string_view path) {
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

int open_retry(const std::string &path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR && !cancel_signal());
    return fd;
}

} // namespace

int open_printer(const std::string &path) {
    if (int n = inherited_fd(path); n >= 0) {
        int fl = ::fcntl(n, F_GETFL);
        if (fl < 0) return -errno;
        if ((fl & O_ACCMODE) == O_RDONLY) return -EBADF;
        int fd = ::fcntl(n, F_DUPFD_CLOEXEC, 3);
        return fd < 0 ? -errno : fd;
    }
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_TRUNC;
    int fd = open_retry(path, flags);
    if (fd >= 0) return fd;
    int err = errno;
    // An unplugged printer must not turn into a new plain file that swallows the job.
    if (err != ENOENT || device_directory(path)) return -err;
    fd = open_retry(path, flags | O_CREAT);
    return fd < 0 ? -errno : fd;
}

} // namespace kanjilp
