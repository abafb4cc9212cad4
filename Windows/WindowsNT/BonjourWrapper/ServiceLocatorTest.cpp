// The locator over the scripted DNS-SD fake (Simulators/DnsSd).
#include "Windows/WindowsNT/BonjourWrapper/ServiceLocator.h"

#include "FakeDnsSd.h"
#include "Platform/Clock.h"
#include "Platform/TestWait.h"
#include "Platform/Thread.h"
#include "Tessary/TSException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bonjour::ServiceLocator;
using FakeDnsSd::Operation;

// Every wait for the pump thread is bounded; none should come near it.
constexpr auto kWait = Platform::Testing::kEventBound;

// Waits for what the pump thread does without telling anyone.
using Platform::Testing::Eventually;

// Waits until the pump has handled every reply queued so far, so that a
// test may check what did not follow from them.
::testing::AssertionResult AllHandled() {
    if (FakeDnsSd::WaitUntilDispatched(kWait)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the pump did not handle the replies queued for it";
}

// Builds the string with an explicit length so that zero bytes inside a TXT record are kept.
// Without the length the copy would stop at the first zero, and LastTxt could no longer be
// compared with the fake's TxtRecord encoding.
std::string Bytes(const unsigned char* data, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

// The flags are kDNSServiceFlagsAdd OR'ed with any extra flag, such as MoreComing, so one helper
// makes both single replies and batch entries. The interface defaults to 1, which is why most
// events read "if1".
FakeDnsSd::BrowseReply Added(const std::string& name, std::uint32_t interfaceIndex = 1, DNSServiceFlags more = 0) {
    FakeDnsSd::BrowseReply reply;
    reply.name = name;
    reply.interfaceIndex = interfaceIndex;
    reply.flags = kDNSServiceFlagsAdd | more;
    return reply;
}

// Starts from Added for the name and interface, then sets the flags to 0. A reply without the Add
// bit counts as a removal, and any MoreComing bit is dropped along with it.
FakeDnsSd::BrowseReply Removed(const std::string& name, std::uint32_t interfaceIndex = 1) {
    FakeDnsSd::BrowseReply reply = Added(name, interfaceIndex);
    reply.flags = 0;
    return reply;
}

// The full name is the given name plus the service suffix, so Answer("A") yields
// "A._ptp._tcp.local.". Host, port and TXT entries are the same in every answer, so tests can
// compare against one expected text and one TxtRecord.
FakeDnsSd::ResolveReply Answer(const std::string& name, DNSServiceFlags flags = 0) {
    FakeDnsSd::ResolveReply reply;
    reply.flags = flags;
    reply.fullName = name + "._ptp._tcp.local.";
    reply.hostTarget = "printer.local.";
    reply.port = 15740;
    reply.txt = FakeDnsSd::TxtRecord({"usbvid=3B7D", "pid=0102", "guid=G-1"});
    return reply;
}

// What reaches the subclass, in order, as text.
struct Options {
    // When true, ServiceAdded asks for a resolve at once, so each add also puts a Resolve request
    // into the fake.
    bool resolveOnAdd = true;
    bool throwOnAdd = false;
    bool throwOnResolve = false;
    // Calls StopBrowsing from inside a callback, so the pump thread is asked to stop itself.
    bool stopOnResolve = false;
    std::chrono::milliseconds slowCallbacks{0};  // keeps the pump inside the subclass
};

// Turns each override into one line of text under the mutex and wakes any waiter. A test can
// therefore wait for a count of events on its own thread while the pump thread delivers them.
class Recorder : public ServiceLocator {
public:
    // With start true, the base constructor sends the browse at once. It throws TSRuntimeError if
    // the browse is refused, and holds events until StartBrowsing is called.
    explicit Recorder(Options options = {}, bool start = false, const std::string& type = Bonjour::PtpServiceType)
        : ServiceLocator(type, start), options_(options) {}

    // StopBrowsing runs while the overrides still belong to a live Recorder. Only after that does
    // alive_ flip, so any callback still running then is counted in lateCallbacks.
    ~Recorder() override {
        StopBrowsing();
        // Anything after this point would reach a dying object.
        alive_.store(false);
    }

    // Sleeps before recording anything, so slowCallbacks keeps the pump inside the override. That
    // widens the window in which destruction or a stop can overlap a callback.
    void ServiceAdded(std::uint32_t interfaceIndex, const char* name, const char* type, const char* domain) override {
        std::this_thread::sleep_for(options_.slowCallbacks);
        Note("added " + std::string(name) + " if" + std::to_string(interfaceIndex));
        // The event is noted before the throw, so a test can see that the add arrived even though
        // the override failed.
        if (options_.throwOnAdd) throw std::runtime_error("subclass failure");
        if (options_.resolveOnAdd) ResolveService(interfaceIndex, name, type, domain);
    }

    void ServiceRemoved(std::uint32_t interfaceIndex, const char* name, const char*, const char*) override {
        Note("removed " + std::string(name) + " if" + std::to_string(interfaceIndex));
    }

    // The TXT bytes are stored before Note wakes any waiter. A test that has seen the "resolved"
    // event therefore reads the matching LastTxt, and a MoreComing flag shows as " more" on the
    // event.
    void ServiceResolved(std::uint32_t flags, const char* fullName, const char* hostTarget, std::uint16_t port,
                         std::uint16_t txtLength, const unsigned char* txtRecord) override {
        std::this_thread::sleep_for(options_.slowCallbacks);
        {
            std::lock_guard lock(mutex_);
            lastTxt_ = Bytes(txtRecord, txtLength);
        }
        Note("resolved " + std::string(fullName) + " " + hostTarget + ":" + std::to_string(port) +
             ((flags & kDNSServiceFlagsMoreComing) ? " more" : ""));
        // Stops before the optional throw, so a stop from inside the callback happens even when
        // the override then fails.
        if (options_.stopOnResolve) StopBrowsing();
        if (options_.throwOnResolve) TS_THROW(Tessary::TSRuntimeError, "subclass failure");
    }

    // count is the total number of events so far, not the number of new ones, which is why tests
    // pass running totals such as 2 and then 4. The predicate form returns false on timeout
    // instead of waiting for ever.
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }

    // Returns a copy taken under the lock, so the test can inspect it while the pump keeps
    // appending.
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::string LastTxt() {
        std::lock_guard lock(mutex_);
        return lastTxt_;
    }

    // Kept as a static, because a callback that arrives after destruction has no live instance to
    // count on. SetUp resets it and TearDown expects 0.
    static std::atomic<int> lateCallbacks;

private:
    // Checks alive_ before recording, so a call that reaches a destroyed Recorder is counted.
    // notify_all runs after the lock is released, so a woken waiter does not at once block on the
    // mutex.
    void Note(const std::string& event) {
        if (!alive_.load()) ++lateCallbacks;
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        changed_.notify_all();
    }

    Options options_;
    // Atomic because the owner's thread writes it in the destructor while the pump thread reads it
    // in Note.
    std::atomic<bool> alive_{true};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::string lastTxt_;
};

std::atomic<int> Recorder::lateCallbacks{0};

class LocatorTest : public ::testing::Test {
protected:
    // Clears the fake's scripted answers, queued failures and references, so nothing from an
    // earlier test leaks into this one.
    void SetUp() override {
        FakeDnsSd::Reset();
        Recorder::lateCallbacks = 0;
    }
    // Runs after the test body has returned, so every locator declared in the body is already
    // destroyed. Each test therefore also checks that every reference was released, that the fake
    // saw no misuse and that no callback came late.
    void TearDown() override {
        EXPECT_EQ(FakeDnsSd::LiveRefCount(), 0u) << "a DNS-SD reference was not released";
        EXPECT_EQ(FakeDnsSd::Violations(), std::vector<std::string>{});
        EXPECT_EQ(Recorder::lateCallbacks.load(), 0);
        FakeDnsSd::Reset();
    }

    // Returns nullptr both when no browse is live and when more than one is, so a test that
    // compares refs catches a second browse too.
    static DNSServiceRef BrowseRef() {
        const auto refs = FakeDnsSd::LiveRefs(Operation::Browse);
        return refs.size() == 1 ? refs.front() : nullptr;
    }
};

// ---------------------------------------------------------------------------
// TXT records and escaped names

TEST(ServiceLocatorText, SplitTxtRecord) {
    // A record's raw bytes, whether it should be judged well-formed, and the entries expected even
    // when it is not.
    struct Case {
        std::string record;
        bool wellFormed;
        std::list<std::string> entries;
    };
    // Each entry is a length byte followed by that many bytes. The first record is 1+7, 1+0, 1+4 =
    // 14 bytes. A record whose last length runs past the end keeps the entries read before it. The
    // 254/255 pair checks the boundary of the largest length byte.
    const std::vector<Case> cases = {
        {std::string("\x07usbvid=\x00\x04pid=", 14), true, {"usbvid=", "", "pid="}},
        {"", true, {}},
        {std::string("\x00", 1), true, {""}},
        {std::string("\x03"
                     "abc\x05"
                     "de",
                     7),
         false,
         {"abc"}},  // last entry runs past the end
        {"\x01", false, {}},
        {"\xff" + std::string(254, 'x'), false, {}},
        {"\xff" + std::string(255, 'x'), true, {std::string(255, 'x')}},
    };
    // Each case fills a fresh list. The record's size labels a failure because the bytes
    // themselves are mostly unprintable.
    for (const auto& c : cases) {
        std::list<std::string> entries;
        EXPECT_EQ(ServiceLocator::SplitTxtRecord(c.record, entries), c.wellFormed) << c.record.size();
        EXPECT_EQ(entries, c.entries) << c.record.size();
    }
}

// A backslash with three decimal digits stands for one byte, and the value wraps: 300 becomes 300
// % 256 = 44. A backslash with a dot or another backslash stands for that character itself.
TEST(ServiceLocatorText, UnescapeName) {
    EXPECT_EQ(ServiceLocator::UnescapeName("Dock\\032Printer"), "Dock Printer");
    EXPECT_EQ(ServiceLocator::UnescapeName("a\\.b\\\\c"), "a.b\\c");
    EXPECT_EQ(ServiceLocator::UnescapeName("\\300"), std::string(1, static_cast<char>(300 % 256)));
    EXPECT_EQ(ServiceLocator::UnescapeName(""), "");

    // Rejected inputs include a trailing backslash, a backslash before a letter, and numeric
    // escapes with fewer than three digits or a non-digit among them. Each kind of fault has its
    // own exact message.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"end\\", "Invalid escape sequence encountered!"},
        {"x\\q", "Invalid escape sequence encountered!"},
        {"end\\1", "Invalid numeric escape sequence encountered!"},
        {"end\\12", "Invalid numeric escape sequence encountered!"},
        {"\\1a2", "Invalid numeric escape sequence encountered!"},
    };
    // ADD_FAILURE, not FAIL, so the loop goes on to the remaining names after one is wrongly
    // accepted.
    for (const auto& [name, message] : bad) {
        try {
            ServiceLocator::UnescapeName(name);
            ADD_FAILURE() << name << " was accepted";
        } catch (const Tessary::TSException& e) {
            EXPECT_STREQ(e.what(), message.c_str()) << name;
        }
    }
}

// ---------------------------------------------------------------------------
// Browsing

TEST_F(LocatorTest, AddedAndRemovedServicesReachTheSubclass) {
    // With resolveOnAdd off, only browse events are recorded, so the order of the events is fixed.
    Recorder locator({.resolveOnAdd = false});
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    // A zero wait is enough because StartBrowsing has already sent the browse before it returns.
    // An empty domain reaches DNS-SD as no domain, on interface 0.
    const auto request = FakeDnsSd::WaitForRequest(Operation::Browse, 0ms);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, "_ptp._tcp");
    EXPECT_EQ(request->domain, std::nullopt);
    EXPECT_EQ(request->interfaceIndex, 0u);

    // A batch flagged MoreComing is delivered entry by entry.
    FakeDnsSd::Announce("_ptp._tcp", Added("A", 2, kDNSServiceFlagsMoreComing));
    FakeDnsSd::Announce("_ptp._tcp", Added("B", 2, kDNSServiceFlagsMoreComing));
    FakeDnsSd::Announce("_ptp._tcp", Added("C", 3));
    FakeDnsSd::Announce("_ptp._tcp", Removed("A", 2));
    // Four announcements give four events. The two flagged MoreComing are not held back until the
    // batch ends.
    ASSERT_TRUE(locator.WaitForEvents(4));
    EXPECT_EQ(locator.Events(),
              (std::vector<std::string>{"added A if2", "added B if2", "added C if3", "removed A if2"}));
}

// The locator tracks each name per interface. The first add is reported with its interface, and
// later adds of the same name are not reported. A removal is reported only when no interface still
// holds the name: the two if4 removals cancel the two if4 adds, and the if1 removal ends it. A
// removal of an unknown name is ignored, and an add after a full removal is reported again.
TEST_F(LocatorTest, OneServiceSeenOnSeveralInterfacesIsReportedOnce) {
    Recorder locator({.resolveOnAdd = false});
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, Bonjour::LocalDomain));
    // As Avahi reports it: IPv6 and IPv4 on eth0, IPv4 on lo.
    FakeDnsSd::Announce("_ptp._tcp", Added("A", 4));
    FakeDnsSd::Announce("_ptp._tcp", Added("A", 4));
    FakeDnsSd::Announce("_ptp._tcp", Added("A", 1));
    FakeDnsSd::Announce("_ptp._tcp", Removed("A", 4));
    FakeDnsSd::Announce("_ptp._tcp", Removed("A", 4));
    FakeDnsSd::Announce("_ptp._tcp", Added("B", 4));  // marks the end of the batch above
    // Waits for the first two events, so the batch has been handled before the next announcements
    // arrive.
    ASSERT_TRUE(locator.WaitForEvents(2));
    FakeDnsSd::Announce("_ptp._tcp", Removed("A", 1));
    FakeDnsSd::Announce("_ptp._tcp", Removed("Z", 1));  // never added
    FakeDnsSd::Announce("_ptp._tcp", Added("A", 1));    // back again
    ASSERT_TRUE(locator.WaitForEvents(4));
    // After four events, this makes sure the removal of Z has been handled too, so its absence
    // from the list is proven rather than merely not yet seen.
    ASSERT_TRUE(AllHandled());
    EXPECT_EQ(locator.Events(),
              (std::vector<std::string>{"added A if4", "added B if4", "removed A if1", "added A if1"}));
}

// The first resolve ref is captured before the removal. A full removal cancels the resolve, so
// Send on that ref fails and the fake has no live resolve left.
TEST_F(LocatorTest, ARemovalVoidsTheResolveStillAwaitedForTheService) {
    Recorder locator;
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, Bonjour::LocalDomain));
    FakeDnsSd::Announce("_ptp._tcp", Added("A", 2));
    ASSERT_TRUE(FakeDnsSd::WaitForRequest(Operation::Resolve, kWait));
    const auto heldBack = FakeDnsSd::LiveRefs(Operation::Resolve);
    ASSERT_EQ(heldBack.size(), 1u);
    FakeDnsSd::Announce("_ptp._tcp", Removed("A", 2));
    ASSERT_TRUE(locator.WaitForEvents(2));
    // The answer comes too late: it has no reference left to arrive on.
    EXPECT_FALSE(FakeDnsSd::Send(heldBack.front(), Answer("A")));
    ASSERT_TRUE(AllHandled());
    EXPECT_EQ(locator.Events(), (std::vector<std::string>{"added A if2", "removed A if2"}));
    EXPECT_TRUE(FakeDnsSd::LiveRefs(Operation::Resolve).empty());

    // Still reported on another interface: the resolve under way stays.
    FakeDnsSd::Announce("_ptp._tcp", Added("B", 1));
    // The ref of B's resolve is kept so the test can answer it later. Adding B on if3 and then
    // removing if1 leaves B present, so the resolve must survive and its answer becomes the fourth
    // event, since the add on if3 is not reported.
    const auto first = FakeDnsSd::WaitForRequest(Operation::Resolve, kWait);
    ASSERT_TRUE(first);
    FakeDnsSd::Announce("_ptp._tcp", Added("B", 3));
    FakeDnsSd::Announce("_ptp._tcp", Removed("B", 1));
    ASSERT_TRUE(AllHandled());
    ASSERT_TRUE(FakeDnsSd::Send(first->ref, Answer("B")));
    ASSERT_TRUE(locator.WaitForEvents(4));
    EXPECT_EQ(locator.Events()[3], "resolved B._ptp._tcp.local. printer.local.:15740");
}

// Both the browse and a resolve made directly by the owner must reach DNS-SD with the domain
// "local.".
TEST_F(LocatorTest, LeadingDotOfTheDomainIsNotPassedToDnsSd) {
    Recorder locator;
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, Bonjour::LocalDomain));
    auto browse = FakeDnsSd::WaitForRequest(Operation::Browse, 0ms);
    ASSERT_TRUE(browse);
    EXPECT_EQ(browse->domain, std::optional<std::string>("local."));
    locator.ResolveService(1, "A", "_ptp._tcp.", Bonjour::LocalDomain);
    auto resolve = FakeDnsSd::WaitForRequest(Operation::Resolve, 0ms);
    ASSERT_TRUE(resolve);
    EXPECT_EQ(resolve->domain, std::optional<std::string>("local."));
}

// An empty type is refused before any request is made, and a refused browse leaves no reference
// behind. A second StartBrowsing while one is running is refused without replacing the running
// browse, and that browse keeps delivering.
TEST_F(LocatorTest, StartBrowsingRefusals) {
    Recorder locator;
    EXPECT_FALSE(locator.StartBrowsing("", std::string()));
    FakeDnsSd::FailNext(Operation::Browse, kDNSServiceErr_Unknown);
    EXPECT_FALSE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    EXPECT_EQ(FakeDnsSd::LiveRefCount(), 0u);

    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    const DNSServiceRef running = BrowseRef();
    EXPECT_FALSE(locator.StartBrowsing("_other._tcp", std::string()));
    EXPECT_EQ(BrowseRef(), running);
    FakeDnsSd::Announce("_ptp._tcp", Added("A"));
    EXPECT_TRUE(locator.WaitForEvents(1));
}

// The failed thread creation must release the browse StartBrowsing had already made. Its reference
// count is checked at once, and a later start must work normally.
TEST_F(LocatorTest, APumpThatCannotStartLeavesNothingBehind) {
    {
        Recorder locator;
        Platform::FailNextThreadCreations(1);
        EXPECT_FALSE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
        EXPECT_EQ(FakeDnsSd::LiveRefCount(), 0u);
        // And it can still start once threads can.
        EXPECT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    }
    // A task whose thread never ran is destroyed without waiting for it.
    auto task = std::make_unique<ServiceLocator::AsyncPumpTask>(nullptr);
    // The reset runs on another thread so that the wait for it can be bounded by kWait.
    auto done = std::async(std::launch::async, [&] { task.reset(); });
    EXPECT_EQ(done.wait_for(kWait), std::future_status::ready);
}

// The first block shows that a constructor with start set throws when the browse is refused. The
// second shows that a browse sent at construction neither delivers during the 150 ms pause nor is
// duplicated by the later StartBrowsing.
TEST_F(LocatorTest, ConstructorWithStartSendsTheBrowseButHoldsEventsUntilStartBrowsing) {
    FakeDnsSd::FailNext(Operation::Browse, kDNSServiceErr_Refused);
    try {
        Recorder failing({}, true);
        ADD_FAILURE() << "constructed without a browse";
    } catch (const Tessary::TSRuntimeError& e) {
        EXPECT_STREQ(e.what(), "Can't start browsing for services!");
    }

    Recorder locator({.resolveOnAdd = false}, true);
    ASSERT_NE(BrowseRef(), nullptr);
    FakeDnsSd::Announce("_ptp._tcp", Added("Early"));
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(locator.Events().empty());  // nothing while the subclass may still be building
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    ASSERT_TRUE(locator.WaitForEvents(1));
    EXPECT_EQ(locator.Events().front(), "added Early if1");
    EXPECT_EQ(FakeDnsSd::LiveRefs(Operation::Browse).size(), 1u);
}

// No StartBrowsing is called, so only these PumpEvents calls on the test thread deliver anything.
// Two replies are queued, and the first call with a zero timeout delivers one of them.
TEST_F(LocatorTest, PumpEventsOnTheCallersThread) {
    Recorder locator({.resolveOnAdd = false}, true);
    locator.PumpEvents(0);  // idle: returns after one quiet pass
    FakeDnsSd::Announce("_ptp._tcp", Added("A"));
    FakeDnsSd::Announce("_ptp._tcp", Added("B"));
    locator.PumpEvents(0);  // one pass serves one reply
    EXPECT_EQ(locator.Events(), std::vector<std::string>{"added A if1"});
    locator.PumpEvents(1000);
    EXPECT_EQ(locator.Events(), (std::vector<std::string>{"added A if1", "added B if1"}));
}

// ---------------------------------------------------------------------------
// Resolving

TEST_F(LocatorTest, ResolveDeliversHostPortAndTxtAndReleasesTheReference) {
    // The answer is scripted before the locator exists, so the resolve sent from ServiceAdded is
    // answered at once. The request carries the interface of the add (3) and the type as the
    // browse reported it, with its trailing dot. The pump releases the resolve after handling the
    // answer on its own thread, so the test has to wait for that.
    FakeDnsSd::Answer(Operation::Resolve, "A", {Answer("A")});
    Recorder locator;
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, Bonjour::LocalDomain));
    FakeDnsSd::Announce("_ptp._tcp", Added("A", 3));
    ASSERT_TRUE(locator.WaitForEvents(2));
    EXPECT_EQ(locator.Events()[1], "resolved A._ptp._tcp.local. printer.local.:15740");
    EXPECT_EQ(locator.LastTxt(), FakeDnsSd::TxtRecord({"usbvid=3B7D", "pid=0102", "guid=G-1"}));
    const auto request = FakeDnsSd::WaitForRequest(Operation::Resolve, 0ms);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->interfaceIndex, 3u);
    EXPECT_EQ(request->name, "A");
    EXPECT_EQ(request->type, "_ptp._tcp.");
    // Released by the pump after the answer.
    EXPECT_TRUE(
        Eventually("the release of the resolve", [] { return FakeDnsSd::LiveRefs(Operation::Resolve).empty(); }));
}

// The first answer carries MoreComing, so the resolve stays live and the test can send the final
// answer on the same ref. The two events differ only in the " more" suffix.
TEST_F(LocatorTest, ResolveWithMoreComingStaysPendingUntilTheLastAnswer) {
    FakeDnsSd::Answer(Operation::Resolve, "A", {Answer("A", kDNSServiceFlagsMoreComing)});
    Recorder locator;
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    FakeDnsSd::Announce("_ptp._tcp", Added("A"));
    ASSERT_TRUE(locator.WaitForEvents(2));
    const auto pending = FakeDnsSd::LiveRefs(Operation::Resolve);
    ASSERT_EQ(pending.size(), 1u);
    FakeDnsSd::Send(pending.front(), Answer("A"));
    ASSERT_TRUE(locator.WaitForEvents(3));
    EXPECT_EQ(locator.Events()[1], "resolved A._ptp._tcp.local. printer.local.:15740 more");
    EXPECT_EQ(locator.Events()[2], "resolved A._ptp._tcp.local. printer.local.:15740");
}

// A browse reply carrying an error adds no event for X. A's resolve gets an error answer that is
// not reported, and B's resolve gets no answer, so two resolves are still live when the block
// ends.
TEST_F(LocatorTest, ErrorRepliesAreIgnoredAndFailedResolvesStayPendingUntilDestruction) {
    FakeDnsSd::ResolveReply failed = Answer("A");
    failed.error = kDNSServiceErr_NoSuchRecord;
    FakeDnsSd::Answer(Operation::Resolve, "A", {failed});
    {
        Recorder locator;
        ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
        FakeDnsSd::BrowseReply broken = Added("X");
        broken.error = kDNSServiceErr_Unknown;
        FakeDnsSd::Announce("_ptp._tcp", broken);
        FakeDnsSd::Announce("_ptp._tcp", Added("A"));
        FakeDnsSd::Announce("_ptp._tcp", Added("B", 1));  // a marker after the failed answer
        ASSERT_TRUE(locator.WaitForEvents(2));
        ASSERT_TRUE(AllHandled());
        EXPECT_EQ(locator.Events(), (std::vector<std::string>{"added A if1", "added B if1"}));
        EXPECT_EQ(FakeDnsSd::LiveRefs(Operation::Resolve).size(), 2u);
    }
    // The destructor released them (checked in TearDown).
}

// Both adds are recorded even though each override throws, which shows the pump goes on after an
// exception. The resolve made by the owner is answered by the script, its override throws
// TSRuntimeError after noting the event, and the reference must still be released.
TEST_F(LocatorTest, ThrowingSubclassIsContained) {
    FakeDnsSd::Answer(Operation::Resolve, "A", {Answer("A")});
    Recorder thrower({.resolveOnAdd = false, .throwOnAdd = true, .throwOnResolve = true});
    ASSERT_TRUE(thrower.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    FakeDnsSd::Announce("_ptp._tcp", Added("A"));
    FakeDnsSd::Announce("_ptp._tcp", Added("B"));
    ASSERT_TRUE(thrower.WaitForEvents(2));
    // A resolve whose subclass throws is still released.
    thrower.ResolveService(1, "A", "_ptp._tcp.", "local.");
    ASSERT_TRUE(thrower.WaitForEvents(3));
    EXPECT_TRUE(
        Eventually("the release of the resolve", [] { return FakeDnsSd::LiveRefs(Operation::Resolve).empty(); }));
}

// An empty name or type makes ResolveService do nothing at all. A refused resolve throws
// TSRuntimeCodeError carrying the DNS-SD code. Cancelling nullptr, or a reference already
// cancelled, leaves the count at 0.
TEST_F(LocatorTest, ResolveRequests) {
    Recorder locator;
    locator.ResolveService(1, "", "_ptp._tcp.", "local.");
    locator.ResolveService(1, "A", "", "local.");
    EXPECT_TRUE(FakeDnsSd::Requests().empty());

    FakeDnsSd::FailNext(Operation::Resolve, kDNSServiceErr_NoMemory);
    try {
        locator.ResolveService(1, "A", "_ptp._tcp.", "local.");
        ADD_FAILURE() << "no exception";
    } catch (const Tessary::TSRuntimeCodeError& e) {
        EXPECT_STREQ(e.what(), "Error requesting service resolution");
        EXPECT_EQ(e.Code(), kDNSServiceErr_NoMemory);
    }

    locator.ResolveService(1, "A", "_ptp._tcp.", "local.");
    const auto refs = FakeDnsSd::LiveRefs(Operation::Resolve);
    ASSERT_EQ(refs.size(), 1u);
    locator.CancelResolve(nullptr);
    locator.CancelResolve(refs.front());
    locator.CancelResolve(refs.front());  // a second cancel releases nothing twice
    EXPECT_EQ(FakeDnsSd::LiveRefCount(), 0u);
}

// Seventy resolves are pending and no pump thread runs, so only PumpEvents on this thread
// delivers. The answer goes to the last reference in pointer order, which a single pass does not
// reach. After the seven lowest references are cancelled, the same kind of pass reaches it and
// delivers the answer.
TEST_F(LocatorTest, SurplusResolvesAreNotWaitedOnInOnePass) {
    Recorder locator({.resolveOnAdd = false}, true);
    for (int i = 0; i < 70; ++i) locator.ResolveService(1, "S" + std::to_string(i), "_ptp._tcp.", "local.");
    auto refs = FakeDnsSd::LiveRefs(Operation::Resolve);
    ASSERT_EQ(refs.size(), 70u);
    std::sort(refs.begin(), refs.end());  // the locator's set order
    FakeDnsSd::Send(refs.back(), Answer("Last"));
    locator.PumpEvents(0);
    EXPECT_TRUE(locator.Events().empty());
    // With 63 pending ahead of it the last one comes into reach.
    for (int i = 0; i < 7; ++i) locator.CancelResolve(refs[i]);
    locator.PumpEvents(0);
    EXPECT_EQ(locator.Events(), std::vector<std::string>{"resolved Last._ptp._tcp.local. printer.local.:15740"});
}

// ---------------------------------------------------------------------------
// A failing daemon connection

TEST_F(LocatorTest, ABrokenDaemonConnectionEndsThePumpAndAStartBeginsAfresh) {
    Recorder locator;
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    const DNSServiceRef broken = BrowseRef();
    FakeDnsSd::Announce("_ptp._tcp", Added("A"));  // its resolve is never answered
    ASSERT_TRUE(FakeDnsSd::WaitForRequest(Operation::Resolve, kWait));
    const std::size_t served = FakeDnsSd::ProcessCalls(broken);
    ASSERT_TRUE(FakeDnsSd::Break(broken));

    // The pump gives up and lets go of the browse and the pending resolve.
    EXPECT_TRUE(Eventually("the release of every reference", [] { return FakeDnsSd::LiveRefCount() == 0; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(FakeDnsSd::ProcessCalls(broken) - served, 8u) << "the pump kept calling a broken connection";

    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    EXPECT_NE(BrowseRef(), broken);
    FakeDnsSd::Announce("_ptp._tcp", Added("B"));
    ASSERT_TRUE(locator.WaitForEvents(2));
    EXPECT_EQ(locator.Events().back(), "added B if1");
}

// Seven process failures come before each good reply. The pump keeps going through them, all three
// adds arrive in order, and the browse stays live, unlike the broken connection above.
TEST_F(LocatorTest, FailuresBetweenGoodRepliesDoNotStopThePump) {
    Recorder locator({.resolveOnAdd = false});
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    const DNSServiceRef browse = BrowseRef();
    for (const char* name : {"A", "B", "C"}) {
        for (int i = 0; i < 7; ++i) FakeDnsSd::Send(browse, FakeDnsSd::ProcessFailure{});
        FakeDnsSd::Send(browse, Added(name));
    }
    ASSERT_TRUE(locator.WaitForEvents(3));
    EXPECT_EQ(locator.Events(), (std::vector<std::string>{"added A if1", "added B if1", "added C if1"}));
    EXPECT_TRUE(FakeDnsSd::IsLive(browse));
}

// ---------------------------------------------------------------------------
// Host addresses

class HostAddressTest : public LocatorTest {};

// Replies arrive in order. The empty dispatch, records of three and five bytes, the AAAA record
// and the reply carrying an error are all passed over. The first good A record wins, and the
// loopback one after it is never used. The query asks for class IN, type A, on interface 0.
TEST_F(HostAddressTest, FirstWellFormedARecordWins) {
    FakeDnsSd::QueryReply shortRecord;
    shortRecord.rdata = "\x01\x02\x03";
    FakeDnsSd::QueryReply longRecord;
    longRecord.rdata = "\x01\x02\x03\x04\x05";
    FakeDnsSd::QueryReply ipv6;
    ipv6.rrtype = kDNSServiceType_AAAA;
    ipv6.rdata = std::string(16, '\x01');
    FakeDnsSd::QueryReply failed;
    failed.error = kDNSServiceErr_Unknown;
    failed.rdata = FakeDnsSd::Ipv4(10, 0, 0, 1);
    FakeDnsSd::QueryReply good;
    good.rdata = FakeDnsSd::Ipv4(192, 0, 2, 254);
    FakeDnsSd::QueryReply loopback;
    loopback.rdata = FakeDnsSd::Ipv4(127, 0, 0, 1);
    // Avahi's first dispatch carries no record.
    FakeDnsSd::Answer(Operation::Query, "printer.local.",
                      {FakeDnsSd::EmptyReply{}, shortRecord, longRecord, ipv6, failed, good, loopback});

    EXPECT_EQ(ServiceLocator::ResolveHostAddress("printer.local."), "192.0.2.254");
    const auto request = FakeDnsSd::WaitForRequest(Operation::Query, 0ms);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->rrtype, kDNSServiceType_A);
    EXPECT_EQ(request->rrclass, kDNSServiceClass_IN);
    EXPECT_EQ(request->interfaceIndex, 0u);
}

// A refused query throws TSRuntimeCodeError with the DNS-SD code as its Code().
TEST_F(HostAddressTest, QueryFailureCarriesTheCode) {
    FakeDnsSd::FailNext(Operation::Query, kDNSServiceErr_Refused);
    try {
        ServiceLocator::ResolveHostAddress("printer.local.");
        ADD_FAILURE() << "no exception";
    } catch (const Tessary::TSRuntimeCodeError& e) {
        EXPECT_STREQ(e.what(), "QueryRecord returned failure");
        EXPECT_EQ(e.Code(), kDNSServiceErr_Refused);
    }
}

// The machine clock is replaced by a manual one, so only Advance moves the timeout.
// ResolveHostAddress blocks, so it runs on another thread. The malformed reply is not accepted,
// and the call fails only once the full HostAddressTimeoutMs has passed: one millisecond short, it
// is still waiting.
TEST_F(HostAddressTest, NoAnswerTimesOutOnTheMachineClock) {
    auto clock = std::make_shared<Platform::ManualClock>(false);
    Platform::ScopedClock scoped(clock);
    FakeDnsSd::QueryReply malformed;
    malformed.rdata = "\x01\x02";
    FakeDnsSd::Answer(Operation::Query, "silent.local.", {FakeDnsSd::EmptyReply{}, malformed});

    auto result = std::async(std::launch::async, [] { return ServiceLocator::ResolveHostAddress("silent.local."); });
    // Both replies heard: the wait and its deadline have begun.
    EXPECT_TRUE(FakeDnsSd::WaitForRequest(Operation::Query, kWait));
    EXPECT_TRUE(AllHandled());
    // Real time passing does not matter, the machine's clock does.
    EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
    clock->Advance(Platform::Milliseconds(ServiceLocator::HostAddressTimeoutMs - 1));
    EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
    clock->Advance(1ms);
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    try {
        result.get();
        ADD_FAILURE() << "no exception";
    } catch (const Tessary::TSRuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error resolving host address!");
    }
}

// ---------------------------------------------------------------------------
// Lifetime against the pump thread (also run under ThreadSanitizer)

class ThreadServiceLocator : public LocatorTest {};

// Each of the 15 rounds destroys a locator after one to four events. At that point the feeder is
// still adding and removing A on interfaces 1 to 3, the callbacks are slowed by 2 ms, and resolves
// are pending with MoreComing answers. Each round must leave no reference, and TearDown catches
// any late callback.
TEST_F(ThreadServiceLocator, DestroyedWhileEventsFlow) {
    FakeDnsSd::Answer(Operation::Resolve, "A", {Answer("A", kDNSServiceFlagsMoreComing), Answer("A")});
    for (int round = 0; round < 15; ++round) {
        auto locator = std::make_unique<Recorder>(Options{.slowCallbacks = 2ms});
        ASSERT_TRUE(locator->StartBrowsing(Bonjour::PtpServiceType, std::string()));
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            for (int i = 0; !stop.load(); ++i) {
                FakeDnsSd::Announce("_ptp._tcp", Added("A", 1 + i % 3));
                FakeDnsSd::Announce("_ptp._tcp", Removed("A", 1 + i % 3));
                std::this_thread::sleep_for(1ms);
            }
        });
        locator->WaitForEvents(static_cast<std::size_t>(1 + round % 4));
        locator.reset();  // pump busy, resolves pending
        stop.store(true);
        feeder.join();
        EXPECT_EQ(FakeDnsSd::LiveRefCount(), 0u) << "round " << round;
    }
}

// Each round's stop releases the browse, but the resolve started for that round's add is never
// answered and stays. That leaves ten resolves, which the destructor must release while a new
// browse runs.
TEST_F(ThreadServiceLocator, StartStopStartThenDestroyWithResolvesPending) {
    Recorder locator;
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string())) << round;
        FakeDnsSd::Announce("_ptp._tcp", Added("P" + std::to_string(round)));
        locator.WaitForEvents(static_cast<std::size_t>(round + 1));
        locator.StopBrowsing();
        EXPECT_EQ(FakeDnsSd::LiveRefs(Operation::Browse).size(), 0u);
    }
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    EXPECT_EQ(FakeDnsSd::LiveRefs(Operation::Resolve).size(), 10u);  // never answered
}

// The pump stops itself from inside the resolve callback and releases both the browse and the
// resolve. A later start must work, and B's add makes the third event. B's resolve has no scripted
// answer, so stopOnResolve is not triggered again before the owner's own stop.
TEST_F(ThreadServiceLocator, StopFromACallbackThenFromTheOwner) {
    FakeDnsSd::Answer(Operation::Resolve, "A", {Answer("A")});
    Recorder locator({.stopOnResolve = true});
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    FakeDnsSd::Announce("_ptp._tcp", Added("A"));
    ASSERT_TRUE(locator.WaitForEvents(2));
    // The pump released both on its way out.
    EXPECT_TRUE(Eventually("the release of every reference", [] { return FakeDnsSd::LiveRefCount() == 0; }));
    // Browsing can start again, and the owner's stop still joins cleanly.
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    FakeDnsSd::Announce("_ptp._tcp", Added("B"));
    ASSERT_TRUE(locator.WaitForEvents(3));
    locator.StopBrowsing();
}

// The owner's thread makes 200 resolves and cancels the first live one on odd rounds. Meanwhile
// the feeder announces new names and answers every live resolve, so the owner's calls overlap the
// pump's answers and releases.
TEST_F(ThreadServiceLocator, OwnerResolvesAndCancelsWhileThePumpRuns) {
    Recorder locator({.resolveOnAdd = false});
    ASSERT_TRUE(locator.StartBrowsing(Bonjour::PtpServiceType, std::string()));
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int i = 0; !stop.load(); ++i) {
            FakeDnsSd::Announce("_ptp._tcp", Added("F" + std::to_string(i)));
            for (auto ref : FakeDnsSd::LiveRefs(Operation::Resolve)) FakeDnsSd::Send(ref, Answer("R"));
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 200; ++i) {
        locator.ResolveService(1, "R", "_ptp._tcp.", "local.");
        const auto refs = FakeDnsSd::LiveRefs(Operation::Resolve);
        if (!refs.empty() && i % 2) locator.CancelResolve(refs.front());
    }
    stop.store(true);
    feeder.join();
}

}  // namespace
