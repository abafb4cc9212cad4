// The monitor as the spooler loads it, with its poller thread running.
#include "Kemblin.h"
#include "TestPrinter.h"

#include "Platform/TestWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace Kemblin::test {
namespace {

// Waits in real time for a condition the threads bring about.
using Platform::Testing::Eventually;

class ThreadMonitor : public MonitorFixture {
protected:
    void SetUp() override {
        MonitorFixture::SetUp();
        loaded = std::make_unique<Platform::LoadedPrintMonitor>(u"Kemblin.dll");
        monitor = &loaded->Table();
        std::u16string portName = u"USB001", printerName = u"Dock";
        MONITOR portMonitor = Platform::UsbPortMonitor();
        // The USB port monitor is passed as the monitor this one works on top of. Its function
        // table must be complete, as the test of the monitor table shows.
        ASSERT_TRUE(monitor->pfnOpenPortEx(portName.data(), printerName.data(), &port, &portMonitor));
    }
    // The port is closed before the monitor library is unloaded, because closing runs the
    // library's own code. If SetUp failed before the port opened, the port is still null and the
    // close is skipped.
    void TearDown() override {
        if (port != nullptr) {
            EXPECT_TRUE(monitor->pfnClosePort(port));
        }
        loaded.reset();
        MonitorFixture::TearDown();
    }
    void StartJob(DWORD id) {
        std::u16string name = u"Dock";
        DOC_INFO_1W info{nullptr, nullptr, nullptr};
        // The document info is level 1 with all its names null.
        ASSERT_TRUE(monitor->pfnStartDocPort(port, name.data(), id, 1, reinterpret_cast<LPBYTE>(&info)));
    }
    // Offers the bytes as the spooler does until they are taken.
    bool Spool(const std::vector<BYTE>& data) {
        DWORD at = 0;
        // The monitor may take none of an offer while it holds the stream, so the loop re-offers
        // at the same position. The cap of 100000 offers turns a stall into a failure, and the
        // message reports the port's poller state, error, resend and hold flags, and the printer's
        // state.
        for (int offers = 0; at < data.size(); ++offers) {
            if (offers > 100000) {
                auto* open = static_cast<MonitorPort*>(port);
                ADD_FAILURE() << "held at " << at << " state " << open->Poller().State() << " printer error "
                              << open->Poller().Error() << " resend " << open->ResendPending() << " hold "
                              << open->ErrorHold() << " busy " << open->PrinterBusy() << " printer "
                              << int(printer->state.load()) << " stream " << printer->Stream().size();
                return false;
            }
            DWORD written = 0;
            // Offers are at most 4096 bytes; the last one is whatever remains.
            const DWORD size = std::min<DWORD>(4096, static_cast<DWORD>(data.size()) - at);
            if (!monitor->pfnWritePort(port, const_cast<BYTE*>(data.data()) + at, size, &written)) {
                auto* open = static_cast<MonitorPort*>(port);
                ADD_FAILURE() << "write failed at " << at << " error " << GetLastError() << " state "
                              << open->Poller().State() << " printer error " << open->Poller().Error() << " resend "
                              << open->ResendPending() << " printer " << int(printer->state.load());
                return false;
            }
            // The position moves only by what the monitor took, so a held offer of 0 bytes is
            // offered again unchanged.
            at += written;
        }
        return true;
    }

    std::unique_ptr<Platform::LoadedPrintMonitor> loaded;
    const MONITOR* monitor = nullptr;
    HANDLE port = nullptr;
};

TEST_F(ThreadMonitor, TableAsTheSpoolerSeesIt) {
    // The monitor exposes only the extended open, with no plain open and no Xcv open. A write on a
    // null handle fails with ERROR_INVALID_PARAMETER.
    const MONITOREX* table = InitializePrintMonitor(nullptr);
    EXPECT_EQ(table->dwMonitorSize, sizeof(MONITOR));
    EXPECT_EQ(table->Monitor.pfnOpenPort, nullptr);
    EXPECT_EQ(table->Monitor.pfnXcvOpenPort, nullptr);
    DWORD written = 0;
    EXPECT_FALSE(monitor->pfnWritePort(nullptr, nullptr, 0, &written));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    MONITOR incomplete = Platform::UsbPortMonitor();
    incomplete.pfnReadPort = nullptr;
    std::u16string portName = u"USB001", printerName = u"Dock";
    HANDLE other = nullptr;
    // A wrapped monitor that lacks pfnReadPort is refused with ERROR_INVALID_PRINT_MONITOR, and
    // the handle stays null.
    EXPECT_FALSE(monitor->pfnOpenPortEx(portName.data(), printerName.data(), &other, &incomplete));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINT_MONITOR);
    EXPECT_EQ(other, nullptr);
}

TEST_F(ThreadMonitor, PagesGoThroughWithThePrinterPacingThem) {
    // With autoPasses on, the printer steps its own state through the passes as bytes arrive, so
    // the monitor's plane gates open in turn. The stream must equal the two pages end to end, with
    // nothing sent twice.
    printer->autoPasses = true;
    StartJob(job);
    const auto first = MakePage(1, 1), second = MakePage(1, 2);
    ASSERT_TRUE(Spool(first));
    ASSERT_TRUE(Spool(second));
    EXPECT_EQ(Platform::GetMachine().Spooler().FindJob(job)->pagesPrinted, 2u);
    EXPECT_TRUE(monitor->pfnEndDocPort(port));
    std::vector<BYTE> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(printer->Stream() == expected);
    // The poller may remove the ended job at once, so read what was set.
    const auto changes = Platform::GetMachine().Spooler().JobChanges();
    EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [](const auto& change) {
        return change.level == 1 && change.status == JOB_STATUS_PRINTED;
    }));
    // The ended job leaves the spooler at the next clean-up.
    EXPECT_TRUE(Eventually("the job's end", [&] { return !Platform::GetMachine().Spooler().FindJob(job); }));
    EXPECT_EQ(Platform::GetMachine().Spooler().JobChanges().back().command, JOB_CONTROL_LAST_PAGE_EJECTED);
}

TEST_F(ThreadMonitor, RecoverableErrorInAPlaneHoldsAndTheJobCompletes) {
    printer->autoPasses = true;
    StartJob(job);
    const auto page = MakePage(1, 9);
    // The head runs 40960 bytes past the end of plane 0, so the error is raised while the second
    // plane is being sent. Error 1 is recoverable, so the job's status text becomes string 1.
    const std::vector<BYTE> head(page.begin(), page.begin() + kPlaneEnd0 + 40960);
    ASSERT_TRUE(Spool(head));
    printer->error = 1;
    EXPECT_TRUE(Eventually("the job's status text",
                           [&] { return Platform::GetMachine().Spooler().FindJob(job)->statusText == Text(1); }));
    printer->autoPasses = false;
    printer->state = 1;
    printer->error = 0;
    // Offers are held until the poller has seen the error clear; the first
    // one after that re-sends the page to the idle printer.
    const std::vector<BYTE> rest(page.begin() + head.size(), page.end());
    DWORD written = 0;
    // Each offer must report 0 bytes taken, because what reaches the printer here is the re-sent
    // page and not the offered bytes. The loop stops once the stream holds the head twice.
    for (int offers = 0; printer->Stream().size() < 2 * head.size() && offers < 100000; ++offers) {
        ASSERT_TRUE(monitor->pfnWritePort(port, const_cast<BYTE*>(rest.data()), 4096, &written));
        ASSERT_EQ(written, 0u);
    }
    // By the PlaneGates table, state 8 opens both remaining planes, so the rest of the page goes
    // through without the printer stepping on its own.
    printer->state = 8;
    ASSERT_TRUE(Spool(rest));
    EXPECT_EQ(Platform::GetMachine().Spooler().FindJob(job)->pagesPrinted, 1u);
    EXPECT_TRUE(monitor->pfnEndDocPort(port));
    const auto stream = printer->Stream();
    // The stream is the first, interrupted head followed by one whole page.
    ASSERT_EQ(stream.size(), head.size() + page.size());
    EXPECT_TRUE(std::equal(page.begin(), page.end(), stream.begin() + head.size()));
}

TEST_F(ThreadMonitor, FatalErrorDeletesTheJob) {
    StartJob(job);
    // Error 0x4000 is fatal, so the poller deletes the job without any write. Ending the document
    // still succeeds after the job is gone.
    printer->SetStatus(2, 0x4000);
    EXPECT_TRUE(Eventually("the job's end", [&] { return !Platform::GetMachine().Spooler().FindJob(job); }));
    const auto changes = Platform::GetMachine().Spooler().JobChanges();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().command, JOB_CONTROL_DELETE);
    EXPECT_TRUE(monitor->pfnEndDocPort(port));
}

}  // namespace
}  // namespace Kemblin::test
