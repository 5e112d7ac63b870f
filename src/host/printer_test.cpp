// The descriptor printer: an OWNED descriptor is closed by finish() or, without it (after a
// failed write), by the destructor; a BORROWED one stays the caller's, open either way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "host/printer.h"

namespace {

using kanjilp::FdPrinter;

bool open_fd(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

TEST(FdPrinterSink, OnlyAnOwnedDescriptorIsClosed) {
    const struct {
        FdPrinter::Descriptor descriptor;
        bool finish, closed;
    } cases[] = {
        {FdPrinter::OWNED, true, true},
        {FdPrinter::OWNED, false, true},
        {FdPrinter::BORROWED, true, false},
        {FdPrinter::BORROWED, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.descriptor == FdPrinter::OWNED ? "owned" : "borrowed") +
                     (c.finish ? ", finished" : ", destroyed"));
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        {
            FdPrinter printer(p[1], "pipe", c.descriptor);
            const std::uint8_t byte = 'x';
            EXPECT_EQ(printer.write({&byte, 1}), 0);
            if (c.finish) {
                EXPECT_EQ(printer.finish(), 0);
            }
        }
        EXPECT_EQ(open_fd(p[1]), !c.closed);
        if (open_fd(p[1])) ::close(p[1]);
        char got[4];
        EXPECT_EQ(::read(p[0], got, sizeof got), 1) << "the byte, then the end";
        ::close(p[0]);
    }
}

// A finished printer has let its descriptor go: the number may already be another file's (the
// next open takes the lowest free one), which neither a second finish() nor the destructor closes.
TEST(FdPrinterSink, AFinishedDescriptorIsNotClosedAgain) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    int reused = -1;
    {
        FdPrinter printer(p[1], "pipe", FdPrinter::OWNED);
        EXPECT_EQ(printer.finish(), 0);
        reused = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(reused, p[1]);
        EXPECT_EQ(printer.finish(), 0);
        EXPECT_TRUE(open_fd(reused)) << "a second finish()";
    }
    EXPECT_TRUE(open_fd(reused)) << "the destructor";
    ::close(reused);
    ::close(p[0]);
}

} // namespace
