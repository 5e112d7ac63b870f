#include "system.h"

#include <avahi-client/client.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "auth.h"
#include "driver.h"
#include "formats.h"
#include "jobs.h"
#include "pappls.h"
#include "preview.h"
#include "sys/sys.h"
#include "vendor.h"

namespace kanjilp::app {

namespace {

constexpr const char NAME[] = "kanjilp-app";

struct ServerOption {
    const char *name;
    pappl_soptions_t bits;
    bool set; // false: the option takes the bits away
};

// The keywords of server-options, as PAPPL's own servers name them.
constexpr ServerOption SERVER_OPTIONS[] = {
    {"dnssd-host", PAPPL_SOPTIONS_DNSSD_HOST, true},
    {"no-multi-queue", PAPPL_SOPTIONS_MULTI_QUEUE, false},
    {"raw-socket", PAPPL_SOPTIONS_RAW_SOCKET, true},
    {"no-web-interface", PAPPL_SOPTIONS_WEB_INTERFACE, false},
    {"web-log", PAPPL_SOPTIONS_WEB_LOG, true},
    {"web-network", PAPPL_SOPTIONS_WEB_NETWORK, true},
    {"web-remote", PAPPL_SOPTIONS_WEB_REMOTE, true},
    {"web-security", PAPPL_SOPTIONS_WEB_SECURITY, true},
    {"web-tls", PAPPL_SOPTIONS_WEB_TLS, true},
    {"no-tls", PAPPL_SOPTIONS_NO_TLS, true},
};

struct LogLevel {
    const char *name;
    pappl_loglevel_t level;
};
constexpr LogLevel LOG_LEVELS[] = {{"fatal", PAPPL_LOGLEVEL_FATAL},
                                   {"error", PAPPL_LOGLEVEL_ERROR},
                                   {"warn", PAPPL_LOGLEVEL_WARN},
                                   {"info", PAPPL_LOGLEVEL_INFO},
                                   {"debug", PAPPL_LOGLEVEL_DEBUG}};

bool bad(const char *option, const char *value, const char *why) {
    message(NAME, std::string(option) + "=" + value, why);
    return false;
}

bool read_server_options(const char *value, pappl_soptions_t *bits) {
    std::string list = value;
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string word = list.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (word == "none") {
            *bits = PAPPL_SOPTIONS_NONE;
            continue;
        }
        const ServerOption *found = nullptr;
        for (const ServerOption &o : SERVER_OPTIONS)
            if (word == o.name) found = &o;
        if (!found) return bad("server-options", value, ("no such option: " + word).c_str());
        *bits = found->set ? *bits | found->bits : *bits & ~found->bits;
    }
    return true;
}

// A listener on the loopback interface only needs no TLS: nothing leaves the machine.
bool loopback(const char *host) {
    return host && (!std::strcmp(host, "localhost") || !std::strncmp(host, "127.", 4) ||
                    !std::strcmp(host, "::1") || !std::strcmp(host, "[::1]"));
}

// mkdir -p, the last component with the given mode.
bool make_directories(const std::string &path, mode_t mode) {
    for (std::size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), at == path.size() ? mode : 0755) < 0 && errno != EEXIST) {
            message(NAME, part, std::strerror(errno));
            return false;
        }
    }
    // One that was there already may be a file: the state would then be lost without a word.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        message(NAME, path, std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        message(NAME, path, std::strerror(ENOTDIR));
        return false;
    }
    return true;
}

// Root's server keeps its jobs and state where the system's daemons do; a user's, in the
// user's state directory.
std::string default_state_directory() {
    if (getuid() == 0) return std::string("/var/lib/") + NAME;
    if (const char *xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        return std::string(xdg) + "/" + NAME;
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/state/" + NAME;
    return std::string(papplGetTempDir()) + "/" + NAME + std::to_string(getuid());
}

std::string default_spool_directory(const std::string &state) {
    if (getuid() == 0) return std::string("/var/spool/") + NAME;
    return state + "/spool";
}

// The state file's path lives as long as the system.
std::string state_file;

AuthSettings auth;

bool save_state(pappl_system_t *system, void *file) {
    return papplSystemSaveState(system, static_cast<const char *>(file));
}

void created(pappl_printer_t *printer, void *data) {
    printer_created(printer, data);
    guard_home_page(printer);
    if (auth.service.empty()) guard_printer_settings_pages(printer);
}

} // namespace

// PAPPL 1.3 makes a host name it is given the machine's own: it writes /etc/hostname, renames
// avahi's host and calls sethostname(). server-hostname names the server alone: while PAPPL is
// handed it, those three leave the machine as it is (the definitions below stand in front of
// libc's, libcups' and avahi's for the whole program).
thread_local bool naming_server = false;

pappl_system_t *make_system(int num_options, cups_option_t *options, void *) {
    if (!jobs_one_at_a_time() || !vendor_values_checked()) return nullptr;
    auto get = [&](const char *name) { return cupsGetOption(name, num_options, options); };
    pappl_soptions_t soptions =
        PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG;
    const char *listen = get("listen-hostname");
    if (loopback(listen)) soptions |= PAPPL_SOPTIONS_NO_TLS;
    if (const char *v = get("server-options"); v && !read_server_options(v, &soptions))
        return nullptr;
    // PAPPL 1.3 takes socket jobs (port 9100 and on) on every address, whatever the listeners:
    // a server meant for one address only would take jobs from the network.
    if ((soptions & PAPPL_SOPTIONS_RAW_SOCKET) && listen && std::strcmp(listen, "*") != 0)
        return bad("server-options", get("server-options"),
                   ("raw-socket takes jobs on every address, not on listen-hostname=" +
                    std::string(listen) + " alone")
                       .c_str()),
               nullptr;

    pappl_loglevel_t level = PAPPL_LOGLEVEL_INFO;
    if (const char *v = get("log-level")) {
        bool known = false;
        for (const LogLevel &l : LOG_LEVELS)
            if (!std::strcmp(v, l.name)) level = l.level, known = true;
        if (!known) return bad("log-level", v, "not fatal, error, warn, info or debug"), nullptr;
    }
    int port = 0;
    if (const char *v = get("server-port")) {
        char *end = nullptr;
        errno = 0;
        long p = std::strtol(v, &end, 10);
        if (!*v || *end || errno || p < 0 || p > 65535)
            return bad("server-port", v, "not a port number from 0 to 65535"), nullptr;
        port = static_cast<int>(p);
    }

    std::string state_dir =
        get("state-directory") ? get("state-directory") : default_state_directory();
    std::string spool_dir =
        get("spool-directory") ? get("spool-directory") : default_spool_directory(state_dir);
    if (!make_directories(state_dir, 0700) || !make_directories(spool_dir, 0700)) return nullptr;
    state_file = state_dir + "/" + NAME + ".state";

    // PAM's service of that name, or "other" where it has no file; "" for none, when only the
    // control socket and loopback clients may change settings.
    auth.service = get("auth-service") ? get("auth-service") : NAME;
    auth.admin_group = get("admin-group") ? get("admin-group") : "lpadmin";
    if (auth.admin_group.empty())
        return bad("admin-group", "", "the group of those who may change settings"), nullptr;
    const char *log_file = get("log-file");
    pappl_system_t *system = papplSystemCreate(
        soptions, get("system-name") ? get("system-name") : "kanjilp", port, "_print,_universal",
        spool_dir.c_str(), log_file ? log_file : "-", level, nullptr, false);
    if (!system) return nullptr;
    papplSystemSetAdminGroup(system, auth.admin_group.c_str());
    if (!auth.service.empty())
        papplSystemSetAuthCallback(system, "Basic", check_auth, &auth);
    else
        guard_settings_pages(system, log_file ? log_file : "-");

    if (!get("private-server") && !papplSystemAddListeners(system, listen)) {
        message(NAME, listen ? listen : "listeners", "cannot listen there");
        papplSystemDelete(system);
        return nullptr;
    }
    if (const char *host = get("server-hostname")) {
        naming_server = true;
        papplSystemSetHostName(system, host);
        naming_server = false;
        char name[256] = "";
        papplSystemGetHostName(system, name, sizeof name);
        papplLog(system, PAPPL_LOGLEVEL_INFO, "The server's host name is %s.", name);
    }

    papplSystemSetPrinterDrivers(system, NUM_DRIVERS, DRIVERS, autoadd_driver, created, fill_driver,
                                 nullptr);
    add_formats(system);
    add_preview(system, spool_dir);
    papplSystemSetFooterHTML(system, "kanjilp-app: PC-PR201-class printers on IPP Everywhere");
    papplSystemSetSaveCallback(system, save_state, state_file.data());
    if (!papplSystemLoadState(system, state_file.c_str()))
        papplSystemSetDNSSDName(system, get("system-name") ? get("system-name") : "kanjilp");
    return system;
}

} // namespace kanjilp::app

extern "C" int sethostname(const char *name, std::size_t len) noexcept {
    static auto *const next = kanjilp::app::pappls<decltype(sethostname)>("sethostname");
    if (kanjilp::app::naming_server) return 0;
    return next(name, len);
}

extern "C" cups_file_t *cupsFileOpen(const char *filename, const char *mode) {
    static auto *const next = kanjilp::app::pappls<decltype(cupsFileOpen)>("cupsFileOpen");
    if (kanjilp::app::naming_server && filename && !std::strcmp(filename, "/etc/hostname")) {
        errno = EPERM;
        return nullptr;
    }
    return next(filename, mode);
}

extern "C" int avahi_client_set_host_name(AvahiClient *client, const char *name) {
    static auto *const next =
        kanjilp::app::pappls<decltype(avahi_client_set_host_name)>("avahi_client_set_host_name");
    if (kanjilp::app::naming_server) return 0;
    return next(client, name);
}
