/*
 * Tests CFindNetworksDialog in modal sessions that run on the rig's test driver, which also
 * scripts and records message boxes. DockAccess opens the rig's simulated dock through the real
 * USB configuration API and counts opens and closes. GatedChannel acts as both the channel and its
 * access, and blocks the scan's read until the test opens the gate. That lets a test press OK or
 * Cancel while a scan is still in flight. The fixture helpers count the dock's findNetworks
 * requests, read the SSID column, and pump until a scan has both filled the list and closed the
 * printer.
 */
#include "FindNetworksDialog.h"
#include "SecondaryDialogsTestSupport.h"
#include "WizardTestSupport.h"

#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The same control IDs as the dialog's, used to find the list, the animation and the Rescan
// button.
constexpr int kList = 12045;
constexpr int kPicture = 12042;
constexpr int kRescan = 12008;
// The channels handed to every scan.
const std::vector<unsigned> kChannels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The exact texts the failure message boxes must show, compared with what the driver records.
const std::u16string kScanFailed =
    u"The printer could not search for networks. Check that the printer is connected and switched on, then try "
    u"again.";
const std::u16string kCannotCommunicate =
    u"Unable to communicate with the printer. Please check your cable connections and try again.";

// The owner's open and close, over the USB channel to the rig's dock.
class DockAccess : public CFindNetworksDialog::PrinterAccess {
public:
    explicit DockAccess(const PrinterInfoResult& printer) : printer_(printer) {}
    ConfigAPI& OpenPrinter() override {
        // The open is counted only after both the open and the switch into configuration mode
        // succeed. With the dock unplugged the call throws and opens stays unchanged, which is why
        // the third dialog in the start-failure test leaves opens at 2.
        api_.OpenByDriverKeyName(printer_.driverKeyName, static_cast<int>(printer_.maxOutPacketSize),
                                 static_cast<int>(printer_.maxInPacketSize));
        api_.SetConfigMode(true);
        ++opens;
        return api_;
    }
    void ClosePrinter() override {
        // Close errors are swallowed because PrinterAccess promises that ClosePrinter never
        // throws.
        try {
            api_.Close(true);
        } catch (...) {
        }
        ++closes;
    }
    int opens = 0;
    int closes = 0;

private:
    PrinterInfoResult printer_;
    Win32ConfigAPI api_;
};

// A channel whose scan answer waits until the test lets it through.
class GatedChannel : public ConfigAPI, public CFindNetworksDialog::PrinterAccess {
public:
    // Starts out in configuration mode, since OpenPrinter here does no real open.
    GatedChannel() { inConfigMode = true; }
    ConfigAPI& OpenPrinter() override { return *this; }
    void ClosePrinter() override { ++closes; }
    void OpenByDriverKeyName(const std::string&, int, int) override {}
    void OpenBySerialNumber(int, int, const std::string&) override {}
    void Close(bool) override {}
    void WriteRequestData(const void*, int) override {}
    // Tells AwaitReader that the scan thread has arrived, then blocks until Open, then returns a
    // response with one network, whose SSID is "Late".
    void ReadResponseData(std::string& out) override {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        out =
            "<dockConfig version=\"1.0\"><findNetworksResponse><network><wifi mode=\"infrastructure\"><ssid>Late</ssid>"
            "<channel>6</channel><security data=\"none\" network=\"open\"></security></wifi></network>"
            "</findNetworksResponse></dockConfig>";
        // Atomic because the scan thread sets it while the test thread reads it after a button
        // click.
        answered = true;
    }
    bool IsConnected() const override { return true; }
    void ReadRaw(void*, unsigned& length) override { length = 0; }
    short DeviceToHostShort(short value) override { return value; }

    // Returns only once the scan thread is blocked inside ReadResponseData, so the scan is known
    // to be in flight.
    void AwaitReader() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    std::atomic<bool> answered{false};
    int closes = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool waiting_ = false;
};

class FindNetworksDialogTest : public ::testing::Test {
protected:
    // Counts every findNetworks request the dock has received, across all dialogs in the test.
    int Scans() const {
        int count = 0;
        for (const auto& request : rig.dock->Requests()) count += request.command == "findNetworks";
        return count;
    }
    std::vector<CString> Ssids(const Mfc::ModalSession& s) const {
        std::vector<CString> ssids;
        // Column 1 of each list row holds the SSID.
        for (const auto& row : s.Rows(kList)) ssids.push_back(row.at(1));
        return ssids;
    }
    bool AwaitRows(Mfc::ModalSession& s, std::size_t count) {
        // Both conditions are needed: the rows alone could appear before the scan's end had closed
        // the printer.
        return s.PumpUntil([&] { return s.Rows(kList).size() == count && access.closes > 0; });
    }

    WizardTest::Rig rig;
    SecondaryDialogsTest::ResourceScope resources;
    DockAccess access{rig.printer};
};

// A first dialog with no networks scans once, and the owner keeps the result even on Cancel. A
// second dialog given those networks shows them without a scan until Rescan.
TEST_F(FindNetworksDialogTest, ScansOnceForAPrinterThenShowsItsNetworksUntilRescan) {
    std::vector<WiFiSettings> networks;
    {
        CFindNetworksDialog dialog(access, {}, kChannels, 0, nullptr);
        auto s = rig.driver.BeginModal(dialog);
        ASSERT_TRUE(AwaitRows(s, 2));
        EXPECT_EQ(Ssids(s), (std::vector<CString>{u"Office", u"Cafe"}));
        EXPECT_FALSE(s.Visible(kPicture)) << "the animation goes with the scan";
        EXPECT_EQ(access.opens, 1);
        EXPECT_EQ(access.closes, 1);
        EXPECT_FALSE(rig.dock->InConfigMode()) << "the scan's end closes the printer";
        s.Click(IDCANCEL);
        EXPECT_EQ(s.Result(), IDCANCEL);
        EXPECT_EQ(dialog.GetChosenNetwork(), nullptr);
        // Taken while the dialog still exists; it was filled by WaitForScan when Cancel was
        // clicked.
        networks = dialog.GetNetworks();
    }
    ASSERT_EQ(networks.size(), 2u) << "the owner keeps what was found, also on Cancel";
    EXPECT_EQ(Scans(), 1);

    CFindNetworksDialog dialog(access, networks, kChannels, 0, nullptr);
    auto s = rig.driver.BeginModal(dialog);
    EXPECT_EQ(Ssids(s), (std::vector<CString>{u"Office", u"Cafe"}));
    EXPECT_EQ(Scans(), 1) << "known networks are shown without a scan";
    EXPECT_EQ(access.opens, 1);

    // The rescan's answer is empty, so the list and GetNetworks both end up empty.
    rig.dock->SetNetworks({});
    s.Click(kRescan);
    // The second close marks the end of the rescan, which is the second open overall.
    ASSERT_TRUE(s.PumpUntil([&] { return access.closes == 2; }));
    EXPECT_EQ(Scans(), 2);
    EXPECT_TRUE(s.Rows(kList).empty());
    s.Click(IDOK);
    EXPECT_EQ(s.Result(), IDOK);
    EXPECT_EQ(dialog.GetChosenNetwork(), nullptr) << "no row, no choice";
    EXPECT_TRUE(dialog.GetNetworks().empty());
}

TEST_F(FindNetworksDialogTest, TheChosenRowIsTakenByOkOrByADoubleClick) {
    const std::vector<WiFiSettings> known = {
        WizardTest::Scanned("Office", 6, NETWORK_MODE_SHARED, DATA_MODE_WEP_128BIT),
        WizardTest::Scanned("Cafe", 1, NETWORK_MODE_OPEN, DATA_MODE_NONE)};
    {
        CFindNetworksDialog dialog(access, known, kChannels, 0, nullptr);
        auto s = rig.driver.BeginModal(dialog);
        // Selects row 1, "Cafe"; the following OK takes it as the choice.
        s.ClickRow(kList, 1);
        s.Click(IDOK);
        ASSERT_NE(dialog.GetChosenNetwork(), nullptr);
        EXPECT_EQ(dialog.GetChosenNetwork()->GetSSID(), Tessary::I8NString("Cafe"));
    }
    CFindNetworksDialog dialog(access, known, kChannels, 0, nullptr);
    auto s = rig.driver.BeginModal(dialog);
    // A double-click alone ends the session with IDOK and picks row 0.
    s.DoubleClickRow(kList, 0);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.Result(), IDOK);
    ASSERT_NE(dialog.GetChosenNetwork(), nullptr);
    EXPECT_EQ(dialog.GetChosenNetwork()->GetSSID(), Tessary::I8NString("Office"));
    EXPECT_EQ(dialog.GetChosenNetwork()->GetNetworkMode(), NETWORK_MODE_SHARED);
    // Known networks and no rescan: the printer is never opened.
    EXPECT_EQ(access.opens, 0);
}

TEST_F(FindNetworksDialogTest, OkAndCancelWaitForTheRunningScanThread) {
    for (const int button : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(button);
        GatedChannel channel;
        CFindNetworksDialog dialog(channel, {}, kChannels, 0, nullptr);
        auto s = rig.driver.BeginModal(dialog);
        // Presses the button only once the scan is stuck waiting for its answer.
        channel.AwaitReader();
        EXPECT_TRUE(s.Visible(kPicture));
        // Opens the gate 50 ms later from another thread while the click is blocked in
        // WaitForScan.
        std::thread answer([&] {
            std::this_thread::sleep_for(50ms);
            channel.Open();
        });
        s.Click(button);
        EXPECT_TRUE(channel.answered) << "the button returned before the scan had its answer";
        answer.join();
        EXPECT_EQ(s.Result(), button);
        // The close comes from WaitForScan calling ScanDone itself, because the queued completion
        // never reaches the closed dialog.
        EXPECT_EQ(channel.closes, 1) << "the printer is closed although the scan's report never arrived";
        ASSERT_EQ(dialog.GetNetworks().size(), 1u);
        EXPECT_EQ(dialog.GetNetworks()[0].GetSSID(), Tessary::I8NString("Late"));
    }
}

TEST_F(FindNetworksDialogTest, AScanThatCannotStartClosesThePrinterAndCancels) {
    std::vector<std::u16string> texts;
    // The check runs inside the message-box hook, so the printer must already be closed when the
    // message appears.
    rig.driver.OnNextMessageBox([&](const Mfc::MessageBoxRequest& box) {
        texts.push_back(box.text);
        EXPECT_TRUE(rig.dock->InConfigMode() == false) << "the printer is closed before the message";
        return IDOK;
    });
    // Makes the scan thread's creation fail after the printer opened, so StartScan throws and
    // reports kScanFailed rather than kCannotCommunicate.
    Platform::FailNextThreadCreations(1);
    CFindNetworksDialog first(access, {}, kChannels, 0, nullptr);
    EXPECT_EQ(first.DoModal(), IDCANCEL);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], kScanFailed);
    EXPECT_EQ(access.opens, 1);
    EXPECT_EQ(access.closes, 1);
    EXPECT_FALSE(rig.dock->InConfigMode());

    // Rescan the same way.
    const std::vector<WiFiSettings> known = {WizardTest::Scanned("Cafe", 1, NETWORK_MODE_OPEN, DATA_MODE_NONE)};
    CFindNetworksDialog second(access, known, kChannels, 0, nullptr);
    auto s = rig.driver.BeginModal(second);
    // A failed Rescan closes the printer and cancels the dialog, just as a failed first scan does:
    // closes goes from 1 to 2.
    rig.driver.ExpectMessageBox(kScanFailed, IDOK);
    Platform::FailNextThreadCreations(1);
    s.Click(kRescan);
    EXPECT_EQ(s.Result(), IDCANCEL);
    EXPECT_EQ(access.closes, 2);
    EXPECT_FALSE(rig.dock->InConfigMode());
    EXPECT_EQ(second.GetChosenNetwork(), nullptr);

    // A printer that cannot be opened has nothing to close.
    rig.dock->Unplug();
    rig.driver.ExpectMessageBox(kCannotCommunicate, IDOK);
    CFindNetworksDialog third(access, {}, kChannels, 0, nullptr);
    EXPECT_EQ(third.DoModal(), IDCANCEL);
    EXPECT_EQ(access.opens, 2);
    EXPECT_EQ(access.closes, 2);
    // One message box from each of the three dialogs.
    EXPECT_EQ(rig.driver.MessageBoxes().size(), 3u);
}

TEST_F(FindNetworksDialogTest, AScanThePrinterCannotAnswerIsToldAndRescanIsOffered) {
    // Only the first findNetworks request fails with a bad-request status; the rescan later gets a
    // normal answer.
    rig.dock->SetFault("findNetworks", {.times = 1, .status = Simulators::DockPrinter::kStatusBadRequest});
    // The scan starts with the dialog and may fail before it has opened.
    rig.driver.ExpectMessageBox(kScanFailed, IDOK);
    CFindNetworksDialog dialog(access, {}, kChannels, 0, nullptr);
    auto s = rig.driver.BeginModal(dialog);
    // The close marks the end of the failed scan.
    ASSERT_TRUE(s.PumpUntil([&] { return access.closes == 1; }));
    // Lets any queued message run, so a second message box would be counted.
    s.PumpUntilIdle();
    EXPECT_EQ(rig.driver.MessageBoxes().size(), 1u);
    // A scan that started and then failed leaves the dialog open for a rescan, unlike a scan that
    // could not start.
    EXPECT_TRUE(s.IsOpen());
    EXPECT_TRUE(s.Rows(kList).empty());
    EXPECT_FALSE(s.Visible(kPicture));

    // The fault was limited to one request, so this scan lists both networks and adds no message.
    s.Click(kRescan);
    ASSERT_TRUE(AwaitRows(s, 2));
    EXPECT_EQ(Ssids(s), (std::vector<CString>{u"Office", u"Cafe"}));
    EXPECT_EQ(rig.driver.MessageBoxes().size(), 1u);
}

}  // namespace
