// The server as a network service: its printers and defaults survive a restart, and from an
// address beyond loopback, settings cannot be changed without the admin's password, by IPP or
// by a form posted from another site.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "app_support.h"
#include "cups_support.h"

namespace {

using apptest::AppServer;

TEST(State, PrintersAndDefaultsSurviveARestart) {
    AppServer server;
    // Where PAPPL's main loop would keep the state by the program's name (/run/NAME.sock): a
    // file of an earlier server of the same name and process id goes first.
    std::string name = server.control_socket().substr(5);
    name.resize(name.size() - 5);
    std::string elsewhere = "/var/lib/" + name + ".state";
    ::unlink(elsewhere.c_str());
    server.add_printer("pr201");
    server.add_printer("second", "file://" + server.out_dir());
    proc::Result r = server.cli({"modify", "-d", "pr201", "-o", "print-quality=draft", "-o",
                                 "kanjilp-tab=4", "-o", "prettyprint=true"});
    ASSERT_EQ(r.status, 0) << r.err;
    server.stop();
    server.start();
    r = server.cli({"printers"});
    EXPECT_NE(r.out.find("pr201"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second"), std::string::npos) << r.out;
    std::string uri = server.uri("pr201");
    EXPECT_EQ(apptest::printer_attribute(uri, "print-quality-default"), "draft");
    EXPECT_EQ(apptest::printer_attribute(uri, "kanjilp-tab-default"), "4");
    EXPECT_EQ(apptest::printer_attribute(uri, "prettyprint-default"), "true");
    EXPECT_EQ(apptest::printer_attribute(server.uri("second"), "kanjilp-tab-default"), "8");
    // Kept in the state directory, and nowhere else.
    std::string state = proc::read_file(server.dir() + "/state/kanjilp-app.state");
    EXPECT_NE(state.find("pr201"), std::string::npos) << state;
    EXPECT_NE(::access(elsewhere.c_str(), F_OK), 0);
}

// The log tells what its level takes in: info by default, a job's start among it; at warn, the
// warnings without it.
TEST(ServerOptions, TheLogLevelIsInfoByDefault) {
    struct Case {
        const char *level;
        bool info, warn;
    } cases[] = {{"log-level", true, true},
                 {"log-level=warn", false, true},
                 {"log-level=error", false, false}};
    for (const Case &c : cases) {
        AppServer server({c.level});
        server.add_printer("pr201");
        proc::TempDir dir;
        cupstest::write_file(dir.path("a.txt"), "a\n");
        int id = apptest::print_file(server.uri("pr201"), dir.path("a.txt"), "text/plain");
        ASSERT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
        std::string log = server.log();
        EXPECT_EQ(log.find("] Starting print job.") != std::string::npos, c.info)
            << c.level << ": " << log;
        // PAPPL warns of what the driver lacks as a printer is added.
        EXPECT_EQ(log.find("W [") != std::string::npos, c.warn) << c.level << ": " << log;
    }
}

// server-hostname is the name the server gives itself; the machine's name stays
// as it was (PAPPL would write it to /etc/hostname and make it the machine's own). The server
// runs here in a UTS and a mount namespace of its own, its /etc/hostname a file of the test's,
// so that a fault cannot rename the machine.
TEST(ServerOptions, TheHostNameIsTheServersAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "namespaces of its own need root";
    proc::TempDir dir;
    cupstest::write_file(dir.path("hostname"), "before\n");
    std::string machine = proc::read_file("/proc/sys/kernel/hostname");
    {
        AppServer server(
            {"server-hostname=printers.example"}, "",
            {"unshare", "--uts", "--mount", "--propagation", "private", "sh", "-c",
             "mount --bind " + dir.path("hostname") + " /etc/hostname && exec \"$0\" \"$@\""});
        server.add_printer("pr201");
        EXPECT_NE(server.log().find("The server's host name is printers.example."),
                  std::string::npos)
            << server.log();
        // What PAPPL does with the name (its DNS-SD records, its certificate) needs
        // avahi-daemon and TLS to be seen; the server with it prints.
        std::string file = dir.path("a.txt");
        cupstest::write_file(file, "a\n");
        int id = apptest::print_file(server.uri("pr201"), file, "text/plain");
        EXPECT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
        proc::Result own = proc::spawn({"nsenter", "-t", std::to_string(server.pid()), "-u", "cat",
                                        "/proc/sys/kernel/hostname"},
                                       "");
        EXPECT_EQ(own.out, machine) << "the server's UTS namespace was renamed";
    }
    EXPECT_EQ(proc::read_file(dir.path("hostname")), "before\n");
    EXPECT_EQ(proc::read_file("/proc/sys/kernel/hostname"), machine);
}

// Served on loopback alone, the server offers no TLS: 127.0.0.1, and IPv6's as the URI writes
// it.
TEST(ServerOptions, LoopbackNeedsNoTls) {
    AppServer server;
    server.add_printer("pr201");
    std::string uris = apptest::printer_attribute(server.uri("pr201"), "printer-uri-supported");
    EXPECT_EQ(uris.find("ipps://"), std::string::npos) << uris;
    EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "uri-security-supported"), "none");

    AppServer six({"listen-hostname=[::1]"});
    six.add_printer("pr201");
    proc::Result r = proc::spawn({"ipptool", "-tv",
                                  "ipp://[::1]:" + std::to_string(six.port()) + "/ipp/print/pr201",
                                  "get-printer-attributes.test"},
                                 "");
    EXPECT_NE(r.out.find("uri-security-supported (keyword) = none"), std::string::npos) << r.out;
}

// A user's server (not root's) keeps its spool in its state directory's spool/ unless told
// otherwise: run as user 1000 in a user namespace of its own, without listeners, for a moment.
TEST(State, AUsersSpoolIsInItsStateDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "a user namespace mapped to root's files needs root";
    proc::TempDir dir;
    proc::Result r = proc::spawn(
        {"timeout", "2", "unshare", "--user", "--map-user=1000", "--map-group=1000", "env",
         "TMPDIR=" + dir.path(""), KANJILP_APP_BIN, "server", "-o", "private-server=1", "-o",
         "state-directory=" + dir.path("state"), "-o", "log-file=" + dir.path("log")},
        "");
    EXPECT_EQ(r.status, 124) << "it served until stopped: " << r.err
                             << proc::read_file(dir.path("log"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.path("state/spool").c_str(), &st), 0) << proc::read_file(dir.path("log"));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A value of the server's options it cannot take stops it before it serves, named on its
// standard error with the reason.
TEST(ServerOptions, AValueItCannotTakeStopsItWithAMessage) {
    struct Case {
        const char *option, *said;
    } cases[] = {
        {"server-port=65536", "server-port=65536: not a port number from 0 to 65535"},
        {"server-port=-1", "server-port=-1: not a port number from 0 to 65535"},
        {"server-port=80x", "server-port=80x: not a port number from 0 to 65535"},
        {"log-level=loud", "log-level=loud: not fatal, error, warn, info or debug"},
        {"admin-group=", "admin-group=: the group of those who may change settings"},
        {"server-options=web-log,bogus", "server-options=web-log,bogus: no such option: bogus"},
    };
    for (const Case &c : cases) {
        try {
            AppServer server({c.option});
            ADD_FAILURE() << c.option << ": the server came up";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(std::string("kanjilp-app: ") + c.said),
                      std::string::npos)
                << e.what();
        }
    }
}

// server-options as PAPPL's own servers take them: "none" clears what is on by default, the
// web interface among them; a keyword after it sets its own again.
TEST(ServerOptions, NoneClearsTheDefaultsAndTheKeywordsAfterItSetTheirs) {
    struct Case {
        const char *option;
        bool web;
    } cases[] = {
        {"server-options=web-log", true},
        {"server-options=no-web-interface", false},
        {"server-options=none", false},
        {"server-options=none,dnssd-host", false},
    };
    for (const Case &c : cases) {
        AppServer server({c.option});
        proc::Result r = proc::spawn({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                      "http://127.0.0.1:" + std::to_string(server.port()) + "/"},
                                     "");
        EXPECT_EQ(r.out, c.web ? "200" : "404") << c.option;
    }
    // An empty keyword is passed over, and those after it count: the Network page is there.
    for (const char *list : {"web-log,,web-network", ",web-network", "web-network,"}) {
        AppServer server({std::string("server-options=") + list});
        proc::Result r =
            proc::spawn({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                         "http://127.0.0.1:" + std::to_string(server.port()) + "/network"},
                        "");
        EXPECT_NE(r.out, "404") << list;
    }
}

// What the server keeps, its state and the streams of the jobs it printed, is its owner's
// alone: the documents are in them.
TEST(State, ItsDirectoriesAreItsOwnersAlone) {
    AppServer server;
    server.add_printer("pr201");
    proc::TempDir dir;
    cupstest::write_file(dir.path("payslip.txt"), "salary 1234567\n");
    int id = apptest::print_file(server.uri("pr201"), dir.path("payslip.txt"), "text/plain", "",
                                 "payslip");
    ASSERT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
    for (const char *sub : {"/state", "/spool", "/spool/preview"}) {
        struct stat st {};
        ASSERT_EQ(::stat((server.dir() + sub).c_str(), &st), 0) << sub;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << sub;
    }
}

using apptest::Remote;

TEST_F(Remote, SettingsChangesWithoutThePasswordAreRefused) {
    // The server answers from there: what anyone may ask, it tells.
    proc::Result r = remote({"ipptool", "-t", remote_uri(), "get-printer-attributes.test"});
    ASSERT_EQ(apptest::count_verdicts(r.out).pass, 1) << r.out << r.err;

    const char *head = "{\n OPERATION %s\n GROUP operation-attributes-tag\n"
                       " ATTR charset attributes-charset utf-8\n"
                       " ATTR naturalLanguage attributes-natural-language en\n"
                       " ATTR uri %s $uri\n%s STATUS successful-ok\n}\n";
    struct Case {
        const char *op, *uri_attr, *extra, *path;
    } cases[] = {
        {"Set-Printer-Attributes", "printer-uri",
         " GROUP printer-attributes-tag\n ATTR integer kanjilp-tab-default 2\n",
         "/ipp/print/pr201"},
        {"Delete-Printer", "system-uri", " ATTR integer printer-id 1\n", "/ipp/system"},
        {"Create-Printer", "system-uri",
         " ATTR name printer-name added\n ATTR keyword smi55357-driver nec_pc-pr201\n"
         " ATTR uri smi55357-device-uri file:///tmp\n",
         "/ipp/system"},
    };
    for (const Case &c : cases) {
        char text[2048];
        std::snprintf(text, sizeof text, head, c.op, c.uri_attr, c.extra);
        std::string test = dir.path("admin.test");
        cupstest::write_file(test, text);
        std::string uri = "ipp://10.250.0.1:" + std::to_string(server->port()) + c.path;
        r = remote({"ipptool", "-tv", uri, test});
        apptest::Verdicts v = apptest::count_verdicts(r.out);
        EXPECT_EQ(v.fail, 1) << c.op << ": " << r.out << r.err;
        // Refused for the missing password (or the TLS it would need), not for the request.
        bool refused = r.out.find("not-authenticated") != std::string::npos ||
                       r.out.find("Upgrade") != std::string::npos ||
                       r.err.find("Upgrade") != std::string::npos ||
                       r.out.find("not-authorized") != std::string::npos;
        EXPECT_TRUE(refused) << c.op << ": " << r.out << r.err;
    }
    EXPECT_NE(printers().find("pr201"), std::string::npos);

    // The web interface's delete form, posted by a page of another site: no session, no
    // anti-forgery token, no password.
    std::string base = "http://10.250.0.1:" + std::to_string(server->port());
    r = remote({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-H",
                "Origin: http://attacker.example", "--data", "session=x&confirm=1",
                base + "/ipp/print/pr201/delete"});
    // 400: PAPPL finds no session of its own in the form.
    EXPECT_TRUE(r.out == "400" || r.out == "401" || r.out == "403" || r.out == "426")
        << r.out << r.err;
    r = remote({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "--data",
                "printer-name=added&smi55357-driver=nec_pc-pr201&smi55357-device-uri=file:///tmp",
                base + "/addprinter"});
    EXPECT_TRUE(r.out == "401" || r.out == "403" || r.out == "426") << r.out << r.err;
    std::string now = printers();
    EXPECT_NE(now.find("pr201"), std::string::npos) << now;
    EXPECT_EQ(now.find("added"), std::string::npos) << now;
    // The default as it stands, asked from there: the server listens on that address alone.
    std::string ask = dir.path("tab.test");
    cupstest::write_file(ask, "{\n OPERATION Get-Printer-Attributes\n"
                              " GROUP operation-attributes-tag\n"
                              " ATTR charset attributes-charset utf-8\n"
                              " ATTR naturalLanguage attributes-natural-language en\n"
                              " ATTR uri printer-uri $uri\n"
                              " ATTR keyword requested-attributes kanjilp-tab-default\n"
                              " STATUS successful-ok\n}\n");
    r = remote({"ipptool", "-tv", remote_uri(), ask});
    EXPECT_NE(r.out.find("kanjilp-tab-default (integer) = 8"), std::string::npos) << r.out << r.err;
}

// From beyond loopback over TLS, with a PAM service of the test's own (a password of "secret"
// for anyone whose account has not been marked expired) and the admin group daemon: settings
// change for the group's members with their password, and another's job is the admin's too.
class RemoteAdmin : public Remote {
  protected:
    std::string service = "kanjilp-test-" + std::to_string(getpid());

    std::vector<std::string> options() const override {
        return {"auth-service=" + service, "admin-group=daemon"};
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "a PAM service and a network namespace need root";
        cupstest::write_file(dir.path("password"), "#!/bin/sh\nread -r pw\n[ \"$pw\" = secret ]\n");
        cupstest::write_file(dir.path("account"),
                             "#!/bin/sh\n[ ! -e \"" + dir.path("expired-") + "$PAM_USER\" ]\n");
        ::chmod(dir.path("password").c_str(), 0755);
        ::chmod(dir.path("account").c_str(), 0755);
        cupstest::write_file("/etc/pam.d/" + service,
                             "auth required pam_exec.so expose_authtok quiet " +
                                 dir.path("password") + "\naccount required pam_exec.so quiet " +
                                 dir.path("account") + "\n");
        Remote::SetUp();
    }
    void TearDown() override {
        Remote::TearDown();
        ::unlink(("/etc/pam.d/" + service).c_str());
    }

    // The request posted over https as user:password (none where empty), with curl's further
    // arguments; the HTTP status.
    std::string post(const std::string &credentials, ipp_t *request,
                     const std::vector<std::string> &more = {}) {
        std::string bytes;
        ippWriteIO(
            &bytes,
            [](void *to, ipp_uchar_t *b, size_t n) -> ssize_t {
                static_cast<std::string *>(to)->append(reinterpret_cast<char *>(b), n);
                return static_cast<ssize_t>(n);
            },
            1, nullptr, request);
        ippDelete(request);
        cupstest::write_file(dir.path("request"), bytes);
        std::vector<std::string> args = {"curl",
                                         "-sk",
                                         "-o",
                                         "/dev/null",
                                         "-w",
                                         "%{http_code}",
                                         "-H",
                                         "Content-Type: application/ipp",
                                         "--data-binary",
                                         "@" + dir.path("request")};
        if (!credentials.empty()) args.insert(args.end(), {"-u", credentials});
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("https://10.250.0.1:" + std::to_string(server->port()) + "/ipp/print/pr201");
        return remote(args).out;
    }
    ipp_t *request(ipp_op_t op) {
        ipp_t *r = ippNewRequest(op);
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     remote_uri().c_str());
        return r;
    }
};

TEST_F(RemoteAdmin, OnlyTheAdminGroupWithItsPasswordChangesSettings) {
    auto set_tab = [&] {
        ipp_t *r = request(IPP_OP_SET_PRINTER_ATTRIBUTES);
        ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "kanjilp-tab-default", 2);
        return r;
    };
    struct Case {
        const char *what, *credentials, *status;
        bool expired = false;
    } cases[] = {
        {"no password", "", "401"},
        {"a wrong password", "daemon:wrong", "401"},
        {"a user not in the admin group", "root:secret", "403"},
        {"an account PAM refuses", "daemon:secret", "401", true},
        {"the admin group's member", "daemon:secret", "200"},
    };
    for (const Case &c : cases) {
        if (c.expired) cupstest::write_file(dir.path("expired-daemon"), "");
        EXPECT_EQ(post(c.credentials, set_tab()), c.status) << c.what;
        ::unlink(dir.path("expired-daemon").c_str());
    }
    // Credentials as no client sends them: a user name with no password after it ("daemon"),
    // or another scheme than Basic.
    struct Header {
        const char *what, *header, *status;
    } headers[] = {
        {"a user name alone", "Authorization: Basic ZGFlbW9u", "400"},
        {"another scheme", "Authorization: Bearer ZGFlbW9uOnNlY3JldA==", "401"},
    };
    for (const Header &h : headers)
        EXPECT_EQ(post("", set_tab(), {"-H", h.header}), h.status) << h.what;

    // A job of root's: canceled by root's request, by no one else's without the admin.
    cupstest::write_file(dir.path("job.txt"), "text\n");
    ASSERT_EQ(server->cli({"submit", "-d", "pr201", dir.path("job.txt")}).status, 0);
    for (const char *user : {"", "mallory", "root"}) {
        ipp_t *r = request(IPP_OP_CANCEL_JOB);
        ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 1);
        if (*user)
            ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user);
        EXPECT_EQ(post("", r), std::string(user) == "root" ? "200" : "401") << user;
    }
}

// Without admin-group, the admin group is lpadmin, CUPS's own: a user PAM accepts who is not in
// it is refused, the log naming the group.
// The admin group may be one a user is in beside the user's own group: daemon, a member of a
// group of the test's own (the last of daemon's groups), changes settings; root, not in it, may
// not.
class SupplementaryAdminGroup : public RemoteAdmin {
  protected:
    std::string group = "kanjilp-t" + std::to_string(getpid());
    std::vector<std::string> options() const override {
        return {"auth-service=" + service, "admin-group=" + group};
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "a group of its own needs root";
        ASSERT_EQ(proc::spawn({"groupadd", "-U", "daemon", group}, "").status, 0);
        RemoteAdmin::SetUp();
    }
    void TearDown() override {
        RemoteAdmin::TearDown();
        proc::spawn({"groupdel", group}, "");
    }
};

TEST_F(SupplementaryAdminGroup, ItsMembersChangeSettings) {
    for (const auto &[credentials, status] :
         {std::pair{"root:secret", "403"}, std::pair{"daemon:secret", "200"}}) {
        ipp_t *r = request(IPP_OP_SET_PRINTER_ATTRIBUTES);
        ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "kanjilp-tab-default", 2);
        EXPECT_EQ(post(credentials, r), status) << credentials;
    }
}

class DefaultAdminGroup : public RemoteAdmin {
  protected:
    std::vector<std::string> options() const override { return {"auth-service=" + service}; }
};

TEST_F(DefaultAdminGroup, IsLpadmin) {
    ipp_t *r = request(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "kanjilp-tab-default", 2);
    EXPECT_EQ(post("root:secret", r), "403");
    EXPECT_NE(server->log().find("\"root\" is not in the group lpadmin."), std::string::npos)
        << server->log();
}

// The printer page's actions and Create-Printer are the admin's: taken with the password, a
// Create-Printer with a default the printer does not take still makes no printer.
TEST_F(RemoteAdmin, ThePrinterPagesActionsAndCreatePrinterTakeTheAdminsPassword) {
    std::string page = "https://10.250.0.1:" + std::to_string(server->port()) + "/pr201/";
    proc::Result r = remote({"curl", "-sk", page});
    std::string session = apptest::session_of(r.out);
    ASSERT_FALSE(session.empty()) << r.out << r.err;
    auto act = [&](const std::string &credentials) {
        std::vector<std::string> args = {"curl", "-sk", "--data",
                                         "session=" + session + "&action=hold-new-jobs"};
        if (!credentials.empty()) args.insert(args.end(), {"-u", credentials});
        args.push_back(page);
        return remote(args).out;
    };
    EXPECT_EQ(act("daemon:wrong").find("Holding new jobs."), std::string::npos);
    EXPECT_EQ(server->cli({"status", "-d", "pr201"}).out.find("hold-new-jobs"), std::string::npos);
    EXPECT_NE(act("daemon:secret").find("Holding new jobs."), std::string::npos);
    EXPECT_NE(server->cli({"status", "-d", "pr201"}).out.find("hold-new-jobs"), std::string::npos);

    auto create = [&](const char *name, int tab) {
        ipp_t *req = ippNewRequest(IPP_OP_CREATE_PRINTER);
        std::string system = "ipp://10.250.0.1:" + std::to_string(server->port()) + "/ipp/system";
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, system.c_str());
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                     "print");
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                     "nec_pc-pr201");
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                     ("file://" + server->out_dir()).c_str());
        ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name);
        ippAddInteger(req, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "kanjilp-tab-default", tab);
        return req;
    };
    // HTTP's status is 200 for both: the IPP status is the response's.
    EXPECT_EQ(post("daemon:secret", create("bad", 0)), "200");
    EXPECT_EQ(printers().find("bad"), std::string::npos) << printers();
    EXPECT_EQ(post("daemon:secret", create("good", 4)), "200");
    EXPECT_NE(printers().find("good"), std::string::npos) << printers();
}

} // namespace

namespace {

// A state or spool directory it cannot make, or an address it cannot listen on, stops the
// server before it serves, named with the reason.
TEST(ServerOptions, ADirectoryOrAddressItCannotUseStopsItWithAMessage) {
    struct Case {
        std::string option, said;
    } cases[] = {
        {"state-directory=/dev/null/state", "kanjilp-app: /dev/null/state: Not a directory"},
        {"spool-directory=/dev/null/a/b", "kanjilp-app: /dev/null/a: Not a directory"},
        // One that is there already, but a file.
        {"state-directory=/dev/null", "kanjilp-app: /dev/null: Not a directory"},
        {"spool-directory=/dev/null", "kanjilp-app: /dev/null: Not a directory"},
        {"listen-hostname=192.0.2.1", "kanjilp-app: 192.0.2.1: cannot listen there"},
        // The tests' servers listen on 127.0.0.1.
        {"server-options=web-log,raw-socket",
         "kanjilp-app: server-options=web-log,raw-socket: raw-socket takes jobs on every "
         "address, not on listen-hostname=127.0.0.1 alone"},
    };
    for (const Case &c : cases) {
        try {
            AppServer server({c.option});
            ADD_FAILURE() << c.option << ": the server came up";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.said + "\n"), std::string::npos)
                << c.option << ": " << e.what();
        }
    }
}

// The directories it makes on the way to its own are everyone's to pass through, as mkdir -p
// makes them; its own are its owner's alone.
TEST(State, TheDirectoriesOnTheWayAreMadeAsMkdirMakesThem) {
    proc::TempDir dir;
    {
        AppServer server({"state-directory=" + dir.path("a/b/state"),
                          "spool-directory=" + dir.path("a/c/spool")});
    }
    struct Case {
        const char *sub;
        unsigned mode;
    } cases[] = {
        {"a", 0755}, {"a/b", 0755}, {"a/b/state", 0700}, {"a/c", 0755}, {"a/c/spool", 0700}};
    for (const Case &c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.path(c.sub).c_str(), &st), 0) << c.sub;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.sub;
    }
}

// A user's server without a state directory named keeps its state in the user's state
// directory, XDG_STATE_HOME's or HOME's, else in the temporary directory under its name and the
// user's id; its spool in the state directory. (An empty admin group stops it once they are
// made.)
TEST(State, AUsersServerKeepsItsStateInTheUsersStateDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's server needs root";
    proc::TempDir dir;
    ASSERT_EQ(::chmod(dir.path("").c_str(), 0777), 0);
    struct Case {
        std::vector<std::string> env;
        std::string state;
    } cases[] = {
        {{"XDG_STATE_HOME=" + dir.path("xdg"), "HOME=" + dir.path("home")}, "xdg/kanjilp-app"},
        {{"XDG_STATE_HOME=", "HOME=" + dir.path("home")}, "home/.local/state/kanjilp-app"},
        {{"HOME="}, "kanjilp-app65534"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {
            "setpriv", "--reuid=65534",      "--regid=65534",         "--clear-groups", "env",
            "-i",      "PATH=/usr/bin:/bin", "TMPDIR=" + dir.path("")};
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        argv.insert(argv.end(), {KANJILP_APP_BIN, "server", "-o", "admin-group="});
        proc::Result r = proc::spawn(argv, "");
        EXPECT_NE(r.err.find("admin-group=: the group"), std::string::npos) << r.err;
        for (const std::string &sub : {c.state, c.state + "/spool"}) {
            struct stat st {};
            EXPECT_EQ(::stat(dir.path(sub).c_str(), &st), 0) << sub;
            EXPECT_EQ(st.st_uid, 65534u) << sub;
        }
    }
}

// A member of more groups than a first look at them takes (64) is found in the admin group
// all the same, the 70th of its groups; the user's other groups are not the admin's.
class ManyGroupsAdmin : public RemoteAdmin {
  protected:
    std::string user = "kjlu" + std::to_string(getpid());
    std::vector<std::string> groups;

    ManyGroupsAdmin() {
        for (int i = 0; i < 70; i++)
            groups.push_back("kjlg" + std::to_string(getpid()) + "-" + std::to_string(i));
    }
    std::vector<std::string> options() const override {
        return {"auth-service=" + service, "admin-group=" + groups.back()};
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "users and groups of its own need root";
        std::string list;
        for (const std::string &g : groups) {
            ASSERT_EQ(proc::spawn({"groupadd", g}, "").status, 0) << g;
            list += (list.empty() ? "" : ",") + g;
        }
        proc::Result r =
            proc::spawn({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-G", list, user}, "");
        ASSERT_EQ(r.status, 0) << r.err;
        RemoteAdmin::SetUp();
    }
    void TearDown() override {
        RemoteAdmin::TearDown();
        proc::spawn({"userdel", user}, "");
        for (const std::string &g : groups) proc::spawn({"groupdel", g}, "");
    }
};

TEST_F(ManyGroupsAdmin, TheSeventiethGroupIsFound) {
    ipp_t *r = request(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "kanjilp-tab-default", 2);
    EXPECT_EQ(post(user + ":secret", r), "200") << server->log();
    r = request(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "kanjilp-tab-default", 2);
    EXPECT_EQ(post("daemon:secret", r), "403");
}

} // namespace
