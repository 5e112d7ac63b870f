// LD_PRELOAD shim for tests: close() of the file named by KANJILP_TEST_CLOSE_FAILS (a shell
// pattern, for a file of a name made at random) closes it and then fails with EIO, as a printer
// that loses the last of its data at close does.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fnmatch.h>
#include <limits.h>
#include <unistd.h>

extern "C" int close(int fd) {
    using Close = int (*)(int);
    static Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    const char *target = std::getenv("KANJILP_TEST_CLOSE_FAILS");
    bool fail = false;
    if (target && *target) {
        char link[64], path[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            fail = fnmatch(target, path, 0) == 0;
        }
    }
    int r = real(fd);
    if (fail && r == 0) {
        errno = EIO;
        return -1;
    }
    return r;
}
