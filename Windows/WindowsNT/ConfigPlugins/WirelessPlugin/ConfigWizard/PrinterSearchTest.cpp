// The printer search over the scripted fake DNS-SD (linked ahead of the real
// client library), its time-out on the test driver's manual clock.
#include "PrinterSearch.h"
#include "PrinterSearchReports.h"

#include "FakeDnsSd.h"
#include "Mfc/GTestDriver.h"
#include "Platform/TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace std::chrono_literals;
using FakeDnsSd::Operation;

// The vendor and product the search is built with; Publish's TXT records spell them as "3B7D" and
// "410F", which the first test shows are matched in either letter case.
constexpr int kVendor = 0x3B7D;
constexpr int kProduct = 0x410F;
// The search's GUID; the time-out test shows a lowercase copy of it in a TXT record does not
// match.
const std::string kGuid = "5D0C27A8-3B7D-410F-9E21-00A1B2C3D4E5";

// CPrinterSearch cannot be copied, so the tests keep it by value or in a unique_ptr.
static_assert(!std::is_copy_constructible_v<CPrinterSearch> && !std::is_copy_assignable_v<CPrinterSearch>);

// Builds a record with the three keys the search reads; an empty vendor still yields a "usbvid="
// entry, only without digits.
std::string Txt(const std::string& vendor, const std::string& product, const std::string& guid) {
    return FakeDnsSd::TxtRecord({"usbvid=" + vendor, "pid=" + product, "guid=" + guid});
}

// A service that every browse for "_ptp._tcp" finds and whose resolve answers
// with the TXT record, after `resolveDelay` on the machine's clock.
void Publish(const std::string& name, const std::string& txt, std::chrono::milliseconds resolveDelay = 0ms) {
    // Browse replies are keyed by type, so every browse for "_ptp._tcp" lists this name.
    FakeDnsSd::BrowseReply added;
    added.name = name;
    FakeDnsSd::Answer(Operation::Browse, "_ptp._tcp", {added});
    FakeDnsSd::ResolveReply resolved;
    resolved.fullName = name + "._ptp._tcp.local.";
    resolved.hostTarget = "printer.local.";
    resolved.port = 15740;
    resolved.txt = txt;
    // Resolve answers are keyed by service name, and the delay runs on the driver's clock, so with
    // a 30 s delay the answer arrives when Advance reaches 30 s.
    FakeDnsSd::Answer(Operation::Resolve, name, {resolved}, resolveDelay);
}

using Platform::Testing::Eventually;
using Platform::Testing::kEventBound;

// Every resolve the search asked for has been answered and released.
::testing::AssertionResult AllResolvesServed() {
    // Each resolve reference is released once answered, so an empty set means no service is still
    // being resolved.
    return Eventually("the release of every resolve", [] { return FakeDnsSd::LiveRefs(Operation::Resolve).empty(); });
}

// SetUp and TearDown reset the fake, so each test starts with no published services. TearDown also
// fails a test that left a DNS-SD reference open or broke the fake's usage rules.
class PrinterSearchTest : public ::testing::Test {
protected:
    void SetUp() override { FakeDnsSd::Reset(); }
    void TearDown() override {
        EXPECT_EQ(FakeDnsSd::LiveRefCount(), 0u) << "a DNS-SD reference was not released";
        EXPECT_EQ(FakeDnsSd::Violations(), std::vector<std::string>{});
        FakeDnsSd::Reset();
    }

    // The driver's clock moves only on Advance, and a time-out due by then fires inside Advance on
    // the test thread.
    Mfc::TestDriver driver{Mfc::GTestFailures()};
    PrinterSearchReports reports;
};

// Runs once for a lowercase and once for an uppercase vendor in the TXT record; both must report
// found.
TEST_F(PrinterSearchTest, AMatchingServiceIsReportedFoundOnceFromThePumpThread) {
    for (const char* vendor : {"3b7d", "3B7D"}) {
        // Each round starts from an empty fake, so Requests().front() is that round's own browse.
        FakeDnsSd::Reset();
        Publish("Dock", Txt(vendor, "410F", kGuid));
        PrinterSearchReports found;
        CPrinterSearch search(kVendor, kProduct, kGuid);
        search.StartSearching(&PrinterSearchReports::Record, &found);
        ASSERT_TRUE(found.WaitFor(1)) << vendor;
        EXPECT_EQ(found.Results(), std::vector<bool>{true});
        // The found report comes from the DNS-SD pump thread, not from the test thread.
        EXPECT_NE(found.Threads().front(), std::this_thread::get_id());
        // A found report ends the search by itself.
        EXPECT_FALSE(search.IsSearching());
        const auto browse = FakeDnsSd::Requests().front();
        EXPECT_EQ(browse.operation, Operation::Browse);
        EXPECT_EQ(browse.type, "_ptp._tcp");
        // No domain is given to the browse.
        EXPECT_FALSE(browse.domain.has_value());
        // The time-out went with the search; a stop now changes nothing.
        driver.Advance(60s);
        // The search ended with its report, so a stop afterwards is harmless and the count stays
        // at 1.
        search.StopSearching();
        EXPECT_EQ(found.Count(), 1u);
    }
}

// Ten services differ from the wanted printer in one way each; none may be reported. The only
// report is false, at exactly 30 s.
TEST_F(PrinterSearchTest, ServicesThatDoNotNameThePrinterExactlyEndInOneTimeOut) {
    std::string lowerGuid = kGuid;
    for (auto& c : lowerGuid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Publish("GuidInOtherCase", Txt("3B7D", "410F", lowerGuid));
    Publish("OtherProduct", Txt("3B7D", "4110", kGuid));
    Publish("OtherVendor", Txt("3B7E", "410F", kGuid));
    Publish("NoVendor", FakeDnsSd::TxtRecord({"pid=410F", "guid=" + kGuid}));
    // A "usbvid=" key with no digits after it.
    Publish("NoDigits", Txt("", "410F", kGuid));
    Publish("NoGuid", FakeDnsSd::TxtRecord({"usbvid=3B7D", "pid=410F"}));
    // The right values under keys in another letter case.
    Publish("OtherKeysOnly", FakeDnsSd::TxtRecord({"VID=3B7D", "PID=410F", "GUID=" + kGuid}));
    // The GUID with a trailing space.
    Publish("GuidWithMore", Txt("3B7D", "410F", kGuid + " "));
    // A valid record cut after 20 bytes, followed by more bytes; the literal is split so the hex
    // escape cannot take in the letters after it.
    Publish("CutRecord", Txt("3B7D", "410F", kGuid).substr(0, 20) +
                             "\x40"
                             "usbvid=3B7D");
    Publish("Empty", "");

    CPrinterSearch search(kVendor, kProduct, kGuid);
    search.StartSearching(&PrinterSearchReports::Record, &reports);
    // One browse plus ten resolves, one per published service: 1 + 10 = 11 requests.
    EXPECT_TRUE(Eventually("a resolve of every service", [] { return FakeDnsSd::Requests().size() >= 11; }));
    EXPECT_TRUE(AllResolvesServed());
    // The time-out is exactly 30 s: at 29 999 ms nothing has been reported and the search still
    // runs, and the last 1 ms brings it.
    driver.Advance(29999ms);
    EXPECT_EQ(reports.Count(), 0u);
    EXPECT_TRUE(search.IsSearching());
    driver.Advance(1ms);
    EXPECT_EQ(reports.Results(), std::vector<bool>{false});
    EXPECT_EQ(reports.Threads().front(), std::this_thread::get_id());  // the time-out reports where it was set
    EXPECT_FALSE(search.IsSearching());
    // The time-out also releases the browse.
    EXPECT_TRUE(FakeDnsSd::LiveRefs(Operation::Browse).empty());
    // No second report, even long after the time-out.
    driver.Advance(120s);
    EXPECT_EQ(reports.Count(), 1u);
}

// A resolve answer delayed by 2 s is pending when the search is stopped or destroyed; neither the
// answer nor the time-out may report afterwards.
TEST_F(PrinterSearchTest, NoReportAfterStopOrDestructionEvenWithAResolveInFlight) {
    Publish("Dock", Txt("3B7D", "410F", kGuid), 2s);
    {
        CPrinterSearch search(kVendor, kProduct, kGuid);
        search.StartSearching(&PrinterSearchReports::Record, &reports);
        // Waits until the resolve has been requested, so the stop happens while it is in flight.
        ASSERT_TRUE(FakeDnsSd::WaitForRequest(Operation::Resolve, kEventBound));
        search.StopSearching();
        EXPECT_FALSE(search.IsSearching());
        driver.Advance(60s);  // the answer would have come, and the time-out
        // A second stop on a stopped search does nothing.
        search.StopSearching();
    }
    {
        auto search = std::make_unique<CPrinterSearch>(kVendor, kProduct, kGuid);
        search->StartSearching(&PrinterSearchReports::Record, &reports);
        ASSERT_TRUE(FakeDnsSd::WaitForRequest(Operation::Resolve, kEventBound));
        // Destruction must stop the search just as StopSearching does.
        search.reset();
        driver.Advance(60s);
    }
    // Gives the pump thread time to deliver any late report before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(reports.Count(), 0u);
}

// The first search is found at once, which must cancel its 30 s timer; otherwise that timer would
// end the second search 20 s after it started.
TEST_F(PrinterSearchTest, ASearchFoundAtOnceLeavesNoTimerToEndTheNextOne) {
    Publish("Dock", Txt("3B7D", "410F", kGuid));
    CPrinterSearch first(kVendor, kProduct, kGuid);
    first.StartSearching(&PrinterSearchReports::Record, &reports);
    ASSERT_TRUE(reports.WaitFor(1));

    driver.Advance(10s);
    PrinterSearchReports second;
    // A different GUID, so the published Dock does not match and only the time-out can end this
    // search.
    CPrinterSearch other(kVendor, kProduct, "6E1D0C4A-0000-4F0E-9C3D-2A61B0F4C7E8");
    other.StartSearching(&PrinterSearchReports::Record, &second);
    driver.Advance(20s);  // 30 s after the first search began
    EXPECT_TRUE(other.IsSearching());
    EXPECT_EQ(second.Count(), 0u);
    // The second search began at 10 s; 20 s plus 9 999 ms is 29 999 ms into it, and the next 1 ms
    // reaches its 30 s.
    driver.Advance(9999ms);
    EXPECT_EQ(second.Count(), 0u);
    driver.Advance(1ms);
    EXPECT_EQ(second.Results(), std::vector<bool>{false});
    // The first search's collector still holds only its one found report.
    EXPECT_EQ(reports.Results(), std::vector<bool>{true});
}

// A second object's StartSearching replaces the running search. The first object gets no report,
// its timer is gone, and only one browse is live.
TEST_F(PrinterSearchTest, StartingASearchStopsTheRunningOneWithoutAReport) {
    PrinterSearchReports second;
    CPrinterSearch first(kVendor, kProduct, kGuid);
    CPrinterSearch other(kVendor, kProduct, "OTHER");
    first.StartSearching(&PrinterSearchReports::Record, &reports);
    driver.Advance(10s);
    other.StartSearching(&PrinterSearchReports::Record, &second);
    EXPECT_TRUE(other.IsSearching());
    EXPECT_TRUE(first.IsSearching()) << "the library's search runs, whichever object asks";
    // One live browse, shared by whichever object asks: the first search's browse was released
    // before the second began.
    EXPECT_EQ(FakeDnsSd::LiveRefs(Operation::Browse).size(), 1u);
    driver.Advance(20s);  // the first search's time-out, had it kept its timer
    EXPECT_TRUE(other.IsSearching());
    EXPECT_EQ(reports.Count(), 0u);
    // The second search started at 10 s; the 20 s and 10 s advances reach its 30 s, and only its
    // own collector gets false.
    driver.Advance(10s);
    EXPECT_EQ(second.Results(), std::vector<bool>{false});
    EXPECT_EQ(reports.Count(), 0u);
    EXPECT_FALSE(first.IsSearching());
    EXPECT_FALSE(other.IsSearching());

    // The same search started again runs afresh, its earlier run ended.
    first.StartSearching(&PrinterSearchReports::Record, &reports);
    // Restarting the search 15 s into its run begins a fresh browse, which finds the now-published
    // Dock. The 60 s advance then shows that no timer from either start is left to add a false.
    driver.Advance(15s);
    Publish("Dock", Txt("3B7D", "410F", kGuid));
    first.StartSearching(&PrinterSearchReports::Record, &reports);
    ASSERT_TRUE(reports.WaitFor(1));
    driver.Advance(60s);
    EXPECT_EQ(reports.Results(), std::vector<bool>{true});
}

// TimerElapsedEntry is called with an ID that is not the search's timer, both before any search
// and while one runs; neither call may report or stop anything.
TEST_F(PrinterSearchTest, ATimerThatIsNotTheRunningSearchsIsIgnored) {
    CPrinterSearch search(kVendor, kProduct, kGuid);
    CPrinterSearch::TimerElapsedEntry(nullptr, WM_TIMER, 0x1234, 0);  // nothing runs
    search.StartSearching(&PrinterSearchReports::Record, &reports);
    CPrinterSearch::TimerElapsedEntry(nullptr, WM_TIMER, 0x1234, 0);
    EXPECT_TRUE(search.IsSearching());
    EXPECT_EQ(reports.Count(), 0u);
    // The search's own timer still ends it at 30 s.
    driver.Advance(30s);
    EXPECT_EQ(reports.Results(), std::vector<bool>{false});
}

TEST_F(PrinterSearchTest, ABrowseThatCannotStartEndsByTheTimeOut) {
    // The next browse fails to start, which makes StartSearching's browse fail.
    FakeDnsSd::FailNext(Operation::Browse, kDNSServiceErr_Unknown);
    CPrinterSearch search(kVendor, kProduct, kGuid);
    search.StartSearching(&PrinterSearchReports::Record, &reports);
    // The failed browse still leaves the search running, so the time-out is what reports false.
    EXPECT_TRUE(search.IsSearching());
    driver.Advance(30s);
    EXPECT_EQ(reports.Results(), std::vector<bool>{false});
}

// ---------------------------------------------------------------------------
// Races between the pump thread and the user-interface thread (also run under
// ThreadSanitizer)

using PrinterSearchThreadTest = PrinterSearchTest;

// The resolve answer and the time-out fall due at the same instant, 30 s. Each of 25 rounds must
// report exactly once, found or not.
TEST_F(PrinterSearchThreadTest, AMatchAndTheTimeOutInTheSameInstantReportOnce) {
    int found = 0;
    for (int round = 0; round < 25; ++round) {
        FakeDnsSd::Reset();
        // The answer comes when the clock reaches the time-out.
        Publish("Dock", Txt("3B7D", "410F", kGuid), 30s);
        PrinterSearchReports once;
        {
            CPrinterSearch search(kVendor, kProduct, kGuid);
            search.StartSearching(&PrinterSearchReports::Record, &once);
            ASSERT_TRUE(FakeDnsSd::WaitForRequest(Operation::Resolve, kEventBound));
            driver.Advance(30s);
            // A 0, 1 or 2 ms pause before destruction varies how the pump thread and the time-out
            // interleave.
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
        }
        ASSERT_EQ(once.Count(), 1u) << "round " << round;
        found += once.Results().front() ? 1 : 0;
    }
    // Records in the test output how many rounds ended as found; either outcome is allowed.
    RecordProperty("found", found);
}

// A feeder thread keeps announcing and withdrawing the Dock while searches are started and then
// stopped or destroyed. No report may arrive after the stop.
TEST_F(PrinterSearchThreadTest, StopsAndDestructionWhileMatchesFlow) {
    Publish("Dock", Txt("3B7D", "410F", kGuid));
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        FakeDnsSd::BrowseReply again;
        again.name = "Dock";
        for (int i = 0; !stop.load(); ++i) {
            // Even iterations carry kDNSServiceFlagsAdd and odd ones carry no flags, so the
            // service alternately appears and disappears.
            again.flags = i % 2 ? 0 : kDNSServiceFlagsAdd;
            FakeDnsSd::Announce("_ptp._tcp", again);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int round = 0; round < 30; ++round) {
        PrinterSearchReports each;
        auto search = std::make_unique<CPrinterSearch>(kVendor, kProduct, kGuid);
        search->StartSearching(&PrinterSearchReports::Record, &each);
        // Waits between 0 and 1 800 µs (300 µs times round % 7) before stopping.
        std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 7)));
        // Odd rounds stop the search and even rounds destroy it.
        if (round % 2)
            search->StopSearching();
        else
            search.reset();
        // Taken right after the stop or destruction: at most one report, and it must not grow
        // during the next 2 ms.
        const auto reported = each.Count();
        EXPECT_LE(reported, 1u);
        std::this_thread::sleep_for(2ms);
        EXPECT_EQ(each.Count(), reported) << "a report after the search was stopped, round " << round;
        // Also destroys the searches that were only stopped, before the next round's objects are
        // made.
        search.reset();
    }
    stop.store(true);
    feeder.join();
}

}  // namespace
