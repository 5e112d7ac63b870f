// The host system layer in process: patient reads that a cancel signal ends, wherever the signal
// is handled. Each case runs in a child process of its own, as the cancel flag, once set, stays
// set for the life of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "sys/sys.h"

namespace {

// A read waiting on an idle pipe in one thread returns within 2 s of a SIGTERM that another
// thread handles: only the handler's byte on the wake pipe can end that wait.
TEST(CancelSignals, EndAReadWaitingInAnotherThread) {
    auto child = [] {
        kanjilp::install_cancel_signals();
        int p[2];
        if (pipe(p) < 0) _exit(3);
        std::atomic<long> got{-1000};
        std::thread reader([&] {
            sigset_t set;
            sigemptyset(&set);
            for (int sig : kanjilp::CANCEL_SIGNALS) sigaddset(&set, sig);
            pthread_sigmask(SIG_BLOCK, &set, nullptr); // the signal goes to the other thread
            char buf[16];
            got = kanjilp::read_some(p[0], buf, sizeof buf);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the reader waits
        pthread_kill(pthread_self(), SIGTERM);
        for (int ms = 0; ms < 2000 && got == -1000; ms++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (got != 0) _exit(1); // still waiting: the thread goes with the process
        reader.join();
        _exit(kanjilp::cancel_signal() == SIGTERM ? 0 : 2);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Every control character and DEL written out, so that no name or option in a message can end
// its line, forge another, or reach a terminal as a command; other bytes (UTF-8 too) as they are.
TEST(Messages, ControlCharactersAreEscaped) {
    const struct {
        std::string_view text, shown;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\nERROR: forged", "a\\nERROR: forged"},
        {"tab\there", "tab\\there"},
        {"cr\r", "cr\\r"},
        {std::string_view("nul\0!", 5), "nul\\x00!"},
        {"\x01\x1F", "\\x01\\x1F"},
        {"\x1b[2J", "\\x1B[2J"},
        {"del\x7F", "del\\x7F"},
        {" ~", " ~"},
        {"\xE6\xBC\xA2\x80\xFF", "\xE6\xBC\xA2\x80\xFF"},
    };
    for (const auto &c : cases) EXPECT_EQ(kanjilp::escaped(c.text), c.shown) << c.shown;
}

// A message is one line on standard error, "LEAD: OBJECT: REASON", object and reason escaped
// alike: a reason may quote what a user gave as well as an object can.
TEST(Messages, ObjectAndReasonAreEscaped) {
    std::FILE *capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    const int saved = ::dup(2);
    ::dup2(::fileno(capture), 2);
    kanjilp::message("prog", "in\nput", "bad \"\x1b[2J\"\nERROR: forged");
    ::dup2(saved, 2);
    ::close(saved);
    char buf[200] = {};
    std::rewind(capture);
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, capture);
    std::fclose(capture);
    EXPECT_EQ(std::string_view(buf, n), "prog: in\\nput: bad \"\\x1B[2J\"\\nERROR: forged\n");
}

} // namespace
