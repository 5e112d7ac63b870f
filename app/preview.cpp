#include "preview.h"

namespace kanjilp::app {

void add_preview(pappl_system_t *) {}

} // namespace kanjilp::app
