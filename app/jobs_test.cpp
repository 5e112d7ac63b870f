// A printer's jobs one after the other, however many clients send them at once: five clients,
// ten jobs each, text and raster, to a printer on the network (PAPPL keeps its connection open
// from job to job) and to a file:// device (opened and closed for every job). Every job prints
// whole, apart and once, each the stream the same document prints alone; the jobs need not
// print in the order of their ids.
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <thread>

#include "app_support.h"
#include "cups_support.h"
#include "cupsd_support.h"

namespace {

using namespace std::chrono_literals;

constexpr int CLIENTS = 5, JOBS = 10;

// A document and the stream it prints alone.
struct Document {
    std::string path, format, alone;
};

class Jobs : public apptest::OnePrinter {
  protected:
    // Text of many lengths, and every fifth a page of PWG or Apple raster: PAPPL reads those
    // from the client as it prints them instead of spooling them, the other way a job starts. Each
    // printed alone first.
    void SetUp() override {
        OnePrinter::SetUp();
        for (int i = 0; i < CLIENTS * JOBS; i++) {
            Document d{dir.path("doc" + std::to_string(i)), "text/plain", ""};
            if (i % 5 == 4) {
                // Every other one Apple raster (URF), 8-bit gray, which PAPPL streams too.
                bool urf = i % 10 == 9;
                d.format = urf ? "image/urf" : "image/pwg-raster";
                apptest::RasterPage page{
                    1280, 480, 160, 160, urf ? 8 : 1, urf ? 18u : 3u, [i, urf](int x, int y) {
                        bool ink = (x / 16 + y / 16 + i) % 7 == 0;
                        return urf ? (ink ? 0 : 255) : ink;
                    }};
                if (urf)
                    apptest::write_urf(d.path, {page});
                else
                    apptest::write_pwg(d.path, {page});
            } else {
                cupstest::write_file(d.path, cupstest::japanese_lines(
                                                 3 + i % 17, "job " + std::to_string(i) + ": "));
            }
            std::string name = "alone-" + std::to_string(i);
            int id = send(server.uri("pr201"), d, name);
            EXPECT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed") << name;
            d.alone = apptest::job_stream(server, name);
            ASSERT_FALSE(d.alone.empty()) << name;
            docs.push_back(std::move(d));
        }
    }

    // Print-Job, again while the printer answers that it is busy (its answer to a raster while
    // it prints another job, as PAPPL's); the job's id.
    static int send(const std::string &uri, const Document &d, const std::string &name) {
        for (auto end = std::chrono::steady_clock::now() + 120s;;) {
            std::string status;
            int id = apptest::print_file(uri, d.path, d.format, "", name, &status);
            if (id || status.rfind("server-error-busy", 0) != 0 ||
                std::chrono::steady_clock::now() > end) {
                EXPECT_GT(id, 0) << name << ": " << status;
                return id;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    // Every document from CLIENTS clients at once, each sending JOBS one after the other, job
    // names concurrent-N; their ids, all jobs completed.
    std::vector<int> send_at_once(const std::string &uri) {
        log_from = server.log().size();
        std::vector<int> ids(docs.size());
        std::vector<std::thread> clients;
        for (int c = 0; c < CLIENTS; c++)
            clients.emplace_back([&, c] {
                for (int j = 0; j < JOBS; j++) {
                    auto i = static_cast<std::size_t>(j * CLIENTS + c);
                    ids[i] = send(uri, docs[i], "concurrent-" + std::to_string(i));
                }
            });
        for (std::thread &t : clients) t.join();
        if (!server.running()) {
            ADD_FAILURE() << "the server has ended";
            return ids;
        }
        for (std::size_t i = 0; i < ids.size(); i++) {
            apptest::Job job = apptest::wait_job(uri, ids[i]);
            EXPECT_EQ(job.state, "completed") << "document " << i << ", job " << ids[i] << ": "
                                              << job.reasons << " " << job.message;
        }
        return ids;
    }

    // Each job started once: PAPPL's log line of a job's start since send_at_once(), counted by
    // job (the log names a job by its id on its printer alone).
    void expect_started_once(const std::vector<int> &ids) {
        std::map<int, int> starts;
        std::string log = server.log().substr(log_from);
        static const std::regex start(R"(\[Job (\d+)\] Starting print job\.)");
        for (auto m = std::sregex_iterator(log.begin(), log.end(), start);
             m != std::sregex_iterator(); ++m)
            starts[std::stoi((*m)[1])]++;
        for (int id : ids) EXPECT_EQ(starts[id], 1) << "job " << id << " started";
    }

    std::vector<Document> docs;
    std::size_t log_from = 0;
};

TEST_F(Jobs, FiftyFromFiveClientsToANetworkPrinterPrintWholeApartAndOnce) {
    cupstest::Listener printer;
    server.add_printer("net", "socket://127.0.0.1:" + std::to_string(printer.port()));
    std::string uri = server.uri("net");
    std::vector<int> ids = send_at_once(uri);
    std::size_t want = 0;
    for (const Document &d : docs) want += d.alone.size();
    // The last job's bytes may come after it has completed: PAPPL closes the connection then.
    std::string got;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         got.size() < want && std::chrono::steady_clock::now() < end;) {
        got.clear();
        for (const std::string &c : printer.jobs(docs.size() + 1, 1s)) got += c;
    }
    // The connections' bytes, read as the documents' streams one after another, each once.
    std::vector<bool> printed(docs.size());
    for (std::size_t at = 0; at < got.size();) {
        std::size_t match = docs.size();
        for (std::size_t i = 0; i < docs.size(); i++)
            if (!printed[i] && got.compare(at, docs[i].alone.size(), docs[i].alone) == 0 &&
                (match == docs.size() || docs[i].alone.size() > docs[match].alone.size()))
                match = i;
        ASSERT_LT(match, docs.size())
            << "at byte " << at << " of " << got.size() << " no document's stream starts";
        printed[match] = true;
        at += docs[match].alone.size();
    }
    for (std::size_t i = 0; i < docs.size(); i++) EXPECT_TRUE(printed[i]) << "document " << i;
    expect_started_once(ids);
    EXPECT_TRUE(server.running());
}

// PAPPL opens a file:// device for each job and closes it at the job's end: a job started
// while the previous one closes it writes to a device that is gone.
TEST_F(Jobs, FiftyFromFiveClientsToAFileDevicePrintWholeApartAndOnce) {
    std::vector<int> ids = send_at_once(server.uri("pr201"));
    for (std::size_t i = 0; i < docs.size(); i++)
        EXPECT_TRUE(cupstest::same_stream(
            apptest::job_stream(server, "concurrent-" + std::to_string(i)), docs[i].alone))
            << "document " << i;
    expect_started_once(ids);
    ASSERT_TRUE(server.running());
    int id = send(server.uri("pr201"), docs[0], "after");
    EXPECT_EQ(apptest::wait_job(server.uri("pr201"), id).state, "completed");
    EXPECT_EQ(apptest::job_stream(server, "after"), docs[0].alone);
}

} // namespace

namespace {

using namespace std::chrono_literals;

// An Apple raster (URF), which PAPPL reads from its client as it prints, as it does PWG raster:
// it prints as the same pages in PWG raster do; sent while another job prints, it is answered
// busy until that job has ended, and then prints whole after it, apart from it.
class AppleRaster : public apptest::OnePrinter {};

// Gray levels in runs, single pixels and stretches of differing ones, and lines white to their
// end: each kind of the format's runs.
int urf_gray(int x, int y) {
    if (y % 97 < 3) return 255;
    if (x > 900 + y % 200) return 255;
    if (x / 40 % 3 == 0) return (y * 7) % 256;
    if (x / 40 % 3 == 1) return (x * 31 + y * 17) % 256;
    return x % 5 == 0 ? 0 : 200;
}

TEST_F(AppleRaster, PrintsAsPwgRasterAndWaitsItsTurnWhileAnotherJobPrints) {
    std::vector<apptest::RasterPage> pages(
        2, apptest::RasterPage{1280, 1760, 160, 160, 8, 18, urf_gray});
    pages[1].pixel = [](int x, int y) { return 255 - urf_gray(x, y); };
    std::string urf = dir.path("pages.urf"), pwg = dir.path("pages.pwg");
    apptest::write_urf(urf, pages);
    apptest::write_pwg(pwg, pages);
    std::string printer_uri = server.uri("pr201");
    for (const char *name : {"urf", "pwg"}) {
        int id = apptest::print_file(printer_uri, name == std::string("urf") ? urf : pwg,
                                     name == std::string("urf") ? "image/urf" : "image/pwg-raster",
                                     "", name);
        apptest::Job job = apptest::wait_job(printer_uri, id);
        ASSERT_EQ(job.state, "completed") << name << ": " << job.reasons << " " << job.message;
    }
    std::string alone = apptest::job_stream(server, "urf");
    ASSERT_EQ(cupstest::render(alone, 1280, 1760).size(), 2u);
    EXPECT_TRUE(cupstest::same_stream(alone, apptest::job_stream(server, "pwg")));

    // The first job a streamed raster whose client holds its second half back: it keeps the
    // printer's turn until the test lets it end, however much the sockets' buffers take.
    std::vector<apptest::RasterPage> long_pages(
        4, apptest::RasterPage{1280, 1760, 160, 160, 1, 3,
                               [](int x, int y) { return (x / 8 + y / 8) % 5 == 0; }});
    std::string first_doc = dir.path("first.pwg");
    apptest::write_pwg(first_doc, long_pages);
    int id = apptest::print_file(printer_uri, first_doc, "image/pwg-raster", "", "long");
    ASSERT_EQ(apptest::wait_job(printer_uri, id).state, "completed");
    std::string first_alone = apptest::job_stream(server, "long");

    cupstest::Listener printer;
    server.add_printer("net", "socket://127.0.0.1:" + std::to_string(printer.port()));
    std::string uri = server.uri("net");
    std::promise<void> refused;
    std::future<void> send_rest = refused.get_future();
    int first = 0;
    std::thread client([&] {
        first = apptest::print_file_paused(uri, first_doc, "image/pwg-raster", "first",
                                           proc::read_file(first_doc).size() / 2,
                                           [&] { send_rest.wait(); });
    });
    // The streamed job is the printer's first: its id is 1.
    bool printing = false;
    for (auto end = std::chrono::steady_clock::now() + 60s;
         !printing && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
        printing = apptest::job_attribute(uri, 1, "job-state") == "processing";
    std::string status;
    int refused_id =
        printing ? apptest::print_file(uri, urf, "image/urf", "", "refused", &status) : -1;
    // Refused again and again while the system's state is saved, and a PWG raster too: a
    // busy answer never deadlocks the server, and each refused job ends as the PWG one does,
    // canceled (PAPPL's own busy answer would leave them aborted).
    std::thread settings([&] {
        for (int i = 0; printing && i < 10; i++)
            server.cli({"modify", "-d", "net", "-o", "printer-location=room " + std::to_string(i)});
    });
    int refusals = 1;
    for (; printing && refusals < 20; refusals++) {
        std::string again;
        EXPECT_EQ(apptest::print_file(uri, urf, "image/urf", "", "refused", &again), 0) << again;
    }
    settings.join();
    std::string pwg_status;
    EXPECT_EQ(
        printing ? apptest::print_file(uri, pwg, "image/pwg-raster", "", "refused-pwg", &pwg_status)
                 : -1,
        0)
        << pwg_status;
    // The refused jobs are the printer's next ones, the PWG raster's last.
    for (int j = 2; printing && j <= refusals + 2; j++)
        EXPECT_EQ(apptest::job_attribute(uri, j, "job-state"), "canceled") << "job " << j;
    refused.set_value();
    client.join();
    ASSERT_TRUE(printing) << "the first job did not start";
    EXPECT_EQ(refused_id, 0) << status;
    EXPECT_EQ(status.rfind("server-error-busy", 0), 0u) << status;
    int second = 0;
    for (auto end = std::chrono::steady_clock::now() + 60s;
         !second && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
        second = apptest::print_file(uri, urf, "image/urf", "", "second", &status);
        if (!second) {
            EXPECT_EQ(status.rfind("server-error-busy", 0), 0u) << status;
        }
    }
    ASSERT_EQ(first, 1);
    ASSERT_GT(second, 0);
    EXPECT_EQ(apptest::wait_job(uri, first).state, "completed");
    EXPECT_EQ(apptest::wait_job(uri, second).state, "completed");
    std::string got;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         got.size() < first_alone.size() + alone.size() &&
         std::chrono::steady_clock::now() < end;) {
        got.clear();
        for (const std::string &c : printer.jobs(2, 1s)) got += c;
    }
    EXPECT_TRUE(cupstest::same_stream(got, first_alone + alone));
    EXPECT_TRUE(server.running());
}

} // namespace
