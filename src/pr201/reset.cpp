/*
 * Builds the NULs and the reset command once, on the first call; later calls view the same static
 * array.
 */
#include "reset.h"

#include <array>
#include <cstring>

namespace kanjilp {

std::span<const std::uint8_t> reset_prefix() {
    static const auto prefix = [] {
        std::array<std::uint8_t, MAX_IMAGE_BYTES + sizeof PRINTER_RESET - 1> p{};
        std::memcpy(p.data() + MAX_IMAGE_BYTES, PRINTER_RESET, sizeof PRINTER_RESET - 1);
        return p;
    }();
    return prefix;
}

} // namespace kanjilp
