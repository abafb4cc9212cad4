// The utility driven as a user drives it, on a machine with simulated docks
// and the documents we ship, loading the test plug-ins.
#include "ConfigUtilityApp.h"
#include "ConfigUtilityDlg.h"
#include "TestPluginControl.h"

#include "Mfc/GTestDriver.h"
#include "Platform/HtmlHelp.h"
#include "Platform/Machine.h"
#include "Platform/Registry.h"
#include "Simulators/DockPrinter/DockPrinter.h"
#include "Windows/Common/ResourceDLL.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using Simulators::DockPrinter;
using ::testing::ElementsAre;

constexpr char16_t kPluginA[] = u"VelmoTestPluginA";
constexpr char16_t kPluginB[] = u"VelmoTestPluginB";
constexpr int kValueEdit = 1001;        // the test plug-ins' edit box
constexpr int kDeviceNameEdit = 12010;  // the Bluetooth plug-in's device name

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

int CountOf(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Each test gets a fresh simulated machine and its own install folder holding the copied documents
// and a generated mapping. A registry value points at that folder, and two printers sit on ports 1
// and 2 of one root hub, so the dialog lists them in port order.
class ConfigUtilityTest : public ::testing::Test {
protected:
    // Plug-in logs and scripts are reset first so nothing from an earlier test leaks in; the
    // destructor resets them again on the way out.
    ConfigUtilityTest() {
        ResetTestPlugins();
        // The folder name joins the process id with a per-process counter, so parallel test
        // processes and successive tests in one process do not share a folder.
        install_ = std::filesystem::temp_directory_path() /
                   ("velmo-fandrel-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
        std::filesystem::create_directories(install_);
        const std::filesystem::path data = std::filesystem::path(VELMO_SOURCE_DIR) / "data";
        // Both documents are copied fresh each time; the missing-documents test deletes ORV.xml
        // afterwards to make the start fail.
        std::filesystem::copy_file(data / "ORV.xml", install_ / "ORV.xml");
        std::filesystem::copy_file(data / "ORVIDs.xml", install_ / "ORVIDs.xml");
        // The dock and the studio printer have plug-ins; the wireless dock
        // (a network model too) has none.
        Map({{0x410F, "VelmoTestPluginA"}, {0x410B, "VelmoTestPluginB"}});
        // Points the InstallPath value at the temporary folder, so the copied documents and the
        // generated mapping are the ones the dialog under test finds.
        auto& registry = Platform::GetMachine().Registry();
        registry.CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmo\\HV7300");
        registry.SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmo\\HV7300", u"InstallPath",
                          Platform::RegValue::String(Wide(install_.string())));
        // Only plug-in B is scripted with a GUID: choosing the studio printer shows it as identity
        // text, while the dock's plug-in leaves the identity control hidden.
        PluginScript(kPluginB).guid = u"0123-4567";

        // The device id string is what each printer answers when read; its VER field is what the
        // dialog checks, and 3.01 passes on the dock.
        dock_ = Dock(0x410F, u"Glimmer Dock", u"GD0001", "MFG:Velmo;MDL:Glimmer Dock;VER:3.01;");
        studio_ = Dock(0x410B, u"Glimmer Photo 6 Studio", u"GS0001", "MFG:Velmo;MDL:Glimmer Photo 6 Studio;VER:2.0;");
        dock_->Attach(hub_, 1);
        studio_->Attach(hub_, 2);
    }
    ~ConfigUtilityTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(install_, ignored);
        ResetTestPlugins();
    }

    // Rewrites the mapping from product id to plug-in library name. The pid is streamed in
    // decimal, e.g. 0x410F is written as 16655, while the vid is a fixed hex string. The stream
    // closes at scope end, so the file is complete before Start reads it, and a test may remap
    // before starting.
    void Map(const std::map<unsigned, std::string>& plugins) {
        std::ofstream file(install_ / "WinPluginMapping.xml");
        file << "<velmo_pd_config>";
        for (const auto& [pid, name] : plugins) {
            file << "<printer vid=\"0x3B7D\" pid=\"" << pid << "\"><plugin><name>" << name
                 << "</name></plugin></printer>";
        }
        file << "</velmo_pd_config>";
    }

    // Builds a simulated printer from the default identity with its own product id, product string
    // and serial. The product string is what the list shows, and the serial is what IDC_SERIAL
    // shows.
    static std::shared_ptr<DockPrinter> Dock(WORD productId, std::u16string product, std::u16string serial,
                                             std::string deviceId) {
        auto identity = DockPrinter::DefaultIdentity();
        identity.productId = productId;
        identity.product = std::move(product);
        identity.serialNumber = std::move(serial);
        auto dock = std::make_shared<DockPrinter>(identity);
        // An empty device id base makes the read fail, which the unreadable-printer tests rely on.
        dock->SetDeviceIdBase(std::move(deviceId));
        return dock;
    }

    // Opens the dialog modally under the driver. The returned session types, clicks, selects and
    // reads controls while it is open, and reports the result once it ends.
    Mfc::ModalSession Start() { return driver_.BeginModal(dialog_); }

    // The resource library the programs ship with, as installed beside them.
    Platform::ResourceRegistration resources_ = Platform::RegisterResourceModule(
        u"ORVRES.DLL", Platform::LoadResourceFile(VELMO_SOURCE_DIR "/data/ORVRES.rc.txt"));

    // Where the host placed the plug-in's pane, in the host's client area.
    RECT PaneRect() const {
        // Converts the pane's screen rectangle into the host's client coordinates; it dereferences
        // PluginDialog, so a plug-in must be loaded when this is called.
        RECT r;
        dialog_.PluginDialog()->GetWindowRect(&r);
        dialog_.ScreenToClient(&r);
        return r;
    }

    // Inline static, so one counter is shared by every fixture instance in the process and each
    // gets a distinct folder.
    static inline int serial_ = 0;
    // Declared before hub_, the printers and the dialog, so the fresh machine exists when hub_'s
    // initializer adds a host controller to it, and it outlives them on teardown.
    Platform::ScopedFreshMachine machine_;
    std::filesystem::path install_;
    DEVINST hub_ = Platform::GetMachine().Devices().AddHostController(8).rootHub;
    std::shared_ptr<DockPrinter> dock_;
    std::shared_ptr<DockPrinter> studio_;
    Mfc::TestDriver driver_{Mfc::GTestFailures()};
    // Declared last, so it is destroyed first, before the driver, the printers and the machine it
    // ran against.
    CConfigUtilityDlg dialog_;
};

// Start chooses the first listed printer and loads its plug-in; switching printers unloads that
// one before loading the next.
TEST_F(ConfigUtilityTest, ListsThePrintersAndLoadsEachOnesPlugin) {
    auto s = Start();
    ASSERT_TRUE(s.IsOpen());
    EXPECT_THAT(s.ComboItems(IDC_PRINTER_LIST),
                ElementsAre(CString(u"Glimmer Dock"), CString(u"Glimmer Photo 6 Studio")));
    EXPECT_EQ(s.ComboIndex(IDC_PRINTER_LIST), 0);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GD0001"));
    EXPECT_FALSE(s.Visible(IDC_PRINTER_IDENTITY));
    // Create, window, mask (layout), read, identity.
    EXPECT_THAT(PluginCalls(kPluginA),
                ElementsAre("CreateConfigDialog", "GetOptionalButtons", "NewPrinterSelected GD0001",
                            "IsPrinterSupported", "GetPrinterGuid"));
    // The pane is placed at x 0 and y 110 of the host's client area.
    EXPECT_EQ(PaneRect().left, 0);
    EXPECT_EQ(PaneRect().top, 110);
    // A count of one shows a single plug-in library is loaded for the chosen printer.
    EXPECT_EQ(ConfigPlugin::LoadedCount(), 1);

    ClearPluginLog();
    s.SelectCombo(IDC_PRINTER_LIST, 1);
    // Leaving the dock first asks plug-in A whether its settings are saved, then destroys its
    // window and object before B is created, so the loaded count stays at one.
    EXPECT_THAT(PluginCalls(kPluginA), ElementsAre("AreSettingsSaved", "DestroyWindow", "~CTestConfigDlg"));
    EXPECT_THAT(PluginCalls(kPluginB),
                ElementsAre("CreateConfigDialog", "GetOptionalButtons", "NewPrinterSelected GS0001",
                            "IsPrinterSupported", "GetPrinterGuid"));
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GS0001"));
    EXPECT_TRUE(s.Visible(IDC_PRINTER_IDENTITY));
    EXPECT_EQ(s.Text(IDC_PRINTER_IDENTITY), CString(u"0123-4567"));
    EXPECT_EQ(ConfigPlugin::LoadedCount(), 1);
    EXPECT_TRUE(driver_.MessageBoxes().empty());

    // OK with nothing edited ends at once and unloads the last plug-in, leaving none loaded.
    s.Click(IDOK);
    EXPECT_EQ(s.Result(), IDOK);
    EXPECT_EQ(ConfigPlugin::LoadedCount(), 0);
}

// An unreadable device id leaves the entry to be identified again on its next selection, while
// firmware older than 3.01 keeps the entry rejected. The two outcomes also show different boxes.
TEST_F(ConfigUtilityTest, ARejectedPrinterStaysRejectedAndAnUnreadableOneIsIdentifiedAgain) {
    // A dock whose device id cannot be read, and a base dock on firmware
    // older than 3.01.
    studio_->Unplug();
    dock_->SetDeviceIdBase("");
    auto old = Dock(0x410F, u"Glimmer Dock", u"GD0002", "MFG:Velmo;MDL:Glimmer Dock;VER:3.0;");
    old->Attach(hub_, 2);
    const std::u16string failed = u"The operation failed.";
    const std::u16string rejected = u"This printer is not supported by the configuration utility.";
    // Each message comes with its reason, told as it shows.
    std::vector<std::string> told;
    // The teller receives the plain reason behind each failure box; the collected list is compared
    // at the end, one reason per box.
    dialog_.SetTeller([&](const std::string& why) { told.push_back(why); });
    const std::string unread = "the printer on USB port 1 does not answer";
    const std::string tooOld = "the printer on USB port 2 cannot be configured: its firmware 3.0 is older than 3.01";
    // The failure comes during Start, because the first printer is chosen and identified when the
    // dialog opens.
    driver_.ExpectMessageBox(failed, IDOK);
    auto s = Start();
    ASSERT_TRUE(s.IsOpen()) << "one unreadable printer does not end the program";
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GD0001"));
    EXPECT_EQ(dialog_.PluginDialog(), nullptr);
    EXPECT_EQ(dialog_.PrinterFailure(), unread);

    driver_.ExpectMessageBox(rejected, IDOK);
    s.SelectCombo(IDC_PRINTER_LIST, 1);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GD0002"));
    // Still unreadable: read again, and told again.
    driver_.ExpectMessageBox(failed, IDOK);
    s.SelectCombo(IDC_PRINTER_LIST, 0);
    EXPECT_EQ(dialog_.PluginDialog(), nullptr);
    // Readable now: identified, and its plug-in loads.
    dock_->SetDeviceIdBase("MFG:Velmo;MDL:Glimmer Dock;VER:3.01;");
    driver_.ExpectMessageBox(rejected, IDOK);
    // The rejected entry is told again on every selection: tooOld appears once for each of the
    // three times entry 1 is chosen.
    s.SelectCombo(IDC_PRINTER_LIST, 1);
    s.SelectCombo(IDC_PRINTER_LIST, 0);
    // Exactly one selection of GD0001 reached plug-in A: its two failed reads loaded nothing.
    EXPECT_EQ(CountOf(PluginCalls(kPluginA), "NewPrinterSelected GD0001"), 1);
    EXPECT_EQ(dialog_.PrinterFailure(), "") << "the printer chosen shows its settings";
    // The rejected printer stays rejected, and the plug-in of the one before
    // does not stay behind under its name.
    driver_.ExpectMessageBox(rejected, IDOK);
    s.SelectCombo(IDC_PRINTER_LIST, 1);
    EXPECT_EQ(dialog_.PluginDialog(), nullptr);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GD0002"));
    // Both docks share product id 0x410F and so map to plug-in A, yet the rejected dock's serial
    // never reaches it.
    EXPECT_EQ(CountOf(PluginCalls(kPluginA), "NewPrinterSelected GD0002"), 0);
    // The five boxes are failed at start, rejected, failed, rejected and rejected, matching the
    // told list in order.
    EXPECT_EQ(driver_.MessageBoxes().size(), 5u);
    EXPECT_EQ(told, (std::vector<std::string>{unread, tooOld, unread, tooOld, tooOld}));
    EXPECT_EQ(dialog_.PrinterFailure(), tooOld);
}

// A version with letters counts as unreadable, not as too old: the entry gets the failed message
// and is identified again when it is next chosen.
TEST_F(ConfigUtilityTest, ADockWhoseVersionIsNoNumberIsAnUnreadableOne) {
    dock_->SetDeviceIdBase("MFG:Velmo;MDL:Glimmer Dock;VER:3.01b;");
    const std::u16string failed = u"The operation failed.";
    std::vector<std::string> told;
    dialog_.SetTeller([&](const std::string& why) { told.push_back(why); });
    driver_.ExpectMessageBox(failed, IDOK);
    auto s = Start();
    ASSERT_TRUE(s.IsOpen());
    EXPECT_EQ(told, std::vector<std::string>{
                        "the printer on USB port 1 cannot be configured: its firmware version \"3.01b\" is no number"});
    EXPECT_EQ(s.ComboIndex(IDC_PRINTER_LIST), 0);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GD0001"));
    EXPECT_EQ(dialog_.PluginDialog(), nullptr);

    s.SelectCombo(IDC_PRINTER_LIST, 1);
    // The studio printer's plug-in still loads normally beside the unreadable dock.
    ASSERT_NE(dialog_.PluginDialog(), nullptr);
    // Identified again on its next selection; the list, the serial and the
    // plug-in stay with the one printer.
    driver_.ExpectMessageBox(failed, IDOK);
    s.SelectCombo(IDC_PRINTER_LIST, 0);
    EXPECT_EQ(s.ComboIndex(IDC_PRINTER_LIST), 0);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GD0001"));
    EXPECT_EQ(dialog_.PluginDialog(), nullptr);
    // Two boxes so far: one at start and one on choosing the dock again.
    EXPECT_EQ(driver_.MessageBoxes().size(), 2u);

    // And a Refresh goes on as well.
    driver_.ExpectMessageBox(failed, IDOK);
    // Refresh rescans and lands on the dock, whose read fails again, yet both printers stay listed
    // and the dialog stays open.
    s.Click(IDC_REFRESH);
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(s.ComboItems(IDC_PRINTER_LIST).size(), 2u);
}

// The leave question has three answers: No drops the edits without applying, Cancel keeps the
// current printer and plug-in untouched, and Yes applies before moving on.
TEST_F(ConfigUtilityTest, LeaveCheckNoDropsTheEditsAndCancelKeepsThePrinter) {
    auto s = Start();
    s.Type(kValueEdit, u"edited");
    driver_.ExpectMessageBox(u"The settings have changed. Do you want to save the changes?", IDNO);
    s.SelectCombo(IDC_PRINTER_LIST, 1);
    // ApplySettings logs the value and its result code; a count of zero shows that No applied
    // nothing.
    EXPECT_EQ(CountOf(PluginCalls(kPluginA), "ApplySettings edited -> 0"), 0);
    EXPECT_EQ(CountOf(PluginCalls(kPluginB), "CreateConfigDialog"), 1);
    EXPECT_EQ(driver_.MessageBoxes().back().request.type, static_cast<UINT>(MB_YESNOCANCEL));

    s.Type(kValueEdit, u"kept");
    ClearPluginLog();
    // Cancel puts the list back on entry 1, B's window is not destroyed, and A is not even loaded,
    // so its log stays empty.
    driver_.AnswerNextMessageBox(IDCANCEL);
    s.SelectCombo(IDC_PRINTER_LIST, 0);
    EXPECT_EQ(s.ComboIndex(IDC_PRINTER_LIST), 1);
    EXPECT_EQ(s.Text(kValueEdit), CString(u"kept"));
    EXPECT_EQ(CountOf(PluginCalls(kPluginB), "DestroyWindow"), 0);
    EXPECT_TRUE(PluginCalls(kPluginA).empty());

    // Yes applies before leaving.
    driver_.AnswerNextMessageBox(IDYES);
    // OK runs the same leave check; Yes applies "kept" through B and then ends with IDOK.
    s.Click(IDOK);
    EXPECT_EQ(CountOf(PluginCalls(kPluginB), "ApplySettings kept -> 0"), 1);
    EXPECT_EQ(s.Result(), IDOK);
}

// Remapping before Start gives the dock a plug-in that can refuse an apply.
TEST_F(ConfigUtilityTest, AFailedApplyIsToldOnceAndAsksAgainOnlyWhenLeaving) {
    // The Bluetooth plug-in on the dock: it asks for a rescan after every
    // apply.
    Map({{0x410F, "Corrani"}, {0x410B, "VelmoTestPluginB"}});
    const std::u16string question = u"The settings have changed. Do you want to save the changes?";
    const std::u16string unreachable =
        u"Unable to communicate with the printer. Please check your cable connections and try again.";
    auto s = Start();
    ASSERT_NE(dialog_.PluginDialog(), nullptr);

    // Refused: the plug-in says why, and nothing follows.
    s.Type(kDeviceNameEdit, u"");
    driver_.ExpectMessageBox(u"Please enter a device name.", IDOK);
    s.Click(IDC_APPLY);
    EXPECT_EQ(driver_.MessageBoxes().size(), 1u);

    // The printer gone: told once; no rescan, and the edit stays.
    s.Type(kDeviceNameEdit, u"Hall dock");
    // Unplugging makes the apply fail: the host shows one box and skips the rescan the plug-in
    // asks for, so both entries and the typed name stay.
    dock_->Unplug();
    driver_.ExpectMessageBox(unreachable, IDOK);
    s.Click(IDC_APPLY);
    EXPECT_EQ(driver_.MessageBoxes().size(), 2u);
    EXPECT_EQ(s.ComboItems(IDC_PRINTER_LIST).size(), 2u);
    EXPECT_EQ(s.Text(kDeviceNameEdit), CString(u"Hall dock"));

    // Leaving asks; Yes applies again, fails again, and the user stays.
    driver_.ExpectMessageBox(question, IDYES);
    driver_.ExpectMessageBox(unreachable, IDOK);
    s.Click(IDOK);
    EXPECT_TRUE(s.IsOpen());
    // No drops the edit and ends it.
    driver_.ExpectMessageBox(question, IDNO);
    s.Click(IDOK);
    EXPECT_EQ(s.Result(), IDOK);
    // The five boxes are the refusal, the failed apply, the first question, the second failed
    // apply and the last question.
    EXPECT_EQ(driver_.MessageBoxes().size(), 5u);
}

TEST_F(ConfigUtilityTest, EachActionAsksItsQuestionOnceAndAFailedTestIsLeftAsTold) {
    // The Test button shows only when its bit is in the mask; testStatus makes TestConnection
    // report an invalid result.
    PluginScript(kPluginA).mask = kConfigButtonTest;
    PluginScript(kPluginA).testStatus = kConfigInvalid;
    const std::u16string question = u"The settings have changed. Do you want to save the changes?";
    auto s = Start();

    // Refresh: one question; No drops the edit and the printer is read anew.
    s.Type(kValueEdit, u"edited");
    driver_.ExpectMessageBox(question, IDNO);
    // Refresh asks once; No drops the edit, and the rescan reloads the plug-in, so the dock is
    // selected a second time and the edit box comes back empty.
    s.Click(IDC_REFRESH);
    EXPECT_EQ(driver_.MessageBoxes().size(), 1u);
    EXPECT_EQ(CountOf(PluginCalls(kPluginA), "NewPrinterSelected GD0001"), 2);
    EXPECT_EQ(s.Text(kValueEdit), CString(u""));

    // A failed test, which the plug-in has told: nothing is asked, and the
    // edit stays for the user's next step.
    s.Type(kValueEdit, u"tried");
    ClearPluginLog();
    // A failed test adds no box and no leave question, and no reload follows, unlike the passing
    // test in ButtonsFollowThePluginsMask.
    s.Click(IDC_TEST);
    EXPECT_THAT(PluginCalls(kPluginA), ElementsAre("TestConnection"));
    EXPECT_EQ(driver_.MessageBoxes().size(), 1u);
    EXPECT_EQ(s.Text(kValueEdit), CString(u"tried"));
}

TEST_F(ConfigUtilityTest, RescanKeepsThePrinterByDriverKey) {
    auto s = Start();
    s.SelectCombo(IDC_PRINTER_LIST, 1);
    // The dock moves behind the studio printer.
    dock_->Unplug();
    dock_->Attach(hub_, 3);
    ClearPluginLog();
    s.Click(IDC_REFRESH);
    EXPECT_THAT(s.ComboItems(IDC_PRINTER_LIST),
                ElementsAre(CString(u"Glimmer Photo 6 Studio"), CString(u"Glimmer Dock")));
    EXPECT_EQ(s.ComboIndex(IDC_PRINTER_LIST), 0);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GS0001"));
    EXPECT_EQ(CountOf(PluginCalls(kPluginB), "NewPrinterSelected GS0001"), 1);

    // A printer gone: line 0.
    studio_->Unplug();
    s.Click(IDC_REFRESH);
    EXPECT_THAT(s.ComboItems(IDC_PRINTER_LIST), ElementsAre(CString(u"Glimmer Dock")));
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GD0001"));
}

// A scan that finds nothing empties the entries and the list, lets the plug-in go, clears the
// serial and hides the optional buttons, with one box. A later refresh that finds the dock again
// restores everything without a box.
TEST_F(ConfigUtilityTest, ARefreshThatFindsNoPrinterLeftEmptiesTheListAndLetsThePluginGo) {
    PluginScript(kPluginA).mask = kConfigButtonWizard | kConfigButtonTest;
    studio_->Unplug();
    auto s = Start();
    ASSERT_NE(dialog_.PluginDialog(), nullptr);
    ASSERT_TRUE(s.Visible(IDC_WIZARD));
    dock_->Unplug();
    driver_.ExpectMessageBox(u"The printer scan failed. Make sure a supported printer is connected and switched on.",
                             IDOK);
    s.Click(IDC_REFRESH);
    EXPECT_EQ(driver_.MessageBoxes().size(), 1u);
    EXPECT_TRUE(s.IsOpen());
    EXPECT_TRUE(s.ComboItems(IDC_PRINTER_LIST).empty());
    EXPECT_TRUE(dialog_.Printers().empty());
    EXPECT_EQ(dialog_.PluginDialog(), nullptr);
    EXPECT_EQ(ConfigPlugin::LoadedCount(), 0);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u""));
    EXPECT_FALSE(s.Visible(IDC_WIZARD));
    EXPECT_FALSE(s.Visible(IDC_TEST));

    // Back again: listed, with its plug-in.
    dock_->Attach(hub_, 1);
    s.Click(IDC_REFRESH);
    EXPECT_THAT(s.ComboItems(IDC_PRINTER_LIST), ElementsAre(CString(u"Glimmer Dock")));
    EXPECT_NE(dialog_.PluginDialog(), nullptr);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GD0001"));
    EXPECT_TRUE(s.Visible(IDC_WIZARD));
    EXPECT_EQ(driver_.MessageBoxes().size(), 1u);
}

// throwOnRead makes B throw while reading the printer. One failure box follows, the studio printer
// stays chosen with its serial, and no pane, library or identity is left.
TEST_F(ConfigUtilityTest, APluginThatFailsToLoadLeavesNoPaneUnderTheChosenPrinter) {
    PluginScript(kPluginB).throwOnRead = true;
    auto s = Start();
    driver_.ExpectMessageBox(u"The operation failed.", IDOK);
    s.SelectCombo(IDC_PRINTER_LIST, 1);
    EXPECT_EQ(driver_.MessageBoxes().size(), 1u);
    EXPECT_EQ(s.ComboIndex(IDC_PRINTER_LIST), 1);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GS0001"));
    EXPECT_EQ(dialog_.PluginDialog(), nullptr);
    EXPECT_EQ(ConfigPlugin::LoadedCount(), 0);
    EXPECT_FALSE(s.Visible(IDC_PRINTER_IDENTITY));

    // The printer before loads again.
    s.SelectCombo(IDC_PRINTER_LIST, 0);
    EXPECT_NE(dialog_.PluginDialog(), nullptr);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GD0001"));
}

// A supported printer with no mapping fails the whole scan, and the previous list and entries are
// kept rather than replaced.
TEST_F(ConfigUtilityTest, AnUnmappedPrinterFailsTheScanAndTheListStays) {
    auto s = Start();
    auto wireless = Dock(0x4104, u"Glimmer Dock Wireless", u"GW0001", "MFG:Velmo;MDL:Glimmer Dock Wireless;VER:1.0;");
    wireless->Attach(hub_, 3);
    driver_.ExpectMessageBox(u"The printer scan failed. Make sure a supported printer is connected and switched on.",
                             IDOK);
    s.Click(IDC_REFRESH);
    EXPECT_EQ(s.ComboItems(IDC_PRINTER_LIST).size(), 2u);
    EXPECT_EQ(dialog_.Printers().size(), 2u);
    EXPECT_TRUE(s.IsOpen());
}

// B's mask asks for help, wizard and test, but the dock's plug-in A asks for none, so at start
// only Apply and OK show.
TEST_F(ConfigUtilityTest, ButtonsFollowThePluginsMask) {
    PluginScript(kPluginB).mask = kConfigButtonHelp | kConfigButtonWizard | kConfigButtonTest;
    auto s = Start();
    EXPECT_TRUE(s.Visible(IDC_APPLY));
    EXPECT_TRUE(s.Visible(IDOK));
    EXPECT_FALSE(s.Visible(IDC_WIZARD));
    EXPECT_FALSE(s.Visible(IDC_TEST));
    EXPECT_FALSE(s.Visible(IDC_HELP_BUTTON));
    // The host is as wide as the pane, 185 pixels taller; buttons end 50
    // pixels above its bottom.
    const RECT pane = PaneRect();
    RECT host;
    dialog_.GetWindowRect(&host);
    EXPECT_EQ(host.right - host.left, pane.right - pane.left);
    // For example, a pane 300 high gives a host 485 high, with button bottoms at 435.
    const int height = (pane.bottom - pane.top) + 185;
    EXPECT_EQ(host.bottom - host.top, height);
    // IDC_APPLY is cast because it is an enumerator of UINT type while IDOK is an int, and a
    // braced list must have one element type.
    for (int id : {static_cast<int>(IDC_APPLY), IDOK}) {
        RECT r;
        ::GetWindowRect(s.Control(id), &r);
        dialog_.ScreenToClient(&r);
        EXPECT_EQ(r.bottom, height - 50) << id;
    }

    s.SelectCombo(IDC_PRINTER_LIST, 1);
    EXPECT_TRUE(s.Visible(IDC_WIZARD));
    EXPECT_TRUE(s.Visible(IDC_TEST));
    EXPECT_TRUE(s.Visible(IDC_HELP_BUTTON));
    ClearPluginLog();
    // Wizard and Help go straight to the plug-in. Only the test is followed by a leave check and a
    // full reload, from AreSettingsSaved through GetPrinterGuid.
    s.Click(IDC_WIZARD);
    s.Click(IDC_HELP_BUTTON);
    s.Click(IDC_TEST);
    // The test is followed by a fresh read.
    EXPECT_THAT(PluginCalls(kPluginB),
                ElementsAre("RunWizard", "ShowHelp", "TestConnection", "AreSettingsSaved", "DestroyWindow",
                            "~CTestConfigDlg", "CreateConfigDialog", "GetOptionalButtons", "NewPrinterSelected GS0001",
                            "IsPrinterSupported", "GetPrinterGuid"));
}

// Every name must leave the pane empty without a box: a library without the export, B whose export
// makes no dialog, and names with parent steps or separators.
TEST_F(ConfigUtilityTest, NoUsablePluginLeavesTheAreaEmptyWithoutAMessage) {
    // A library without the export, one whose export makes nothing, and
    // names that would reach outside the program's folder.
    for (const std::string name : {"VelmoTestModule", "VelmoTestPluginB", "../bin/VelmoTestPluginB",
                                   "..\\bin\\VelmoTestPluginB", "sub/VelmoTestPluginB"}) {
        SCOPED_TRACE(name);
        // The reset comes per name so B's log reflects only this run, and nullDialog is set again
        // after it.
        ResetTestPlugins();
        PluginScript(kPluginB).nullDialog = true;
        Map({{0x410F, "VelmoTestPluginA"}, {0x410B, name}});
        // A local dialog per name scans the mapping just written; the fixture's dialog is not used
        // here.
        CConfigUtilityDlg dialog;
        auto s = driver_.BeginModal(dialog);
        s.SelectCombo(IDC_PRINTER_LIST, 1);
        EXPECT_EQ(dialog.PluginDialog(), nullptr);
        EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GS0001"));
        // A was unloaded once, when the studio printer was chosen.
        EXPECT_EQ(CountOf(PluginCalls(kPluginA), "DestroyWindow"), 1);
        EXPECT_LE(ConfigPlugin::LoadedCount(), 1);
        // Only the plain name reaches B's code; the path-like names and the module without the
        // export leave B's log empty.
        if (name != "VelmoTestPluginB") {
            EXPECT_TRUE(PluginCalls(kPluginB).empty());
        }
        s.Click(IDOK);
    }
    EXPECT_TRUE(driver_.MessageBoxes().empty());
}

// A's apply, answered Yes in the leave check, asks for a rescan. The rescan runs only after the
// switch to the studio printer, so it keeps that choice and A does not come back.
TEST_F(ConfigUtilityTest, ARescanAskedForDuringTheLeaveCheckWaitsForTheUsersChoice) {
    // The plug-in's apply makes the printer leave and rejoin the bus.
    PluginScript(kPluginA).rescanAfterApply = true;
    auto s = Start();
    s.Type(kValueEdit, u"new name");
    ClearPluginLog();
    driver_.AnswerNextMessageBox(IDYES);
    s.SelectCombo(IDC_PRINTER_LIST, 1);
    EXPECT_EQ(CountOf(PluginCalls(kPluginA), "ApplySettings new name -> 0"), 1);
    EXPECT_EQ(s.ComboIndex(IDC_PRINTER_LIST), 1);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GS0001"));
    EXPECT_EQ(CountOf(PluginCalls(kPluginA), "CreateConfigDialog"), 0) << "the old printer's plug-in came back";
    EXPECT_EQ(CountOf(PluginCalls(kPluginB), "CreateConfigDialog"), 1);
    EXPECT_EQ(dialog_.PluginDialog() != nullptr, true);
    EXPECT_EQ(driver_.MessageBoxes().size(), 1u);
}

// Here the deferred rescan fails, so B is never created and the list returns to the dock, whose
// plug-in is still shown. The two boxes are the question and the scan failure.
TEST_F(ConfigUtilityTest, AFailedRescanLeavesTheListOnThePrinterWhosePluginIsShown) {
    PluginScript(kPluginA).rescanAfterApply = true;
    auto s = Start();
    s.Type(kValueEdit, u"new name");
    // An attached printer without a plug-in fails the rescan the apply asks
    // for, put off until the user's choice of the studio printer is made.
    auto wireless = Dock(0x4104, u"Glimmer Dock Wireless", u"GW0001", "MFG:Velmo;MDL:Glimmer Dock Wireless;VER:1.0;");
    wireless->Attach(hub_, 3);
    ClearPluginLog();
    driver_.AnswerNextMessageBox(IDYES);
    driver_.ExpectMessageBox(u"The printer scan failed. Make sure a supported printer is connected and switched on.",
                             IDOK);
    s.SelectCombo(IDC_PRINTER_LIST, 1);
    EXPECT_EQ(CountOf(PluginCalls(kPluginA), "ApplySettings new name -> 0"), 1);
    EXPECT_EQ(CountOf(PluginCalls(kPluginB), "CreateConfigDialog"), 0);
    EXPECT_NE(dialog_.PluginDialog(), nullptr);
    EXPECT_EQ(s.ComboIndex(IDC_PRINTER_LIST), 0);
    EXPECT_EQ(s.Text(IDC_SERIAL), CString(u"GD0001"));
    EXPECT_EQ(driver_.MessageBoxes().size(), 2u);
}

TEST_F(ConfigUtilityTest, TheWindowCarriesTheUtilitysIcon) {
    auto s = Start();
    // The icon loaded from the resource library must be set as both the large and the small icon.
    const HICON icon = LoadIconW(ResourceDLL::Handle(), MAKEINTRESOURCEW(IDI_CONFIG_UTILITY));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(dialog_.GetIcon(TRUE), icon);
    EXPECT_EQ(dialog_.GetIcon(FALSE), icon);
}

TEST_F(ConfigUtilityTest, F1OpensTheHelpFilesContentsOrSaysHelpIsUnavailable) {
    std::vector<std::pair<std::u16string, UINT>> opened;
    HWND viewer = reinterpret_cast<HWND>(std::uintptr_t{0x7E000000});
    // Replaces HTML Help for this scope, logging the file and command of each call; the handle it
    // returns decides whether a viewer opened.
    Platform::ScopedHtmlHelpHandler help([&](HWND, LPCWSTR file, UINT command, DWORD_PTR) {
        opened.emplace_back(file, command);
        return viewer;
    });
    auto s = Start();
    // The plug-in offers no Help button: F1 is the way to help.
    ASSERT_FALSE(s.Visible(IDC_HELP_BUTTON));
    ASSERT_TRUE(Mfc::Input::Key(VK_F1));
    s.PumpUntilIdle();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, u"VelmoWirelessPrinter.chm");
    EXPECT_EQ(opened[0].second, HH_DISPLAY_TOC);
    EXPECT_TRUE(driver_.MessageBoxes().empty());

    // No viewer: the user is told.
    viewer = nullptr;
    driver_.ExpectMessageBox(u"Help is not available: no viewer for the help file could be opened.", IDOK);
    ASSERT_TRUE(Mfc::Input::Key(VK_F1));
    s.PumpUntilIdle();
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(driver_.MessageBoxes().size(), 1u);
    EXPECT_TRUE(s.IsOpen());
}

// Without ORV.xml, Start shows the startup failure box and the session ends with result 0.
TEST_F(ConfigUtilityTest, MissingDocumentsEndTheProgram) {
    std::filesystem::remove(install_ / "ORV.xml");
    driver_.ExpectMessageBox(u"The configuration utility could not start.", IDOK);
    auto s = Start();
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.Result(), 0);
}

TEST_F(ConfigUtilityTest, WithoutItsResourceLibraryTheProgramSaysWhyItCouldNotStart) {
    // Points the resource library at a missing name; the no-argument Reset afterwards runs before
    // the checks, so later tests get the real library back.
    ResourceDLL::Reset(u"NoSuchLibrary.DLL");
    CConfigUtilityApp app;
    EXPECT_FALSE(app.InitInstance());
    ResourceDLL::Reset();
    EXPECT_TRUE(app.StartFailed());
    EXPECT_EQ(app.Refusal(),
              "the configuration utility could not start: its dialog cannot be made from the resource library ORVRES");
}

TEST_F(ConfigUtilityTest, ASecondStartBringsTheFirstWindowForwardAndEnds) {
    // Holding this named event makes each new app instance find one already running.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"CConfigUtilityApp!InitInstance");
    ASSERT_NE(held, nullptr);
    {
        // No window yet: it just ends.
        CConfigUtilityApp second;
        EXPECT_FALSE(second.InitInstance());
    }
    auto s = Start();
    ::ShowWindow(s.Window(), SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(s.Window()));
    // With the first window minimized, a second start restores it and returns false while the
    // first stays open.
    CConfigUtilityApp second;
    EXPECT_FALSE(second.InitInstance());
    EXPECT_FALSE(IsIconic(s.Window()));
    EXPECT_TRUE(s.IsOpen());
    CloseHandle(held);
}

}  // namespace
