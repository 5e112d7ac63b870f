// The emulated PC-9801 the print loop runs on: port I/O to the printer interface, the CRT BIOS
// with its character generator, and standard input and output as MS-DOS text streams.
#pragma once

#include "platform/crtbios.h"
#include "platform/dostext.h"
#include "platform/ports.h"
