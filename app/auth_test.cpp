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

} // namespace
