// Announcers for the simulated dock (DockPrinter::SetAnnouncer). The fake one
// lives in DockAnnounceFakeDnsSd, the Avahi one in DockAnnounceAvahi.
#pragma once

#include "Simulators/DockPrinter/DockNetwork.h"

#include <chrono>
#include <memory>

namespace Simulators::Dock {

// Standing answers of the fake DNS-SD library: browses for "_ptp._tcp" find
// the dock, its resolve gives the TXT record with "usbvid=", "pid=" and
// "guid=", its host resolves to 127.0.0.1. A withdrawal tells the running
// browses and drops the answers.
std::shared_ptr<ServiceAnnouncer> MakeFakeDnsSdAnnouncer();

// Publishes through avahi-daemon (avahi-publish), waiting up to
// establishWait for the daemon to establish the service; its Failure follows
// what the daemon does after. The publishers end on withdrawal.
std::shared_ptr<ServiceAnnouncer> MakeAvahiAnnouncer(
    std::chrono::milliseconds establishWait = std::chrono::seconds(15));

}  // namespace Simulators::Dock
