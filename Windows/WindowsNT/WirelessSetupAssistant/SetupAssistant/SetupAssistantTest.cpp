// The setup assistant driven as a user drives it, on the simulated machine
// with the dock on USB announcing itself through the fake DNS-SD.
#include "SetupAssistantResources.h"
#include "WSAWizardSheet.h"
#include "WirelessSetupAssistantApp.h"

#include "Platform/Process.h"
#include "Platform/Resource.h"
#include "Platform/Spooler.h"
#include "Platform/TestWait.h"
#include "Platform/UsbQueue.h"
#include "Platform/WirelessPortMonitor.h"
#include "Simulators/DockPrinter/DriverPackage.h"
#include "Windows/Common/ResourceDLL.h"
#include "WizardTestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace SetupAssistant;

// The resource library as installed beside the programs.
Platform::ResourceTable Resources() {
    // The table is registered by the fixture as ORVRES.DLL, so string and page lookups during a
    // test read this file.
    return Platform::LoadResourceFile(VELMO_SOURCE_DIR "/data/ORVRES.rc.txt");
}

// Returns 0 when no page is active, so a comparison with any IDD value fails instead of
// dereferencing null.
unsigned ActiveTemplate(const CPropertySheet& sheet) {
    const CPropertyPage* page = sheet.GetActivePage();
    return page == nullptr ? 0 : page->GetTemplateId();
}

// The wizard buttons a user can press: Back, Next, Finish.
std::string LiveButtons(const Mfc::ModalSession& s) {
    // Names are joined with single spaces in the fixed order Back, Next, Finish. For example, Back
    // and Next live gives "Back Next", and no live button gives "".
    std::string out;
    // A button counts only if it is both visible and enabled.
    for (const auto& [id, name] : {std::pair{ID_WIZBACK, "Back"}, {ID_WIZNEXT, "Next"}, {ID_WIZFINISH, "Finish"}}) {
        if (s.Visible(id) && s.Enabled(id)) out += std::string(out.empty() ? "" : " ") + name;
    }
    return out;
}

// The user's instance locks in a folder of this test program's own, so that
// test programs running at once do not hold each other's instance.
class SetupAssistantTest : public ::testing::Test {
protected:
    // Installs every simulated driver package and places ORV.xml and ORVIDs.xml under the wizard's
    // install path. Sheet construction reads the printer descriptions, so these files must exist
    // before any test builds a sheet.
    SetupAssistantTest() {
        for (const auto& package : Simulators::VelmoDriverPackages()) {
            Platform::GetMachine().Drivers().Install(package);
        }
        const std::filesystem::path data = std::filesystem::path(VELMO_SOURCE_DIR) / "data";
        rig_.root.Install(std::u16string(WizardTest::kInstallPath) + u"\\ORV.xml", data / "ORV.xml");
        rig_.root.Install(std::u16string(WizardTest::kInstallPath) + u"\\ORVIDs.xml", data / "ORVIDs.xml");
    }

    Platform::PrintSpooler& Spooler() { return Platform::GetMachine().Spooler(); }

    // Argument 0 stands for the program. InitInstance treats m_arguments[1] as a queue name only
    // when more than one argument exists, so an empty list takes the network road.
    static void SetArguments(CWirelessSetupAssistantApp& app, std::vector<CString> arguments) {
        app.m_arguments = {CString(u"Amberlo")};
        for (auto& argument : arguments) app.m_arguments.push_back(std::move(argument));
    }

    // Runs the program; `script` drives the wizard, which must open.
    void Run(CWirelessSetupAssistantApp& app, std::vector<CString> arguments,
             std::function<void(Mfc::ModalSession&)> script) {
        SetArguments(app, std::move(arguments));
        bool opened = false;
        // The script is bound to the next modal dialog, which InitInstance opens as the sheet;
        // opened records that it actually appeared.
        rig_.driver.OnNextModal([&](Mfc::ModalSession& s) {
            opened = true;
            script(s);
        });
        // InitInstance returns FALSE on every path, including after a normal close, so FALSE is
        // expected even on success.
        EXPECT_FALSE(app.InitInstance());
        EXPECT_TRUE(opened) << "no wizard opened";
    }

    // Runs the program, which must end without a wizard (the driver fails a
    // dialog nobody scripted).
    void RunWithoutSheet(CWirelessSetupAssistantApp& app, std::vector<CString> arguments) {
        // No modal handler is registered, so any dialog the program opens is recorded in the
        // driver's failures.
        SetArguments(app, std::move(arguments));
        EXPECT_FALSE(app.InitInstance());
        EXPECT_TRUE(rig_.driver.Failures().empty());
    }

    // The dock joins the open access point around the machine and announces
    // itself.
    void DockJoinsTheNetwork() {
        // Profile 3 on the open network "Cafe", channel 1. A zero join delay lets WaitForNetwork
        // succeed within kEventBound.
        auto profile = WizardTest::DockProfile(3, "Cafe");
        profile.wifi.ssid = "Cafe";
        profile.wifi.channel = 1;
        rig_.dock->SetJoinDelay(std::chrono::milliseconds(0));
        rig_.dock->PutProfile(profile);
        ASSERT_TRUE(rig_.dock->WaitForNetwork("Cafe", Platform::Testing::kEventBound));
    }

    // The queue plug and play made for the dock on USB.
    std::u16string DockQueue() {
        // Creates the queue named kDockQueue that plug and play would have made for the dock's
        // device node.
        return Platform::AddUsbPrinterQueue(kDockQueue, u"Velmo Glimmer Dock Wireless", rig_.dock->DeviceNode());
    }

    static constexpr const char16_t* kDockQueue = u"Velmo Glimmer Dock";

    // Members are built in declaration order, so the ORVRES.DLL registration exists before rig_
    // and scope_ are built and outlives them.
    Platform::ResourceRegistration resources_ = Platform::RegisterResourceModule(u"ORVRES.DLL", Resources());
    WizardTest::Rig rig_;
    // Sheets the tests open themselves find their pages where the program does.
    ResourceDLLScope scope_;
};

// ----- Start-up

TEST(SetupAssistantVersion, SixOnwardsOrFiveOneWithAServicePack) {
    // Major 6 or later passes. Version 5 passes only at minor 1 with a non-empty service pack, so
    // 5.2 with a pack and 5.0 with "SP4" fail. Build 2600 is the same in every case and plays no
    // part.
    Platform::ScopedFreshMachine machine;
    struct Case {
        DWORD major, minor;
        std::u16string servicePack;
        bool allowed;
    };
    for (const Case& c : {Case{10, 0, u"", true}, Case{6, 0, u"", true}, Case{5, 1, u"Service Pack 2", true},
                          Case{5, 1, u"", false}, Case{5, 2, u"Service Pack 2", false}, Case{5, 0, u"SP4", false}}) {
        Platform::GetMachine().SetVersion({c.major, c.minor, 2600, c.servicePack});
        EXPECT_EQ(VersionAllowsWizard(), c.allowed) << c.major << "." << c.minor;
    }
}

// No argument leaves the sheet on kStandAlonePage, with Help hidden and both icons set.
TEST_F(SetupAssistantTest, WithoutAQueueTheNetworkRoadStartsOnTheFirstPage) {
    CWirelessSetupAssistantApp app;
    Run(app, {}, [&](Mfc::ModalSession& s) {
        EXPECT_EQ(s.Caption(), u"Velmo Wireless Printer Setup Assistant");
        EXPECT_FALSE(s.Visible(IDHELP));
        EXPECT_NE(CWnd::FromHandle(s.Window())->GetIcon(TRUE), nullptr);
        EXPECT_NE(CWnd::FromHandle(s.Window())->GetIcon(FALSE), nullptr);
        EXPECT_EQ(ActiveTemplate(*app.Sheet()), IDD_STANDALONE);
        EXPECT_TRUE(app.Sheet()->IsWizard());
        s.Click(IDCANCEL);
    });
}

// RefuseQueue returns before GrantEveryoneFullAccess for every non-USB port, so the queue's access
// list stays empty. The queue is removed each round so its name can be reused.
TEST_F(SetupAssistantTest, QueuesNotOnUsbEndWithoutASheetAndKeepTheirAccess) {
    // The port test is case-sensitive: "usb001" is not a USB port.
    for (const char16_t* port : {u"WLP001:", u"usb001", u"LPT1:"}) {
        Spooler().AddPrinter(u"Queue", port, u"Velmo Glimmer Dock Wireless");
        CWirelessSetupAssistantApp app;
        RunWithoutSheet(app, {CString(u"Queue")});
        const auto queue = Spooler().FindPrinter(u"Queue");
        ASSERT_TRUE(queue.has_value());
        EXPECT_TRUE(queue->access.empty()) << "not opened to everyone";
        Spooler().RemovePrinter(u"Queue");
    }
}

// The version check comes before the queue is opened or granted, so the USB queue gets no access
// on either old system.
TEST_F(SetupAssistantTest, OldSystemsEndWithoutASheet) {
    Spooler().AddPrinter(u"Dock", u"USB001", u"Velmo Glimmer Dock Wireless");
    for (const Platform::OsVersion& version :
         {Platform::OsVersion{5, 1, 2600, u""}, Platform::OsVersion{5, 2, 3790, u"Service Pack 2"}}) {
        Platform::GetMachine().SetVersion(version);
        CWirelessSetupAssistantApp app;
        RunWithoutSheet(app, {CString(u"Dock")});
        EXPECT_TRUE(Spooler().FindPrinter(u"Dock")->access.empty()) << "the checks come first";
    }
}

// The test opens its own sheet with the same caption and minimizes it. Holding the named event
// makes the second CreateEventW report ERROR_ALREADY_EXISTS, so the second start restores that
// window and never builds a sheet.
TEST_F(SetupAssistantTest, ASecondStartBringsTheFirstWizardForwardAndEnds) {
    WSAWizardSheet first(IDS_WSA_TITLE);
    auto s = rig_.driver.BeginModal(first);
    ::ShowWindow(s.Window(), SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(s.Window()));
    // The first program holds the instance.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"CWirelessSetupAssistantApp!InitInstance");
    ASSERT_NE(held, nullptr);
    CWirelessSetupAssistantApp second;
    RunWithoutSheet(second, {});
    EXPECT_FALSE(IsIconic(s.Window()));
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(second.Sheet(), nullptr);
    CloseHandle(held);
}

// InitInstance's catch asks ResourceDLL().Load() why it failed; the unloadable name selects the
// refusal that names ORVRES. Reset() restores the default library before the expectations run.
TEST_F(SetupAssistantTest, WithoutItsResourceLibraryTheProgramSaysWhyItCouldNotStart) {
    ResourceDLL::Reset(u"NoSuchLibrary.DLL");
    CWirelessSetupAssistantApp app;
    RunWithoutSheet(app, {});
    ResourceDLL::Reset();
    EXPECT_TRUE(app.StartFailed());
    EXPECT_EQ(app.Refusal(), "the setup assistant could not start: its resource library ORVRES cannot be loaded");
}

// ----- Pages

TEST_F(SetupAssistantTest, NotFoundGoesBackToTheSearchAndBackRetracesThePathTaken) {
    // The sheet is opened directly on the welcome page, without the app and so without a queue
    // name, so the engine finds no printer.
    WSAWizardSheet sheet(IDS_WSA_TITLE);
    CWizardEngine& engine = sheet.Engine();
    sheet.SetActivePage(kPnpWelcomePage);
    auto s = rig_.driver.BeginModal(sheet);
    EXPECT_EQ(LiveButtons(s), "Next");

    // The search page sets no buttons, so LiveButtons gives "".
    s.Click(ID_WIZNEXT);
    EXPECT_EQ(ActiveTemplate(sheet), IDD_PNP_SEARCH_BEGIN);
    EXPECT_EQ(LiveButtons(s), "");
    // The timer is due at 2000 ms: after 1999 ms the page has not moved, and one more millisecond
    // fires it.
    s.Advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(ActiveTemplate(sheet), IDD_PNP_SEARCH_BEGIN);
    // No printer behind a queue: not found.
    s.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(ActiveTemplate(sheet), IDD_PNP_SEARCH_NOT_FOUND);
    // The timer's SetActivePage jump adds nothing to the history, which still holds only the page
    // left by Next.
    EXPECT_EQ(engine.PageHistory(), std::vector<unsigned>{IDD_PNP_WELCOME});

    // Back from not found is always the search, and the history stays.
    s.Click(ID_WIZBACK);
    EXPECT_EQ(ActiveTemplate(sheet), IDD_PNP_SEARCH_BEGIN);
    EXPECT_EQ(engine.PageHistory(), std::vector<unsigned>{IDD_PNP_WELCOME});
    s.Advance(std::chrono::milliseconds(2000));
    ASSERT_EQ(ActiveTemplate(sheet), IDD_PNP_SEARCH_NOT_FOUND);

    // Next from not found returns the welcome template, and the history gains the not-found page.
    s.Click(ID_WIZNEXT);
    EXPECT_EQ(ActiveTemplate(sheet), IDD_PNP_WELCOME);
    EXPECT_EQ(engine.PageHistory(), (std::vector<unsigned>{IDD_PNP_WELCOME, IDD_PNP_SEARCH_NOT_FOUND}));
    // The welcome page offers Next only.
    EXPECT_EQ(LiveButtons(s), "Next");
    s.Click(IDCANCEL);
}

// The page starts as the sheet's active page, so OnInitDialog has placed the animation before it
// is measured.
TEST_F(SetupAssistantTest, TheSearchAnimationIsCentredBelowTheTopAndTheTimerStopsOnLeaving) {
    WSAWizardSheet sheet(IDS_WSA_TITLE);
    sheet.SetActivePage(kPnpSearchBeginPage);
    auto s = rig_.driver.BeginModal(sheet);
    CWnd* page = sheet.GetActivePage();
    HWND picture = s.Control(IDC_SEARCH_ANIMATION);
    ASSERT_NE(picture, nullptr);
    RECT pageRect, pictureRect;
    ::GetWindowRect(page->m_hWnd, &pageRect);
    ::GetWindowRect(picture, &pictureRect);
    // 90 units at 13 pixels per 8 units, and the GIF's 96 x 64.
    EXPECT_EQ(pictureRect.top - pageRect.top, 146);
    // The height is the GIF's own size, taken from GetSize in OnInitDialog.
    EXPECT_EQ(pictureRect.bottom - pictureRect.top, 64);
    // Left and right margins must match, so the width left over beside the picture has to be even;
    // halving an odd remainder would leave them one pixel apart.
    EXPECT_EQ((pictureRect.left - pageRect.left) - (pageRect.right - pictureRect.right), 0);

    // Left before the timer is due: it never fires there.
    sheet.SetActivePage(kStandAlonePage);
    // OnKillActive has killed the timer, so 5000 ms later the sheet is still on the standalone
    // page.
    s.Advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(ActiveTemplate(sheet), IDD_STANDALONE);
    s.Click(IDCANCEL);
}

// Each result page sets its fixed buttons: Finish for added, Back for not added, none for
// configured. PumpUntilIdle lets each change reach the buttons.
TEST_F(SetupAssistantTest, ResultPagesOfferTheirButtons) {
    WSAWizardSheet sheet(IDS_WSA_TITLE);
    sheet.SetActivePage(kStandAloneAddedPage);
    auto s = rig_.driver.BeginModal(sheet);
    EXPECT_EQ(LiveButtons(s), "Finish");
    sheet.SetActivePage(kPrinterNotAddedPage);
    s.PumpUntilIdle();
    EXPECT_EQ(LiveButtons(s), "Back");
    sheet.SetActivePage(kPnpPrinterConfiguredPage);
    s.PumpUntilIdle();
    EXPECT_EQ(LiveButtons(s), "");
    sheet.SetActivePage(kStandAloneAddedPage);
    s.PumpUntilIdle();
    s.Click(ID_WIZFINISH);
    EXPECT_EQ(s.Result(), ID_WIZFINISH);
}

// ----- The roads through the whole program

TEST_F(SetupAssistantTest, TheNetworkRoadAddsTheAnnouncedDockAndBackRetracesThePathTaken) {
    // The list fills as announcements arrive, so the test pumps until the dock's row exists and
    // then waits for idle before reading it.
    DockJoinsTheNetwork();
    CWirelessSetupAssistantApp app;
    Run(app, {}, [&](Mfc::ModalSession& s) {
        WSAWizardSheet& sheet = *app.Sheet();
        s.Click(ID_WIZNEXT);
        ASSERT_EQ(ActiveTemplate(sheet), IDD_SELECT_WIRELESS_PRINTER) << "the introduction leads to the list";
        ASSERT_TRUE(s.PumpUntil([&] { return s.Rows(IDC_PRINTER_LIST).size() == 1; }));
        s.PumpUntilIdle();
        // The row is named after the network the dock joined.
        EXPECT_EQ(s.Rows(IDC_PRINTER_LIST)[0][0], u"Cafe dock");
        EXPECT_EQ(LiveButtons(s), "Back Next");

        // Back goes to the page Next left, not to the page before in order.
        s.Click(ID_WIZBACK);
        EXPECT_EQ(ActiveTemplate(sheet), IDD_STANDALONE);
        EXPECT_TRUE(sheet.Engine().PageHistory().empty());
        s.Click(ID_WIZNEXT);
        ASSERT_TRUE(s.PumpUntil([&] { return s.Rows(IDC_PRINTER_LIST).size() == 1; }));
        s.PumpUntilIdle();

        // Next adds the selected dock through the wireless port monitor and moves to the added
        // page.
        s.Click(ID_WIZNEXT);
        EXPECT_EQ(ActiveTemplate(sheet), IDD_STANDALONE_ADDED);
        EXPECT_EQ(LiveButtons(s), "Finish");
        s.Click(ID_WIZFINISH);
    });

    // Exactly one queue exists afterwards. Its port names the dock's GUID in braces, and it is
    // opened to EVERYONE.
    const auto names = Spooler().PrinterNames();
    ASSERT_EQ(names.size(), 1u);
    const auto queue = Spooler().FindPrinter(names[0]);
    ASSERT_TRUE(queue.has_value());
    const auto port = Spooler().FindPort(queue->port);
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(port->deviceName, u"{" + std::u16string(Tessary::I8NString(rig_.dock->Guid()).c_str()) + u"}");
    ASSERT_EQ(queue->access.size(), 1u);
    EXPECT_EQ(queue->access[0].trustee, u"EVERYONE");
}

// The list goes on hearing of printers after the add: one going away leaves
// the last page's buttons as they are.
TEST_F(SetupAssistantTest, APrinterGoingAwayAfterTheAddLeavesFinishAlone) {
    // Only the Office access point remains, so the dock on "Cafe" disappears from the list.
    DockJoinsTheNetwork();
    CWirelessSetupAssistantApp app;
    Run(app, {}, [&](Mfc::ModalSession& s) {
        WSAWizardSheet& sheet = *app.Sheet();
        s.Click(ID_WIZNEXT);
        ASSERT_TRUE(s.PumpUntil([&] { return s.Rows(IDC_PRINTER_LIST).size() == 1; }));
        s.PumpUntilIdle();
        s.Click(ID_WIZNEXT);
        ASSERT_EQ(ActiveTemplate(sheet), IDD_STANDALONE_ADDED);

        Platform::GetMachine().Wireless().SetAccessPoints({WizardTest::Office()});
        ASSERT_TRUE(s.PumpUntil([&] { return s.Rows(IDC_PRINTER_LIST).empty(); })) << "the dock's row did not go";
        s.PumpUntilIdle();
        EXPECT_EQ(ActiveTemplate(sheet), IDD_STANDALONE_ADDED);
        EXPECT_EQ(LiveButtons(s), "Finish");
        s.Click(ID_WIZFINISH);
    });
}

// The forced status applies only to the adding click and is cleared at once, so later steps see
// the normal monitor.
TEST_F(SetupAssistantTest, AMonitorFailureLandsOnPrinterNotAddedAndBackReturnsToTheList) {
    DockJoinsTheNetwork();
    CWirelessSetupAssistantApp app;
    Run(app, {}, [&](Mfc::ModalSession& s) {
        WSAWizardSheet& sheet = *app.Sheet();
        s.Click(ID_WIZNEXT);
        ASSERT_TRUE(s.PumpUntil([&] { return s.Rows(IDC_PRINTER_LIST).size() == 1; }));
        s.PumpUntilIdle();
        Platform::ForceWirelessPortMonitorStatus(ERROR_ACCESS_DENIED);
        s.Click(ID_WIZNEXT);
        Platform::ForceWirelessPortMonitorStatus(std::nullopt);
        EXPECT_EQ(ActiveTemplate(sheet), IDD_PRINTER_NOT_ADDED);
        EXPECT_EQ(LiveButtons(s), "Back");
        // The history holds both pages left by Next, so two Backs retrace list then standalone.
        EXPECT_EQ(sheet.Engine().PageHistory(), (std::vector<unsigned>{IDD_STANDALONE, IDD_SELECT_WIRELESS_PRINTER}));

        s.Click(ID_WIZBACK);
        EXPECT_EQ(ActiveTemplate(sheet), IDD_SELECT_WIRELESS_PRINTER);
        s.Click(ID_WIZBACK);
        EXPECT_EQ(ActiveTemplate(sheet), IDD_STANDALONE);
        s.Click(IDCANCEL);
    });
    // The failed add leaves no queue behind.
    EXPECT_TRUE(Spooler().PrinterNames().empty());
}

// The queue passes every check in RefuseQueue, so the sheet starts on the welcome page with the
// engine connected and the queue opened to everyone.
TEST_F(SetupAssistantTest, TheUsbRoadConfiguresTheDockBehindTheQueueThenEndsNotAdded) {
    DockQueue();
    CWirelessSetupAssistantApp app;
    Run(app, {CString(kDockQueue)}, [&](Mfc::ModalSession& s) {
        WSAWizardSheet& sheet = *app.Sheet();
        CWizardEngine& engine = sheet.Engine();
        EXPECT_EQ(ActiveTemplate(sheet), IDD_PNP_WELCOME);
        EXPECT_TRUE(engine.IsConnected());
        // The queue passed the checks: it is opened to everyone.
        const auto queue = Spooler().FindPrinter(kDockQueue);
        ASSERT_TRUE(queue.has_value());
        ASSERT_EQ(queue->access.size(), 1u);
        EXPECT_EQ(queue->access[0].trustee, u"EVERYONE");
        EXPECT_EQ(
            engine.GetDriverKeyName(),
            Tessary::I8NString(Platform::GetMachine().Devices().DriverKey(rig_.dock->DeviceNode()).c_str()).ToString());

        // The full wizard opens for the connected printer; the printer is
        // not asked again to find out.
        rig_.dock->ClearHistory();
        int screen = -1;
        rig_.driver.OnNextModal([&](Mfc::ModalSession& wizard) {
            screen = WizardTest::ScreenOf(wizard);
            EXPECT_TRUE(rig_.dock->Requests().empty());
            wizard.Click(WizardTest::kCancel);
        });
        s.Click(IDC_CONFIGURE_WIRELESS);
        EXPECT_EQ(screen, WelcomeScreen);

        // After 2000 ms the search installs from the USB record; its failure leads to the PnP
        // not-added page.
        s.Click(ID_WIZNEXT);
        ASSERT_EQ(ActiveTemplate(sheet), IDD_PNP_SEARCH_BEGIN);
        s.Advance(std::chrono::milliseconds(2000));
        // The loader's transport finds no address: the port step fails.
        EXPECT_EQ(ActiveTemplate(sheet), IDD_PNP_PRINTER_NOT_ADDED);
        // The record was set by SearchAndInstall from UsbPortRecord before the install failed.
        EXPECT_EQ(engine.PrinterRecord().deviceName, u"{GD0001}");
        s.Click(IDCANCEL);
    });
    // Nothing reached the wireless port monitor, and only the dock's own queue remains.
    EXPECT_TRUE(Platform::WirelessPortMonitorCalls().empty());
    EXPECT_EQ(Spooler().PrinterNames(), std::vector<std::u16string>{kDockQueue});
}

// Removing RegDomainData.xml makes the wizard unavailable. One message is shown and the welcome
// page stays.
TEST_F(SetupAssistantTest, WirelessSettingsThatCannotOpenOrReadBackAreTold) {
    DockQueue();
    CWirelessSetupAssistantApp app;
    Run(app, {CString(kDockQueue)}, [&](Mfc::ModalSession& s) {
        ASSERT_EQ(ActiveTemplate(*app.Sheet()), IDD_PNP_WELCOME);
        // The wizard's regulatory document is missing.
        rig_.root.Remove(std::u16string(WizardTest::kInstallPath) + u"\\RegDomainData.xml");
        rig_.driver.ExpectMessageBox(
            u"The wireless settings could not be opened because some of the wizard's files are missing or damaged. "
            u"Please reinstall the printer software.",
            IDOK);
        s.Click(IDC_CONFIGURE_WIRELESS);
        EXPECT_EQ(rig_.driver.MessageBoxes().size(), 1u);
        EXPECT_EQ(ActiveTemplate(*app.Sheet()), IDD_PNP_WELCOME);

        // Back in place: the wizard stores a profile, and the printer does
        // not answer when it is read again.
        rig_.root.Install(std::u16string(WizardTest::kInstallPath) + u"\\RegDomainData.xml",
                          std::filesystem::path(VELMO_SOURCE_DIR) / "data" / "RegDomainData.xml");
        // The script stores profile "Garden" and then breaks getPrinterGuid with an unreadable
        // body, so the read-back in RunWirelessWizard throws.
        rig_.driver.OnNextModal([&](Mfc::ModalSession& wizard) {
            wizard.Click(WizardTest::kNext);
            wizard.Click(WizardTest::kNext);
            wizard.Click(WizardTest::kNext);
            wizard.Type(12024, u"Garden");
            wizard.Click(WizardTest::kFinish);
            ASSERT_EQ(WizardTest::ScreenOf(wizard), ProfileUpdatedScreen);
            rig_.dock->SetFault("getPrinterGuid", {.body = std::string("<dockConfig>")});
            wizard.Click(WizardTest::kFinish);
        });
        rig_.driver.AnswerNextMessageBox(IDNO);  // the host id
        rig_.driver.ExpectMessageBox(
            u"The printer could not be read after its wireless settings were changed. Check that the printer is "
            u"connected and switched on.",
            IDOK);
        s.Click(IDC_CONFIGURE_WIRELESS);
        // Three boxes in all: the missing-files message, the host-id question answered No, and the
        // read-back failure.
        EXPECT_EQ(rig_.driver.MessageBoxes().size(), 3u);
        // The stored profile is slot 2, even though the read-back failed.
        EXPECT_EQ(rig_.dock->FindProfile(2)->wifi.ssid, "Garden") << "the last profile, chosen at first";
        EXPECT_EQ(ActiveTemplate(*app.Sheet()), IDD_PNP_WELCOME);
        s.Click(IDCANCEL);
    });
}

// The locale and LC_ALL are saved here and restored at the end, so later tests keep the process's
// own settings.
TEST_F(SetupAssistantTest, AnEnvironmentWithoutACharacterSetTakesEveryCharacterTyped) {
    DockQueue();
    // The program's environment names no character set (plain ASCII).
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    const char* savedVariable = std::getenv("LC_ALL");
    const std::optional<std::string> saved = savedVariable ? std::optional<std::string>(savedVariable) : std::nullopt;
    ::setenv("LC_ALL", "C", 1);
    CWirelessSetupAssistantApp app;
    Run(app, {CString(kDockQueue)}, [&](Mfc::ModalSession& s) {
        rig_.driver.OnNextModal([&](Mfc::ModalSession& wizard) {
            wizard.Click(WizardTest::kNext);
            rig_.driver.OnNextModal([](Mfc::ModalSession& rename) {
                // Types a name with non-ASCII characters into the rename dialog; it must reach the
                // combo unchanged and raise no message.
                rename.Type(13001, u"B\u00fcro \u2615");
                rename.Click(IDOK);
                EXPECT_FALSE(rename.IsOpen());
            });
            wizard.Click(12009);
            const auto items = wizard.ComboItems(13000);
            EXPECT_NE(std::find(items.begin(), items.end(), CString(u"B\u00fcro \u2615")), items.end());
            wizard.Click(WizardTest::kCancel);
        });
        s.Click(IDC_CONFIGURE_WIRELESS);
        EXPECT_TRUE(rig_.driver.MessageBoxes().empty());
        s.Click(IDCANCEL);
    });
    if (saved) {
        ::setenv("LC_ALL", saved->c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
    std::setlocale(LC_ALL, savedLocale.c_str());
}

// A MAC-address fault makes RefuseQueue refuse after the connection check, so the sheet exists and
// is connected but the queue gets no access.
TEST_F(SetupAssistantTest, APrinterWithoutWirelessHardwareOrALongNameGetsNoWizard) {
    DockQueue();
    Simulators::DockPrinter::Fault noMac;
    noMac.result = 1;
    rig_.dock->SetFault("getMacAddress", noMac);
    {
        CWirelessSetupAssistantApp app;
        RunWithoutSheet(app, {CString(kDockQueue)});
        ASSERT_NE(app.Sheet(), nullptr);
        EXPECT_TRUE(app.Sheet()->Engine().IsConnected());
        EXPECT_TRUE(Spooler().FindPrinter(kDockQueue)->access.empty()) << "no dock with wireless hardware";
    }
    rig_.dock->ClearFaults();
    CWirelessSetupAssistantApp app;
    // A 1024-character name makes SetPrinterName fail, so the engine keeps an empty printer name.
    RunWithoutSheet(app, {CString(std::u16string(1024, u'Q').c_str())});
    ASSERT_NE(app.Sheet(), nullptr);
    EXPECT_TRUE(app.Sheet()->Engine().PrinterName().empty());
}

}  // namespace
