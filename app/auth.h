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

// Whether a web page's client may act as the admin: whom PAPPL's own settings pages let in (a
// client of the control socket; with a PAM service, the admin, and beyond loopback only over
// TLS). Where PAPPL asks no one for anything, loopback's clients alone, as for its IPP
// settings. False when the client was answered; `page` names the page in the log.
bool web_admin(pappl_client_t *client, const char *page);

// PAPPL's printer home page takes its actions (hold and release new jobs, pause and resume,
// test page, identify, default printer) with the page's own session token alone: its POSTs are
// made to need web_admin(), its GET stays as it is. For the printer creation callback, which
// PAPPL calls before it adds its own page at the path and keeps the first.
void guard_home_page(pappl_printer_t *printer);

// PAPPL's own settings pages ask for the admin themselves, but with no PAM service and no web
// password they take a POST from anyone. For a system without a PAM service, their POSTs are
// made to need web_admin() until a web password is set; their GETs stay as they are. The
// system's, for make_system (PAPPL adds its own as the system starts to run, where `log_file`
// is a file), and each printer's, for the printer creation callback.
void guard_settings_pages(pappl_system_t *system, const char *log_file);
void guard_printer_settings_pages(pappl_printer_t *printer);

} // namespace kanjilp::app
