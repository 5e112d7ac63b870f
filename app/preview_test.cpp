// The print preview: the web page of a job shows its pages, and each image is the page prn2png
// makes of the job's own stream, dot for dot.
#include <gtest/gtest.h>

#include "app_support.h"
#include "cups_support.h"
#include "pages.h"

namespace {

using apptest::AppServer;

TEST(Preview, TheJobsPagesAreTheImagesOfItsStream) {
    AppServer server;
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
    r = proc::spawn({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                     base + "/preview.png?printer=1&job=" + std::to_string(id) + "&page=3"},
                    "");
    EXPECT_EQ(r.out, "404");
}

} // namespace
