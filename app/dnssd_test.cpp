// Where no avahi-daemon runs, whatever lists devices or opens a dnssd:// one leaves DNS-SD out,
// says why in one line, and the server answers on and prints: PAPPL alone aborts there.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app_support.h"
#include "cups_support.h"

namespace {

using apptest::Reply;

constexpr const char WHY[] = "DNS-SD printers not listed: avahi-daemon: ";

// With no PAM service, as where the page was found to end the server: its GET is anyone's.
class NoAvahi : public ::testing::Test {
  protected:
    proc::TempDir dir;
    apptest::AppServer server{{"auth-service="}};

    void SetUp() override {
        // avahi-daemon makes its socket as it starts.
        if (access("/run/avahi-daemon/socket", F_OK) == 0)
            GTEST_SKIP() << "avahi-daemon runs here: the fault needs a machine without";
        server.add_printer("pr201");
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << server.log().substr(0, 20000) << "\n";
    }

    Reply local(const std::string &page, const std::string &post = "") {
        return apptest::curl(dir, {"--unix-socket", server.control_socket()},
                             "http://localhost" + page, post);
    }
    std::size_t lines(const std::string &text) {
        std::string log = server.log();
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    }
    // The server up, and a job after it all prints.
    void still_prints(const std::string &name) {
        ASSERT_TRUE(server.running());
        cupstest::write_file(dir.path("memo.txt"), cupstest::japanese_lines(3));
        int id =
            apptest::print_file(server.uri("pr201"), dir.path("memo.txt"), "text/plain", "", name);
        ASSERT_GT(id, 0);
        EXPECT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
        EXPECT_FALSE(apptest::job_stream(server, name).empty());
    }
};

TEST_F(NoAvahi, TheAddPrinterPageListsTheOtherDevices) {
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char *how;
        std::vector<std::string> args;
        std::string url;
    };
    const Case cases[] = {{"port", {}, base + "/addprinter"},
                          {"control socket",
                           {"--unix-socket", server.control_socket()},
                           "http://localhost/addprinter"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        std::size_t before = lines(WHY);
        Reply r = apptest::curl(dir, c.args, c.url);
        EXPECT_EQ(r.code, "200");
        EXPECT_NE(r.body.find("name=\"device_uri\""), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("dnssd://"), std::string::npos);
        EXPECT_EQ(lines(WHY), before + 1) << server.log();
        still_prints(std::string("after-page-") + (c.how[0] == 'p' ? "port" : "socket"));
    }
}

TEST_F(NoAvahi, TheDevicesCommandSaysWhyDnsSdIsMissing) {
    proc::Result r = server.cli({"devices"});
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    // PAPPL prints the device errors of the sub-command on standard output.
    EXPECT_NE(r.out.find(WHY), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("dnssd://"), std::string::npos) << r.out;
    still_prints("after-devices");
}

TEST_F(NoAvahi, FindDevicesOverIppAnswers) {
    // PAPPL's own operation; the control socket is trusted to ask it.
    std::string test = dir.path("find.test");
    cupstest::write_file(test, "{\n OPERATION 0x402b\n"
                               " GROUP operation-attributes-tag\n"
                               " ATTR charset attributes-charset utf-8\n"
                               " ATTR naturalLanguage attributes-natural-language en\n"
                               " ATTR uri system-uri $uri\n"
                               " ATTR keyword smi55357-device-type dns-sd,snmp\n"
                               " STATUS successful-ok\n STATUS client-error-not-found\n}\n");
    std::string socket = server.control_socket();
    std::string host;
    for (char ch : socket) host += ch == '/' ? std::string("%2F") : std::string(1, ch);
    proc::Result r = proc::spawn({"ipptool", "-tv", "ipp://" + host + "/ipp/system", test}, "");
    apptest::Verdicts v = apptest::count_verdicts(r.out);
    EXPECT_EQ(v.pass, 1) << r.out << r.err;
    EXPECT_EQ(v.fail, 0) << v.failed;
    EXPECT_EQ(lines(WHY), 1u) << server.log();
    still_prints("after-find-devices");
}

TEST_F(NoAvahi, APrinterOnADnsSdDeviceFailsItsJobsAlone) {
    // Added by the web form, with its own driver and then to be found by the driver "auto": a
    // dnssd:// device is resolved as the printer is set up and as each job opens it.
    // The session token of a page that lists no devices.
    std::string session = apptest::session_of(local("/config").body);
    ASSERT_FALSE(session.empty());
    // As the form posts it: %25 for the URI's own %.
    const std::string uri = "dnssd://Far%2520Printer._pdl-datastream._tcp.local./?uuid=0";
    for (const char *driver : {"nec_pc-pr201", "auto"}) {
        SCOPED_TRACE(driver);
        std::string name = std::string("far-") + (driver[0] == 'a' ? "auto" : "pr201");
        local("/addprinter", "session=" + session + "&printer_name=" + name +
                                 "&driver_name=" + driver + "&device_uri=" + uri);
        ASSERT_TRUE(server.running());
    }
    ASSERT_NE(server.cli({"printers"}).out.find("far-pr201"), std::string::npos);
    cupstest::write_file(dir.path("far.txt"), cupstest::japanese_lines(3));
    int id =
        apptest::print_file(server.uri("far-pr201"), dir.path("far.txt"), "text/plain", "", "far");
    ASSERT_GT(id, 0);
    // Its device does not open; PAPPL tries it again and again, the job waiting for it.
    for (int i = 0; i < 50 && server.log().find("avahi-daemon: ") == std::string::npos; i++)
        usleep(100000);
    EXPECT_NE(server.log().find("Unable to resolve \\'dnssd://"), std::string::npos)
        << server.log();
    still_prints("after-far");
}

} // namespace
