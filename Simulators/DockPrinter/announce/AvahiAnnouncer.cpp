/*
 * Announces the dock's services through avahi-publish, keeping one publisher per instance name in
 * a map guarded by a mutex. Announce builds a publisher from the announcement's PtpIpForm, waits
 * for it to be established and stores it. Withdraw takes it out again, and Failure asks the stored
 * publishers in name order.
 */
#include "Simulators/DockPrinter/announce/Announcers.h"

#include "Simulators/DockPrinter/announce/PtpIpForm.h"
#include "Simulators/PtpIp/PtpIpAnnouncement.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace Simulators::Dock {

namespace {

class AvahiAnnouncer final : public ServiceAnnouncer {
public:
    explicit AvahiAnnouncer(std::chrono::milliseconds establishWait) : establishWait_(establishWait) {}

    void Announce(const ServiceAnnouncement& a) override {
        auto publisher = std::make_unique<PtpIpSim::AvahiPublisher>(PtpIpForm(a));
        // A busy daemon may establish it later still: Failure follows it.
        if (!publisher->WaitEstablished(establishWait_))
            std::fprintf(stderr, "dock: avahi-publish did not establish \"%s\" yet: %s\n", a.instanceName.c_str(),
                         publisher->Output().c_str());
        // The publisher is kept even when it has not been established yet, so Failure keeps
        // reporting it until the daemon catches up.
        std::lock_guard lock(mutex_);
        // A publisher already stored under the same name is destroyed by this assignment, while
        // the lock is held.
        publishers_[a.instanceName] = std::move(publisher);
    }
    void Withdraw(const ServiceAnnouncement& a) override {
        std::unique_ptr<PtpIpSim::AvahiPublisher> ending;
        {
            std::lock_guard lock(mutex_);
            const auto it = publishers_.find(a.instanceName);
            // Withdrawing a name that was never announced, or was already withdrawn, does nothing.
            if (it == publishers_.end()) return;
            // The publisher is moved out so that it is destroyed when `ending` leaves scope, after
            // the lock is released.
            ending = std::move(it->second);
            publishers_.erase(it);
        }
    }
    // As the publishers tell it now.
    std::string Failure() const override {
        std::lock_guard lock(mutex_);
        // The first failure found, in name order, is returned; the result is empty when no
        // publisher reports one or none is held.
        for (const auto& [name, publisher] : publishers_) {
            // Each publisher is followed first, so a failure clears once the daemon establishes
            // the service late.
            publisher->Follow();
            const auto failure = publisher->Failure();
            if (!failure.empty()) return "\"" + name + "\": " + failure;
        }
        return {};
    }

private:
    const std::chrono::milliseconds establishWait_;
    // The dock announces and withdraws one at a time, from its radio
    // thread; the failures are asked from others.
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<PtpIpSim::AvahiPublisher>> publishers_;
};

}  // namespace

std::shared_ptr<ServiceAnnouncer> MakeAvahiAnnouncer(std::chrono::milliseconds establishWait) {
    return std::make_shared<AvahiAnnouncer>(establishWait);
}

}  // namespace Simulators::Dock
