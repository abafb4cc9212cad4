// The DNS-SD engine over dns_sd.h, run against the scripted fake library:
// it finds the responder's announcement, resolves it once however many
// interfaces report it, follows changes, and ends cleanly.
#include "DiscoveryEngine.h"

#include "FakeDnsSd.h"
#include "Simulators/PtpIp/PtpIpResponder.h"
#include "fakedns/PtpIpFakeAnnouncement.h"

#include "Platform/TestWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::Testing::Eventually;
using Platform::Testing::kEventBound;

// Runs the DNS-SD discovery engine from SystemDnsSdCore against FakeDnsSd, which records each
// library request and lets the test inject browse, resolve and failure replies. Listener turns the
// engine's callbacks into Event records under a mutex, and tests wait until a given number of them
// has arrived. Each test seeds an announcement pointing at a local responder, starts a browse, and
// checks both what was reported and which library references are still live. TearDown destroys the
// client and requires that no reference remains and that the fake recorded no violations.
struct Event {
    char kind;  // 'R' resolved, 'X' removed, '0' reset
    std::string name;
    std::array<std::uint8_t, 4> ipv4{};
    std::uint16_t port = 0;
    std::string txt;
};

// Appends every callback under mutex_ and wakes WaitFor, so the test thread can wait for a count
// while the engine reports.
class Listener : public Jorvale::DnsSdEvents {
public:
    void Resolved(const std::string& name, const std::array<std::uint8_t, 4>& ipv4, std::uint16_t port,
                  const std::string& txt) override {
        Add({'R', name, ipv4, port, txt});
    }
    void Removed(const std::string& name) override { Add({'X', name, {}, 0, {}}); }
    void Reset() override { Add({'0', {}, {}, 0, {}}); }

    // True once at least count events have arrived, false on timeout. Counts are cumulative, so
    // WaitFor(2) after WaitFor(1) waits for one more event.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = kEventBound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }
    // Returns a copy, so callers read it without holding the lock.
    std::vector<Event> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void Add(Event e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        // Notifies after unlocking, so a woken waiter does not block at once on the mutex.
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// A browse reply for name on interfaceIndex; when add is false it is a removal from that
// interface.
FakeDnsSd::BrowseReply Browsed(const std::string& name, bool add, std::uint32_t interfaceIndex) {
    FakeDnsSd::BrowseReply reply;
    reply.flags = add ? kDNSServiceFlagsAdd : 0;
    reply.interfaceIndex = interfaceIndex;
    reply.name = name;
    return reply;
}

class PtpDnsSdEngine : public ::testing::Test {
protected:
    void SetUp() override {
        FakeDnsSd::Reset();
        // The announcement carries the live responder's port, so the resolved port can be checked
        // against it.
        announcement.port = responder.Port();
    }
    void TearDown() override {
        // Destroying the client must release every library reference it opened.
        client.reset();
        EXPECT_EQ(FakeDnsSd::LiveRefCount(), 0u);
        EXPECT_TRUE(FakeDnsSd::Violations().empty());
        FakeDnsSd::Reset();
    }
    void StartBrowsing() {
        client = Jorvale::SystemDnsSdCore().CreateClient(listener);
        ASSERT_TRUE(client);
        ASSERT_EQ(client->Browse("_ptp._tcp.", "local."), 0);
    }

    PtpIpSim::Responder responder;
    PtpIpSim::Announcement announcement;
    Listener listener;
    std::unique_ptr<Jorvale::DnsSdEngine> client;
};

TEST_F(PtpDnsSdEngine, FindsTheAnnouncedResponder) {
    PtpIpSim::AnnounceFake(announcement);
    StartBrowsing();
    ASSERT_TRUE(listener.WaitFor(1));
    const Event e = listener.Events()[0];
    EXPECT_EQ(e.kind, 'R');
    EXPECT_EQ(e.name, announcement.instanceName);
    EXPECT_EQ(e.ipv4, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_EQ(e.port, responder.Port());
    EXPECT_EQ(e.txt, PtpIpSim::TxtRecord(announcement));

    // One resolve for the instance, then a query for the A record of its host name, with a
    // trailing dot added.
    const auto resolve = FakeDnsSd::WaitForRequest(FakeDnsSd::Operation::Resolve, kEventBound);
    ASSERT_TRUE(resolve);
    EXPECT_EQ(resolve->name, announcement.instanceName);
    EXPECT_EQ(resolve->type, "_ptp._tcp.");
    EXPECT_EQ(resolve->domain, "local.");
    const auto query = FakeDnsSd::WaitForRequest(FakeDnsSd::Operation::Query, kEventBound);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->name, announcement.hostName + ".");
    EXPECT_EQ(query->rrtype, kDNSServiceType_A);
    // The answered query is released; the resolve stays for changes.
    EXPECT_TRUE(Eventually("the release of the answered query",
                           [] { return FakeDnsSd::LiveRefs(FakeDnsSd::Operation::Query).empty(); }));
    EXPECT_TRUE(
        Eventually("one resolve left", [] { return FakeDnsSd::LiveRefs(FakeDnsSd::Operation::Resolve).size() == 1; }));
}

TEST_F(PtpDnsSdEngine, OneServiceOnSeveralInterfaces) {
    StartBrowsing();
    PtpIpSim::AnnounceFake(announcement);
    // A second report of the same instance, from interface 2, must neither start another resolve
    // nor add an event.
    FakeDnsSd::Announce("_ptp._tcp.", Browsed(announcement.instanceName, true, 2));
    ASSERT_TRUE(listener.WaitFor(1));
    ASSERT_TRUE(FakeDnsSd::WaitUntilDispatched(kEventBound)) << "the second interface's report was not handled";
    EXPECT_EQ(listener.Events().size(), 1u);
    const auto resolves = FakeDnsSd::Requests();
    EXPECT_EQ(std::count_if(resolves.begin(), resolves.end(),
                            [](const auto& r) { return r.operation == FakeDnsSd::Operation::Resolve; }),
              1);

    // Gone from one interface: still there.
    FakeDnsSd::Announce("_ptp._tcp.", Browsed(announcement.instanceName, false, 2));
    ASSERT_TRUE(FakeDnsSd::WaitUntilDispatched(kEventBound)) << "the removal from one interface was not handled";
    EXPECT_EQ(listener.Events().size(), 1u);
    // Withdrawing the announcement removes the last report, which gives the single 'X' event and
    // releases the resolve.
    PtpIpSim::WithdrawFake(announcement);
    ASSERT_TRUE(listener.WaitFor(2));
    EXPECT_EQ(listener.Events()[1].kind, 'X');
    EXPECT_EQ(listener.Events()[1].name, announcement.instanceName);
    EXPECT_TRUE(Eventually("the release of the resolve",
                           [] { return FakeDnsSd::LiveRefs(FakeDnsSd::Operation::Resolve).empty(); }));
}

TEST_F(PtpDnsSdEngine, ANewResolveAnswerIsReportedAgain) {
    PtpIpSim::AnnounceFake(announcement);
    StartBrowsing();
    ASSERT_TRUE(listener.WaitFor(1));
    // The same instance with a new version, so only the TXT record differs; sent on the live
    // resolve, it must be reported as a second 'R'.
    auto changed = announcement;
    changed.version = 2;
    FakeDnsSd::ResolveReply reply;
    reply.fullName = announcement.instanceName + "._ptp._tcp.local.";
    reply.hostTarget = announcement.hostName + ".";
    reply.port = announcement.port;
    reply.txt = PtpIpSim::TxtRecord(changed);
    const auto resolves = FakeDnsSd::LiveRefs(FakeDnsSd::Operation::Resolve);
    ASSERT_EQ(resolves.size(), 1u);
    ASSERT_TRUE(FakeDnsSd::Send(resolves[0], reply));
    ASSERT_TRUE(listener.WaitFor(2));
    EXPECT_EQ(listener.Events()[1].txt, reply.txt);
    EXPECT_EQ(listener.Events()[1].kind, 'R');
}

TEST_F(PtpDnsSdEngine, FailedResolvesAndQueriesReportNothing) {
    // The resolve for "Broken" is answered with an error, and the next query start fails; neither
    // may produce an event.
    FakeDnsSd::ResolveReply failed;
    failed.error = kDNSServiceErr_NoSuchName;
    FakeDnsSd::Answer(FakeDnsSd::Operation::Resolve, "Broken", {failed});
    FakeDnsSd::FailNext(FakeDnsSd::Operation::Query, kDNSServiceErr_NoMemory);
    PtpIpSim::AnnounceFake(announcement);
    StartBrowsing();
    FakeDnsSd::Announce("_ptp._tcp.", Browsed("Broken", true, 1));
    ASSERT_TRUE(FakeDnsSd::WaitForRequest(FakeDnsSd::Operation::Resolve, kEventBound,
                                          [](const auto& r) { return r.name == "Broken"; }));
    ASSERT_TRUE(FakeDnsSd::WaitUntilDispatched(kEventBound)) << "the failed answers were not handled";
    // The announcement's query failed to start; the broken one never resolved.
    EXPECT_TRUE(listener.Events().empty());
    EXPECT_TRUE(Eventually("the release of the broken resolve",
                           [] { return FakeDnsSd::LiveRefs(FakeDnsSd::Operation::Resolve).size() == 1; }));
}

TEST_F(PtpDnsSdEngine, TheDaemonGoingAwayResetsTheClient) {
    PtpIpSim::AnnounceFake(announcement);
    StartBrowsing();
    ASSERT_TRUE(listener.WaitFor(1));
    const auto browses = FakeDnsSd::LiveRefs(FakeDnsSd::Operation::Browse);
    ASSERT_EQ(browses.size(), 1u);
    // A process failure injected on the browse reference makes the engine report Reset, the '0'
    // event.
    ASSERT_TRUE(FakeDnsSd::Send(browses[0], FakeDnsSd::ProcessFailure{kDNSServiceErr_Unknown}));
    ASSERT_TRUE(listener.WaitFor(2));
    EXPECT_EQ(listener.Events()[1].kind, '0');
    // Nothing more is heard from it.
    FakeDnsSd::Announce("_ptp._tcp.", Browsed("Later", true, 1));
    // After the reset, later browse replies produce no event.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener.Events().size(), 2u);
}

TEST_F(PtpDnsSdEngine, ABrowseThatFailsStartsNothing) {
    // Browse returns the library's error and leaves no reference open.
    FakeDnsSd::FailNext(FakeDnsSd::Operation::Browse, kDNSServiceErr_Unknown);
    client = Jorvale::SystemDnsSdCore().CreateClient(listener);
    EXPECT_EQ(client->Browse("_ptp._tcp.", "local."), kDNSServiceErr_Unknown);
    EXPECT_EQ(FakeDnsSd::LiveRefCount(), 0u);
}

class ThreadPtpDnsSdEngine : public PtpDnsSdEngine {};

TEST_F(ThreadPtpDnsSdEngine, EndsWhileAnswersArrive) {
    // Twenty rounds of destroying the client while add and remove replies for five instances
    // arrive every 100 µs. The wait before destruction is 1 + round % 7 ms, from 1 to 7, and each
    // round checks that nothing is left live and that the fake saw no violations.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> names;
        for (int i = 0; i < 5; ++i) {
            auto a = announcement;
            a.instanceName = "Printer " + std::to_string(i);
            PtpIpSim::AnnounceFake(a);
            names.push_back(a.instanceName);
        }
        StartBrowsing();
        std::atomic<bool> stop{false};
        std::thread announcer([&] {
            for (int i = 0; !stop; ++i) {
                // Even i adds and odd i removes, cycling through the five names.
                FakeDnsSd::Announce("_ptp._tcp.", Browsed(names[i % 5], i % 2 == 0, 1));
                std::this_thread::sleep_for(100us);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + round % 7));
        // The client is destroyed before the announcer stops, so replies race with its teardown.
        client.reset();
        stop = true;
        announcer.join();
        EXPECT_EQ(FakeDnsSd::LiveRefCount(), 0u);
        for (const auto& violation : FakeDnsSd::Violations()) ADD_FAILURE() << violation;
        FakeDnsSd::Reset();
    }
}

}  // namespace
