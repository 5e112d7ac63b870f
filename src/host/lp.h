// The host printer device: a printer device node (/dev/usb/lp0, /dev/lp0), a FIFO, a regular
// file, or a descriptor the program was started with.
#pragma once

#include <string>
#include <string_view>

namespace kanjilp {

// KANJILP_PRINTER, or /dev/usb/lp0 when it is unset or empty.
std::string printer_path();

// The printer opened for writing: its descriptor, or -1 and the reason for the message.
struct Printer {
    int fd = -1;
    std::string failure;
};

// "/dev/fd/N" names descriptor N as the program was started with it: N, or -1 for any other
// path.
int printer_descriptor(std::string_view path);

// Descriptor n as the program's caller handed it over, duplicated (not reopened, so that a pipe,
// a socket or a non-blocking device keeps its flags). Call it before the program opens any
// descriptor of its own (start_host's stand-ins for closed standard descriptors, the wake pipe
// of the cancel signals), so that n can only be the caller's: a descriptor that is not open
// then, or not open for writing, is refused.
Printer take_printer(int n);

// Opens the printer at a path that names no descriptor:
// - A missing node whose real directory is the device directory, or on the device filesystem,
//   is an unplugged printer: ENOENT, never a new plain file there. Symlinks, "//" and ".." are
//   resolved before deciding.
// - Anything else missing is created as a regular file; an existing one is truncated.
// Either way, a printer that is the regular file on standard input is refused before anything
// is truncated: printing it would destroy the text being read.
Printer open_printer(const std::string &path);

} // namespace kanjilp
