// The host printer device: a printer device node (/dev/usb/lp0, /dev/lp0), a FIFO, a regular
// file, or a descriptor the program was started with.
#pragma once

#include <string>

namespace kanjilp {

// KANJILP_PRINTER, or /dev/usb/lp0 when it is unset or empty.
std::string printer_path();

// Opens the printer for writing: a descriptor, or -errno.
// - "/dev/fd/N" is descriptor N as inherited (duplicated, not reopened, so that a pipe, a socket
//   or a non-blocking device keeps its flags); it must be open for writing.
// - A missing node whose real directory is the device directory, or on the device filesystem,
//   is an unplugged printer: ENOENT, never a new plain file there. Symlinks, "//" and ".." are
//   resolved before deciding.
// - Anything else missing is created as a regular file; an existing file is truncated.
int open_printer(const std::string &path);

} // namespace kanjilp
