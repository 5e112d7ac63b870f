// The page spool on its own: pages kept and handed on again as they were laid out, any page, any
// number of times, the passes of a line printed over each other among them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "decode.h"
#include "layout.h"
#include "spool.h"

namespace {

using namespace kanjilp;

// What a sink was handed: page numbers and lines, each strike as column, code and bold (the spool
// keeps whether a strike is bold, not how often it was struck).
struct Kept {
    struct Page {
        std::uint64_t number;
        std::vector<std::string> lines;
        bool operator==(const Page &) const = default;
    };
    std::vector<Page> pages;
};

std::string describe(const Line &line) {
    std::string s = line.feed ? "" : "pass ";
    for (const Strike &k : line.strikes)
        s += std::to_string(k.col) + ":" + std::to_string(k.c) + "/" + std::to_string(k.cols) +
             (k.bold() ? "b " : " ");
    return s;
}

struct Recorder final : LayoutSink {
    Kept kept;
    void begin_page(std::uint64_t number) override { kept.pages.push_back({number, {}}); }
    void line(const Line &line) override { kept.pages.back().lines.push_back(describe(line)); }
    void end_page() override {}
};

// Both sinks at once, as the print run feeds the printout and the spool.
struct Both final : LayoutSink {
    LayoutSink &a, &b;
    Both(LayoutSink &x, LayoutSink &y) : a(x), b(y) {}
    void begin_page(std::uint64_t n) override { a.begin_page(n), b.begin_page(n); }
    void line(const Line &l) override { a.line(l), b.line(l); }
    void end_page() override { a.end_page(), b.end_page(); }
};

// A strike of c, full-width for the CJK characters.
Strike strike(int col, char32_t c, int struck = 1, int cols = 0) {
    Strike s;
    s.col = static_cast<std::uint16_t>(col);
    s.c = c;
    s.cols = static_cast<std::uint8_t>(cols ? cols : c >= 0x3000 && c < 0xFF00 ? 2 : 1);
    s.struck = static_cast<std::uint16_t>(struck);
    return s;
}

Line line(std::vector<Strike> strikes, bool feed = true) {
    Line l;
    l.strikes = std::move(strikes);
    l.feed = feed;
    return l;
}

Kept replayed(PageSpool &spool, const std::vector<std::size_t> &order) {
    Recorder r;
    for (std::size_t i : order) EXPECT_TRUE(spool.replay(i, r)) << "page " << i;
    return r.kept;
}

TEST(PageSpool, HandsOnEveryPageAsItWasLaidOut) {
    const std::vector<std::vector<Line>> pages = {
        {line({strike(0, 'a'), strike(1, 'b'), strike(2, U'唖'), strike(4, 'c')})},
        {}, // the blank page of two form feeds
        {line({}), line({strike(3, 'x', 2), strike(4, 'y', 7), strike(5, 'z')}),
         line({strike(0, U'あ'), strike(1, '_'), strike(0, '_'), strike(5, U'ｱ', 3)}),
         line({strike(0, 'p'), strike(0, 'q')}, false),
         line({strike(0, 'r'), strike(9, U'亜', 2), strike(11, U'亜')})},
        {line({strike(159, '~')}), line({strike(158, U'\u3000')})},
        // Characters of every length in UTF-8, a mark over its base, a narrow glyph in a wide
        // cell.
        {line({strike(0, U'é'), strike(1, U'가', 1, 2), strike(3, U'\U0001F600', 1, 2),
               strike(5, 'x'), strike(5, U'\u0301'), strike(6, U'é', 1, 2)})},
    };
    PageSpool spool;
    Recorder direct;
    Both both(spool, direct);
    std::uint64_t number = 7;
    for (const auto &page : pages) {
        both.begin_page(number++);
        for (const Line &l : page) both.line(l);
        both.end_page();
    }
    ASSERT_EQ(spool.pages(), pages.size());
    EXPECT_EQ(replayed(spool, {0, 1, 2, 3, 4}).pages, direct.kept.pages);
    // Any page again, in any order.
    const auto &want = direct.kept.pages;
    EXPECT_EQ(replayed(spool, {3, 0, 2, 4, 2}).pages,
              (std::vector<Kept::Page>{want[3], want[0], want[2], want[4], want[2]}));
    Recorder none;
    EXPECT_FALSE(spool.replay(5, none)) << "a page it does not have";
    EXPECT_EQ(spool.error(), 0);
}

// A line struck over more often than a line holds strikes goes out in passes, each printed over
// by the next: the passes are replayed as passes, one line of the paper as when first printed.
TEST(PageSpool, APassOfAnOverstruckLineStaysAPass) {
    std::string text;
    for (int pass = 0; pass < 900; pass++) { // 72,000 strikes: more than one line holds
        for (int c = 0; c < 80; c++) {       // kanji of level 1, each its own
            text += static_cast<char>(0x89 + pass / 188);
            int t = 0x40 + pass % 188;
            text += static_cast<char>(t >= 0x7F ? t + 1 : t);
        }
        text += "\r";
    }
    text += "\nnext line\n";
    LayoutSettings ls;
    ls.lines = 3;
    PageSpool spool;
    Recorder direct;
    Both both(spool, direct);
    Layout layout(ls, both);
    layout.feed(kanjilp::decode_text(text, kanjilp::Charset::CP932));
    layout.finish();
    ASSERT_EQ(direct.kept.pages.size(), 1u);
    ASSERT_EQ(direct.kept.pages[0].lines.size(), 3u);
    ASSERT_EQ(direct.kept.pages[0].lines[0].rfind("pass ", 0), 0u) << "the layout made a pass";
    EXPECT_EQ(replayed(spool, {0, 0}).pages,
              (std::vector<Kept::Page>{direct.kept.pages[0], direct.kept.pages[0]}));
}

TEST(PageSpool, ClearedItKeepsOnlyThePagesAfter) {
    PageSpool spool;
    for (std::uint64_t n = 1; n <= 3; n++) {
        spool.begin_page(n);
        spool.line(line({strike(0, static_cast<int>('0' + n))}));
        spool.end_page();
    }
    spool.clear();
    EXPECT_EQ(spool.pages(), 0u);
    spool.begin_page(4);
    spool.line(line({strike(2, 0x889F, 2)}));
    spool.end_page();
    ASSERT_EQ(spool.pages(), 1u);
    EXPECT_EQ(replayed(spool, {0}).pages,
              (std::vector<Kept::Page>{{4, {describe(line({strike(2, 0x889F, 2)}))}}}));
}

// With no room for its file, the spool says why and hands nothing on.
TEST(PageSpool, NoTemporaryFileIsAFault) {
    const char *old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", "/nonexistent/spool", 1);
    PageSpool spool;
    spool.begin_page(1);
    spool.line(line({strike(0, 'a')}));
    spool.end_page();
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(spool.error(), ENOENT);
    EXPECT_EQ(spool.what(), "temporary file in /nonexistent/spool");
    Recorder r;
    EXPECT_FALSE(spool.replay(0, r));
    EXPECT_TRUE(r.kept.pages.empty());
}

// TMPDIR for the scope of one test.
class TempDirAt {
  public:
    explicit TempDirAt(const std::string &dir) {
        if (const char *old = std::getenv("TMPDIR")) saved_ = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempDirAt() {
        if (saved_)
            setenv("TMPDIR", saved_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

  private:
    std::optional<std::string> saved_;
};

// Pages of lines enough to fill `bytes` of the spool's file.
void spool_pages(PageSpool &spool, std::size_t bytes) {
    std::vector<Strike> row;
    for (int c = 0; c < 80; c++) row.push_back(strike(c * 2, 0x3042 + static_cast<char32_t>(c)));
    for (std::uint64_t page = 1; page * 100 * 80 * 3 < bytes + 100 * 80 * 3; page++) {
        spool.begin_page(page);
        for (int l = 0; l < 100; l++) spool.line(line(row));
        spool.end_page();
    }
}

// A full disk under the spool: the write that fails is its fault, said once, and no page is
// handed on again.
TEST(PageSpool, AFullDiskIsAFault) {
    if (geteuid() != 0) GTEST_SKIP() << "a tmpfs of its own needs root";
    char tmpl[] = "/tmp/kanjilp-spool-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    ASSERT_EQ(::mount("tmpfs", tmpl, "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    {
        TempDirAt at(dir);
        PageSpool spool;
        spool_pages(spool, 256 * 1024);
        EXPECT_EQ(spool.error(), ENOSPC);
        EXPECT_EQ(spool.what(), "temporary file in " + dir);
        Recorder r;
        EXPECT_FALSE(spool.replay(0, r));
    }
    ::umount2(tmpl, MNT_DETACH);
    ::rmdir(tmpl);
}

// The spool's file cut short under it (the only copy of the pages, unlinked in TMPDIR): the
// page it cannot read back is not handed on, and the fault is an I/O error of the file.
TEST(PageSpool, AFileCutShortUnderItIsAFault) {
    char tmpl[] = "/tmp/kanjilp-spool-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    {
        TempDirAt at(dir);
        PageSpool spool;
        spool_pages(spool, 3 * 64 * 1024);
        ASSERT_EQ(spool.error(), 0);
        ASSERT_GE(spool.pages(), 2u);
        Recorder whole;
        ASSERT_TRUE(spool.replay(0, whole));
        // The spool's descriptor, by the deleted file it names in TMPDIR.
        int cut = -1;
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            std::string target = std::filesystem::read_symlink(e.path(), ec);
            if (!ec && target.rfind(dir + "/", 0) == 0 &&
                target.find("(deleted)") != std::string::npos)
                cut = ::open(e.path().c_str(), O_WRONLY | O_CLOEXEC);
        }
        ASSERT_GE(cut, 0) << "no spool file in " << dir;
        ASSERT_EQ(::ftruncate(cut, 100), 0);
        ::close(cut);
        Recorder r;
        EXPECT_FALSE(spool.replay(spool.pages() - 1, r));
        EXPECT_EQ(spool.error(), EIO);
        EXPECT_EQ(spool.what(), "temporary file in " + dir);
        EXPECT_FALSE(spool.replay(0, r)) << "a fault stays";
    }
    ::rmdir(tmpl);
}

} // namespace
