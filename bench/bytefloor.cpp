// bytefloor: the least that handing a printer stream over one byte at a time can cost, whatever
// the handshake: every byte one store into a 64 KiB buffer (a count running up to zero, so a
// store, an add and a branch a byte), the buffer written out whole. No input, no font, no
// conversion.
//
//   bytefloor BYTES > /dev/null
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

std::uint8_t buf[64 * 1024];

bool drain(std::size_t n) {
    return ::write(1, buf, n) == static_cast<ssize_t>(n);
}

} // namespace

int main(int argc, char **argv) {
    long total = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (total <= 0) {
        std::fputs("usage: bytefloor BYTES > /dev/null\n", stderr);
        return 2;
    }
    // One bit-image command's worth of bytes, from memory the compiler cannot fold.
    volatile std::uint8_t src[38] = {0x1b, 'I', '0', '0', '1', '6'};
    std::uint8_t command[38];
    for (int k = 0; k < 38; k++) command[k] = src[k];
    std::uint8_t *end = buf + sizeof buf;
    long n = -static_cast<long>(sizeof buf);
    for (long sent = 0; sent + 38 <= total; sent += 38) {
#pragma GCC unroll 38
        for (int k = 0; k < 38; k++) {
            end[n] = command[k];
            if (++n == 0) [[unlikely]] {
                if (!drain(sizeof buf)) return 1;
                n = -static_cast<long>(sizeof buf);
            }
        }
    }
    return drain(sizeof buf + static_cast<std::size_t>(n)) ? 0 : 1;
}
