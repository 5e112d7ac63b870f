// x86 port I/O as the print loop sees it: inp() and outp() over the emulated interface chips.
// A build with KANJILP_PORT_HOOKS leaves both to the program it is linked into (a test's recorder).
#pragma once

#include <cstdint>

#ifndef KANJILP_PORT_HOOKS
#include "platform/i8255.h"
#endif

namespace kanjilp {

#ifdef KANJILP_PORT_HOOKS
std::uint8_t inp(std::uint16_t port);
void outp(std::uint16_t port, std::uint8_t value);
#else
inline std::uint8_t inp(std::uint16_t port) {
    return ppi_read(port);
}
inline void outp(std::uint16_t port, std::uint8_t value) {
    ppi_write(port, value);
}
#endif

} // namespace kanjilp
