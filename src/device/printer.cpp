/*
 * Holds the explicit instantiations that the header's extern template declarations rely on.
 */
#include "device/printer.h"

namespace kanjilp {

template void d_lputs<PORTS>(const char *str);
template void dot16_held<PORTS>(const unsigned char *dat, short n);

} // namespace kanjilp
