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

} // namespace
