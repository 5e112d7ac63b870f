// The machine's printer interface one port access at a time, as the tests poke it: each access
// holds the ports and gives them back.
#pragma once

#include <cstdint>

#include "platform/pc98.h"

inline std::uint8_t inp(std::uint16_t port) {
    kanjilp::PORTS<false> io;
    ports_hold(io);
    std::uint8_t value = inp(io, port);
    ports_release(io);
    return value;
}

inline void outp(std::uint16_t port, std::uint8_t value) {
    kanjilp::PORTS<false> io;
    ports_hold(io);
    outp(io, port, value);
    ports_release(io);
}
