// The system of kanjilp-app: its options, directories, listeners, security and the formats it
// takes, set up for papplMainloop.
#pragma once

#include <pappl/pappl.h>

namespace kanjilp::app {

// papplMainloop's system callback. Options (-o NAME=VALUE) are those of PAPPL's own default
// system and spool-directory, state-directory, auth-service, admin-group; see kanjilp-app(8).
pappl_system_t *make_system(int num_options, cups_option_t *options, void *data);

} // namespace kanjilp::app
