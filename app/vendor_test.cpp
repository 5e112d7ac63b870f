// The text options as the printer's attributes: each as ipptool and `submit -o` send it prints
// as texttopr201 prints with the same option, a value the printer does not take is refused
// before a job is made, and the printer's defaults hold over a restart and show in the web
// interface.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>

#include "app_support.h"
#include "cups_support.h"
#include "vendor.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppServer;
using apptest::OnePrinter;

// Two pages of Japanese and ASCII, with East Asian ambiguous characters (the circled numbers)
// and tabs.
std::string sample_text() {
    return cupstest::japanese_lines(150) + "a\tb\tc\td\te\n\t\"x\" ± ×\n";
}

// ipptool's request lines of a job's attributes, "integer cpi 10; boolean wrap false".
std::string attr_lines(const std::string &attrs) {
    std::string lines;
    std::istringstream in(attrs);
    for (std::string a; std::getline(in, a, ';');) {
        a.erase(0, a.find_first_not_of(' '));
        if (!a.empty()) lines += " ATTR " + a + "\n";
    }
    return lines;
}

// One ipptool test of the operation with the job's attributes, expecting `status`; with a
// file, the document.
std::string ipp_test(const std::string &op, const std::string &job_name, const std::string &attrs,
                     const std::string &file, const std::string &status,
                     const std::string &expect = "") {
    std::string t = "{\n NAME \"" + job_name + "\"\n OPERATION " + op +
                    "\n GROUP operation-attributes-tag\n"
                    " ATTR charset attributes-charset utf-8\n"
                    " ATTR naturalLanguage attributes-natural-language en\n"
                    " ATTR uri printer-uri $uri\n"
                    " ATTR name requesting-user-name kanjilp-test\n"
                    " ATTR name job-name " +
                    job_name + "\n";
    if (!file.empty()) t += " ATTR mimeMediaType document-format text/plain\n";
    if (!attrs.empty()) t += " GROUP job-attributes-tag\n" + attr_lines(attrs);
    if (!file.empty()) t += " FILE " + file + "\n";
    return t + " STATUS " + status + "\n" + expect + "}\n";
}

class TextOptions : public OnePrinter {
  protected:
    std::string text = sample_text();

    // ipptool's output for the tests, run against the printer on one connection.
    std::string ipptool(const std::string &tests, apptest::Verdicts *v) {
        std::string path = dir.path("options.test");
        cupstest::write_file(path, tests);
        proc::Result r = proc::spawn({"ipptool", "-tv", server.uri("pr201"), path}, "");
        *v = apptest::count_verdicts(r.out);
        return r.out + r.err;
    }
    std::string document() {
        std::string path = dir.path("text.txt");
        cupstest::write_file(path, text);
        return path;
    }
    std::string completed_stream(int id, const std::string &name) {
        apptest::Job job = apptest::wait_job(server.uri("pr201"), id);
        EXPECT_EQ(job.state, "completed") << name << ": " << job.reasons << " " << job.message;
        return apptest::job_stream(server, name);
    }
};

// Each option as a job attribute of Print-Job, each case's stream texttopr201's with the same
// options, and unlike the stream without them (so an option that never reached the text path
// would show).
TEST_F(TextOptions, EachOptionPrintsAsTexttopr201PrintsIt) {
    struct Case {
        const char *attrs;  // ipptool's
        const char *filter; // texttopr201's
        const char *copies;
    } cases[] = {
        {"integer cpi 10", "cpi=10", "1"},
        {"integer cpi 17", "cpi=17", "1"},
        {"integer cpi 12; integer columns 2", "cpi=12 columns=2", "1"},
        {"integer columns 3", "columns=3", "1"},
        // Double height at its own pitch, five lines an inch: no lpi from the printer's default.
        {"integer kanjilp-height 2", "kanjilp-height=2", "1"},
        {"integer kanjilp-height 2; integer lpi 3", "kanjilp-height=2 lpi=3", "1"},
        {"boolean kanjilp-line-numbers true", "kanjilp-line-numbers=true", "1"},
        {"keyword kanjilp-ambiguous wide", "kanjilp-ambiguous=wide", "1"},
        {"keyword kanjilp-charset latin1", "kanjilp-charset=latin1", "1"},
        {"integer kanjilp-tab 3; boolean wrap false", "kanjilp-tab=3 wrap=false", "1"},
        {"keyword page-set even", "page-set=even", "1"},
        {"keyword outputorder reverse", "outputorder=reverse", "1"},
        {"integer copies 2; keyword multiple-document-handling "
         "separate-documents-uncollated-copies",
         "multiple-document-handling=separate-documents-uncollated-copies", "2"},
        {"integer cpi 15; integer kanjilp-height 2; integer columns 2; boolean "
         "kanjilp-line-numbers true; keyword kanjilp-ambiguous wide",
         "cpi=15 kanjilp-height=2 columns=2 kanjilp-line-numbers=true kanjilp-ambiguous=wide", "1"},
    };
    std::string file = document();
    std::string plain = apptest::texttopr201(dir, text, "1", "media=8x11");
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        std::string name = "case" + std::to_string(i);
        apptest::Verdicts v;
        std::string out = ipptool(ipp_test("Print-Job", name, c.attrs, file, "successful-ok"), &v);
        std::vector<int> ids = apptest::job_ids(out);
        ASSERT_EQ(v.pass, 1) << out;
        ASSERT_EQ(ids.size(), 1u) << out;
        std::string want =
            apptest::texttopr201(dir, text, c.copies, std::string("media=8x11 ") + c.filter);
        EXPECT_NE(want, plain) << c.filter << " changes nothing: the case shows nothing";
        EXPECT_TRUE(cupstest::same_stream(completed_stream(ids[0], name), want)) << c.attrs;
    }
}

// `kanjilp-app submit -o NAME=VALUE`, through the control socket, types each option as the
// printer's -supported attribute says.
TEST_F(TextOptions, SubmitTakesThemAsOptions) {
    proc::Result r = server.cli({"submit", "-d", "pr201", "-o", "job-name=submitted", "-o",
                                 "cpi=12", "-o", "kanjilp-line-numbers=true", "-o",
                                 "kanjilp-ambiguous=wide", "-o", "page-set=odd", document()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(pr201-(\d+))"))) << r.out;
    EXPECT_TRUE(cupstest::same_stream(
        completed_stream(std::stoi(m[1]), "submitted"),
        apptest::texttopr201(
            dir, text, "1",
            "media=8x11 cpi=12 kanjilp-line-numbers=true kanjilp-ambiguous=wide page-set=odd")));

    // The control socket's requests are checked as the network's are: a value with quotes in
    // it is one value, which the printer does not take, never options of its own.
    r = server.cli({"submit", "-d", "pr201", "-o", "job-name=quoted", "-o",
                    "kanjilp-charset='utf-8\\' cpi=\\'10'", document()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Unsupported kanjilp-charset value utf-8' cpi='10."), std::string::npos)
        << r.err;
    EXPECT_EQ(apptest::job_stream(server, "quoted"), "");
}

// A value outside an option's -supported, of another syntax, or more than one, is refused with
// client-error-attributes-or-values-not-supported and the attribute in the unsupported group;
// no job is made and nothing printed. The connection stays in step: a good job behind them on
// it prints.
TEST_F(TextOptions, ValuesThePrinterDoesNotTakeAreRefused) {
    const char *bad[] = {
        "integer cpi 11",
        "keyword cpi ten",
        "integer cpi 10,12",
        "integer kanjilp-height 0",
        "integer kanjilp-height 3",
        "integer columns 0",
        "integer columns 101",
        "integer lpi 1",
        "integer lpi 11",
        "integer kanjilp-tab 0",
        "integer kanjilp-tab 1001",
        "keyword kanjilp-ambiguous medium",
        "keyword kanjilp-charset koi8-r",
        "keyword kanjilp-line-numbers maybe",
        "keyword page-set none",
        "keyword outputorder backwards",
    };
    std::string file = document(), tests;
    for (std::size_t i = 0; i < std::size(bad); i++) {
        std::string name = std::string(bad[i]).substr(std::string(bad[i]).find(' ') + 1);
        name = name.substr(0, name.find(' '));
        tests += ipp_test("Print-Job", "bad" + std::to_string(i), bad[i], file,
                          "client-error-attributes-or-values-not-supported",
                          " EXPECT " + name + " IN-GROUP unsupported-attributes-tag\n");
    }
    tests += ipp_test("Validate-Job", "validate", "integer cpi 13", "",
                      "client-error-attributes-or-values-not-supported",
                      " EXPECT cpi IN-GROUP unsupported-attributes-tag\n");
    // The ends of each range and set are taken.
    tests += ipp_test("Validate-Job", "validate",
                      "integer cpi 10; integer kanjilp-height 1; integer columns 1; integer "
                      "kanjilp-tab 1; integer lpi 2",
                      "", "successful-ok");
    tests += ipp_test("Validate-Job", "validate",
                      "integer cpi 20; integer kanjilp-height 2; integer columns 100; integer "
                      "kanjilp-tab 1000; integer lpi 10",
                      "", "successful-ok");
    tests += ipp_test("Create-Job", "created", "integer cpi 13", "",
                      "client-error-attributes-or-values-not-supported",
                      " EXPECT cpi IN-GROUP unsupported-attributes-tag\n");
    tests += ipp_test("Print-Job", "good", "integer cpi 15", file, "successful-ok");
    apptest::Verdicts v;
    std::string out = ipptool(tests, &v);
    EXPECT_EQ(v.fail, 0) << v.failed << out;
    EXPECT_EQ(v.pass, static_cast<int>(std::size(bad)) + 5) << out;
    std::vector<int> ids = apptest::job_ids(out);
    ASSERT_EQ(ids.size(), 1u) << "only the good job is made: " << out;
    EXPECT_TRUE(cupstest::same_stream(completed_stream(ids[0], "good"),
                                      apptest::texttopr201(dir, text, "1", "media=8x11 cpi=15")));
    for (const auto &f : fs::directory_iterator(server.out_dir()))
        EXPECT_EQ(f.path().filename(), "good.prn");
    // The printer has made that one job, and none for the refused Create-Job.
    out = ipptool("{\n OPERATION Get-Jobs\n GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n"
                  " ATTR naturalLanguage attributes-natural-language en\n"
                  " ATTR uri printer-uri $uri\n ATTR keyword which-jobs all\n"
                  " ATTR keyword requested-attributes job-id\n STATUS successful-ok\n}\n",
                  &v);
    EXPECT_EQ(apptest::job_ids(out), ids) << out;
}

// Defaults are checked the same way: a Set-Printer-Attributes with one the printer does not
// take is refused whole, before its password is asked for, and sets nothing; one with good
// values still needs the password.
TEST_F(TextOptions, DefaultsThePrinterDoesNotTakeAreRefused) {
    auto set = [&](const std::string &attrs, const std::string &expect) {
        std::string t = ipp_test("Set-Printer-Attributes", "set", "", "",
                                 "client-error-attributes-or-values-not-supported", expect);
        t.insert(t.find(" STATUS"), " GROUP printer-attributes-tag\n" + attr_lines(attrs));
        apptest::Verdicts v;
        std::string out = ipptool(t, &v);
        return std::pair{v.pass, out};
    };
    auto [pass, out] = set("integer kanjilp-tab-default 4; integer cpi-default 11",
                           " EXPECT cpi-default IN-GROUP unsupported-attributes-tag\n");
    EXPECT_EQ(pass, 1) << out;
    std::tie(pass, out) = set("keyword kanjilp-ambiguous-default medium", "");
    EXPECT_EQ(pass, 1) << out;
    // HTTP's 401, which ipptool counts a failure whatever the test expects.
    std::tie(pass, out) = set("integer kanjilp-tab-default 4; integer cpi-default 12", "");
    EXPECT_EQ(pass, 0) << out;
    EXPECT_NE(out.find("not-authenticated"), std::string::npos) << out;
    EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "kanjilp-tab-default"), "8");
    EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "cpi-default"), "20");
    EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "kanjilp-ambiguous-default"),
              "narrow");
}

// Without a PAM service (`auth-service=`), where PAPPL asks no one for a password, bad values
// are refused all the same, before a job is made or a default is set: a job's with
// client-error-attributes-or-values-not-supported, never taken and then aborted.
TEST(OpenServerOptions, ValuesThePrinterDoesNotTakeAreRefused) {
    proc::TempDir dir;
    AppServer server({"auth-service="});
    server.add_printer("pr201");
    std::string file = dir.path("text.txt");
    cupstest::write_file(file, sample_text());
    auto refused = [](const char *op, const char *attrs, const char *name, const std::string &doc) {
        return ipp_test(op, "bad", attrs, doc, "client-error-attributes-or-values-not-supported",
                        std::string(" EXPECT ") + name + " IN-GROUP unsupported-attributes-tag\n");
    };
    std::string tests = refused("Print-Job", "integer cpi 11", "cpi", file) +
                        refused("Validate-Job", "integer kanjilp-height 3", "kanjilp-height", "") +
                        refused("Create-Job", "integer columns 0", "columns", "") +
                        ipp_test("Print-Job", "good", "integer cpi 12", file, "successful-ok");
    std::string defaults = ipp_test("Set-Printer-Attributes", "set", "", "",
                                    "client-error-attributes-or-values-not-supported",
                                    " EXPECT cpi-default IN-GROUP unsupported-attributes-tag\n");
    defaults.insert(defaults.find(" STATUS"),
                    " GROUP printer-attributes-tag\n" +
                        attr_lines("integer kanjilp-tab-default 4; integer cpi-default 11"));
    std::string path = dir.path("open.test");
    cupstest::write_file(path, tests + defaults);
    proc::Result r = proc::spawn({"ipptool", "-tv", server.uri("pr201"), path}, "");
    apptest::Verdicts v = apptest::count_verdicts(r.out);
    EXPECT_EQ(v.fail, 0) << v.failed << r.out << r.err;
    EXPECT_EQ(v.pass, 5) << r.out << r.err;
    std::vector<int> ids = apptest::job_ids(r.out);
    ASSERT_EQ(ids.size(), 1u) << "only the good job is made: " << r.out;
    apptest::Job job = apptest::wait_job(server.uri("pr201"), ids[0]);
    EXPECT_EQ(job.state, "completed") << job.reasons << " " << job.message;
    for (const auto &f : fs::directory_iterator(server.out_dir()))
        EXPECT_EQ(f.path().filename(), "good.prn");
    EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "kanjilp-tab-default"), "8");
    EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "cpi-default"), "20");
}

// Create-Printer's defaults too: one the printer does not take refuses the request before its
// password is asked for, and no printer is made; good ones still need the password.
TEST_F(TextOptions, CreatePrinterWithADefaultThePrinterDoesNotTakeIsRefused) {
    auto create = [&](const std::string &name, const std::string &attrs,
                      const std::string &expect) {
        std::string t =
            "{\n OPERATION Create-Printer\n GROUP operation-attributes-tag\n"
            " ATTR charset attributes-charset utf-8\n"
            " ATTR naturalLanguage attributes-natural-language en\n"
            " ATTR uri system-uri $uri\n"
            " ATTR keyword printer-service-type print\n"
            " ATTR keyword smi55357-driver nec_pc-pr201\n"
            " ATTR uri smi55357-device-uri file://" +
            server.out_dir() + "\n GROUP printer-attributes-tag\n ATTR name printer-name " + name +
            "\n" + attr_lines(attrs) + " STATUS client-error-attributes-or-values-not-supported\n" +
            expect + "}\n";
        std::string path = dir.path("create.test");
        cupstest::write_file(path, t);
        std::string uri = "ipp://127.0.0.1:" + std::to_string(server.port()) + "/ipp/system";
        proc::Result r = proc::spawn({"ipptool", "-tv", uri, path}, "");
        return std::pair{apptest::count_verdicts(r.out).pass, r.out + r.err};
    };
    struct Case {
        const char *name, *attrs, *bad;
    } cases[] = {
        {"tab", "integer kanjilp-tab-default 0", "kanjilp-tab-default"},
        {"cpi", "integer kanjilp-tab-default 4; integer cpi-default 13", "cpi-default"},
        {"charset", "keyword kanjilp-charset-default ebcdic", "kanjilp-charset-default"},
        {"wrap", "integer wrap-default 1", "wrap-default"},
    };
    for (const Case &c : cases) {
        auto [pass, out] =
            create(c.name, c.attrs,
                   std::string(" EXPECT ") + c.bad + " IN-GROUP unsupported-attributes-tag\n");
        EXPECT_EQ(pass, 1) << c.name << ": " << out;
    }
    // HTTP's 401, which ipptool counts a failure whatever the test expects.
    auto [pass, out] = create("good", "integer kanjilp-tab-default 4", "");
    EXPECT_EQ(pass, 0) << out;
    EXPECT_NE(out.find("not-authenticated"), std::string::npos) << out;
    std::string printers = server.cli({"printers"}).out;
    EXPECT_EQ(printers, "pr201\n") << printers;
}

// `kanjilp-app add` and `modify` check their defaults as Set-Printer-Attributes does: PAPPL's
// control socket would store any value. One bad value refuses the whole command, named on
// standard error with the values the printer takes, and nothing changes.
TEST_F(TextOptions, ModifyAndAddRefuseDefaultsThePrinterDoesNotTake) {
    struct Case {
        std::vector<std::string> options;
        const char *said;
    } cases[] = {
        {{"-o", "kanjilp-tab=0"}, "kanjilp-tab=0: not one of the printer's values (1 to 1000)"},
        {{"-o", "cpi=13"}, "cpi=13: not one of the printer's values (10, 12, 15, 17, 20)"},
        {{"-okanjilp-charset=ebcdic"},
         "kanjilp-charset=ebcdic: not one of the printer's values "
         "(auto, utf-8,"},
        {{"-o", "wrap=maybe"}, "wrap=maybe: not one of the printer's values (true, false)"},
        // The web form's "on" for a checked box is the form's alone.
        {{"-o", "wrap=on"}, "wrap=on: not one of the printer's values (true, false)"},
        {{"-o", "columns=101"}, "columns=101: not one of the printer's values (1 to 100)"},
        {{"-o", "kanjilp-tab=4", "-o", "lpi=x"}, "lpi=x: not one"},
        {{"-o", "kanjilp-tab=4x"}, "kanjilp-tab=4x: not one of the printer's values (1 to 1000)"},
        {{"-o", "cpi=12.0"}, "cpi=12.0: not one"},
        {{"-o", "kanjilp-tab=4 outputorder=sideways"}, "outputorder=sideways: not one"},
    };
    std::map<std::string, std::string> before;
    for (const char *d : {"kanjilp-tab-default", "cpi-default", "kanjilp-charset-default",
                          "wrap-default", "columns-default", "lpi-default", "outputorder-default"})
        before[d] = apptest::printer_attribute(server.uri("pr201"), d);
    ASSERT_EQ(before["kanjilp-tab-default"], "8");
    for (const Case &c : cases) {
        std::vector<std::string> args = {"modify", "-d", "pr201"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        proc::Result r = server.cli(args);
        EXPECT_EQ(r.status, 1) << c.said;
        EXPECT_NE(r.err.find(std::string("kanjilp-app: ") + c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    }
    for (const auto &[name, value] : before)
        EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), name), value) << name;
    proc::Result r = server.cli({"add", "-d", "second", "-m", "nec_pc-pr201", "-v",
                                 "file://" + server.out_dir(), "-o", "kanjilp-tab=0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kanjilp-tab=0: not one"), std::string::npos) << r.err;
    EXPECT_EQ(server.cli({"printers"}).out.find("second"), std::string::npos);

    r = server.cli({"modify", "-d", "pr201", "-o", "kanjilp-tab=4", "-o", "cpi=12"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "kanjilp-tab-default"), "4");
    EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "cpi-default"), "12");
}

// PAPPL's printing defaults page posts its form to PAPPL, which stores it: a default the
// printer does not take refuses the whole form ("Bad printer defaults.", the log naming the
// value) and nothing changes; a good form, its checked boxes "on", is stored.
TEST_F(TextOptions, TheWebFormsDefaultsAreChecked) {
    auto socket_curl = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"curl", "-s", "--unix-socket", server.control_socket()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), std::string("http://localhost/pr201/printing"));
        return proc::spawn(argv, "");
    };
    auto post = [&](const std::string &fields) {
        proc::Result page = socket_curl({});
        std::smatch m;
        EXPECT_TRUE(
            std::regex_search(page.out, m, std::regex("name=\"session\" value=\"([0-9a-f]+)\"")))
            << page.out;
        // The form as the page has it, the booleans that are on checked.
        std::string form = "session=" + m[1].str() + fields;
        for (const kanjilp::app::VendorOption &o : kanjilp::app::vendor_options())
            if (o.kind == kanjilp::app::VendorOption::BOOLEAN && o.default_value == "true")
                form += "&" + o.name + "=on";
        return socket_curl({"--data", form}).out;
    };
    // The log line names the value and the printer's values (PAPPL's log escapes the quote
    // between them).
    struct Case {
        const char *fields, *value, *values;
    } bad[] = {
        {"&kanjilp-tab=0&cpi=12", "default kanjilp-tab=0 is refused", "values (1 to 1000)."},
        {"&kanjilp-tab=4&cpi=11", "default cpi=11 is refused", "values (10, 12, 15, 17, 20)."},
        {"&kanjilp-tab=4x", "default kanjilp-tab=4x is refused", "values (1 to 1000)."},
        {"&kanjilp-charset=koi8-r", "default kanjilp-charset=koi8-r is refused", "(auto, utf-8"},
    };
    for (const Case &c : bad) {
        std::string out = post(c.fields);
        EXPECT_NE(out.find("Bad printer defaults."), std::string::npos) << c.fields << out;
        std::string log = server.log();
        std::size_t at = log.find(c.value);
        ASSERT_NE(at, std::string::npos) << c.fields;
        std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(c.values), std::string::npos) << line;
        EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "kanjilp-tab-default"), "8");
        EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "cpi-default"), "20");
    }
    std::string out = post("&kanjilp-tab=4&cpi=12");
    EXPECT_NE(out.find("Changes saved."), std::string::npos) << out;
    EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "kanjilp-tab-default"), "4");
    EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "cpi-default"), "12");
    EXPECT_EQ(apptest::printer_attribute(server.uri("pr201"), "wrap-default"), "true");
}

// A default the printer does not take that reaches it otherwise (a state file written by hand
// or by another version) is passed to no job: each job's log says so in one line, and the text
// prints with the filter's own.
TEST(TextDefaults, ABadDefaultInTheStateIsPassedToNoJob) {
    proc::TempDir dir;
    AppServer server;
    server.add_printer("pr201");
    server.stop();
    std::string state;
    for (const auto &f : fs::directory_iterator(server.dir() + "/state"))
        if (f.path().extension() == ".state") state = f.path();
    ASSERT_FALSE(state.empty());
    std::string saved = proc::read_file(state);
    std::size_t at = saved.find("kanjilp-tab-default 8");
    ASSERT_NE(at, std::string::npos) << saved;
    saved.replace(at, 21, "kanjilp-tab-default 0");
    cupstest::write_file(state, saved);
    server.start();
    ASSERT_EQ(apptest::printer_attribute(server.uri("pr201"), "kanjilp-tab-default"), "0");

    std::string text = sample_text(), file = dir.path("text.txt");
    cupstest::write_file(file, text);
    for (const char *name : {"first", "second"}) {
        int id = apptest::print_file(server.uri("pr201"), file, "text/plain", "", name);
        ASSERT_GT(id, 0);
        apptest::Job job = apptest::wait_job(server.uri("pr201"), id);
        EXPECT_EQ(job.state, "completed") << name << ": " << job.reasons << " " << job.message;
        EXPECT_TRUE(cupstest::same_stream(apptest::job_stream(server, name),
                                          apptest::texttopr201(dir, text, "1", "media=8x11")))
            << name;
    }
    std::string log = server.log();
    std::regex said("kanjilp-tab-default=0 is not one of its values \\(1 to 1000\\): the "
                    "filter's own, 8, is used");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(log.begin(), log.end(), said), std::sregex_iterator()),
        2)
        << log;
    // A job's own value still counts.
    int id = apptest::print_file(server.uri("pr201"), file, "text/plain", "kanjilp-tab=4", "own");
    apptest::Job job = apptest::wait_job(server.uri("pr201"), id);
    EXPECT_EQ(job.state, "completed");
    EXPECT_TRUE(
        cupstest::same_stream(apptest::job_stream(server, "own"),
                              apptest::texttopr201(dir, text, "1", "media=8x11 kanjilp-tab=4")));
}

// Defaults set by Set-Printer-Attributes (from loopback, on a server without a password) hold
// over a restart, print as the filter's options, give way to a job's own, and are the ones the
// web interface's printing defaults show.
TEST(TextDefaults, SetByIppTheyHoldOverARestart) {
    proc::TempDir dir;
    AppServer server({"auth-service="});
    server.add_printer("pr201");
    std::string uri = server.uri("pr201");
    std::string set =
        "{\n OPERATION Set-Printer-Attributes\n GROUP operation-attributes-tag\n"
        " ATTR charset attributes-charset utf-8\n"
        " ATTR naturalLanguage attributes-natural-language en\n"
        " ATTR uri printer-uri $uri\n"
        " GROUP printer-attributes-tag\n"
        " ATTR integer cpi-default 12\n ATTR integer columns-default 2\n"
        " ATTR boolean kanjilp-line-numbers-default true\n"
        " ATTR keyword kanjilp-ambiguous-default wide\n ATTR integer kanjilp-height-default 2\n"
        " ATTR keyword outputorder-default reverse\n"
        " STATUS successful-ok\n}\n";
    std::string path = dir.path("set.test");
    cupstest::write_file(path, set);
    proc::Result r = proc::spawn({"ipptool", "-tv", uri, path}, "");
    ASSERT_EQ(apptest::count_verdicts(r.out).pass, 1) << r.out << r.err;
    server.stop();
    server.start();

    struct Default {
        const char *name, *value;
    } defaults[] = {{"cpi-default", "12"},
                    {"columns-default", "2"},
                    {"kanjilp-line-numbers-default", "true"},
                    {"kanjilp-ambiguous-default", "wide"},
                    {"kanjilp-height-default", "2"},
                    {"outputorder-default", "reverse"},
                    {"lpi-default", "10"}};
    for (const Default &d : defaults)
        EXPECT_EQ(apptest::printer_attribute(uri, d.name), d.value) << d.name;

    std::string text = sample_text(), file = dir.path("text.txt");
    cupstest::write_file(file, text);
    const std::string set_options = "kanjilp-line-numbers=true kanjilp-ambiguous=wide "
                                    "kanjilp-height=2 outputorder=reverse";
    struct Job {
        std::string ipp, filter;
    } jobs[] = {
        {"", "media=8x11 cpi=12 columns=2 " + set_options},
        {"cpi=20 columns=1", "media=8x11 cpi=20 columns=1 " + set_options},
    };
    int n = 0;
    for (const Job &j : jobs) {
        std::string name = "job" + std::to_string(++n), status;
        int id = apptest::print_file(uri, file, "text/plain", j.ipp, name, &status);
        ASSERT_GT(id, 0) << status;
        EXPECT_EQ(apptest::wait_job(uri, id).state, "completed");
        EXPECT_TRUE(cupstest::same_stream(apptest::job_stream(server, name),
                                          apptest::texttopr201(dir, text, "1", j.filter)))
            << j.ipp;
    }

    // The printing defaults page: a choice for each option, the set value chosen.
    r = proc::spawn(
        {"curl", "-s", "http://127.0.0.1:" + std::to_string(server.port()) + "/pr201/printing"},
        "");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *want :
         {"<select name=\"cpi\">", "<option value=\"12\" selected>12</option>",
          "<option value=\"wide\" selected>", "name=\"kanjilp-line-numbers\" checked",
          "name=\"columns\" min=\"1\" max=\"100\" value=\"2\""})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    if (::testing::Test::HasFailure()) std::cerr << server.log().substr(0, 20000) << "\n";
}

} // namespace
