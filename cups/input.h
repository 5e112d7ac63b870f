// The text of a job, read as often as the filter needs it: a regular file is read again from the
// start, anything else (standard input as a pipe, a FIFO, a device) is kept in a temporary file
// in $TMPDIR as far as it is read, for the passes after. A pass may end before the end of the
// text; the next one reads what was kept, then goes on from the text itself. Memory holds one
// piece at a time.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

namespace kanjilp {

// A temporary file in $TMPDIR, or /tmp without one, where libcups's cupsTempFd makes them: made
// (read and write, for the owner alone) and unlinked at once, gone with its last descriptor.
// -1 with errno when it cannot be made.
int temporary_fd();
// The same, for messages: "temporary file in DIR".
std::string temporary_file();

class JobText {
  public:
    // path: the file CUPS names, or nullptr for the text on descriptor fd (standard input unless
    // told), which is left open.
    explicit JobText(const char *path, int fd = 0);
    ~JobText();
    JobText(const JobText &) = delete;
    JobText &operator=(const JobText &) = delete;

    // 0, or the errno of the fault; a FIFO is not waited for here, but in the first read, where a
    // cancel ends the wait.
    int open();
    // The next piece: its length, 0 at the end of the text or once a cancel came, or -errno
    // (about fault_object()).
    long read(char *buf, std::size_t len);
    // Starts the next pass at the beginning of the text: 0 or an errno. Before the last pass, what
    // no pass has read yet need not be kept.
    int rewind(bool last = false);

    const std::string &name() const { return name_; }
    // What the last fault concerns: the text itself, or the temporary file that keeps it.
    const std::string &fault_object() const { return fault_; }

  private:
    std::string path_, name_, fault_;
    int given_;             // the descriptor of a text without a path, or -1
    int fd_ = -1;           // the text as given
    int kept_ = -1;         // the temporary file that keeps a text that cannot be read again
    bool seekable_ = false; // a regular file: read again from start_
    long long start_ = 0;
    bool from_kept_ = false; // this pass reads the temporary file, up to its end
    bool keep_ = false;      // what is read from fd_ goes into the temporary file
};

} // namespace kanjilp
