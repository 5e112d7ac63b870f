#include "platform/pc98.h"

namespace kanjilp {

I8255<PrinterCable> ppi;

} // namespace kanjilp
