/*
 * Runs the print loop on in-memory text and returns its echo, paper and result.
 */
#include "capture.h"

#include "memory.h"

Capture capture(std::string_view input, std::size_t piece) {
    Capture c;
    kanjilp::MemoryText text(input, piece);
    kanjilp::MemoryEcho echo(&c.echo);
    kanjilp::MemoryPrinter paper(&c.paper);
    c.result = kanjilp::run_job(text, &echo, paper);
    return c;
}
