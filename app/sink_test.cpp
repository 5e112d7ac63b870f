// A job whose last bytes the printer's device does not take ends aborted, with the device and
// the reason in the log, never completed; the printer prints the next job whole. Each job here
// fits in PAPPL's 8 KiB write buffer: its one write is the flush at its end.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "app_support.h"
#include "cups_support.h"
#include "driver.h"

namespace {

// A printer "disk" whose file:// device writes to a tmpfs of the test's own, filled on demand.
class FullDevice : public apptest::OnePrinter {
  protected:
    std::string disk;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "a tmpfs of its own needs root";
        disk = dir.path("disk");
        ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
        OnePrinter::SetUp();
        server.add_printer("disk", "file://" + disk);
    }
    void TearDown() override {
        OnePrinter::TearDown();
        if (!disk.empty()) ::umount2(disk.c_str(), MNT_DETACH);
    }
    // The disk full but for `room` bytes (a multiple of its 4 KiB pages).
    void fill(off_t room = 0) {
        int fd = ::open((disk + "/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'x');
        off_t size = 0;
        for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
        ASSERT_EQ(size % 4096, 0);
        ASSERT_EQ(::ftruncate(fd, size - room), 0);
        ::close(fd);
    }
    void empty() { ASSERT_EQ(::unlink((disk + "/fill").c_str()), 0); }
    std::string printed(const std::string &name) {
        return proc::read_file(disk + "/" + name + ".prn");
    }
};

TEST_F(FullDevice, AJobWhoseLastBytesAreLostEndsAbortedAndTheNextPrintsWhole) {
    std::string raster = dir.path("dot.pwg");
    apptest::write_pwg(raster, {{1280, 1760, 160, 160, 1, 3, [](int x, int y) {
                                     return x >= 600 && x < 640 && y >= 400 && y < 440;
                                 }}});
    cupstest::write_file(dir.path("stream.prn"), "\x1b"
                                                 "c1ABC\r\n\f");
    cupstest::write_file(dir.path("memo.txt"), "kanjilp\n");
    struct Case {
        const char *name, *format;
        std::string file;
    } cases[] = {
        {"stream", kanjilp::app::PR201_FORMAT, dir.path("stream.prn")},
        {"text", "text/plain", dir.path("memo.txt")},
        {"pdf", "application/pdf",
         apptest::pdf_of(dir, "dot", "%!PS\n300 400 10 10 rectfill showpage\n")},
        {"raster", "image/pwg-raster", raster},
    };
    std::string uri = server.uri("disk");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto print = [&](const std::string &job) {
            int id = apptest::print_file(uri, c.file, c.format, "", job);
            EXPECT_GT(id, 0);
            return apptest::wait_job(uri, id);
        };
        std::string name = c.name;
        apptest::Job before = print(name + "-before");
        ASSERT_EQ(before.state, "completed") << before.message;
        std::string whole = printed(name + "-before");
        ASSERT_FALSE(whole.empty());
        ASSERT_LT(whole.size(), 8192u) << "more than PAPPL's buffer: its writes are not all "
                                          "the last";

        fill();
        apptest::Job lost = print(name + "-lost");
        EXPECT_EQ(lost.state, "aborted") << lost.message;
        EXPECT_NE(lost.message.find("kanjilp-app: disk (file://" + disk + "): "), std::string::npos)
            << lost.message;
        EXPECT_NE(lost.message.find("No space left on device"), std::string::npos) << lost.message;
        EXPECT_NE(server.log().find(lost.message), std::string::npos);
        empty();

        apptest::Job after = print(name + "-after");
        EXPECT_EQ(after.state, "completed") << after.message;
        EXPECT_EQ(printed(name + "-after"), whole);
    }
}

// A held job released from its print preview prints the stream the preview made: its last
// bytes lost, it ends aborted too.
TEST_F(FullDevice, AReleasedPreviewWhoseLastBytesAreLostEndsAborted) {
    cupstest::write_file(dir.path("memo.txt"), "kanjilp\n");
    std::string uri = server.uri("disk");
    std::string id_of_disk = "2"; // pr201 is the first printer
    auto local = [&](const std::string &path, const std::string &post = "") {
        return apptest::curl(dir, {"--unix-socket", server.control_socket()},
                             "http://localhost" + path, post);
    };
    auto print = [&](const std::string &name) {
        int id = apptest::print_file(uri, dir.path("memo.txt"), "text/plain",
                                     "job-hold-until=indefinite", name);
        EXPECT_GT(id, 0);
        std::string job = "printer=" + id_of_disk + "&job=" + std::to_string(id);
        apptest::Reply page = local("/preview?" + job);
        EXPECT_NE(page.body.find("1 page(s)"), std::string::npos) << page.body;
        std::string form = "session=" + apptest::session_of(page.body) + "&" + job;
        EXPECT_EQ(local("/preview", form + "&action=release-job").code, "200");
        return apptest::wait_job(uri, id);
    };
    apptest::Job before = print("before");
    ASSERT_EQ(before.state, "completed") << before.message;
    std::string whole = printed("before");
    ASSERT_FALSE(whole.empty());
    ASSERT_LT(whole.size(), 8192u);

    fill();
    apptest::Job lost = print("lost");
    EXPECT_EQ(lost.state, "aborted") << lost.message;
    EXPECT_NE(lost.message.find("No space left on device"), std::string::npos) << lost.message;
    empty();

    apptest::Job after = print("after");
    EXPECT_EQ(after.state, "completed") << after.message;
    EXPECT_EQ(printed("after"), whole);
    // Each from the preview's stream, not its filter.
    std::string log = server.log();
    std::size_t n = 0;
    for (std::size_t at = 0;
         (at = log.find("Printing the stream its print preview showed.", at)) != std::string::npos;
         at++)
        n++;
    EXPECT_EQ(n, 3u);
}

// The last bytes lost after others went out: the job's reset, more than half of PAPPL's buffer,
// is written when the document's bytes no longer fit beside it; the document (less than the
// buffer) goes with the flush at the end, onto a disk with room for the reset alone.
TEST_F(FullDevice, TheLastBytesLostAfterTheFirstWentOutEndTheJobAborted) {
    const std::size_t document = 4000;
    cupstest::write_file(dir.path("stream.prn"), "\x1b"
                                                 "c1" +
                                                     std::string(document - 6, 'A') + "\r\n\f");
    std::string uri = server.uri("disk");
    auto print = [&](const std::string &name) {
        int id =
            apptest::print_file(uri, dir.path("stream.prn"), kanjilp::app::PR201_FORMAT, "", name);
        EXPECT_GT(id, 0);
        return apptest::wait_job(uri, id);
    };
    ASSERT_EQ(print("before").state, "completed");
    std::string whole = printed("before");
    std::size_t reset = whole.size() - document;
    ASSERT_GT(whole.size(), 8192u);
    ASSERT_LT(reset, 8192u);
    ASSERT_LT(document, 8192u);

    fill(8192);
    apptest::Job lost = print("lost");
    EXPECT_EQ(lost.state, "aborted") << lost.message;
    EXPECT_NE(lost.message.find("the device took " + std::to_string(reset) + " of the " +
                                std::to_string(whole.size()) + " bytes sent"),
              std::string::npos)
        << lost.message;
    empty();

    apptest::Job after = print("after");
    EXPECT_EQ(after.state, "completed") << after.message;
    EXPECT_EQ(printed("after"), whole);
}

// A job of many times PAPPL's buffer onto a full disk: the write that fails stops the job there,
// aborted with the reason, in every format; the next job prints whole.
TEST_F(FullDevice, AWriteThatFailsInTheMiddleOfAJobEndsItAborted) {
    std::string text = cupstest::japanese_lines(150);
    cupstest::write_file(dir.path("long.txt"), text);
    cupstest::write_file(dir.path("long.prn"), apptest::texttopr201(dir, text, "1", ""));
    std::string raster = dir.path("noise.pwg");
    apptest::write_pwg(raster, {{1280, 480, 160, 160, 1, 3,
                                 [](int x, int y) { return (x * 7 + y * 13) % 5 == 0; }}});
    struct Case {
        const char *name, *format;
        std::string file, said;
    } cases[] = {
        {"stream", kanjilp::app::PR201_FORMAT, dir.path("long.prn"), "the device took "},
        {"text", "text/plain", dir.path("long.txt"), "] printer: Input/output error"},
        {"pdf", "application/pdf",
         apptest::pdf_of(dir, "gray", "%!PS\n0.5 setgray 0 300 612 150 rectfill showpage\n"),
         "Unable to write to the printer: Input/output error"},
        {"raster", "image/pwg-raster", raster, "the device took "},
    };
    std::string uri = server.uri("disk");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto print = [&](const std::string &job) {
            int id = apptest::print_file(uri, c.file, c.format, "", job);
            EXPECT_GT(id, 0);
            return apptest::wait_job(uri, id);
        };
        std::string name = c.name;
        apptest::Job before = print(name + "-before");
        ASSERT_EQ(before.state, "completed") << before.message;
        std::string whole = printed(name + "-before");
        ASSERT_GT(whole.size(), 4 * 8192u);

        fill(16384);
        std::size_t from = server.log().size();
        apptest::Job lost = print(name + "-lost");
        EXPECT_EQ(lost.state, "aborted") << lost.message;
        std::string log = server.log().substr(from);
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
        empty();

        apptest::Job after = print(name + "-after");
        EXPECT_EQ(after.state, "completed") << after.message;
        EXPECT_EQ(printed(name + "-after"), whole);
        for (const char *job : {"-before", "-lost", "-after"}) // room for the next case
            ::unlink((disk + "/" + name + job + ".prn").c_str());
    }
}

} // namespace
