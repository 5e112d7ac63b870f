// What every program here needs of the host system: standard descriptors that no file of its own
// can take over, whole writes and patient reads on descriptors of any kind, the signals that
// cancel a job, and the one way its messages are worded.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

namespace kanjilp {

enum Status { EXIT_OK = 0, EXIT_FAULT = 1, EXIT_USAGE = 2 };

// Call first in main, with the program's name for its messages (only a descriptor the program
// takes over from its caller, such as a printer named "/dev/fd/N", is taken before it). Occupies
// each closed standard descriptor with /dev/null opened the wrong way round (write-only for 0,
// read-only for 1 and 2), so that no later open lands there and using the closed stream still fails
// with EBADF. Ignores SIGPIPE and SIGXFSZ, so that a vanished reader or a file-size limit is a
// failed write (EPIPE, EFBIG) to report, never a silent death.
void start_host(const char *program);

// Writes all of [data, data + len): retries on EINTR and short writes, waits with poll() on
// EAGAIN. Returns 0, or the errno that stopped it with *done bytes written.
int write_all(int fd, const void *data, std::size_t len, std::size_t *done = nullptr);

// Reads what is there, up to len bytes: retries on EINTR, waits with poll() on EAGAIN. Returns
// the byte count, 0 at the end of the input or once a cancel signal has come, or -errno.
long read_some(int fd, void *buf, std::size_t len);

// The signals that cancel a job: Ctrl-C, kill and a cancelled print job, a closed terminal.
inline constexpr int CANCEL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Installs `handler` for each cancel signal, with all three held off while it runs and no
// SA_RESTART (a blocked call returns EINTR). A cancel signal that was ignored when the program
// started (nohup, a background job of a script) stays ignored.
void set_cancel_signal_handler(void (*handler)(int));

// SIGINT, SIGTERM and SIGHUP cancel the job: the first one sets the flag returned here (and wakes
// read_some); a second one ends the process at once with the signal's default action. Signals
// ignored at start stay ignored (set_cancel_signal_handler).
const volatile std::sig_atomic_t *install_cancel_signals();

// The signal that cancelled the job, or 0.
int cancel_signal();

// Ends the process as the cancel signal would have, with its default action.
[[noreturn]] void reraise_cancel_signal();

// Messages: one line on standard error, `LEAD: OBJECT: REASON`, written in one piece. LEAD is
// the program's name (or a CUPS log prefix such as "ERROR"), OBJECT what the message is about (a
// file, a device, an option), REASON what is wrong with it. Control characters in the object and
// the reason are escaped, so that no file name or option value can break the line or forge
// another.
void message(std::string_view lead, std::string_view object, std::string_view reason);

// message() under the program's own name.
void complain(std::string_view object, std::string_view reason);

// The text with every control character (and DEL) written as \n, \t, \r or \xNN.
std::string escaped(std::string_view text);

} // namespace kanjilp
