// The print preview of the web interface: each job's pages as the printer will print them,
// rendered from the job's own printer stream by prn2png's interpreter.
#pragma once

#include <pappl/pappl.h>

namespace kanjilp::app {

void add_preview(pappl_system_t *system);

} // namespace kanjilp::app
