// Standard input and output as MS-DOS text streams: carriage returns never reach the reader,
// and a 1Ah byte is the end of the input; nothing behind it is read.
#pragma once

#include <string>
#include <string_view>

namespace kanjilp {

// Reads a line into buf: bytes up to and including a newline, or size - 1 bytes, or what is
// left of the input, then a NUL. Returns the number of bytes stored, 0 at the end of the input
// or on a read error (a line cut short by the error is dropped).
short text_gets(unsigned char *buf, short size);

// True when another byte of text can still be read.
bool text_more();

// Queues len bytes of s for standard output.
void text_puts(const unsigned char *s, short len);

// Host side ----------------------------------------------------------------------------------

// Text from file descriptor `in`, echo to `out`.
void text_attach_fd(int in, int out);

// Text from memory, echo appended to *out.
void text_attach_memory(std::string_view in, std::string *out);

// Writes the queued echo. On a failed write the printer still gets every byte that belongs to
// lines whose echo was written in full; then HostError is thrown.
void text_flush();

// The errno of the read error that ended the input, or 0.
int text_read_error();

} // namespace kanjilp
