// Standard input and output as MS-DOS text streams: carriage returns never reach the reader, a
// 1Ah byte is the end of the input (nothing behind it is read), and a line is at most 255 bytes.
// The host behind the streams supplies the bytes, takes the echo and can end the input at a
// line boundary, as DOS ends it on Ctrl-Break.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kanjilp {

class TextHost {
  public:
    virtual ~TextHost() = default;
    // Up to len bytes of input: the count, 0 at the end of the input, negative on a read error.
    virtual long read(std::uint8_t *buf, std::size_t len) = 0;
    // Takes the echo of a line.
    virtual void echo(const std::uint8_t *s, std::size_t len) = 0;
    // True when no further line is to be read.
    virtual bool stop() = 0;
};

// Connects the streams to a host (or to nothing: no input) with nothing read yet.
void text_attach(TextHost *host);

// Reads a line into buf: bytes up to and including a newline, or size - 1 bytes, or what is
// left of the input, then a NUL. Returns the number of bytes stored, 0 at the end of the input
// or on a read error (a line cut short by the error is dropped).
short text_gets(unsigned char *buf, short size);

// True when another byte of text can still be read. The next text_gets then reads its line even
// if the host asks to stop, so that a line cut at the limit can still be finished.
bool text_more();

// Writes len bytes of s to the echo: the host's standard output, a capture, or nowhere.
void text_puts(const unsigned char *s, short len);

} // namespace kanjilp
