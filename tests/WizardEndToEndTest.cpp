// The wireless configuration wizard end to end: a user drives it through
// the test driver, the wizard talks to the simulated dock over the real USB
// channel, the dock joins the machine's simulated Wi-Fi network and the
// printer search finds it through the fake DNS-SD, all on the manual clock.
#include "AssistantPanes.h"
#include "WizardTestSupport.h"

#include "Mfc/Layer.h"
#include "Platform/TestWait.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace WizardTest;
using namespace std::chrono_literals;
namespace Dock = Simulators::Dock;

// Control ids of the wizard screens that the tests below click, type into or read; ids used only
// once are written where they are used.
constexpr int kProfileCombo = 13000;
constexpr int kRename = 12009;
constexpr int kDeviceName = 13002;
constexpr int kNetworkList = 12045;
constexpr int kScan = 13128;
constexpr int kSecurity = 11033;
constexpr int kKey = 12029;
constexpr int kConfirm = 13125;
constexpr int kManual = 12014;

// Typed in this order into the fixed address, subnet mask and gateway fields of the IP screen;
// they must match the addresses Edited puts in the expected profile.
const std::vector<std::u16string> kAddresses = {u"192.168.10.20", u"255.255.255.0", u"192.168.10.1"};

// Counts how often a screen comes into view.
class ScreenCounter : public Mfc::WindowObserver {
public:
    // Registers itself with the window layer for its whole lifetime and unregisters in the
    // destructor, so it must be created before the wizard runs and outlive DoModal to see every
    // screen.
    explicit ScreenCounter(const char* text) : text_(text) { Mfc::AddWindowObserver(this); }
    ~ScreenCounter() override { Mfc::RemoveWindowObserver(this); }
    void OnWindowChanged(HWND window, Mfc::WindowChange change) override {
        // Counts one for each change that makes a window visible whose rendering contains the
        // text; a window holding the network list is never counted, so that screen cannot add to
        // the count. A screen hidden and shown again counts twice.
        if (change == Mfc::WindowChange::Visibility && ::IsWindowVisible(window) &&
            Mfc::RenderWindow(window).find(text_) != std::string::npos && ::GetDlgItem(window, kNetworkList) == nullptr)
            ++shown;
    }
    int shown = 0;

private:
    std::string text_;
};

// Each test gets a fresh Rig, so dock state, profile writes and message box answers never carry
// over between tests.
class WizardRoad : public ::testing::Test {
protected:
    // The profile the road below makes of the dock's profile 1, before the
    // wizard adds the host id.
    Profile Edited(const Profile& original, const std::string& key) const {
        // Starts from a copy of the original, so anything not set here, such as the id, stays as
        // the dock reported it; the key goes into WEP slot 1 with shared authentication and
        // 128-bit WEP.
        Profile p = original;
        p.SetProfileName(Tessary::I8NString("Studio"));
        p.SetFriendlyName(Tessary::I8NString("Studio dock"));
        WiFiSettings wifi;
        wifi.SetSSID(Tessary::I8NString("Office"));
        wifi.SetChannel(6);
        WepSecurity wep;
        wep.SetKey(1, key);
        wifi.SetSecurity(NETWORK_MODE_SHARED, DATA_MODE_WEP_128BIT, wep);
        p.SetWiFiSettings(wifi);
        IPSettings ip;
        ip.SetAutomatic(false);
        ip.SetIPAddress("192.168.10.20");
        ip.SetSubnetMask("255.255.255.0");
        ip.SetGateway("192.168.10.1");
        p.SetIPSettings(ip);
        return p;
    }

    // Welcome to the Test button of the IP screen: the profile "Office"
    // renamed "Studio", the dock named, the network "Office" taken from the
    // dock's scan with `key`, fixed addresses.
    void DriveToTest(Mfc::ModalSession& s, const std::u16string& key) {
        // A failing ASSERT here returns only from this function, so the caller's steps after it
        // still run on whatever screen is showing.
        ASSERT_EQ(ScreenOf(s), WelcomeScreen);
        s.Click(kNext);
        ASSERT_EQ(ScreenOf(s), ProfileSelectionScreen);
        s.SelectComboText(kProfileCombo, u"Office");
        // Set before the click so the handler is waiting when the rename dialog opens; it types
        // the new name and closes the dialog with OK.
        rig.driver.OnNextModal([](Mfc::ModalSession& rename) {
            rename.Type(13001, u"Studio");
            rename.Click(IDOK);
        });
        s.Click(kRename);
        s.Click(kNext);
        ASSERT_EQ(ScreenOf(s), DockNameScreen);
        s.Type(kDeviceName, u"Studio dock");
        s.Click(kNext);
        ASSERT_EQ(ScreenOf(s), NetworkSelectionScreen);
        // Queued before the click because the scan shows a message box that must be answered for
        // the scan to go on.
        rig.driver.AnswerNextMessageBox(IDOK);  // the scan interrupts printing
        s.Click(kScan);
        // The scan result arrives from the dock asynchronously; Next becoming enabled is the sign
        // the list is filled, and a false result means it never became enabled.
        ASSERT_TRUE(s.PumpUntil([&] { return s.Enabled(kNext); }));
        const auto rows = s.Rows(kNetworkList);
        // The dock reports two networks; column 1 of the first row holds the network name.
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_EQ(rows[0][1], u"Office");
        s.ClickRow(kNetworkList, 0);
        // With a network chosen the Test button is live alongside Next, before any key has been
        // entered.
        EXPECT_EQ(LiveButtons(s), "Cancel Test Back Next");
        s.Click(kNext);
        ASSERT_EQ(ScreenOf(s), SecurityScreen);
        EXPECT_EQ(s.Text(kSecurity), u"WEP");
        s.Type(kKey, key);
        s.Type(kConfirm, key);
        s.Click(kNext);
        ASSERT_EQ(ScreenOf(s), IPAddressingScreen);
        s.Check(kManual);
        s.Type(12015, kAddresses[0]);
        s.Type(12019, kAddresses[1]);
        s.Type(12020, kAddresses[2]);
        // Screens are printed to the test output so a failure can be read against what the user
        // would have seen.
        std::cout << s.Render();
        s.Click(kTest);
        // While searching only Cancel is live, so the user cannot move on or back mid-search.
        ASSERT_EQ(ScreenOf(s), SearchingScreen);
        EXPECT_EQ(LiveButtons(s), "Cancel");
        std::cout << s.Render();
    }

    // The command name of every request the dock received, in the order it received them.
    std::vector<std::string> Commands() const {
        std::vector<std::string> commands;
        for (const auto& request : rig.dock->Requests()) commands.push_back(request.command);
        return commands;
    }

    Rig rig;
};

// The full road: Edited(profiles[1]) is the profile the dock holds as id 1, which is why the
// dock's profile 1 is checked against the edit below.
TEST_F(WizardRoad, TheFullWizardConfiguresTheDockWhichJoinsAndIsFound) {
    const std::vector<Profile> profiles = rig.ReadProfiles();
    ASSERT_EQ(profiles.size(), 3u);
    auto wizard = rig.MakeWizard(true, profiles, 0, {}, true);
    // Registered before DoModal; the handler runs inside the wizard's modal loop, and the wizard's
    // return value is checked once the handler has clicked Finish.
    rig.driver.OnNextModal([&](Mfc::ModalSession& s) {
        DriveToTest(s, u"0123456789ABCDEF0123456789");
        // The dock joins 5 s after it got the profile and announces itself.
        s.Advance(5s);
        // The 5 s on the manual clock lets the dock join and announce itself; pumping then lets
        // the search see the announcement and switch screens.
        ASSERT_TRUE(s.PumpUntil([&] { return ScreenOf(s) == PrinterFoundNextScreen; }));
        EXPECT_EQ(LiveButtons(s), "Cancel Finish Back");
        std::cout << s.Render();
        // Finish on the found screen asks a question (string 10017); Yes leads on to the
        // profile-updated screen rather than closing.
        rig.driver.ExpectMessageBox(WizardString(10017).str(), IDYES);
        s.Click(kFinish);
        ASSERT_EQ(ScreenOf(s), ProfileUpdatedScreen);
        EXPECT_EQ(LiveButtons(s), "Cancel Finish Next");
        std::cout << s.Render();
        s.Click(kFinish);
    });
    EXPECT_EQ(wizard->DoModal(), IDOK);
    // False only when every queued message box answer was used, so no expected box went unshown.
    EXPECT_FALSE(rig.driver.Unanswered());

    // Scan, the profile to test, the dock's own back, the profile to keep.
    const Profile tested = Edited(profiles[1], kOfficeKey);
    Profile kept = tested;
    kept.SetDefaultHostID(kHostId);
    ASSERT_EQ(Commands(),
              (std::vector<std::string>{"findNetworks", "setProfileData", "setProfileData", "setProfileData"}));
    EXPECT_EQ(rig.dock->Requests()[0].body, "<dockConfig version=\"1.0\"><findNetworks></findNetworks></dockConfig>");
    // The middle write puts the dock's original profile back after the test, before the profile to
    // keep, which carries the host id, is written last.
    EXPECT_EQ(rig.ProfileWrites(),
              (std::vector<std::string>{Rig::Write(tested), Rig::Write(profiles[1]), Rig::Write(kept)}));
    // As the dock read it.
    Dock::Profile stored = DockProfile(1, "Studio");
    stored.profileName = "Studio";
    stored.friendlyName = "Studio dock";
    stored.defaultHostId = kHostId;
    stored.wifi = {Dock::WifiMode::Infrastructure,
                   "Office",
                   6,
                   Dock::NetworkMode::Shared,
                   Dock::DataMode::Wep128,
                   Dock::KeyKind::Wep,
                   {kOfficeKey, "", "", ""},
                   ""};
    stored.ip = {false, "192.168.10.20", "255.255.255.0", "192.168.10.1"};
    EXPECT_EQ(rig.dock->FindProfile(1), stored);
    EXPECT_EQ(rig.dock->FindProfile(2), DockProfile(2, "Home"));
    // Finishing must take the dock out of configuration mode and leave no wait cursor pending.
    EXPECT_FALSE(rig.dock->InConfigMode());
    EXPECT_EQ(Mfc::WaitCursorDepth(), 0);

    // Only after further time on the clock does the dock actually sit on "Office", outside the
    // wizard.
    rig.driver.Advance(5s);
    EXPECT_TRUE(rig.dock->WaitForNetwork("Office", Platform::Testing::kEventBound));
}

// A wrong key never joins, so the search times out: at 29999 ms it is still searching, one more
// millisecond shows the not-found screen, and a further 60 s must not show it again.
TEST_F(WizardRoad, AKeyThatDoesNotMatchIsNotFoundAfterThirtySecondsOnce) {
    const std::vector<Profile> profiles = rig.ReadProfiles();
    auto wizard = rig.MakeWizard(true, profiles, 0, {}, true);
    // Text found on the not-found screen; the counter proves that screen appears exactly once.
    ScreenCounter notFound("Next to make further settings");
    rig.driver.OnNextModal([&](Mfc::ModalSession& s) {
        DriveToTest(s, u"FEDCBA9876543210FEDCBA9876");
        s.Advance(29999ms);
        EXPECT_EQ(ScreenOf(s), SearchingScreen);
        s.Advance(1ms);
        ASSERT_EQ(ScreenOf(s), PrinterNotFoundNextScreen);
        EXPECT_EQ(LiveButtons(s), "Cancel Finish Back");
        std::cout << s.Render();
        s.Advance(60s);
        EXPECT_EQ(ScreenOf(s), PrinterNotFoundNextScreen);
        s.Click(kCancel);
    });
    EXPECT_EQ(wizard->DoModal(), IDCANCEL);
    EXPECT_EQ(notFound.shown, 1);
    EXPECT_EQ(rig.dock->JoinedNetwork(), "");
    // Only the tested profile and the restore of the original are written; cancelling adds no kept
    // profile, so the dock ends with its stock profile 1.
    EXPECT_EQ(rig.ProfileWrites(),
              (std::vector<std::string>{Rig::Write(Edited(profiles[1], "FEDCBA9876543210FEDCBA9876")),
                                        Rig::Write(profiles[1])}));
    EXPECT_EQ(rig.dock->FindProfile(1), DockProfile(1, "Office"));
    EXPECT_FALSE(rig.dock->InConfigMode());
}

// The partial wizard skips profile selection, offers Finish on the IP screen and only scans: the
// dock's state is compared whole with its state before the run.
TEST_F(WizardRoad, ThePartialWizardLeavesThePrinterAloneAndHandsBackTheNetwork) {
    const auto before = rig.dock->State();
    auto wizard = rig.MakeWizard(false, 1, {}, true);
    rig.driver.OnNextModal([&](Mfc::ModalSession& s) {
        s.Click(kNext);
        ASSERT_EQ(ScreenOf(s), DockNameScreen);
        EXPECT_EQ(s.Text(kDeviceName), u"Office dock");
        s.Type(kDeviceName, u"Studio dock");
        s.Click(kNext);
        rig.driver.AnswerNextMessageBox(IDOK);
        s.Click(kScan);
        ASSERT_TRUE(s.PumpUntil([&] { return s.Enabled(kNext); }));
        s.ClickRow(kNetworkList, 0);
        s.Click(kNext);
        s.Type(kKey, u"0123456789ABCDEF0123456789");
        s.Type(kConfirm, u"0123456789ABCDEF0123456789");
        s.Click(kNext);
        ASSERT_EQ(ScreenOf(s), IPAddressingScreen);
        EXPECT_EQ(LiveButtons(s), "Cancel Finish Test Back");
        s.Click(kFinish);
    });
    EXPECT_EQ(wizard->DoModal(), IDOK);
    EXPECT_EQ(Commands(), std::vector<std::string>{"findNetworks"});
    EXPECT_EQ(rig.dock->State(), before);

    // The edits live only in the wizard's profile, handed back to the caller instead of being
    // written to the dock.
    const Profile& edited = wizard->GetProfile();
    EXPECT_EQ(edited.GetId(), 1);
    EXPECT_EQ(edited.GetFriendlyName(), Tessary::I8NString("Studio dock"));
    EXPECT_EQ(edited.GetWiFiSettings().GetSSID(), Tessary::I8NString("Office"));
    EXPECT_EQ(edited.GetWiFiSettings().GetSecurity().GetKey(1), kOfficeKey);
    bool confirmed = false;
    // The out-parameter reports whether the network list came from a completed scan; here it did,
    // holding both networks the dock found.
    const auto& networks = wizard->GetNetworks(confirmed);
    EXPECT_TRUE(confirmed);
    ASSERT_EQ(networks.size(), 2u);
    EXPECT_EQ(networks[1].GetSSID(), Tessary::I8NString("Cafe"));
}

// ----- Cancel from every screen

struct CancelCase {
    // Used as an index into CaseName's table, so it must be one of the screen constants the table
    // has a name for.
    int screen;
    bool full;
};

void PrintTo(const CancelCase& c, std::ostream* out) {
    *out << "screen " << c.screen << (c.full ? " of the full wizard" : " of the partial wizard");
}

// One run per listed screen: drive there, click Cancel, and check that the dock is left as
// cancelling requires.
class CancelEverywhere : public WizardRoad, public ::testing::WithParamInterface<CancelCase> {
protected:
    // The network screen, with the dock's networks offered without a scan.
    void ToNetworks(Mfc::ModalSession& s, bool full) {
        s.Click(kNext);
        if (full) s.Click(kNext);
        s.Click(kNext);
    }
    // The IP screen after choosing "Office" with a key (right or wrong).
    void ToAddresses(Mfc::ModalSession& s, bool full, const std::u16string& key) {
        ToNetworks(s, full);
        s.ClickRow(kNetworkList, 0);
        s.Click(kNext);
        s.Type(kKey, key);
        s.Type(kConfirm, key);
        s.Click(kNext);
    }
    // WelcomeScreen falls to default because the wizard opens on it; Found and NotFound screens
    // differ only in whether the full or the partial wizard reached them.
    void Reach(Mfc::ModalSession& s, int screen, bool full) {
        const std::u16string right = u"0123456789ABCDEF0123456789";
        const std::u16string wrong = u"FEDCBA9876543210FEDCBA9876";
        switch (screen) {
            case ProfileSelectionScreen:
                s.Click(kNext);
                break;
            case DockNameScreen:
                s.Click(kNext);
                if (full) s.Click(kNext);
                break;
            case NetworkSelectionScreen:
                ToNetworks(s, full);
                break;
            case SearchingScreen:
                ToNetworks(s, full);
                s.Click(kTest);
                break;
            case PrinterFoundNextScreen:
            case PrinterFoundBackScreen:
                ToAddresses(s, full, right);
                s.Click(kTest);
                s.Advance(5s);
                // The result is not checked here; the test's ASSERT on the screen reports a miss
                // together with the rendering.
                s.PumpUntil([&] { return ScreenOf(s) == screen; });
                break;
            case PrinterNotFoundNextScreen:
            case PrinterNotFoundBackScreen:
                ToAddresses(s, full, wrong);
                s.Click(kTest);
                // 30 s is exactly the search timeout seen in the wrong-key test, so the not-found
                // screen is showing when Reach returns.
                s.Advance(30s);
                break;
            case SecurityScreen:
                ToNetworks(s, full);
                s.Click(kNext);
                break;
            case IPAddressingScreen:
                ToAddresses(s, full, right);
                break;
            case ProfileUpdatedScreen:
                ToNetworks(s, full);
                s.Type(12024, u"Garden");
                // Answering No to the message box Finish raises leaves the wizard on the
                // profile-updated screen; the test expects exactly this one box.
                rig.driver.AnswerNextMessageBox(IDNO);
                s.Click(kFinish);
                break;
            default:
                break;
        }
    }
};

// Every cancel must balance configuration mode entries and leaves; only the profile-updated
// screen, reached after a commit, may leave the dock's profiles changed.
TEST_P(CancelEverywhere, EndsWithCancelAndThePrinterOutOfConfigurationMode) {
    const auto [screen, full] = GetParam();
    auto wizard = rig.MakeWizard(full, 1, {Scanned("Office", 6, NETWORK_MODE_SHARED, DATA_MODE_WEP_128BIT)});
    rig.driver.OnNextModal([&](Mfc::ModalSession& s) {
        Reach(s, screen, full);
        ASSERT_EQ(ScreenOf(s), screen) << s.Render();
        ASSERT_TRUE(s.Enabled(kCancel));
        s.Click(kCancel);
    });
    EXPECT_EQ(wizard->DoModal(), IDCANCEL);
    EXPECT_FALSE(rig.dock->InConfigMode());
    EXPECT_EQ(rig.dock->GetCounters().enters, rig.dock->GetCounters().leaves);
    // Only a committed profile stays on the printer.
    const bool untouched =
        rig.dock->FindProfile(1) == DockProfile(1, "Office") && rig.dock->FindProfile(2) == DockProfile(2, "Home");
    EXPECT_EQ(untouched, screen != ProfileUpdatedScreen);
    // After 10 s the dock must be on no network, showing that cancelling handed the network back.
    rig.driver.Advance(10s);
    EXPECT_TRUE(rig.dock->WaitForNetwork("", Platform::Testing::kEventBound));
    EXPECT_EQ(rig.driver.MessageBoxes().size(), screen == ProfileUpdatedScreen ? 1u : 0u);
}

std::string CaseName(const ::testing::TestParamInfo<CancelCase>& info) {
    // Indexed by the screen value, so the names must stay in the order of the screen constants'
    // values.
    static const char* const names[] = {"Welcome",      "ProfileSelection", "DockName",     "NetworkSelection",
                                        "Searching",    "FoundNext",        "FoundBack",    "NotFoundNext",
                                        "NotFoundBack", "Security",         "IPAddressing", "ProfileUpdated"};
    return std::string(names[info.param.screen]) + (info.param.full ? "Full" : "Partial");
}

// Each of the twelve screens once, with the Back variants, dock name and IP screens taken through
// the partial wizard and the rest through the full one.
INSTANTIATE_TEST_SUITE_P(Screens, CancelEverywhere,
                         ::testing::Values(CancelCase{WelcomeScreen, true}, CancelCase{ProfileSelectionScreen, true},
                                           CancelCase{DockNameScreen, false}, CancelCase{NetworkSelectionScreen, true},
                                           CancelCase{SearchingScreen, true}, CancelCase{PrinterFoundNextScreen, true},
                                           CancelCase{PrinterFoundBackScreen, false},
                                           CancelCase{PrinterNotFoundNextScreen, true},
                                           CancelCase{PrinterNotFoundBackScreen, false},
                                           CancelCase{SecurityScreen, true}, CancelCase{IPAddressingScreen, false},
                                           CancelCase{ProfileUpdatedScreen, true}),
                         CaseName);

}  // namespace
