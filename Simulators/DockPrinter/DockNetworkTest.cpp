// The dock on the machine's Wi-Fi network: scanning, joining, leaving and
// what it announces, with an announcer that only records.
#include "Simulators/DockPrinter/DockNetwork.h"
#include "Simulators/DockPrinter/DockPrinter.h"

#include "Platform/Clock.h"
#include "Platform/Machine.h"
#include "Platform/MachineFile.h"
#include "Platform/TestWait.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::AccessPoint;
using Platform::Milliseconds;
using Simulators::DockPrinter;
namespace Dock = Simulators::Dock;

using Platform::Testing::Eventually;
using Platform::Testing::kEventBound;

// A WPA-PSK/AES access point on the default channel and mode. WpaStation builds the settings that
// must match it.
AccessPoint Wpa(const std::string& ssid, const std::string& key) {
    AccessPoint a;
    a.ssid = ssid;
    a.authentication = Platform::WifiAuthentication::WpaPsk;
    a.encryption = Platform::WifiEncryption::Aes;
    a.wpaKey = key;
    return a;
}

// Station settings that match Wpa(ssid, key) in every field CanJoin checks.
Dock::WifiSettings WpaStation(const std::string& ssid, const std::string& key) {
    Dock::WifiSettings w;
    w.ssid = ssid;
    w.network = Dock::NetworkMode::WpaPsk;
    w.data = Dock::DataMode::Aes;
    w.keys = Dock::KeyKind::WpaPsk;
    w.wpaKey = key;
    return w;
}

// Each case changes one field of a matching pair. SSID case, key case, mode or data mode alone
// makes the join fail; a different channel does not, because the access point is infrastructure.
TEST(DockNetwork, AStationJoinsOnlyWithSsidModeSecurityAndTheKeyInUse) {
    const AccessPoint home = Wpa("Home", "secret phrase");
    EXPECT_TRUE(Dock::CanJoin(WpaStation("Home", "secret phrase"), home));
    Dock::WifiSettings otherChannel = WpaStation("Home", "secret phrase");
    otherChannel.channel = 1;
    EXPECT_TRUE(Dock::CanJoin(otherChannel, home)) << "the channel follows the access point";
    EXPECT_FALSE(Dock::CanJoin(WpaStation("home", "secret phrase"), home));
    EXPECT_FALSE(Dock::CanJoin(WpaStation("Home", "secret Phrase"), home));
    Dock::WifiSettings adhoc = WpaStation("Home", "secret phrase");
    adhoc.mode = Dock::WifiMode::Adhoc;
    EXPECT_FALSE(Dock::CanJoin(adhoc, home));
    Dock::WifiSettings tkip = WpaStation("Home", "secret phrase");
    tkip.data = Dock::DataMode::Tkip;
    EXPECT_FALSE(Dock::CanJoin(tkip, home));

    AccessPoint wep;
    wep.ssid = "Cafe";
    wep.encryption = Platform::WifiEncryption::Wep64;
    // Only the access point's first slot counts; its second key plays no part in the joins below.
    wep.wepKeys = {"1234567890", "AAAAAAAAAA", "", ""};
    Dock::WifiSettings station;
    station.ssid = "Cafe";
    station.data = Dock::DataMode::Wep64;
    station.keys = Dock::KeyKind::Wep;
    station.wepKeys = {"1234567890", "", "", ""};
    EXPECT_TRUE(Dock::CanJoin(station, wep)) << "key 1 is the one in use";
    // With the slots swapped a different key comes first, so the join fails even though the right
    // key is still in the list.
    station.wepKeys = {"AAAAAAAAAA", "1234567890", "", ""};
    EXPECT_FALSE(Dock::CanJoin(station, wep));
    // Same key text as in the passing case, but KeyKind None fails the check for WEP keys.
    station.keys = Dock::KeyKind::None;
    station.wepKeys = {"1234567890", "", "", ""};
    EXPECT_FALSE(Dock::CanJoin(station, wep)) << "a profile without keys";

    // Default settings on both sides mean open and unencrypted, so only the SSID decides.
    AccessPoint open;
    open.ssid = "Lobby";
    Dock::WifiSettings lobby;
    lobby.ssid = "Lobby";
    EXPECT_TRUE(Dock::CanJoin(lobby, open));
}

TEST(DockNetwork, AWepKeyIsTheSameKeyInEachOfItsSpellings) {
    // Builds a Lab access point and a matching station that differ only in key text and WEP size,
    // so key spellings can be tested one at a time.
    auto network = [](const std::string& key, Platform::WifiEncryption bits) {
        AccessPoint a;
        a.ssid = "Lab";
        a.encryption = bits;
        a.wepKeys[0] = key;
        return a;
    };
    auto station = [](const std::string& key, Dock::DataMode bits) {
        Dock::WifiSettings w;
        w.ssid = "Lab";
        w.data = bits;
        w.keys = Dock::KeyKind::Wep;
        w.wepKeys[0] = key;
        return w;
    };
    // Hex digits compare regardless of case: the lower and upper case spellings of the 26-digit
    // key give the same bytes.
    const AccessPoint lower = network("0123456789abcdef0123456789", Platform::WifiEncryption::Wep128);
    EXPECT_TRUE(Dock::CanJoin(station("0123456789ABCDEF0123456789", Dock::DataMode::Wep128), lower));
    const AccessPoint text = network("abcde", Platform::WifiEncryption::Wep64);
    // A five-character text key and its ten-digit hex spelling name the same bytes, and the match
    // works in either direction.
    EXPECT_TRUE(Dock::CanJoin(station("6162636465", Dock::DataMode::Wep64), text));
    EXPECT_TRUE(
        Dock::CanJoin(station("abcde", Dock::DataMode::Wep64), network("6162636465", Platform::WifiEncryption::Wep64)));
    // Text keys are taken byte for byte, so changing the letter case changes the key.
    EXPECT_FALSE(Dock::CanJoin(station("ABCDE", Dock::DataMode::Wep64), text)) << "characters are bytes, case counts";
    EXPECT_FALSE(Dock::CanJoin(station("6162636466", Dock::DataMode::Wep64), text));
    // Equal text on both sides still fails when it parses to no WEP key, because CanJoin requires
    // a parsed key.
    EXPECT_FALSE(Dock::CanJoin(station("61626364zz", Dock::DataMode::Wep64),
                               network("61626364zz", Platform::WifiEncryption::Wep64)))
        << "no WEP key at all";
}

// Profile 2 holds the wrong key, so profile 3 wins. Profile 5 loses even though it matches the
// first access point in the list: id order beats list order.
TEST(DockNetwork, TheFirstProfileByIdThatJoinsChoosesTheNetwork) {
    Dock::PrinterState state = Dock::FactoryState();
    state.profiles[3].wifi = WpaStation("B", "k");
    state.profiles[2].wifi = WpaStation("A", "wrong");
    state.profiles[5].wifi = WpaStation("A", "k");
    const auto choice = Dock::ChooseNetwork(state, {Wpa("A", "k"), Wpa("B", "k")});
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->profileId, 3);
    EXPECT_EQ(choice->accessPoint.ssid, "B");
    // No profile knows SSID C, so there is no choice.
    EXPECT_FALSE(Dock::ChooseNetwork(state, {Wpa("C", "k")}));
}

// Each test gets a fresh machine and a manual clock installed as the platform clock. The dock's
// announcer only records events as text, "+name guid" for an announcement and "-name guid" for a
// withdrawal.
class DockOnTheNetwork : public ::testing::Test {
protected:
    // The lock is needed because Announce and Withdraw run on the dock's radio thread while the
    // test reads Events.
    struct Recorder : Dock::ServiceAnnouncer {
        void Announce(const Dock::ServiceAnnouncement& a) override { Note("+" + a.instanceName + " " + a.guid); }
        void Withdraw(const Dock::ServiceAnnouncement& a) override { Note("-" + a.instanceName + " " + a.guid); }
        void Note(std::string event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        std::vector<std::string> Events() {
            std::lock_guard lock(mutex);
            return events;
        }
        std::mutex mutex;
        std::vector<std::string> events;
    };

    // The recorder is set before the profile is stored, so the very first join is already
    // recorded. The profile matches Wpa("Home", "k").
    void SetUp() override {
        dock_->SetAnnouncer(recorder_);
        Dock::Profile p = Dock::FactoryState().profiles.at(0);
        p.id = 1;
        p.friendlyName = "Dock";
        p.wifi = WpaStation("Home", "k");
        dock_->PutProfile(p);
    }
    // Until the radio has acted on every change and on the clock as it stands.
    void Settle() {
        // WaitForRadio returns once no change is queued or being handled, and, when a join is
        // pending, once the radio has looked at a clock at least this late.
        ASSERT_TRUE(dock_->WaitForRadio(clock_->Now(), kEventBound))
            << "the dock's radio did not act on the clock at " << clock_->Now().count() << " ms";
    }

    Platform::ScopedFreshMachine machine_;
    std::shared_ptr<Platform::ManualClock> clock_ = std::make_shared<Platform::ManualClock>(false);
    Platform::ScopedClock scopedClock_{clock_};
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    // Declared last, so it is destroyed first, while the machine, clock and recorder it uses still
    // exist.
    std::shared_ptr<DockPrinter> dock_ = std::make_shared<DockPrinter>();
};

// a and b share radio 7 and form one network with two faces in list order. Home is on radio 0 and
// forms a network of its own. far is out of range and is not listed.
TEST_F(DockOnTheNetwork, AScanReportsTheAccessPointsInRangeOneNetworkPerRadio) {
    AccessPoint a = Wpa("Office", "k");
    a.radio = 7;
    AccessPoint b = a;
    b.ssid = "Office guests";
    b.authentication = Platform::WifiAuthentication::Open;
    b.encryption = Platform::WifiEncryption::None;
    AccessPoint far = Wpa("Far", "k");
    far.inRange = false;
    Platform::GetMachine().Wireless().SetAccessPoints({a, Wpa("Home", "k"), far, b});
    const auto networks = dock_->Networks();
    ASSERT_EQ(networks.size(), 2u);
    ASSERT_EQ(networks[0].faces.size(), 2u);
    EXPECT_EQ(networks[0].faces[1].ssid, "Office guests");
    // A scan carries no keys, even for the WPA face.
    EXPECT_EQ(networks[0].faces[0].keys, Dock::KeyKind::None);
    EXPECT_EQ(networks[1].faces.at(0).ssid, "Home");
    // The shorthand puts networks back as they were given.
    dock_->SetNetworks(networks);
    // SetNetworks writes the access points back with fresh radio numbers; scanning them again
    // gives the same networks.
    EXPECT_EQ(dock_->Networks(), networks);
}

TEST_F(DockOnTheNetwork, JoinsAfterTheDelayLeavesWhenTheAccessPointGoesAndReannouncesChanges) {
    // The 8000 ms join delay counts from the change that made the join possible: at 7999 ms
    // nothing has happened, and one more millisecond makes the join due.
    dock_->SetJoinDelay(Milliseconds(8000));
    Platform::GetMachine().Wireless().SetAccessPoints({Wpa("Home", "k")});
    clock_->Advance(Milliseconds(7999));
    // Settle makes sure the radio looked at the 7999 ms clock, so the empty result is not just a
    // radio that had not looked yet.
    Settle();
    EXPECT_EQ(dock_->JoinedNetwork(), "");
    EXPECT_TRUE(recorder_->Events().empty());
    clock_->Advance(Milliseconds(1));
    ASSERT_TRUE(dock_->WaitForNetwork("Home", kEventBound));
    const std::string guid = dock_->Guid();
    EXPECT_EQ(recorder_->Events(), std::vector<std::string>{"+Dock " + guid});
    const auto announced = dock_->Announcement();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->vendorId, 0x3B7Du);
    EXPECT_EQ(announced->productId, 0x410Fu);
    EXPECT_EQ(announced->hostName, "glimmer-dock-gd0001.local");

    // A new guid is announced at once, on the same network.
    dock_->SetGuid("G-2");
    // The changed guid changes the desired announcement on the same SSID, so the radio withdraws
    // and then announces: three events in all.
    ASSERT_TRUE(Eventually("the new guid's announcement", [&] { return recorder_->Events().size() == 3; }));
    EXPECT_EQ(recorder_->Events()[1], "-Dock " + guid);
    EXPECT_EQ(recorder_->Events()[2], "+Dock G-2");

    // With Home out of range no profile joins, so the dock withdraws and is on no network.
    Platform::GetMachine().Wireless().SetInRange("Home", false);
    ASSERT_TRUE(dock_->WaitForNetwork("", kEventBound));
    EXPECT_EQ(recorder_->Events().back(), "-Dock G-2");
    // Networks reads only access points in range, so it is empty as well.
    EXPECT_TRUE(dock_->Networks().empty());
}

TEST_F(DockOnTheNetwork, FaultKnobsAndAGoingDock) {
    dock_->SetJoinDelay(Milliseconds(0));
    // neverJoin keeps the dock off the network even after a minute with zero delay.
    dock_->SetNetworkFaults({.neverJoin = true});
    Platform::GetMachine().Wireless().SetAccessPoints({Wpa("Home", "k")});
    clock_->Advance(Milliseconds(60000));
    Settle();
    EXPECT_EQ(dock_->JoinedNetwork(), "");

    // The new faults replace neverJoin. joinLate adds 1000 ms counted from this call's Poke at
    // 60000 ms, so the join is due at 61000 ms. The announcement carries the given guid instead of
    // the real one.
    dock_->SetNetworkFaults({.joinLate = Milliseconds(1000), .announcedGuid = "WRONG"});
    Settle();
    EXPECT_EQ(dock_->JoinedNetwork(), "");
    clock_->Advance(Milliseconds(1000));
    ASSERT_TRUE(dock_->WaitForNetwork("Home", kEventBound));
    EXPECT_EQ(recorder_->Events(), std::vector<std::string>{"+Dock WRONG"});
    // Destroying the dock stops its radio thread and then withdraws what it had announced.
    dock_.reset();
    EXPECT_EQ(recorder_->Events().back(), "-Dock WRONG");
}

TEST_F(DockOnTheNetwork, ADockWithAnAdHocProfileJoinsTheComputersAdHocNetworkOnItsChannel) {
    // One ad-hoc WEP network on channel 3, parsed from machine-settings text with a text key.
    const auto air =
        Platform::ParseMachineSettingsText("network = \"Party\" channel 3 adhoc wep open \"abcde\"\n", "machine.txt")
            .networks;
    ASSERT_EQ(air.size(), 1u);
    Dock::Profile p = Dock::FactoryState().profiles.at(0);
    p.id = 1;
    p.friendlyName = "Dock";
    p.wifi.mode = Dock::WifiMode::Adhoc;
    p.wifi.ssid = "Party";
    p.wifi.channel = 3;
    p.wifi.data = Dock::DataMode::Wep64;
    p.wifi.keys = Dock::KeyKind::Wep;
    // The profile holds the key in its hex spelling, while the network was given the text
    // spelling.
    p.wifi.wepKeys = {"6162636465", "", "", ""};
    Dock::WifiSettings elsewhere = p.wifi;
    elsewhere.channel = 11;
    // For ad hoc the channel must match, unlike for infrastructure.
    EXPECT_FALSE(Dock::CanJoin(elsewhere, air[0])) << "a dock on another channel starts a cell of its own";
    Dock::WifiSettings infrastructure = p.wifi;
    infrastructure.mode = Dock::WifiMode::Infrastructure;
    EXPECT_FALSE(Dock::CanJoin(infrastructure, air[0]));

    dock_->SetJoinDelay(Milliseconds(0));
    dock_->PutProfile(p);
    Platform::GetMachine().Wireless().SetAccessPoints(air);
    // With zero delay the join is due at once, so the clock does not have to move.
    ASSERT_TRUE(dock_->WaitForNetwork("Party", 5s));
    EXPECT_EQ(recorder_->Events(), std::vector<std::string>{"+Dock " + dock_->Guid()});
}

}  // namespace
