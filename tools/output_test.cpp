// The generators' output file: one write that fails anywhere in it (a transient EIO, which strace
// injects, and which the stream's later writes and its close do not repeat) fails the generator,
// and neither the table nor its temporary file is left for the build to take as whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "font_inputs.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

using fonts::input;

// Each generator with its inputs, writing `out`.
std::vector<std::string> command(std::string_view generator, const std::string &out) {
    if (generator == "mkcharmap")
        return {MKCHARMAP_BIN, "--unicodedata", input("unicodedata"), out};
    if (generator == "mkunifont")
        return {MKUNIFONT_BIN,   "--unifont",          input("unifont"),
                "--unicodedata", input("unicodedata"), out};
    std::vector<std::string> argv = {MKCGROM_BIN};
    for (const fonts::Input &i : fonts::INPUTS) {
        argv.push_back(std::string("--") + i.role);
        argv.push_back(i.path);
    }
    argv.push_back(out);
    return argv;
}

std::vector<std::string> names(const proc::TempDir &dir) {
    std::vector<std::string> n;
    for (const auto &e : fs::directory_iterator(dir.path(""))) n.push_back(e.path().filename());
    return n;
}

TEST(GeneratorOutput, AFailedWriteLeavesNoTable) {
    if (proc::spawn({"strace", "-o", "/dev/null", "true"}, "").status != 0)
        GTEST_SKIP() << "strace cannot trace here";
    for (const char *generator : {"mkcharmap", "mkunifont", "mkcgrom"}) {
        SCOPED_TRACE(generator);
        proc::TempDir dir;
        const std::string out = dir.path("table.cpp");
        proc::Result r = proc::spawn(command(generator, out), "");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(names(dir), std::vector<std::string>{"table.cpp"});
        fs::remove(out);
        // Only the writes to the temporary file are counted: a sanitizer's runtime writes too
        // (its probes of memory through a pipe), and fails on an EIO meant for the table. Nor
        // can LeakSanitizer run under strace's ptrace.
        proc::Options untraced_leaks;
        untraced_leaks.env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
        // The first writes, and the last, which the close makes as it flushes the stream.
        const std::string log = dir.path("writes.log");
        std::vector<std::string> counted = {"strace",     "-o", log,          "-P",
                                            out + ".tmp", "-e", "trace=write"};
        for (const std::string &a : command(generator, out)) counted.push_back(a);
        ASSERT_EQ(proc::spawn(counted, "", untraced_leaks).status, 0);
        std::size_t writes = 0;
        {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) writes += line.rfind("write(", 0) == 0;
        }
        fs::remove(log);
        fs::remove(out);
        ASSERT_GT(writes, 20u);
        for (const std::string &when :
             {std::string("1"), std::string("20"), std::to_string(writes)}) {
            SCOPED_TRACE("write " + when);
            const std::string inject = "inject=write:error=EIO:when=" + when;
            std::vector<std::string> argv = {
                "strace", "-o", "/dev/null", "-P", out + ".tmp", "-e", "trace=write", "-e", inject};
            for (const std::string &a : command(generator, out)) argv.push_back(a);
            r = proc::spawn(argv, "", untraced_leaks);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string(generator) + ": " + out + ".tmp: Input/output error\n");
            EXPECT_EQ(names(dir), std::vector<std::string>{});
        }
    }
}

} // namespace
