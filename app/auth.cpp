/*
 * Decides who may administer the print server, for IPP requests and for web pages. check_auth()
 * lets a request through if its group is not the admin group or if job_request() accepts it;
 * otherwise it takes a Basic user name and password, has PAM verify them and then looks for the
 * user in the group. The web side puts wrappers at the paths of PAPPL's pages: a wrapper tests a
 * POST with web_admin() where needed, then hands the client to PAPPL's own page function. The
 * guard functions register those wrappers and keep no state of their own.
 */
#include "auth.h"

#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <vector>

// PAPPL's web pages, which its headers keep private.
extern "C" {
// C linkage carries no parameter types, so a signature here that differed from the library's would
// still link and fail only when called.
void _papplPrinterWebHome(pappl_client_t *client, pappl_printer_t *printer);
void _papplPrinterWebCancelAllJobs(pappl_client_t *client, pappl_printer_t *printer);
void _papplPrinterWebConfig(pappl_client_t *client, pappl_printer_t *printer);
void _papplPrinterWebDefaults(pappl_client_t *client, pappl_printer_t *printer);
void _papplPrinterWebDelete(pappl_client_t *client, pappl_printer_t *printer);
void _papplPrinterWebJobs(pappl_client_t *client, pappl_printer_t *printer);
void _papplPrinterWebMedia(pappl_client_t *client, pappl_printer_t *printer);
void _papplSystemWebAddPrinter(pappl_client_t *client, pappl_system_t *system);
void _papplSystemWebConfig(pappl_client_t *client, pappl_system_t *system);
void _papplSystemWebLogs(pappl_client_t *client, pappl_system_t *system);
void _papplSystemWebNetwork(pappl_client_t *client, pappl_system_t *system);
void _papplSystemWebSecurity(pappl_client_t *client, pappl_system_t *system);
void _papplSystemWebTLSInstall(pappl_client_t *client, pappl_system_t *system);
void _papplSystemWebTLSNew(pappl_client_t *client, pappl_system_t *system);
}

namespace kanjilp::app {

namespace {

// Borrows both strings. In check_auth() they point into its local buffer, so they are good only
// while pam_checks() runs.
struct Credentials {
    const char *user, *password;
};

// PAM asks; the password of the request answers what it asks without echo, the user name the
// rest.
int converse(int n, const struct pam_message **msg, struct pam_response **resp, void *data) {
    auto *c = static_cast<const Credentials *>(data);
    // PAM takes over the array and its strings and releases them with free(), hence calloc and
    // strdup. The zeroing leaves resp null for messages that want no answer, such as informational
    // text.
    auto *r = static_cast<pam_response *>(std::calloc(static_cast<std::size_t>(n), sizeof **resp));
    if (!r) return PAM_BUF_ERR;
    for (int i = 0; i < n; i++) {
        const char *answer = nullptr;
        if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF) answer = c->password;
        if (msg[i]->msg_style == PAM_PROMPT_ECHO_ON) answer = c->user;
        if (answer && !(r[i].resp = strdup(answer))) {
            // Entry i is still null here, so only the earlier answers need freeing before the
            // array goes.
            for (int j = 0; j < i; j++) std::free(r[j].resp);
            std::free(r);
            return PAM_BUF_ERR;
        }
    }
    *resp = r;
    return PAM_SUCCESS;
}

// Each step runs only if the one before succeeded, and the last status also goes to pam_end(). The
// password alone is not enough: pam_acct_mgmt() can still refuse the account, for instance an
// expired one.
bool pam_checks(const char *service, const Credentials &c, const char *host) {
    pam_conv conv{converse, const_cast<Credentials *>(&c)};
    pam_handle_t *pam = nullptr;
    int err = pam_start(service, c.user, &conv, &pam);
    if (err == PAM_SUCCESS) err = pam_set_item(pam, PAM_RHOST, host);
    if (err == PAM_SUCCESS) err = pam_authenticate(pam, PAM_SILENT);
    if (err == PAM_SUCCESS) err = pam_acct_mgmt(pam, PAM_SILENT);
    if (pam) pam_end(pam, err);
    return err == PAM_SUCCESS;
}

bool in_group(const char *user, gid_t gid) {
    std::vector<char> buf(16384);
    passwd pw, *found = nullptr;
    // A failed lookup returns non-zero; an unknown user returns zero with found left null. Both
    // count as not being a member.
    if (getpwnam_r(user, &pw, buf.data(), buf.size(), &found) || !found) return false;
    if (found->pw_gid == gid) return true;
    int n = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    // When the array is too small, the call fails and puts the needed size in n: with 70 groups, n
    // goes from 64 to 70 and the second call fits.
    if (getgrouplist(user, found->pw_gid, groups.data(), &n) < 0) {
        groups.resize(static_cast<std::size_t>(n));
        if (getgrouplist(user, found->pw_gid, groups.data(), &n) < 0) return false;
    }
    // Runs to n, not to groups.size(): a user with 3 groups leaves 61 zero entries behind them,
    // which would match group 0.
    for (int i = 0; i < n; i++)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

// A job's own requests: a look at jobs, or the job's owner, by the name the request gives as
// an open IPP printer takes it, acting on it. Others need the admin group.
bool job_request(pappl_client_t *client) {
    ipp_t *request = papplClientGetRequest(client);
    if (!request) return false; // a web page
    switch (papplClientGetOperation(client)) {
    // Answered before the user name is looked at, so these two operations pass without one.
    case IPP_OP_GET_JOB_ATTRIBUTES:
    case IPP_OP_GET_JOBS: return true;
    default: break;
    }
    pappl_job_t *job = papplClientGetJob(client);
    ipp_attribute_t *user = ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME);
    const char *owner = job ? papplJobGetUsername(job) : nullptr;
    // The match is exact, case included. A request that names no job has no owner to compare with
    // and gets false, as does one without a user name.
    return user && owner && std::strcmp(ippGetString(user, 0, nullptr), owner) == 0;
}

bool home_page(pappl_client_t *client, void *printer) {
    // Refused, the form is left unread: the connection closes rather than read it as a request.
    if (papplClientGetMethod(client) == HTTP_STATE_POST && !web_admin(client, "Printer action"))
        return false;
    _papplPrinterWebHome(client, static_cast<pappl_printer_t *>(printer));
    return true;
}

// Only whether a hash is stored matters here, not its value; an empty one counts as no password
// set.
bool web_password(pappl_system_t *system) {
    char hash[100] = "";
    return papplSystemGetPassword(system, hash, sizeof hash) && *hash;
}

// One of PAPPL's settings pages: its POST, once a web password is set, PAPPL's own login form
// asks for; before, it needs web_admin().
template <typename Object, void (*PAGE)(pappl_client_t *, Object *)>
bool settings_page(pappl_client_t *client, void *object) {
    // Refused, the form is left unread, as on the home page.
    if (papplClientGetMethod(client) == HTTP_STATE_POST &&
        !web_password(papplClientGetSystem(client)) &&
        !web_admin(client, papplClientGetURI(client)))
        return false;
    // Reached by a GET, by any POST while a web password is set, and by a POST web_admin() let
    // through. The password is looked up at each POST, so setting one takes effect without
    // registering the page again.
    PAGE(client, static_cast<Object *>(object));
    return true;
}

// The page is a template argument, so each one gets its own plain function that PAPPL can call,
// and the callback's data pointer stays free for the system or printer.
template <void (*PAGE)(pappl_client_t *, pappl_system_t *)>
void add_system_page(pappl_system_t *system, const char *path) {
    papplSystemAddResourceCallback(system, path, "text/html", settings_page<pappl_system_t, PAGE>,
                                   system);
}

template <void (*PAGE)(pappl_client_t *, pappl_printer_t *)>
void add_printer_page(pappl_printer_t *printer, const char *subpath) {
    char path[1024];
    papplPrinterGetPath(printer, subpath, path, sizeof path);
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html",
                                   settings_page<pappl_printer_t, PAGE>, printer);
}

} // namespace

http_status_t check_auth(pappl_client_t *client, const char *group, gid_t group_id, void *data) {
    auto *s = static_cast<const AuthSettings *>(data);
    // A null or empty group passes too, so with an empty admin_group every request would pass
    // here.
    if (!group || !*group || s->admin_group != group) return HTTP_STATUS_CONTINUE; // printing
    if (job_request(client)) return HTTP_STATUS_CONTINUE;
    const char *auth = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (!auth || std::strncmp(auth, "Basic ", 6) != 0) return HTTP_STATUS_UNAUTHORIZED;
    char decoded[512];
    int len = sizeof decoded;
    // The 6 skips "Basic ". The text is then split at its first colon, so "ana:a:b" gives user
    // "ana" and password "a:b"; with no colon the request is malformed.
    httpDecode64_2(decoded, &len, auth + 6);
    char *password = std::strchr(decoded, ':');
    if (!password) return HTTP_STATUS_BAD_REQUEST;
    *password++ = '\0';
    Credentials c{decoded, password};
    if (!pam_checks(s->service.c_str(), c, papplClientGetHostName(client))) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Authentication of \"%s\" failed.", decoded);
        return HTTP_STATUS_UNAUTHORIZED;
    }
    // Membership is tested only after PAM accepted the password, so a 403 means a known user
    // without the right, while a 401 asks for other credentials. A group_id of -1 skips the test.
    if (group_id != static_cast<gid_t>(-1) && !in_group(decoded, group_id)) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "\"%s\" is not in the group %s.", decoded,
                       group);
        return HTTP_STATUS_FORBIDDEN;
    }
    return HTTP_STATUS_CONTINUE;
}

bool web_admin(pappl_client_t *client, const char *page) {
    // A web password of PAPPL's own (its Security page) is asked for by its login form.
    if (web_password(papplClientGetSystem(client))) return papplClientHTMLAuthorize(client);
    // Any code but CONTINUE is sent to the client below, so a caller that gets false must not
    // write a response itself.
    http_status_t code = papplClientIsAuthorized(client);
    if (code == HTTP_STATUS_CONTINUE) return true;
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "%s refused: %s.", page, httpStatus(code));
    papplClientRespond(client, code, nullptr, nullptr, 0, 0);
    return false;
}

void guard_home_page(pappl_printer_t *printer) {
    char path[1024];
    // The empty subpath gives the printer's own page, such as "/pr201/".
    papplPrinterGetPath(printer, "", path, sizeof path);
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", home_page,
                                   printer);
}

void guard_settings_pages(pappl_system_t *system, const char *log_file) {
    // The pages PAPPL adds as it starts to run, on the same conditions.
    pappl_soptions_t o = papplSystemGetOptions(system);
    if (!(o & PAPPL_SOPTIONS_WEB_INTERFACE)) return;
    // strcmp() is non-zero for a differing name, so the log page is wrapped for a path such as
    // "/tmp/app.log" but not for "-", "syslog" or null.
    if (o & PAPPL_SOPTIONS_WEB_LOG && log_file && std::strcmp(log_file, "-") &&
        std::strcmp(log_file, "syslog"))
        add_system_page<_papplSystemWebLogs>(system, "/logs");
    if (o & PAPPL_SOPTIONS_MULTI_QUEUE) {
        add_system_page<_papplSystemWebAddPrinter>(system, "/addprinter");
        add_system_page<_papplSystemWebConfig>(system, "/config");
    }
    if (o & PAPPL_SOPTIONS_WEB_NETWORK) add_system_page<_papplSystemWebNetwork>(system, "/network");
    if (o & PAPPL_SOPTIONS_WEB_SECURITY)
        add_system_page<_papplSystemWebSecurity>(system, "/security");
    if (o & PAPPL_SOPTIONS_WEB_TLS) {
        add_system_page<_papplSystemWebTLSInstall>(system, "/tls-install-crt");
        add_system_page<_papplSystemWebTLSNew>(system, "/tls-new-crt");
        // The same page function serves both paths; the log still tells them apart, since
        // settings_page() passes the request's URI to web_admin().
        add_system_page<_papplSystemWebTLSNew>(system, "/tls-new-csr");
    }
}

void guard_printer_settings_pages(pappl_printer_t *printer) {
    add_printer_page<_papplPrinterWebCancelAllJobs>(printer, "cancelall");
    // The delete page is wrapped only when the system allows several printers, the same option
    // that governs the add page.
    if (papplSystemGetOptions(papplPrinterGetSystem(printer)) & PAPPL_SOPTIONS_MULTI_QUEUE)
        add_printer_page<_papplPrinterWebDelete>(printer, "delete");
    add_printer_page<_papplPrinterWebConfig>(printer, "config");
    add_printer_page<_papplPrinterWebJobs>(printer, "jobs");
    add_printer_page<_papplPrinterWebMedia>(printer, "media");
    add_printer_page<_papplPrinterWebDefaults>(printer, "printing");
}

} // namespace kanjilp::app
