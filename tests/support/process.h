// Runs the built kanjilp binary as a whole process, with its input, printer and output set up
// by the test.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace proc {

struct Result {
    int status = -1;        // exit status; -1 when a signal ended the process
    int signal = 0;         // the signal that ended it, or 0 when it exited
    bool timed_out = false; // still running at the deadline, and killed
    std::string out;        // standard output (empty when it went to a path)
    std::string err;        // standard error
};

struct Options {
    std::string stdout_path;                // standard output to this file instead of a capture
    std::string stdin_path;                 // standard input from this file instead of `input`
    bool close_stdout = false;              // standard output is a pipe whose reader is gone
    std::optional<std::string> env_printer; // KANJILP_PRINTER, set even when empty; unset if none
    int fd3 = -1;                           // handed to the child as descriptor 3
    bool stdin_write_only = false;          // standard input is open, but not for reading
    int stdin_fd = -1;                  // standard input from this descriptor instead of `input`
    std::vector<int> closed;            // standard descriptors the child starts with closed
    long fsize_limit = -1;              // RLIMIT_FSIZE in bytes (ulimit -f), when not negative
    std::string cwd;                    // the child's working directory, when set
    std::function<void(pid_t)> started; // called in the parent once the child runs
    std::vector<int> ignored;           // signals the child starts with ignored (as nohup does)
    std::vector<std::pair<std::string, std::string>> env; // set in the child's environment
    // When not zero: a child still running this long after it started is killed (SIGKILL).
    std::chrono::milliseconds deadline{0};
};

// Runs argv[0] with `input` on standard input.
Result spawn(const std::vector<std::string> &argv, const std::string &input,
             const Options &opts = {});

// Runs kanjilp on `input` with KANJILP_PRINTER set to `printer` (an empty one too), or unset.
Result run(const std::string &input, const std::optional<std::string> &printer,
           const Options &opts = {});

// A fresh directory, removed with all it holds at the end of the scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);

// How many files PREFIX-1EXT, PREFIX-2EXT, ... the directory holds in a row from 1.
int page_count(const TempDir &dir, const std::string &prefix, const std::string &ext);

// Waits until process pid has a handler of its own for sig (its SigCgt mask in /proc); a test
// failure after 5 s.
void wait_until_caught(pid_t pid, int sig);

// Waits until sig, sent to process pid, is no longer pending (its handler has run, or the
// process is gone); a test failure after 10 s.
void wait_until_taken(pid_t pid, int sig);

// Waits until process pid has read all there is in the pipe whose end `fd` is and sleeps
// waiting for more (in read() of a pipe, or in poll()); a test failure after 10 s.
void wait_until_starved(pid_t pid, int fd);

} // namespace proc
