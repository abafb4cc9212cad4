// The road of a wizard's test: the simulated dock gets a profile over the
// real USB channel, joins the machine's Wi-Fi network after its delay on the
// manual clock and announces itself through the fake DNS-SD, where the
// printer search finds it (or gives up after 30 s of machine clock).
#include "PrinterSearch.h"
#include "PrinterSearchReports.h"

#include "Common/NetConfig/API/Win32ConfigAPI.h"
#include "Common/NetConfig/Requests.h"
#include "Common/NetConfig/Security.h"
#include "FakeDnsSd.h"
#include "Mfc/GTestDriver.h"
#include "Platform/Machine.h"
#include "Platform/TestWait.h"
#include "Simulators/DockPrinter/DockPrinter.h"
#include "Simulators/DockPrinter/announce/Announcers.h"
#include "Windows/Win32-USBUtils/USBUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::Testing::kEventBound;
using Simulators::DockPrinter;
namespace Dock = Simulators::Dock;

// The access point's WEP key 1. OfficeProfile(kKey) carries the same key; the wrong-key test
// changes only its last character.
const std::string kKey = "0123456789ABCDEF0123456789";

// An in-range access point that OfficeProfile matches: same SSID, channel 6, shared
// authentication, 128-bit WEP and key 1.
Platform::AccessPoint Office() {
    Platform::AccessPoint a;
    a.ssid = "Office";
    a.channel = 6;
    a.authentication = Platform::WifiAuthentication::Shared;
    a.encryption = Platform::WifiEncryption::Wep128;
    a.wepKeys[0] = kKey;
    return a;
}

// Profile id 1 for the Office network with WEP key 1 set to `key`. Its friendly name is what the
// dock later announces as its instance name.
Dock::Profile OfficeProfile(const std::string& key) {
    Dock::Profile p;
    p.id = 1;
    p.country = "US";
    p.domain = "FCC";
    p.profileName = "Office";
    p.friendlyName = "Reception dock";
    p.defaultHostId = "HOST-1";
    p.wifi.ssid = "Office";
    p.wifi.channel = 6;
    p.wifi.network = Dock::NetworkMode::Shared;
    p.wifi.data = Dock::DataMode::Wep128;
    p.wifi.keys = Dock::KeyKind::Wep;
    p.wifi.wepKeys[0] = key;
    return p;
}

// The wizard's form of a dock profile with WEP keys, as it sends it.
Profile ToHost(const Dock::Profile& d) {
    // Only the fields the fixture's profiles use are copied. Network and data mode are always
    // shared and 128-bit WEP, whatever d.wifi.network and d.wifi.data hold. Of the IP settings
    // only the automatic flag is copied.
    Profile p;
    p.SetId(d.id);
    p.SetCountry(d.country);
    p.SetDomain(d.domain);
    p.SetProfileName(Tessary::I8NString(d.profileName));
    p.SetFriendlyName(Tessary::I8NString(d.friendlyName));
    p.SetDefaultHostID(d.defaultHostId);
    WiFiSettings wifi(WIFI_MODE_INFRASTRUCTURE);
    wifi.SetSSID(Tessary::I8NString(d.wifi.ssid));
    wifi.SetChannel(d.wifi.channel);
    WepSecurity wep;
    // SetKey counts keys from 1, so wepKeys[0] becomes key 1.
    for (int i = 0; i < 4; ++i) wep.SetKey(i + 1, d.wifi.wepKeys[i]);
    wifi.SetSecurity(NETWORK_MODE_SHARED, DATA_MODE_WEP_128BIT, wep);
    p.SetWiFiSettings(wifi);
    IPSettings ip;
    ip.SetAutomatic(d.ip.automatic);
    p.SetIPSettings(ip);
    return p;
}

class PrinterSearchDockTest : public ::testing::Test {
protected:
    // Resets the fake DNS-SD before the dock can announce anything. Attaches the dock to port 1 of
    // a new host controller's root hub, where Transmit finds it.
    void SetUp() override {
        FakeDnsSd::Reset();
        auto& devices = Platform::GetMachine().Devices();
        const auto hc = devices.AddHostController(1);
        dock_->Attach(hc.rootHub, 1);
        dock_->SetAnnouncer(Dock::MakeFakeDnsSdAnnouncer());
        Platform::Machine& machine = Platform::GetMachine();
        // An out-of-range copy of Office under another name, so the dock never has the only
        // network on the machine.
        Platform::AccessPoint far = Office();
        far.ssid = "Far away";
        far.inRange = false;
        machine.Wireless().SetAccessPoints({Office(), far});
    }
    void TearDown() override {
        // Reads the violations the fake DNS-SD recorded before Reset discards them.
        EXPECT_EQ(FakeDnsSd::Violations(), std::vector<std::string>{});
        FakeDnsSd::Reset();
    }

    // What the wizard sends on Test: the profile, in configuration mode over
    // the printer's USB channel, which it then leaves.
    void Transmit(const Dock::Profile& profile) {
        // Matches the dock by its default vendor and product IDs and the serial "GD0001". A failed
        // ASSERT here ends only Transmit, not the calling test.
        const auto id = DockPrinter::DefaultIdentity();
        DeviceOnHubMatchedVidPidSerialNum predicate(id.vendorId, id.productId, "GD0001");
        HubEnumSingleResult<PrinterInfoResult> result;
        HubEnumDirector director(&predicate, &result);
        EnumerateHubs(director);
        ASSERT_TRUE(result.IsComplete());
        const auto info = result.GetResult();
        Win32ConfigAPI api;
        // The packet sizes come from the hub enumeration's result for the matched device.
        api.OpenByDriverKeyName(info.driverKeyName, static_cast<int>(info.maxOutPacketSize),
                                static_cast<int>(info.maxInPacketSize));
        api.SetConfigMode(true);
        int answer = -1;
        EXPECT_TRUE(SetProfileData(api, {ToHost(profile)}, answer));
        api.Close(true);
        EXPECT_EQ(answer, 0);
        // Checks that ToHost and the USB transfer together delivered the profile unchanged.
        EXPECT_TRUE(dock_->FindProfile(profile.id) == profile);
    }

    // Until the dock's radio has acted on the clock as it stands, and the
    // search has heard whatever the dock announced.
    void Settle() {
        // Without this wait, a negative check could pass only because a join or announcement due
        // at the current clock time was still in flight.
        ASSERT_TRUE(dock_->WaitForRadio(driver.Clock()->Now(), kEventBound))
            << "the dock's radio did not act on the clock at " << driver.Clock()->Now().count() << " ms";
        ASSERT_TRUE(FakeDnsSd::WaitUntilDispatched(kEventBound)) << "the search did not hear the dock's announcement";
    }

    // Declared first, so the machine is built before the driver and the dock, and destroyed after
    // them.
    Platform::ScopedFreshMachine machine_;
    Mfc::TestDriver driver{Mfc::GTestFailures()};
    std::shared_ptr<DockPrinter> dock_ = std::make_shared<DockPrinter>();
    PrinterSearchReports reports;
};

TEST_F(PrinterSearchDockTest, TheDockJoinsAfterItsDelayAndTheSearchFindsIt) {
    const auto sent = driver.Clock()->Now();
    Transmit(OfficeProfile(kKey));
    // Transmit does not move the clock. The 5 s join delay therefore runs from the transmission
    // time.
    ASSERT_EQ(driver.Clock()->Now(), sent) << "the join delay is counted from the transmission";
    CPrinterSearch search(0x3B7D, 0x410F, dock_->Guid());
    search.StartSearching(&PrinterSearchReports::Record, &reports);
    // 1 ms short of the join delay, so no join or report is expected yet.
    driver.Advance(4999ms);
    Settle();
    EXPECT_EQ(dock_->JoinedNetwork(), "");
    EXPECT_EQ(reports.Count(), 0u);
    driver.Advance(1ms);
    ASSERT_TRUE(dock_->WaitForNetwork("Office", kEventBound));
    ASSERT_TRUE(reports.WaitFor(1));
    EXPECT_EQ(reports.Results(), std::vector<bool>{true});
    const auto announced = dock_->Announcement();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->instanceName, "Reception dock");
    // A search reports once: a further 60 s brings no second report.
    driver.Advance(60s);
    EXPECT_EQ(reports.Count(), 1u);
}

TEST_F(PrinterSearchDockTest, AWrongKeyNeverJoinsAndTheSearchGivesUpAtThirtySeconds) {
    Transmit(OfficeProfile("0123456789ABCDEF012345678A"));
    CPrinterSearch search(0x3B7D, 0x410F, dock_->Guid());
    search.StartSearching(&PrinterSearchReports::Record, &reports);
    // 1 ms short of the search's 30 s limit. The failure report arrives exactly when that limit is
    // reached.
    driver.Advance(29999ms);
    Settle();
    EXPECT_EQ(reports.Count(), 0u);
    driver.Advance(1ms);
    EXPECT_EQ(reports.Results(), std::vector<bool>{false});
    EXPECT_EQ(dock_->JoinedNetwork(), "");
    EXPECT_FALSE(dock_->Announcement());
}

TEST_F(PrinterSearchDockTest, FaultKnobsKeepTheSearchFromFindingTheDock) {
    struct Case {
        const char* name;
        DockPrinter::NetworkFaults faults;
        bool joinedAtTimeOut;
    };
    // The wrong-guid case joins the network, but its announcement carries a different guid, so the
    // search never matches it. The late case is still off the network when the search gives up.
    const Case cases[] = {
        {"never joins", {.neverJoin = true}, false},
        {"wrong guid", {.announcedGuid = "00000000-0000-0000-0000-000000000000"}, true},
        {"joins late", {.joinLate = 30s}, false},
    };
    for (const auto& c : cases) {
        // Each case starts with the dock off the network and without its profile. The wrong-guid
        // case left it joined. The faults are set before the next Transmit.
        FakeDnsSd::Reset();
        dock_->RemoveProfile(1);
        ASSERT_TRUE(dock_->WaitForNetwork("", kEventBound));
        dock_->SetNetworkFaults(c.faults);
        Transmit(OfficeProfile(kKey));
        PrinterSearchReports each;
        CPrinterSearch search(0x3B7D, 0x410F, dock_->Guid());
        search.StartSearching(&PrinterSearchReports::Record, &each);
        driver.Advance(29999ms);
        Settle();
        EXPECT_EQ(each.Count(), 0u) << c.name;
        EXPECT_EQ(dock_->JoinedNetwork(), c.joinedAtTimeOut ? "Office" : "") << c.name;
        driver.Advance(1ms);
        EXPECT_EQ(each.Results(), std::vector<bool>{false}) << c.name;
    }
    // The late one is on the network later, after the search gave up.
    driver.Advance(5s);
    EXPECT_TRUE(dock_->WaitForNetwork("Office", kEventBound));
}

TEST_F(PrinterSearchDockTest, TheServiceGoesAwayWhenTheProfileNoLongerMatches) {
    // With no join delay, the dock joins without the clock moving.
    dock_->SetJoinDelay(0ms);
    Transmit(OfficeProfile(kKey));
    ASSERT_TRUE(dock_->WaitForNetwork("Office", kEventBound));

    // The access point gets a new key: the dock is off the network at once.
    Platform::AccessPoint rekeyed = Office();
    rekeyed.wepKeys[0] = "FEDCBA9876543210FEDCBA9876";
    // Replacing the access points with the rekeyed one drops the dock, whose profile still holds
    // the old key.
    Platform::GetMachine().Wireless().SetAccessPoints({rekeyed});
    ASSERT_TRUE(dock_->WaitForNetwork("", kEventBound));
    CPrinterSearch search(0x3B7D, 0x410F, dock_->Guid());
    search.StartSearching(&PrinterSearchReports::Record, &reports);
    driver.Advance(30s);
    EXPECT_EQ(reports.Results(), std::vector<bool>{false});

    // Given the new key it is back.
    Transmit(OfficeProfile("FEDCBA9876543210FEDCBA9876"));
    ASSERT_TRUE(dock_->WaitForNetwork("Office", kEventBound));
    // The same search starts again and records into the same reports. With no join delay the dock
    // is found without advancing the clock, after the earlier failure.
    search.StartSearching(&PrinterSearchReports::Record, &reports);
    ASSERT_TRUE(reports.WaitFor(2));
    EXPECT_EQ(reports.Results(), (std::vector<bool>{false, true}));
}

}  // namespace
