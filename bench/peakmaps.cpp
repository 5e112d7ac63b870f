// peakmaps: where a process's resident pages are at its peak. Loaded with LD_PRELOAD, it reads
// the process's VmRSS every millisecond from a thread of its own and keeps /proc/self/smaps as
// it was at the highest; at exit it writes that to $PEAKMAPS_OUT. bench/wheremem sums it up.
// Its own pages, the copy of smaps and the thread's stack, are a memory file named "peakmaps",
// apart from the process's own; and it never calls malloc, so the heap stays as it would be.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t MAPS = 4 << 20, STACK = 64 << 10;
char *maps; // MAPS bytes, then the thread's stack
std::size_t maps_len;
long peak_kib;

long read_all(const char *path, char *buf, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t n = 0;
    for (;;) {
        ssize_t r = read(fd, buf + n, size - n);
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
        if (n == size) break;
    }
    close(fd);
    return static_cast<long>(n);
}

long rss_kib() {
    char status[4096];
    long n = read_all("/proc/self/status", status, sizeof status - 1);
    if (n <= 0) return 0;
    status[n] = 0;
    const char *at = std::strstr(status, "VmRSS:");
    return at ? std::strtol(at + 6, nullptr, 10) : 0;
}

pthread_mutex_t taking = PTHREAD_MUTEX_INITIALIZER;

void sample() {
    pthread_mutex_lock(&taking);
    long rss = rss_kib();
    if (rss > peak_kib) {
        long n = read_all("/proc/self/smaps", maps, MAPS);
        if (n > 0) {
            maps_len = static_cast<std::size_t>(n);
            peak_kib = rss;
        }
    }
    pthread_mutex_unlock(&taking);
}

void *watch(void *) {
    struct timespec ms = {0, 1000000};
    for (;;) {
        sample();
        nanosleep(&ms, nullptr);
    }
    return nullptr;
}

[[gnu::constructor]] void start() {
    int fd = memfd_create("peakmaps", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, MAPS + STACK) != 0) return;
    void *p = mmap(nullptr, MAPS + STACK, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return;
    maps = static_cast<char *>(p);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, maps + MAPS, STACK);
    pthread_t t;
    pthread_create(&t, &attr, watch, nullptr);
}

[[gnu::destructor]] void stop() {
    const char *out = std::getenv("PEAKMAPS_OUT");
    if (!out || !maps) return;
    sample(); // a process too short for the thread's first look
    pthread_mutex_lock(&taking);
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t r = write(fd, maps, maps_len);
    close(fd);
    pthread_mutex_unlock(&taking);
}

} // namespace
