// The print preview: the web page of a job shows its pages, and each image is the page prn2png
// makes of the job's own stream, dot for dot. A held job is shown before anything reaches the
// printer, and prints, once released from its page, the very stream that was shown; Release
// and Cancel need PAPPL's session token and the admin's authentication.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cups/cups.h>
#include <filesystem>
#include <optional>
#include <regex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app_support.h"
#include "cups_support.h"
#include "driver.h"
#include "pages.h"
#include "preview.h"

namespace {

using apptest::AppServer;

TEST(Preview, TheJobsPagesAreTheImagesOfItsStream) {
    // No PAM service: PAPPL asks loopback's clients for nothing.
    AppServer server({"auth-service="});
    server.add_printer("pr201");
    proc::TempDir dir;
    std::string text = cupstest::japanese_lines(160);
    cupstest::write_file(dir.path("letter.txt"), text);
    int id = apptest::print_file(server.uri("pr201"), dir.path("letter.txt"), "text/plain", "",
                                 "letter");
    ASSERT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
    std::vector<pages::Bitmap> want =
        cupstest::render(apptest::job_stream(server, "letter"), 1280, 1760);
    ASSERT_EQ(want.size(), 2u);

    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    proc::Result r = proc::spawn({"curl", "-sf", base + "/preview"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("/preview?printer=1&amp;job=" + std::to_string(id)), std::string::npos)
        << r.out;
    r = proc::spawn({"curl", "-sf", base + "/preview?printer=1&job=" + std::to_string(id)}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    for (std::size_t page = 1; page <= want.size(); page++) {
        std::string src = "/preview.png?printer=1&amp;job=" + std::to_string(id) +
                          "&amp;page=" + std::to_string(page);
        ASSERT_NE(r.out.find(src), std::string::npos) << r.out;
        std::string png = dir.path("page.png");
        proc::Result img = proc::spawn({"curl", "-sf", "-o", png,
                                        base + "/preview.png?printer=1&job=" + std::to_string(id) +
                                            "&page=" + std::to_string(page)},
                                       "");
        ASSERT_EQ(img.status, 0) << img.err;
        pages::Bitmap got = pages::read_png(png);
        ASSERT_EQ(got.width, want[page - 1].width);
        ASSERT_EQ(got.height, want[page - 1].height);
        EXPECT_EQ(pages::diff(got, want[page - 1]), 0) << "page " << page;
    }
    EXPECT_EQ(r.out.find("page=3"), std::string::npos);
    EXPECT_EQ(r.out.find("pages are shown"), std::string::npos) << "all of them are";
    r = proc::spawn({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                     base + "/preview.png?printer=1&job=" + std::to_string(id) + "&page=3"},
                    "");
    EXPECT_EQ(r.out, "404");
    // Each image was made in a temporary file of the server's, which is gone.
    EXPECT_TRUE(std::filesystem::is_empty(server.tmp_dir()));

    // Cancel on the page of a job that has ended does nothing, and says so (the session token
    // is that of the printer's forms: the page of a job that has ended has none).
    apptest::Reply page = apptest::curl(dir, {}, base + "/pr201/");
    apptest::Reply cancel =
        apptest::curl(dir, {}, base + "/preview",
                      "session=" + apptest::session_of(page.body) +
                          "&printer=1&job=" + std::to_string(id) + "&action=cancel-job");
    EXPECT_EQ(cancel.code, "200");
    EXPECT_NE(cancel.body.find("The job has ended."), std::string::npos) << cancel.body;
    EXPECT_EQ(apptest::wait_job(server.uri("pr201"), id, 0).state, "completed");
}

// The streams of a printer's last 20 jobs are kept, each under its job's name, and no other
// file: an older job's goes when a new one prints.
TEST(Preview, TheLastTwentyJobsStreamsAreKept) {
    AppServer server({"auth-service="});
    server.add_printer("pr201");
    proc::TempDir dir;
    cupstest::write_file(dir.path("slip.txt"), "slip\n");
    for (int n = 1; n <= 22; n++) {
        int id = apptest::print_file(server.uri("pr201"), dir.path("slip.txt"), "text/plain", "",
                                     "slip" + std::to_string(n));
        ASSERT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
    }
    std::vector<std::string> kept, want;
    for (const auto &f : std::filesystem::directory_iterator(server.dir() + "/spool/preview"))
        kept.push_back(f.path().filename().string());
    for (int id = 3; id <= 22; id++) want.push_back("1-" + std::to_string(id) + ".prn");
    std::sort(kept.begin(), kept.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(kept, want);
}

// A spool too full for a job's stream keeps none of it, neither a part nor its temporary file;
// the job prints whole all the same.
TEST(Preview, ASpoolTooFullForAStreamKeepsNoneOfIt) {
    if (geteuid() != 0) GTEST_SKIP() << "a tmpfs of its own needs root";
    proc::TempDir dir;
    std::string spool = dir.path("spool");
    ASSERT_EQ(::mkdir(spool.c_str(), 0700), 0);
    ASSERT_EQ(::mount("tmpfs", spool.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{spool};
    AppServer server({"spool-directory=" + spool});
    server.add_printer("pr201");
    std::string text = cupstest::japanese_lines(400);
    cupstest::write_file(dir.path("long.txt"), text);
    int id =
        apptest::print_file(server.uri("pr201"), dir.path("long.txt"), "text/plain", "", "long");
    ASSERT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
    std::string printed = apptest::job_stream(server, "long");
    ASSERT_GT(printed.size(), 256u * 1024) << "the stream fits the spool: the case shows nothing";
    EXPECT_TRUE(cupstest::same_stream(printed, apptest::texttopr201(dir, text, "1", "media=8x11")));
    std::vector<std::string> kept;
    for (const auto &f : std::filesystem::directory_iterator(spool + "/preview"))
        kept.push_back(f.path().filename().string());
    EXPECT_TRUE(kept.empty()) << kept.front();
}

using apptest::Reply;
using apptest::session_of;

class HeldJob : public apptest::OnePrinter {
  protected:
    Reply curl(std::vector<std::string> args, const std::string &url, const std::string &post) {
        return apptest::curl(dir, std::move(args), url, post);
    }
    // From loopback, by the port.
    Reply web(const std::string &path, const std::string &post = "") {
        return curl({}, "http://127.0.0.1:" + std::to_string(server.port()) + path, post);
    }
    // By the control socket, a client PAPPL takes as authorized (root's).
    Reply local(const std::string &path, const std::string &post = "") {
        return curl({"--unix-socket", server.control_socket()}, "http://localhost" + path, post);
    }
    static std::string page_of(int id) { return "/preview?printer=1&job=" + std::to_string(id); }
    static std::string form(int id, const std::string &action, const std::string &session) {
        return "session=" + session + "&printer=1&job=" + std::to_string(id) + "&action=" + action;
    }
    apptest::Job state(int id) { return apptest::wait_job(server.uri("pr201"), id, 0); }
    // An IPP request to the printer by the control socket, as the admin; its status.
    ipp_status_t admin_request(ipp_op_t op, int job_id = 0) {
        http_t *http = httpConnect2(server.control_socket().c_str(), 0, nullptr, AF_LOCAL,
                                    HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
        if (!http) return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
        ipp_t *req = ippNewRequest(op);
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     "ipp://localhost/ipp/print/pr201");
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
        if (job_id) ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
        ipp_t *resp = cupsDoRequest(http, req, "/ipp/print/pr201");
        ipp_status_t status = resp ? ippGetStatusCode(resp) : cupsLastError();
        ippDelete(resp);
        httpClose(http);
        return status;
    }
    int hold(const std::string &path, const std::string &format, const std::string &name,
             const std::string &options = "") {
        return apptest::print_file(server.uri("pr201"), path, format,
                                   "job-hold-until=indefinite " + options, name);
    }
};

// A form of two pages: boxes and the words in them, as a business form has.
std::string form_pdf(const proc::TempDir &dir) {
    std::string ps = "%!PS\n/Helvetica findfont 20 scalefont setfont\n";
    for (int p = 1; p <= 2; p++) {
        ps += "2 setlinewidth 60 560 480 160 rectstroke 60 640 moveto 540 640 lineto stroke\n";
        ps += "80 690 moveto (Invoice " + std::to_string(p) + ") show 80 600 moveto (Total) show";
        ps += " 0.5 setgray 60 300 480 100 rectfill 0 setgray showpage\n";
    }
    return apptest::pdf_of(dir, "form", ps);
}

TEST_F(HeldJob, ItsPagesAreShownBeforeThePaperMovesAndTheReleasePrintsThem) {
    cupstest::write_file(dir.path("letter.txt"), cupstest::japanese_lines(160));
    struct Case {
        const char *name, *format, *options;
        std::string file;
        std::size_t pages;
    } cases[] = {
        {"letter", "text/plain", "", dir.path("letter.txt"), 2},
        // The job's options are the stream's: two copies of two pages.
        {"invoice", "application/pdf", "copies=2", form_pdf(dir), 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int id = hold(c.file, c.format, c.name, c.options);
        ASSERT_GT(id, 0);
        ASSERT_EQ(state(id).state, "pending-held");

        Reply list = local("/preview");
        EXPECT_NE(list.body.find("/preview?printer=1&amp;job=" + std::to_string(id)),
                  std::string::npos)
            << list.body;
        Reply page = local(page_of(id));
        ASSERT_EQ(page.code, "200") << page.body;
        EXPECT_NE(page.body.find(std::to_string(c.pages) + " page(s)"), std::string::npos)
            << page.body;
        EXPECT_NE(page.body.find("value=\"release-job\""), std::string::npos) << page.body;
        EXPECT_NE(page.body.find("value=\"cancel-job\""), std::string::npos) << page.body;
        std::string session = session_of(page.body);
        ASSERT_FALSE(session.empty()) << page.body;
        std::vector<pages::Bitmap> shown;
        for (std::size_t p = 1; p <= c.pages + 1; p++) {
            std::string path =
                "/preview.png?printer=1&job=" + std::to_string(id) + "&page=" + std::to_string(p);
            Reply img = local(path);
            if (p > c.pages) {
                EXPECT_EQ(img.code, "404") << "a page past the last";
                break;
            }
            ASSERT_EQ(img.code, "200") << path;
            EXPECT_NE(page.body.find(std::regex_replace(path, std::regex("&"), "&amp;")),
                      std::string::npos);
            cupstest::write_file(dir.path("page.png"), img.body);
            shown.push_back(pages::read_png(dir.path("page.png")));
        }
        Reply stream = local("/preview.prn?printer=1&job=" + std::to_string(id));
        ASSERT_EQ(stream.code, "200");

        // Nothing has reached the printer, nor counts as printed.
        EXPECT_EQ(apptest::job_stream(server, c.name), "");
        EXPECT_EQ(state(id).state, "pending-held");
        EXPECT_EQ(state(id).impressions, 0);

        Reply released = local("/preview", form(id, "release-job", session));
        EXPECT_EQ(released.code, "200");
        EXPECT_NE(released.body.find("Job released."), std::string::npos) << released.body;
        apptest::Job done = apptest::wait_job(server.uri("pr201"), id);
        ASSERT_EQ(done.state, "completed") << done.message;
        std::string printed = apptest::job_stream(server, c.name);
        EXPECT_TRUE(printed == stream.body) << "the printer got " << printed.size()
                                            << " bytes, the preview showed " << stream.body.size();
        std::vector<pages::Bitmap> want = cupstest::render(printed, 1280, 1760);
        ASSERT_EQ(want.size(), c.pages);
        ASSERT_EQ(shown.size(), c.pages);
        for (std::size_t p = 0; p < c.pages; p++) {
            ASSERT_EQ(shown[p].width, want[p].width);
            ASSERT_EQ(shown[p].height, want[p].height);
            EXPECT_EQ(pages::diff(shown[p], want[p]), 0) << "page " << p + 1;
        }
        // The pages count once, when they print.
        EXPECT_EQ(done.impressions, static_cast<int>(c.pages));
    }
}

// What was shown prints, though the printer's defaults change before the release.
TEST_F(HeldJob, TheReleasePrintsTheStreamShownThoughTheDefaultsChanged) {
    std::string text;
    for (int i = 0; i < 30; i++) text += "col\tumn\t" + std::to_string(i) + "\n";
    cupstest::write_file(dir.path("tabs.txt"), text);
    int id = hold(dir.path("tabs.txt"), "text/plain", "tabs");
    ASSERT_GT(id, 0);
    std::string session = session_of(local(page_of(id)).body);
    Reply shown = local("/preview.prn?printer=1&job=" + std::to_string(id));
    ASSERT_EQ(shown.code, "200");
    proc::Result r = server.cli({"modify", "-d", "pr201", "-o", "kanjilp-tab=4"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Sent now, the same text prints otherwise.
    int now = apptest::print_file(server.uri("pr201"), dir.path("tabs.txt"), "text/plain", "",
                                  "tabs-now");
    ASSERT_EQ(apptest::wait_job(server.uri("pr201"), now).state, "completed");
    ASSERT_NE(apptest::job_stream(server, "tabs-now"), shown.body);

    EXPECT_EQ(local("/preview", form(id, "release-job", session)).code, "200");
    apptest::Job done = apptest::wait_job(server.uri("pr201"), id);
    ASSERT_EQ(done.state, "completed") << done.message;
    EXPECT_TRUE(apptest::job_stream(server, "tabs") == shown.body);
    EXPECT_EQ(done.impressions, 1);
}

// The printer's own hold: with PAPPL's Hold-New-Jobs (the admin's, here by the control socket)
// every new job waits for its preview's Release, and the printer keeps that hold over a restart.
TEST_F(HeldJob, APrinterThatHoldsNewJobsHoldsEachForItsPreview) {
    ASSERT_EQ(admin_request(IPP_OP_HOLD_NEW_JOBS), IPP_STATUS_OK) << cupsLastErrorString();
    server.stop();
    server.start();
    cupstest::write_file(dir.path("slip.txt"), cupstest::japanese_lines(30));
    int id =
        apptest::print_file(server.uri("pr201"), dir.path("slip.txt"), "text/plain", "", "slip");
    ASSERT_GT(id, 0);
    ASSERT_EQ(state(id).state, "pending-held");
    Reply page = local(page_of(id));
    EXPECT_NE(page.body.find("1 page(s) as the printer will print them"), std::string::npos)
        << page.body;
    EXPECT_EQ(apptest::job_stream(server, "slip"), "");
    EXPECT_EQ(local("/preview", form(id, "release-job", session_of(page.body))).code, "200");
    ASSERT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
    EXPECT_EQ(apptest::job_stream(server, "slip"),
              local("/preview.prn?printer=1&job=" + std::to_string(id)).body);
}

// A release that comes while the preview is being made waits for it, then prints what it made,
// the impressions counted once. (Either order passes; the release lands mid-way most times.)
TEST_F(HeldJob, AReleaseWhileThePreviewIsMadeWaitsForIt) {
    std::string ps = "%!PS\n/Helvetica findfont 24 scalefont setfont\n";
    for (int p = 1; p <= 60; p++)
        ps += "72 700 moveto (Slip " + std::to_string(p) + ") show 72 200 400 300 rectstroke " +
              "0.5 setgray 100 250 300 200 rectfill 0 setgray showpage\n";
    cupstest::write_file(dir.path("slips.ps"), ps);
    int id = hold(dir.path("slips.ps"), "application/postscript", "slips");
    ASSERT_GT(id, 0);
    std::thread viewer([&] { local(page_of(id)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(admin_request(IPP_OP_RELEASE_JOB, id), IPP_STATUS_OK) << cupsLastErrorString();
    viewer.join();
    apptest::Job done = apptest::wait_job(server.uri("pr201"), id);
    ASSERT_EQ(done.state, "completed") << done.message;
    std::string printed = apptest::job_stream(server, "slips");
    EXPECT_TRUE(printed == local("/preview.prn?printer=1&job=" + std::to_string(id)).body);
    EXPECT_EQ(done.impressions, 60);
    EXPECT_EQ(cupstest::render(printed, 1280, 1760).size(), 60u);
}

// What shows no pages before it prints says why on its page: a JPEG, which PAPPL prints
// itself (its pages are there once it has printed), and a document its filter cannot print (the
// job fails once released, as it would have without a preview).
TEST_F(HeldJob, WhatShowsNoPagesBeforeItPrintsSaysWhy) {
    cupstest::write_file(dir.path("photo.ps"),
                         "%!PS\n0.3 setgray 72 72 300 400 rectfill showpage\n");
    proc::Result r =
        proc::spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r50", "-sDEVICE=jpeggray",
                     "-sOutputFile=" + dir.path("photo.jpg"), dir.path("photo.ps")},
                    "");
    ASSERT_EQ(r.status, 0) << r.err;
    cupstest::write_file(dir.path("bad.pdf"), "%PDF-1.4\nnot a PDF after all\n");
    struct Case {
        const char *name, *format, *file, *says, *ends, *after;
    } cases[] = {
        {"photo", "image/jpeg", "photo.jpg", "PAPPL prints image/jpeg itself", "completed",
         "1 page(s) as the printer printed them"},
        {"bad", "application/pdf", "bad.pdf", "The document did not print whole", "aborted",
         "0 page(s) as the printer printed them"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int id = hold(dir.path(c.file), c.format, c.name);
        ASSERT_GT(id, 0);
        Reply page = local(page_of(id));
        ASSERT_EQ(page.code, "200");
        EXPECT_NE(page.body.find(c.says), std::string::npos) << page.body;
        EXPECT_NE(page.body.find("0 page(s)"), std::string::npos) << page.body;
        EXPECT_EQ(local("/preview.png?printer=1&job=" + std::to_string(id) + "&page=1").code,
                  "404");
        EXPECT_EQ(state(id).state, "pending-held");
        EXPECT_EQ(local("/preview", form(id, "release-job", session_of(page.body))).code, "200");
        EXPECT_EQ(apptest::wait_job(server.uri("pr201"), id).state, c.ends);
        page = local(page_of(id));
        EXPECT_NE(page.body.find(c.after), std::string::npos) << page.body;
    }
}

TEST_F(HeldJob, ReleaseAndCancelNeedTheSessionAndTheAdmin) {
    cupstest::write_file(dir.path("note.txt"), cupstest::japanese_lines(20));
    int id = hold(dir.path("note.txt"), "text/plain", "note");
    ASSERT_GT(id, 0);
    std::string session = session_of(local(page_of(id)).body);
    ASSERT_FALSE(session.empty());

    struct Case {
        const char *what;
        bool by_socket;
        std::string post, code;
    } refused[] = {
        // Loopback by the port is not the admin: PAM is asked for a password first.
        {"release without a password", false, form(id, "release-job", session), "401"},
        {"cancel without a password", false, form(id, "cancel-job", session), "401"},
        {"release with another session", true, form(id, "release-job", "0" + session), "400"},
        {"release without a session", true,
         "printer=1&job=" + std::to_string(id) + "&action=release-job", "400"},
        {"an unknown action", true, form(id, "reprint-job", session), "400"},
    };
    for (const Case &c : refused) {
        Reply r = c.by_socket ? local("/preview", c.post) : web("/preview", c.post);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.body;
        EXPECT_EQ(state(id).state, "pending-held") << c.what;
    }
    Reply r = local("/preview", "session=" + session + "&printer=1&job=999&action=cancel-job");
    EXPECT_EQ(r.code, "404") << "no such job";

    r = local("/preview", form(id, "cancel-job", session));
    EXPECT_EQ(r.code, "200");
    EXPECT_NE(r.body.find("Job canceled."), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("value=\"release-job\""), std::string::npos) << r.body;
    EXPECT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "canceled");
    EXPECT_EQ(apptest::job_stream(server, "note"), "");
    // A job that has ended tells its pages in the past.
    r = local(page_of(id));
    EXPECT_NE(r.body.find(", canceled. 1 page(s) as the printer printed them."), std::string::npos)
        << r.body;
}

// The pages and the stream are the document itself: they are seen by whom PAPPL shows its Jobs
// page, by the port only with the admin's password, and by the control socket (root's).
TEST_F(HeldJob, ItsPagesAreSeenByWhomPAPPLShowsItsJobsPage) {
    cupstest::write_file(dir.path("payslip.txt"), "salary 1234567\n");
    int id = hold(dir.path("payslip.txt"), "text/plain", "payslip");
    ASSERT_GT(id, 0);
    ASSERT_EQ(local(page_of(id)).code, "200");
    std::string job = "printer=1&job=" + std::to_string(id);
    const std::string paths[] = {"/preview", "/preview?" + job, "/preview.png?" + job + "&page=1",
                                 "/preview.prn?" + job};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        Reply jobs_page = web("/pr201/jobs");
        Reply r = web(path);
        EXPECT_EQ(jobs_page.code, "401");
        EXPECT_EQ(r.code, jobs_page.code) << r.body;
        EXPECT_EQ(r.body.find("payslip"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("\x1b"), std::string::npos);
        EXPECT_EQ(local(path).code, "200");
    }
    EXPECT_NE(local("/preview").body.find("payslip"), std::string::npos);
    EXPECT_EQ(state(id).state, "pending-held");
    EXPECT_EQ(apptest::job_stream(server, "payslip"), "");
}

// A stream longer than what is kept: the preview keeps its beginning, whole and with no hole,
// and says so; the job's filter prints all of it once released.
TEST_F(HeldJob, TheKeptStreamEndsAtItsLimit) {
    cupstest::write_file(dir.path("long.txt"), cupstest::japanese_lines(70000));
    int id = hold(dir.path("long.txt"), "text/plain", "long");
    ASSERT_GT(id, 0);
    Reply page = local(page_of(id));
    EXPECT_NE(page.body.find("the first 32 MiB of the stream"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("The first 100 pages are shown."), std::string::npos);
    EXPECT_NE(page.body.find("page=100\""), std::string::npos);
    EXPECT_EQ(page.body.find("page=101\""), std::string::npos);
    Reply kept = local("/preview.prn?printer=1&job=" + std::to_string(id));
    ASSERT_EQ(kept.body.size(), kanjilp::app::MAX_STREAM);
    Reply r = local("/preview", form(id, "release-job", session_of(page.body)));
    EXPECT_EQ(r.code, "200");
    ASSERT_EQ(apptest::wait_job(server.uri("pr201"), id, 300).state, "completed");
    std::string printed = apptest::job_stream(server, "long");
    ASSERT_GT(printed.size(), kanjilp::app::MAX_STREAM);
    EXPECT_TRUE(printed.compare(0, kept.body.size(), kept.body) == 0);
}

using apptest::Remote;

// From beyond loopback, a job's pages, its stream and the list of jobs are not shown without the
// admin's password (and the TLS PAPPL asks for first), nor anywhere on a server that asks no
// one for a password; its forms do nothing either.
TEST_F(Remote, APreviewIsNotShownAndItsFormsDoNothingWithoutThePassword) {
    cupstest::write_file(dir.path("memo.txt"), cupstest::japanese_lines(10));
    AppServer open({"listen-hostname=10.250.0.1", "auth-service="}, ns);
    open.add_printer("pr201");
    for (AppServer *s : {server.get(), &open}) {
        proc::Result r = s->cli({"submit", "-d", "pr201", "-o", "job-hold-until=indefinite", "-o",
                                 "job-name=memo", dir.path("memo.txt")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    struct Case {
        AppServer *server;
        std::vector<std::string> codes; // what the client beyond loopback is answered
    } cases[] = {
        // The TLS first: PAPPL sends a GET to https.
        {server.get(), {"301", "401", "426"}},
        {&open, {"403"}},
    };
    for (const Case &c : cases) {
        std::string base = "http://10.250.0.1:" + std::to_string(c.server->port());
        for (const char *path :
             {"/preview", "/preview?printer=1&job=1", "/preview.png?printer=1&job=1&page=1",
              "/preview.prn?printer=1&job=1"}) {
            SCOPED_TRACE(base + path);
            std::string body = dir.path("body");
            unlink(body.c_str());
            proc::Result r = remote({"curl", "-s", "-o", body, "-w", "%{http_code}", base + path});
            EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), r.out), c.codes.end()) << r.out;
            std::string got = access(body.c_str(), F_OK) == 0 ? proc::read_file(body) : "";
            EXPECT_EQ(got.find("memo"), std::string::npos) << got;
            EXPECT_EQ(got.find("\x1b"), std::string::npos);
            EXPECT_EQ(got.find("PNG"), std::string::npos);
        }
    }

    // The page's session token, from the control socket: what the forms need beside the password.
    proc::Result r = proc::spawn({"curl", "-sf", "--unix-socket", server->control_socket(),
                                  "http://localhost/preview?printer=1&job=1"},
                                 "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("memo"), std::string::npos) << r.out;
    std::string session = session_of(r.out);
    ASSERT_FALSE(session.empty()) << r.out;
    std::string base = remote_base() + "/preview";
    for (const char *action : {"release-job", "cancel-job"}) {
        r = remote({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data",
                    "session=" + session + "&printer=1&job=1&action=" + action, base});
        EXPECT_TRUE(r.out == "401" || r.out == "403" || r.out == "426") << action << ": " << r.out;
        // A cross-site post: no session either.
        r = remote({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                    "Origin: http://attacker.example", "--data",
                    std::string("printer=1&job=1&action=") + action, base});
        EXPECT_TRUE(r.out == "400" || r.out == "401" || r.out == "403" || r.out == "426")
            << action << ": " << r.out;
    }
    r = server->cli({"jobs", "-d", "pr201"});
    EXPECT_NE(r.out.find("pending-held"), std::string::npos) << r.out;
    EXPECT_EQ(apptest::job_stream(*server, "memo"), "");
    // PAPPL waits up to a minute for active jobs, held ones too, before it shuts down.
    server->cli({"cancel", "-d", "pr201", "-j", "1"});
    open.cli({"cancel", "-d", "pr201", "-j", "1"});
}

// A held job of the printer's own stream: its pages are those the stream has, the kept stream is
// the one the printer gets on its release, after the printer's reset.
TEST_F(HeldJob, ThePrintersOwnStreamIsShownAsItIs) {
    std::string stream = apptest::texttopr201(dir, "first\fsecond\fthird\n", "1", "");
    cupstest::write_file(dir.path("own.prn"), stream);
    int id = hold(dir.path("own.prn"), kanjilp::app::PR201_FORMAT, "own");
    ASSERT_GT(id, 0);
    Reply page = local(page_of(id));
    ASSERT_EQ(page.code, "200");
    EXPECT_NE(page.body.find("3 page(s)"), std::string::npos) << page.body;
    Reply kept = local("/preview.prn?printer=1&job=" + std::to_string(id));
    ASSERT_EQ(kept.code, "200");
    ASSERT_GE(kept.body.size(), stream.size());
    EXPECT_EQ(kept.body.substr(kept.body.size() - stream.size()), stream);
    EXPECT_EQ(cupstest::render(kept.body, 1280, 1760).size(), 3u);
    EXPECT_EQ(state(id).state, "pending-held");
    EXPECT_EQ(local("/preview", form(id, "release-job", session_of(page.body))).code, "200");
    apptest::Job done = apptest::wait_job(server.uri("pr201"), id);
    EXPECT_EQ(done.state, "completed") << done.message;
    EXPECT_EQ(apptest::job_stream(server, "own"), kept.body);
    EXPECT_EQ(done.impressions, 3);
}

// A kept stream whose close fails (a shim fails it for job 2's file alone) may have lost bytes:
// it is not kept, nor its temporary file, and the job prints all the same; the other job's is.
TEST(KeptStream, OneWhoseCloseFailsIsNotKept) {
    // Under AddressSanitizer the shim is loaded ahead of its runtime, which it allows when told.
    setenv("LD_PRELOAD", CLOSE_FAILS_SHIM, 1);
    setenv("KANJILP_TEST_CLOSE_FAILS", "*/spool/preview/1-2.prn.*", 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    std::optional<AppServer> server;
    try {
        server.emplace();
    } catch (...) {
    }
    unsetenv("LD_PRELOAD");
    unsetenv("KANJILP_TEST_CLOSE_FAILS");
    unsetenv("ASAN_OPTIONS");
    ASSERT_TRUE(server);
    server->add_printer("pr201");
    proc::TempDir dir;
    cupstest::write_file(dir.path("memo.txt"), cupstest::japanese_lines(5));
    for (int id : {1, 2}) {
        std::string name = "job" + std::to_string(id);
        ASSERT_EQ(
            apptest::print_file(server->uri("pr201"), dir.path("memo.txt"), "text/plain", "", name),
            id);
        apptest::Job job = apptest::wait_job(server->uri("pr201"), id);
        EXPECT_EQ(job.state, "completed") << job.message;
        EXPECT_FALSE(apptest::job_stream(*server, name).empty());
        apptest::Reply kept =
            apptest::curl(dir, {"--unix-socket", server->control_socket()},
                          "http://localhost/preview.prn?printer=1&job=" + std::to_string(id));
        EXPECT_EQ(kept.code, id == 1 ? "200" : "404") << "job " << id;
        if (id == 1) {
            EXPECT_EQ(kept.body, apptest::job_stream(*server, name));
        }
    }
    std::vector<std::string> files;
    for (const auto &f : std::filesystem::directory_iterator(server->dir() + "/spool/preview"))
        files.push_back(f.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"1-1.prn"});
}

} // namespace
