#include "platform/i8255.h"

namespace kanjilp {

I8255 ppi;

} // namespace kanjilp
