// A printer's home page is anyone's to look at, but its actions (holding and releasing new
// jobs, pausing, a test page, ...) need the admin as the settings pages do, from loopback by
// the port and from beyond loopback, though the page hands its session token to anyone; the
// control socket, root's, needs nothing.
#include <gtest/gtest.h>

#include "app_support.h"
#include "cups_support.h"

namespace {

using apptest::AppServer;
using apptest::Reply;

// The home page's form with an action, as its buttons post it.
std::string action(const std::string &session, const std::string &name) {
    return "session=" + session + "&action=" + name;
}

// The printer's state and reasons, and its jobs' states, as the control socket tells them.
struct Printer {
    std::string status, jobs;
};
Printer printer_state(const AppServer &server) {
    return {server.cli({"status", "-d", "pr201"}).out, server.cli({"jobs", "-d", "pr201"}).out};
}

bool refused(const std::string &code) {
    return code == "401" || code == "403" || code == "426";
}

// Every action of the page.
const char *const ACTIONS[] = {"release-held-new-jobs", "hold-new-jobs",   "pause-printer",
                               "resume-printer",        "print-test-page", "identify-printer",
                               "set-as-default"};

class HomePage : public apptest::OnePrinter {
  protected:
    Reply web(const std::string &post = "") {
        return apptest::curl(dir, {},
                             "http://127.0.0.1:" + std::to_string(server.port()) + "/pr201/", post);
    }
    Reply local(const std::string &post = "") {
        return apptest::curl(dir, {"--unix-socket", server.control_socket()},
                             "http://localhost/pr201/", post);
    }
};

TEST_F(HomePage, ItsActionsNeedThePasswordFromThePort) {
    // The page, and its session token, are anyone's.
    Reply page = web();
    ASSERT_EQ(page.code, "200");
    std::string session = apptest::session_of(page.body);
    ASSERT_FALSE(session.empty()) << page.body;

    Reply r = web(action(session, "hold-new-jobs"));
    EXPECT_TRUE(refused(r.code)) << r.code << r.body;
    EXPECT_EQ(printer_state(server).status.find("hold-new-jobs"), std::string::npos);

    // Held by the control socket, a job waits.
    r = local(action(session, "hold-new-jobs"));
    ASSERT_EQ(r.code, "200");
    EXPECT_NE(r.body.find("Holding new jobs."), std::string::npos) << r.body;
    cupstest::write_file(dir.path("memo.txt"), cupstest::japanese_lines(10));
    int id =
        apptest::print_file(server.uri("pr201"), dir.path("memo.txt"), "text/plain", "", "memo");
    ASSERT_GT(id, 0);
    Printer before = printer_state(server);
    ASSERT_NE(before.status.find("hold-new-jobs"), std::string::npos) << before.status;
    ASSERT_NE(before.jobs.find("pending-held"), std::string::npos) << before.jobs;

    for (const char *a : ACTIONS) {
        r = web(action(session, a));
        EXPECT_TRUE(refused(r.code)) << a << ": " << r.code << r.body;
        Printer now = printer_state(server);
        EXPECT_EQ(now.status, before.status) << a;
        EXPECT_EQ(now.jobs, before.jobs) << a;
    }
    EXPECT_EQ(apptest::job_stream(server, "memo"), "");

    // The control socket releases it.
    r = local(action(session, "release-held-new-jobs"));
    ASSERT_EQ(r.code, "200");
    EXPECT_NE(r.body.find("Released held new jobs."), std::string::npos) << r.body;
    EXPECT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
    EXPECT_EQ(printer_state(server).status.find("hold-new-jobs"), std::string::npos);
}

using apptest::Remote;

TEST_F(Remote, TheHomePagesActionsNeedThePassword) {
    std::string url = remote_base() + "/pr201/";
    proc::Result r = remote({"curl", "-s", url});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string session = apptest::session_of(r.out);
    ASSERT_FALSE(session.empty()) << r.out;

    auto post = [&](const char *a) {
        return remote({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data",
                       action(session, a), url})
            .out;
    };
    std::string code = post("hold-new-jobs");
    EXPECT_TRUE(refused(code)) << code;
    EXPECT_EQ(printer_state(*server).status.find("hold-new-jobs"), std::string::npos);

    // The token is the client's own: the control socket's, from its page.
    auto local = [&](const std::string &form) {
        return apptest::curl(dir, {"--unix-socket", server->control_socket()},
                             "http://localhost/pr201/", form);
    };
    Reply held = local(action(apptest::session_of(local("").body), "hold-new-jobs"));
    ASSERT_EQ(held.code, "200");
    ASSERT_NE(held.body.find("Holding new jobs."), std::string::npos) << held.body;
    cupstest::write_file(dir.path("memo.txt"), cupstest::japanese_lines(10));
    r = server->cli({"submit", "-d", "pr201", "-o", "job-name=memo", dir.path("memo.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    Printer before = printer_state(*server);
    ASSERT_NE(before.status.find("hold-new-jobs"), std::string::npos) << before.status;
    ASSERT_NE(before.jobs.find("pending-held"), std::string::npos) << before.jobs;
    for (const char *a : ACTIONS) {
        code = post(a);
        EXPECT_TRUE(refused(code)) << a << ": " << code;
        Printer now = printer_state(*server);
        EXPECT_EQ(now.status, before.status) << a;
        EXPECT_EQ(now.jobs, before.jobs) << a;
    }
    EXPECT_EQ(apptest::job_stream(*server, "memo"), "");
    // PAPPL waits up to a minute for held jobs before it shuts down.
    server->cli({"cancel", "-d", "pr201", "-j", "1"});
}

// With no PAM service and no web password, PAPPL's own settings pages would take a POST from
// anyone: only the control socket and loopback's clients may change settings then. Each form
// changes a setting the control socket reads back: `shows` is in `probe` (a page, or the
// `options` or `printers` sub-command) on one side of the change and not on the other.
struct SettingsForm {
    const char *page, *form, *probe, *shows;
};
const SettingsForm SETTINGS_FORMS[] = {
    {"/pr201/printing", "print-quality=draft", "options", "print-quality=draft (default)"},
    {"/pr201/config", "location=Room+9", "/pr201/config", "value=\"Room 9\""},
    {"/pr201/media",
     "ready0-size=iso_a4_210x297mm&ready0-tracking=continuous&ready0-type=continuous",
     "/pr201/media", "value=\"iso_a4_210x297mm\" selected"},
    {"/config", "location=Hall+7", "/config", "value=\"Hall 7\""},
    {"/logs", "log_level=Debugging", "/logs", "value=\"Debugging\" selected"},
    {"/pr201/delete", "", "printers", "pr201"},
    // Last: with a password set, the pages ask for it.
    {"/security", "new_password=Kanjilp2026&new_password2=Kanjilp2026", "/config", "Login"},
};

// The server options that give every settings page: PAPPL's security, network and TLS pages.
const std::vector<std::string> OPEN_SERVER = {"auth-service=",
                                              "server-options=web-security,web-network,web-tls"};

// The probe's answer, by the control socket.
std::string probe(const proc::TempDir &dir, const AppServer &server, const std::string &what) {
    if (what[0] == '/')
        return apptest::curl(dir, {"--unix-socket", server.control_socket()},
                             "http://localhost" + what)
            .body;
    if (what == "printers") return server.cli({"printers"}).out;
    return server.cli({what, "-d", "pr201"}).out;
}

TEST(OpenServer, LoopbacksClientsChangeSettingsOnPapplsPages) {
    proc::TempDir dir;
    AppServer server(OPEN_SERVER);
    server.add_printer("pr201");
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    std::string session = apptest::session_of(apptest::curl(dir, {}, base + "/pr201/").body);
    ASSERT_FALSE(session.empty());
    for (const SettingsForm &f : SETTINGS_FORMS) {
        SCOPED_TRACE(f.page);
        auto shown = [&] { return probe(dir, server, f.probe).find(f.shows) != std::string::npos; };
        bool before = shown();
        std::string form = "session=" + session + (*f.form ? "&" : "") + f.form;
        Reply r = apptest::curl(dir, {}, base + f.page, form);
        EXPECT_TRUE(r.code == "200" || r.code == "302") << r.code << r.body; // 302: deleted
        EXPECT_NE(shown(), before) << "unchanged: " << f.shows;
    }
}

class OpenRemote : public apptest::Remote {
  protected:
    std::vector<std::string> options() const override { return OPEN_SERVER; }
};

TEST_F(OpenRemote, PapplsSettingsPagesRefuseAPostFromBeyondLoopback) {
    proc::Result r = remote({"curl", "-s", remote_base() + "/pr201/"});
    std::string session = apptest::session_of(r.out);
    ASSERT_FALSE(session.empty()) << r.out << r.err;
    auto post = [&](const std::string &page, const std::string &form) {
        return remote({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data",
                       "session=" + session + (form.empty() ? "" : "&") + form,
                       remote_base() + page})
            .out;
    };
    for (const SettingsForm &f : SETTINGS_FORMS) {
        SCOPED_TRACE(f.page);
        auto shown = [&] {
            return probe(dir, *server, f.probe).find(f.shows) != std::string::npos;
        };
        bool before = shown();
        EXPECT_EQ(post(f.page, f.form), "403");
        EXPECT_EQ(shown(), before) << "changed: " << f.shows;
    }
    // Pages whose change is not read back here, each refused before PAPPL reads its form: a
    // printer added (PAPPL's Add Printer page, asked for, lists devices), a hostname (PAPPL
    // would write it to /etc/hostname: this one is not a valid one), the jobs cancelled, a
    // certificate, a certificate request, a certificate installed.
    const std::pair<const char *, const char *> others[] = {
        {"/addprinter", "printer_name=added&driver_name=nec_pc-pr201&device_uri=file:///tmp"},
        {"/network", "hostname=not+a+hostname"},
        {"/pr201/cancelall", ""},
        {"/pr201/jobs", "action=cancel-all-jobs"},
        {"/tls-new-crt", "duration=1&level=rsa-2048&organization=x&country=JP"},
        {"/tls-new-csr", "level=rsa-2048&organization=x&country=JP"},
        {"/tls-install-crt", "certificate=x&privatekey=x"},
    };
    for (const auto &[page, form] : others) EXPECT_EQ(post(page, form), "403") << page;
    EXPECT_EQ(printers().find("added"), std::string::npos);
    // GET stays open.
    r = remote({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", remote_base() + "/config"});
    EXPECT_EQ(r.out, "200");
}

} // namespace
