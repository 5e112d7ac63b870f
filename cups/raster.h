// The raster filter's work, for rastertopr201 and the fuzzer: the pages of a CUPS or PWG raster
// at 160 dpi as the PC-PR201's bit images. 1-bit black prints as it is; 8-bit gray is dithered.
// Each page's header is checked before a row of it is read; a raster of the imageable area alone
// (cupsImagingBBox) prints at its place on the paper. PAGE: and ERROR: lines go to standard error
// for CUPS.
#pragma once

#include <csignal>

#include "band.h"

namespace kanjilp {

// Prints the raster read from fd (named `name` in messages) to out: the drivers' reset prefix
// before the first page, then every page. The exit status: a fault is one ERROR line; a cancel
// (*cancel set) ends the page being printed and is no fault.
int print_raster(int fd, const char *name, StreamSink &out,
                 const volatile std::sig_atomic_t *cancel);

} // namespace kanjilp
