// The Bluetooth plug-in end to end: loaded as the utility loads it, its pane
// inside a host dialog the test driver works, against a simulated dock.
#include "PluginPaneTestSupport.h"

#include "Common/Headers/PrinterDescription.h"
#include "Mfc/GTestDriver.h"
#include "Platform/Machine.h"
#include "Platform/Registry.h"
#include "Simulators/DockPrinter/DockPrinter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace Dock = Simulators::Dock;
using Simulators::DockPrinter;

// Control ids copied from the plug-in's template; they must match it.
constexpr int kEnabledCheck = 1035;
constexpr int kNameEdit = 12010;
constexpr int kRequirePinCheck = 12047;
constexpr int kPinEdit = 12023;
constexpr int kLinkwiseCheck = 12046;
constexpr int kPairedList = 1044;
constexpr int kRemoveButton = 1002;

// Must match the plug-in's localized strings exactly, because ExpectMessageBox compares the text.
const std::u16string kUnreachable =
    u"Unable to communicate with the printer. Please check your cable connections and try again.";
const std::u16string kRefused = u"The printer refused the settings with an error. Please try again.";

// Copies each byte into one UTF-16 unit, which is only correct for ASCII text.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Each test gets a fresh simulated machine and a temporary install directory holding the model
// description. A registry value points at that directory, and a dock is attached to port 1 of a
// new host controller. The dock starts with PIN "123" and an enabled profile named "Kitchen" that
// needs no PIN, has Linkwise on and has one paired "Phone".
class DrelanConfigTest : public ::testing::Test {
protected:
    DrelanConfigTest() {
        install_ = std::filesystem::temp_directory_path() /
                   ("velmo-corrani-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
        std::filesystem::create_directories(install_);
        std::filesystem::copy_file(std::filesystem::path(VELMO_SOURCE_DIR) / "data" / "ORV.xml", install_ / "ORV.xml");
        auto& registry = Platform::GetMachine().Registry();
        registry.CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmo\\HV7300");
        registry.SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmo\\HV7300", u"InstallPath",
                          Platform::RegValue::String(Wide(install_.string())));

        dock = std::make_shared<DockPrinter>();
        dock->Attach(Platform::GetMachine().Devices().AddHostController(4).rootHub, 1);
        dock->SetPin("123");
        // Fields in order: enabled, friendly name, PIN required, Linkwise, paired device names.
        dock->SetBluetooth(Dock::BluetoothProfile{true, "Kitchen", false, true, {"Phone"}});
        // The modal session lets the driver work the host window while the test calls into the
        // pane.
        session_.emplace(driver.BeginModal(host_.Window()));
    }
    ~DrelanConfigTest() override {
        // Unloading first destroys the pane, which releases any channel still open, before the
        // session ends.
        plugin.Unload();
        session_.reset();
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::filesystem::remove_all(install_, ignored);
    }

    // The shipped description with the dock model's "resetBluetooth"
    // property set to `value`, or without it.
    void SetResetProperty(const std::optional<std::string>& value) {
        std::ifstream in(std::filesystem::path(VELMO_SOURCE_DIR) / "data" / "ORV.xml");
        std::stringstream text;
        text << in.rdbuf();
        std::string document = text.str();
        const std::string shipped = R"(<property name="resetBluetooth">true</property>)";
        const auto at = document.find(shipped);
        // An ASSERT in a void helper only leaves the helper; the shipped file must contain exactly
        // this element.
        ASSERT_NE(at, std::string::npos);
        document.replace(at, shipped.size(),
                         value ? R"(<property name="resetBluetooth">)" + *value + "</property>" : std::string());
        // Overwrites the install copy, which the plug-in reads on the next printer selection.
        std::ofstream(install_ / "ORV.xml", std::ios::trunc) << document;
    }

    PrinterInfoResult Printer(unsigned productId = 0x410F) const {
        PrinterInfoResult printer;
        printer.vendorId = 0x3B7D;
        printer.productId = productId;
        printer.serialNumber = "GD0001";
        // Always searches for the dock's own ids, so the driver key belongs to the attached dock
        // even when productId differs.
        DeviceOnHubMatchedVidPid match(0x3B7D, 0x410F);
        HubEnumSingleResult<DriverKeyNameResult> result;
        HubEnumDirector director(&match, &result);
        EnumerateHubs(director);
        printer.driverKeyName = result.GetResult().driverKeyName;
        printer.maxOutPacketSize = printer.maxInPacketSize = 512;
        return printer;
    }

    // Loads the plug-in and embeds its pane as the utility does.
    CBaseConfigDlg& Open() { return host_.Embed(plugin, u"Corrani"); }
    CBaseConfigDlg& OpenAndRead() {
        CBaseConfigDlg& dialog = Open();
        // EXPECT rather than ASSERT, so a failed read still hands back the pane and the test goes
        // on.
        EXPECT_EQ(dialog.NewPrinterSelected(Printer(), PrinterConfig()), kConfigReadSuccess);
        return dialog;
    }

    std::vector<std::string> Commands() const {
        std::vector<std::string> commands;
        for (const auto& request : dock->Requests()) commands.push_back(request.command);
        return commands;
    }
    // Returns the first matching request's body, or empty when the command was never sent.
    std::string BodyOf(const std::string& command) const {
        for (const auto& request : dock->Requests()) {
            if (request.command == command) return request.body;
        }
        return {};
    }
    unsigned Count(const std::string& command) const {
        const auto commands = Commands();
        return static_cast<unsigned>(std::count(commands.begin(), commands.end(), command));
    }

    Mfc::ModalSession& Pane() { return *session_; }

    // Declared first so the simulated machine outlives every later member, since members are
    // destroyed in reverse order.
    Platform::ScopedFreshMachine machine;
    Mfc::TestDriver driver{Mfc::GTestFailures()};
    std::shared_ptr<DockPrinter> dock;
    ConfigPlugin plugin;

private:
    static inline int serial_ = 0;
    std::filesystem::path install_;
    PluginTest::PaneHost host_;
    std::optional<Mfc::ModalSession> session_;
};

// Two other product ids and another vendor all fail the support check; the empty transcript shows
// nothing reached the dock.
TEST_F(DrelanConfigTest, AnotherModelIsRefusedBeforeAnyRequest) {
    CBaseConfigDlg& dialog = Open();
    for (unsigned productId : {0x4104u, 0x410Bu}) {
        EXPECT_EQ(dialog.NewPrinterSelected(Printer(productId), PrinterConfig()), kConfigUnsupported);
    }
    auto otherVendor = Printer();
    otherVendor.vendorId = 0x1234;
    EXPECT_EQ(dialog.NewPrinterSelected(otherVendor, PrinterConfig()), kConfigUnsupported);
    EXPECT_TRUE(dock->Transcript().empty());
}

TEST_F(DrelanConfigTest, ShowsWhatThePrinterHoldsAndWritesTheEdits) {
    CBaseConfigDlg& dialog = OpenAndRead();
    EXPECT_EQ(Pane().Text(kNameEdit), u"Kitchen");
    EXPECT_EQ(Pane().Text(kPinEdit), u"123");
    EXPECT_TRUE(Pane().Checked(kEnabledCheck));
    EXPECT_FALSE(Pane().Checked(kRequirePinCheck));
    EXPECT_TRUE(Pane().Checked(kLinkwiseCheck));
    EXPECT_FALSE(Pane().Enabled(kPinEdit)) << "no PIN to edit while none is required";
    EXPECT_EQ(Pane().Rows(kPairedList), (std::vector<std::vector<CString>>{{u"1", u"Phone"}}));
    // Filling the edits fired their change notifications, yet the pane counts as saved right after
    // a read.
    EXPECT_TRUE(dialog.AreSettingsSaved());

    Pane().Type(kNameEdit, u"Office");
    Pane().Check(kLinkwiseCheck, false);
    EXPECT_FALSE(dialog.AreSettingsSaved());
    // The 3-digit PIN read from the printer passes while no PIN is required,
    // and goes back unchanged.
    EXPECT_EQ(dialog.ApplySettings(), kConfigSuccess);
    EXPECT_TRUE(driver.MessageBoxes().empty());
    EXPECT_TRUE(dialog.AreSettingsSaved());
    EXPECT_EQ(dock->Pin(), "123");
    EXPECT_EQ(dock->Bluetooth(), (Dock::BluetoothProfile{true, "Office", false, false, {"Phone"}}));
    EXPECT_TRUE(dialog.NeedsRescanAfterApply());

    // Switching Bluetooth off greys out everything but its own box.
    Pane().Check(kEnabledCheck, false);
    EXPECT_FALSE(Pane().Enabled(kNameEdit));
    EXPECT_FALSE(Pane().Enabled(kPairedList));
    EXPECT_TRUE(Pane().Enabled(kEnabledCheck));
}

TEST_F(DrelanConfigTest, InvalidEntriesAreToldAndNothingIsSent) {
    // Under a UTF-8 locale the narrow form of é is two bytes too, so both length checks count the
    // same.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    CBaseConfigDlg& dialog = OpenAndRead();
    const auto before = dock->Requests().size();
    auto expectRefused = [&](const std::u16string& message, int focus) {
        driver.ExpectMessageBox(message, IDOK);
        EXPECT_EQ(dialog.ApplySettings(), kConfigInvalid);
        EXPECT_TRUE(Pane().Focused(focus));
    };

    // Requiring a PIN makes the three-digit "123" read from the printer an error.
    Pane().Check(kRequirePinCheck);
    EXPECT_TRUE(Pane().Enabled(kPinEdit));
    expectRefused(u"Your PIN must be four digits long.", kPinEdit);
    Pane().Type(kPinEdit, u"12a4");
    expectRefused(u"Your PIN can only contain the numeric characters 0-9.", kPinEdit);

    // The PIN is still invalid here, but the name is checked first, so its message appears.
    Pane().Type(kNameEdit, u"");
    expectRefused(u"Please enter a device name.", kNameEdit);
    // 17 characters, 34 bytes as sent: too long, though few enough letters.
    Pane().Type(kNameEdit, std::u16string(17, u'\u00E9'));
    expectRefused(u"The device name  is too long. Please enter a shorter name.", kNameEdit);
    // None of the rejected applies sent a request.
    EXPECT_EQ(dock->Requests().size(), before);

    // 32 bytes fit.
    Pane().Type(kNameEdit, std::u16string(16, u'\u00E9'));
    Pane().Type(kPinEdit, u"4321");
    EXPECT_EQ(dialog.ApplySettings(), kConfigSuccess);
    EXPECT_EQ(dock->Pin(), "4321");
    // 16 copies of é arrive as exactly 32 bytes.
    EXPECT_EQ(dock->Bluetooth().friendlyName.size(), 32u);
    EXPECT_TRUE(dock->Bluetooth().requirePin);
    std::setlocale(LC_ALL, "C");
}

TEST_F(DrelanConfigTest, RemovingTheOnlyPairedDeviceWritesAnEmptyList) {
    CBaseConfigDlg& dialog = OpenAndRead();
    // Nothing is selected yet, so the click removes nothing and marks nothing modified.
    Pane().Click(kRemoveButton);
    EXPECT_TRUE(dialog.AreSettingsSaved()) << "nothing selected, nothing removed";
    Pane().ClickRow(kPairedList, 0);
    Pane().Click(kRemoveButton);
    EXPECT_TRUE(Pane().Rows(kPairedList).empty());
    EXPECT_FALSE(dialog.AreSettingsSaved());
    ASSERT_EQ(dialog.ApplySettings(), kConfigSuccess);
    // The sent XML must carry an empty pairedDevices element rather than omit it.
    EXPECT_TRUE(std::regex_search(BodyOf("setBluetoothProfileData"), std::regex("<pairedDevices>\\s*</pairedDevices>")))
        << BodyOf("setBluetoothProfileData");
    EXPECT_TRUE(dock->Bluetooth().pairedDevices.empty());
}

TEST_F(DrelanConfigTest, BluetoothRestartsOnlyWhenTheModelAsksForIt) {
    struct Case {
        std::optional<std::string> property;
        unsigned restarts;
    };
    // Only the exact lowercase "true" should cause a restart.
    for (const Case& c : {Case{"true", 1}, Case{"false", 0}, Case{"TRUE", 0}, Case{std::nullopt, 0}}) {
        SCOPED_TRACE(c.property.value_or("(none)"));
        SetResetProperty(c.property);
        CBaseConfigDlg& dialog = OpenAndRead();
        // Clearing after the read leaves only the apply's requests to count.
        dock->ClearHistory();
        ASSERT_EQ(dialog.ApplySettings(), kConfigSuccess);
        EXPECT_EQ(Count("restartBluetooth"), c.restarts);
        EXPECT_EQ(dock->GetCounters().bluetoothRestarts, c.restarts);
        // Nothing was edited: only the PIN is written.
        EXPECT_EQ(Count("setPrinterSettings"), 1u);
        EXPECT_EQ(Count("setBluetoothProfileData"), 0u);
        // Unloading in each case makes the next OpenAndRead load the rewritten description afresh.
        plugin.Unload();
    }
}

TEST_F(DrelanConfigTest, TheChannelOfAnApplyServesTheNextReadAndNeverOutlivesThePane) {
    CBaseConfigDlg& dialog = OpenAndRead();
    Pane().Type(kNameEdit, u"Office");
    dock->ClearHistory();
    ASSERT_EQ(dialog.ApplySettings(), kConfigSuccess);
    EXPECT_TRUE(dock->InConfigMode()) << "kept open for the rescan's read";
    ASSERT_EQ(dialog.NewPrinterSelected(Printer(), PrinterConfig()), kConfigReadSuccess);
    // One entry made by the apply and reused by the read, and one leave when the read releases the
    // channel.
    EXPECT_EQ(dock->GetCounters().enters, 1u);
    EXPECT_EQ(dock->GetCounters().leaves, 1u);
    EXPECT_FALSE(dock->InConfigMode());
    // The name read back is the one the apply wrote.
    EXPECT_EQ(Pane().Text(kNameEdit), u"Office");

    // An apply with no read after it: letting go of the plug-in leaves
    // configuration mode.
    ASSERT_EQ(dialog.ApplySettings(), kConfigSuccess);
    EXPECT_TRUE(dock->InConfigMode());
    plugin.Unload();
    EXPECT_FALSE(dock->InConfigMode());
    EXPECT_EQ(dock->GetCounters().enters, dock->GetCounters().leaves);
}

TEST_F(DrelanConfigTest, AnErrorAnswerIsAFailedReadThatIsNeverWrittenBack) {
    // The dock answers getBluetoothProfile with result 5, an error answer rather than silence.
    dock->SetFault("getBluetoothProfile", DockPrinter::Fault{.result = 5});
    CBaseConfigDlg& dialog = Open();
    driver.ExpectMessageBox(kRefused, IDOK);
    EXPECT_EQ(dialog.NewPrinterSelected(Printer(), PrinterConfig()), kConfigUnreachable);
    EXPECT_EQ(driver.MessageBoxes().size(), 1u) << "a failed read is told";
    // The failed read still releases the channel.
    EXPECT_FALSE(dock->InConfigMode());
    dock->ClearHistory();
    driver.ExpectMessageBox(kRefused, IDOK);
    EXPECT_EQ(dialog.ApplySettings(), kConfigUnreachable);
    // After a failed read the apply sends nothing, and the printer keeps its name.
    EXPECT_TRUE(dock->Requests().empty());
    EXPECT_EQ(dock->Bluetooth().friendlyName, "Kitchen");

    // A printer that does not answer at all: told as the cable.
    dock->Unplug();
    driver.ExpectMessageBox(kUnreachable, IDOK);
    EXPECT_EQ(dialog.NewPrinterSelected(Printer(), PrinterConfig()), kConfigUnreachable);
    // Counted over the whole test: two refusals, then this one.
    EXPECT_EQ(driver.MessageBoxes().size(), 3u);
}

TEST_F(DrelanConfigTest, ARefusedApplyIsToldAsARefusalAndOnlyAnUnreachablePrinterAsTheCable) {
    CBaseConfigDlg& dialog = OpenAndRead();
    Pane().Type(kNameEdit, u"Office");
    // Each fault fires once. In the second round setPrinterSettings succeeds and
    // setBluetoothProfileData is refused; the edited name keeps the profile due for writing.
    for (const char* command : {"setPrinterSettings", "setBluetoothProfileData"}) {
        SCOPED_TRACE(command);
        dock->SetFault(command, DockPrinter::Fault{.times = 1, .result = 5});
        driver.ExpectMessageBox(kRefused, IDOK);
        EXPECT_EQ(dialog.ApplySettings(), kConfigUnreachable);
        // A failed apply leaves the edits unsaved.
        EXPECT_FALSE(dialog.AreSettingsSaved());
    }
    // Once unplugged the printer gives no answer at all, so the cable message is expected.
    dock->Unplug();
    driver.ExpectMessageBox(kUnreachable, IDOK);
    EXPECT_EQ(dialog.ApplySettings(), kConfigUnreachable);
    EXPECT_EQ(driver.MessageBoxes().size(), 3u);
}

}  // namespace
