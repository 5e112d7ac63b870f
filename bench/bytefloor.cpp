// bytefloor: the least that handing a printer stream over can cost, whatever the handshake, in
// bit-image commands of 38 bytes into a 64 KiB buffer written out whole. No input, no font, no
// conversion.
//
//   bytefloor BYTES > /dev/null         every byte one store with its own test for a full buffer
//                                       (a count running up to zero: a store, an add and a branch)
//   bytefloor BYTES wide > /dev/null    the room looked at once a command, which then goes in as
//                                       wide stores
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int COMMAND = 38;
std::uint8_t buf[64 * 1024];

bool drain(std::size_t n) {
    return ::write(1, buf, n) == static_cast<ssize_t>(n);
}

int bytes(long total, const std::uint8_t *command) {
    std::uint8_t *end = buf + sizeof buf;
    long n = -static_cast<long>(sizeof buf);
    for (long sent = 0; sent + COMMAND <= total; sent += COMMAND) {
#pragma GCC unroll 38
        for (int k = 0; k < COMMAND; k++) {
            end[n] = command[k];
            if (++n == 0) [[unlikely]] {
                if (!drain(sizeof buf)) return 1;
                n = -static_cast<long>(sizeof buf);
            }
        }
    }
    return drain(sizeof buf + static_cast<std::size_t>(n)) ? 0 : 1;
}

int wide(long total, const std::uint8_t *command) {
    std::size_t n = 0;
    for (long sent = 0; sent + COMMAND <= total; sent += COMMAND) {
        if (sizeof buf - n < COMMAND) [[unlikely]] {
            if (!drain(n)) return 1;
            n = 0;
        }
        std::memcpy(buf + n, command, COMMAND);
        n += COMMAND;
    }
    return drain(n) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    long total = argc >= 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    bool by_command = argc == 3 && std::strcmp(argv[2], "wide") == 0;
    if (total <= 0 || argc > 3 || (argc == 3 && !by_command)) {
        std::fputs("usage: bytefloor BYTES [wide] > /dev/null\n", stderr);
        return 2;
    }
    // One bit-image command's worth of bytes, from memory the compiler cannot fold.
    volatile std::uint8_t src[COMMAND] = {0x1b, 'I', '0', '0', '1', '6'};
    std::uint8_t command[COMMAND];
    for (int k = 0; k < COMMAND; k++) command[k] = src[k];
    return by_command ? wide(total, command) : bytes(total, command);
}
