// kanjilp-app: the Printer Application of PC-PR201-class printers. PAPPL's main loop serves
// them over IPP Everywhere and runs the sub-commands that talk to the server.
#include <pappl/pappl.h>

#include "driver.h"
#include "system.h"

#ifndef KANJILP_VERSION
#define KANJILP_VERSION "0"
#endif

int main(int argc, char **argv) {
    return papplMainloop(argc, argv, KANJILP_VERSION, nullptr, kanjilp::app::NUM_DRIVERS,
                         kanjilp::app::DRIVERS, kanjilp::app::autoadd_driver,
                         kanjilp::app::fill_driver, nullptr, nullptr, kanjilp::app::make_system,
                         nullptr, nullptr);
}
