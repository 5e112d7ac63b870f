// Who may change what: printing is open, as on any IPP printer, and so are looking at jobs and
// a job's owner (by the name its requests give) acting on it; adding and deleting printers,
// changing defaults, others' jobs and the web interface's settings need a user of the admin
// group, checked with PAM (Basic authentication). PAPPL itself would ask for a password to print as
// well once a PAM service is set, so the check is this callback's.
#pragma once

#include <pappl/pappl.h>
#include <string>

namespace kanjilp::app {

struct AuthSettings {
    std::string service;     // the PAM service
    std::string admin_group; // the group of those who may change settings
};

// PAPPL's authentication callback: `group` is the group the request needs (the admin group,
// or a printer's print group: none here).
http_status_t check_auth(pappl_client_t *client, const char *group, gid_t group_id, void *settings);

} // namespace kanjilp::app
