#include "platform/crtbios.h"

#include <cstdint>

#include "platform/cgrom.h"

namespace kanjilp {

namespace {

constexpr int SEGMENTS = 64;
std::uintptr_t seg_base[SEGMENTS + 1]; // by selector; selector 0 is the null segment
int seg_next = 1;

void crtbios(const REGS *in, REGS *out) {
    *out = *in;
    switch (in->ax >> 8) {
    case 0x14: // read character font pattern
        if (void *dest = mk_fp(in->bx, in->cx)) cg_read(in->dx, static_cast<std::uint8_t *>(dest));
        break;
    default: break; // functions the print filter never uses
    }
}

} // namespace

std::uint16_t fp_seg(const void *p) {
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{0xFFFF};
    // The first step on its own: a caller's buffer is nearly always in the segment made first,
    // which then takes one compare, with no loop to set up.
    if (seg_base[1] == base) [[likely]]
        return 1;
    for (int s = 2; s <= SEGMENTS; s++)
        if (seg_base[s] == base) return static_cast<std::uint16_t>(s);
    int s = seg_next;
    seg_next = seg_next == SEGMENTS ? 1 : seg_next + 1;
    seg_base[s] = base;
    return static_cast<std::uint16_t>(s);
}

std::uint16_t fp_off(const void *p) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p) & 0xFFFF);
}

void *mk_fp(std::uint16_t seg, std::uint16_t off) {
    if (seg == 0 || seg > SEGMENTS) return nullptr;
    return reinterpret_cast<void *>(seg_base[seg] + off);
}

std::uint16_t int86(int intno, const REGS *in, REGS *out) {
    if (intno == 0x18)
        crtbios(in, out);
    else
        *out = *in;
    return out->ax;
}

} // namespace kanjilp
