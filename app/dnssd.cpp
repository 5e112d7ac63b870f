// DNS-SD with no avahi-daemon to answer. PAPPL 1.3 browses and resolves with the avahi client
// it made at its first use, or with none where it could make none: avahi then aborts the whole
// server (a client of NULL), or, with a client that lost its daemon, the browse fails and PAPPL
// keeps avahi's lock, and DNS-SD stops for good. Every listing of devices (the Add Printer page,
// the devices sub-command, IPP's Find-Devices) and every opening of a dnssd:// device (a job, a
// printer added with the driver "auto") goes through papplDeviceList() and papplDeviceOpen(),
// which PAPPL itself calls through the dynamic linker: the program's definitions below stand in
// front of them. Where no daemon answers a client of their own, DNS-SD printers are left out of
// the list, with one line saying why, and a dnssd:// device does not open; the rest is PAPPL's.
#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <pappl/pappl.h>
#include <string>
#include <strings.h>

#include "pappls.h"
#include "sys/sys.h"

namespace {

using kanjilp::app::pappls;

// Why no avahi-daemon answers, or "" when one does. A client that fails where there is no
// daemon, rather than wait for one as PAPPL's does.
std::string no_daemon() {
    AvahiSimplePoll *poll = avahi_simple_poll_new();
    if (!poll) return avahi_strerror(AVAHI_ERR_NO_MEMORY);
    int error = AVAHI_OK;
    AvahiClient *client = avahi_client_new(
        avahi_simple_poll_get(poll), AvahiClientFlags(0),
        [](AvahiClient *, AvahiClientState, void *) {}, nullptr, &error);
    std::string why;
    if (!client)
        why = avahi_strerror(error);
    else if (AvahiClientState s = avahi_client_get_state(client);
             s == AVAHI_CLIENT_FAILURE || s == AVAHI_CLIENT_CONNECTING)
        why = avahi_strerror(avahi_client_errno(client));
    if (client) avahi_client_free(client);
    avahi_simple_poll_free(poll);
    return why;
}

void report(pappl_deverror_cb_t err_cb, void *err_data, const std::string &text) {
    if (err_cb)
        err_cb(text.c_str(), err_data);
    else
        kanjilp::message("kanjilp-app", "DNS-SD", text);
}

} // namespace

bool papplDeviceList(pappl_devtype_t types, pappl_device_cb_t cb, void *data,
                     pappl_deverror_cb_t err_cb, void *err_data) {
    static auto *const list = pappls<decltype(papplDeviceList)>("papplDeviceList");
    if (!list) return report(err_cb, err_data, "no papplDeviceList in PAPPL"), false;
    if (types & PAPPL_DEVTYPE_DNS_SD) {
        if (std::string why = no_daemon(); !why.empty()) {
            report(err_cb, err_data, "DNS-SD printers not listed: avahi-daemon: " + why);
            types &= ~pappl_devtype_t(PAPPL_DEVTYPE_DNS_SD);
        }
    }
    return list(types, cb, data, err_cb, err_data);
}

pappl_device_t *papplDeviceOpen(const char *device_uri, const char *name,
                                pappl_deverror_cb_t err_cb, void *err_data) {
    static auto *const open = pappls<decltype(papplDeviceOpen)>("papplDeviceOpen");
    if (!open) return report(err_cb, err_data, "no papplDeviceOpen in PAPPL"), nullptr;
    if (device_uri && !strncasecmp(device_uri, "dnssd:", 6)) {
        if (std::string why = no_daemon(); !why.empty()) {
            report(err_cb, err_data,
                   std::string("Unable to resolve '") + device_uri + "': avahi-daemon: " + why);
            return nullptr;
        }
    }
    return open(device_uri, name, err_cb, err_data);
}
