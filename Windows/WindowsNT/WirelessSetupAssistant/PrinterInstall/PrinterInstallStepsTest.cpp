/*
 * Tests for the printer install steps, run against a simulated machine that each fixture rebuilds
 * fresh and that already has the port monitor installed. The tests cover how a port record reaches
 * the monitor, including its byte layout and the retry after a short output buffer. They also
 * check that handles are closed on failure and that names which do not fit are refused before
 * anything is sent. The rest cover adding a queue under a free name while names keep being taken,
 * and granting full access to everyone.
 */
#include "PrinterInstallSteps.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Platform/Machine.h"
#include "Platform/WirelessPortMonitor.h"

namespace PrinterInstall {
namespace {

using PortMonitorUtilities::PortMonitorException;

// Runs the step and returns the code of any PortMonitorException it throws, or 0 when it returns
// normally; other exceptions pass through.
DWORD CodeOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const PortMonitorException& e) {
        return e.Code();
    }
    return 0;
}

// Reads four bytes from `at` as a little-endian value; `at()` throws instead of reading past the
// end.
std::uint32_t U32At(const std::vector<BYTE>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes.at(at + i)} << (8 * i);
    return value;
}

// Reads UTF-16LE units from `at` up to the first zero unit; with no terminator, `at()` throws
// rather than running off the buffer.
std::u16string TextAt(const std::vector<BYTE>& bytes, std::size_t at) {
    std::u16string text;
    for (std::size_t i = at; bytes.at(i) != 0 || bytes.at(i + 1) != 0; i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return text;
}

class InstallSteps : public ::testing::Test {
protected:
    // The installer is called once here so that every test starts with the monitor present; a
    // second call in a test checks that repeating it is harmless.
    InstallSteps() {
        record_.vendorId = 0x3B7D;
        record_.productId = 0x410A;
        record_.deviceName = u"{4f1c}";
        record_.address = u"ptp://dock:1234";
        InstallPortMonitor();
    }
    Platform::PrintSpooler& Spooler() { return Platform::GetMachine().Spooler(); }

    Platform::ScopedFreshMachine machine_;
    XcvPortRecord record_;
};

TEST_F(InstallSteps, PortRecordReachesTheMonitorAndMakesAPort) {
    InstallPortMonitor();  // already installed: still fine
    const std::u16string port = AddMonitorPort(record_);

    // The output starts empty, so the monitor first asks for room.
    const auto calls = Platform::WirelessPortMonitorCalls();
    // Two calls: the first has no output room, and the second repeats the same input bytes.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].input, calls[0].input);
    EXPECT_EQ(calls[0].command, u"AddPort");
    // Layout checked here: vendor at 128 and product at 132, then the device name in the 128 bytes
    // (64 units) from 136, then the address in the 256 bytes (128 units) from 264 to the end at
    // 520.
    ASSERT_EQ(calls[0].input.size(), 520u);
    EXPECT_EQ(U32At(calls[0].input, 128), 0x3B7Du);
    EXPECT_EQ(U32At(calls[0].input, 132), 0x410Au);
    EXPECT_EQ(TextAt(calls[0].input, 136), u"{4f1c}");
    EXPECT_EQ(TextAt(calls[0].input, 264), u"ptp://dock:1234");

    const auto made = Spooler().FindPort(port);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->address, u"ptp://dock:1234");
    EXPECT_EQ(Spooler().OpenPrinterHandleCount(), 0u);
}

TEST_F(InstallSteps, MonitorAskingForMoreGetsTheSameRecordWithALargerBuffer) {
    // An odd size shows that the retry gets at least the size the monitor asked for, not just a
    // rounded guess.
    Platform::ForceWirelessPortMonitorNeeded(41);  // odd on purpose
    const std::u16string port = AddMonitorPort(record_);
    const auto calls = Platform::WirelessPortMonitorCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].status, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GE(calls[1].outputSize, 41u);
    EXPECT_EQ(calls[1].input, calls[0].input);
    EXPECT_EQ(calls[1].status, 0u);
    EXPECT_TRUE(Spooler().FindPort(port).has_value());
}

TEST_F(InstallSteps, MonitorFailuresEndTheStepWithTheHandleClosed) {
    // A monitor that always reports a short buffer is called exactly kXcvMaxRetries times, and
    // then the step fails with ERROR_GEN_FAILURE.
    Platform::SetWirelessPortMonitorAlwaysShort(true);
    EXPECT_EQ(CodeOf([&] { AddMonitorPort(record_); }), ERROR_GEN_FAILURE);
    EXPECT_EQ(Platform::WirelessPortMonitorCalls().size(),
              static_cast<std::size_t>(PortMonitorUtilities::kXcvMaxRetries));
    Platform::SetWirelessPortMonitorAlwaysShort(false);

    Platform::ForceWirelessPortMonitorStatus(ERROR_ACCESS_DENIED);
    EXPECT_EQ(CodeOf([&] { AddMonitorPort(record_); }), ERROR_ACCESS_DENIED);
    Platform::ForceWirelessPortMonitorStatus(std::nullopt);
    // After both failures, neither spooler handles nor monitor handles may stay open.
    EXPECT_EQ(Spooler().OpenPrinterHandleCount(), 0u);
    EXPECT_EQ(Platform::WirelessPortMonitorOpenHandles(), 0u);
}

TEST_F(InstallSteps, TextsThatDoNotFitAreNeverSent) {
    // 6 + 130 + 2 = 138 units, which is more than the 128 units, terminator included, that the
    // address field holds from 264 to 520.
    record_.address = u"ptp://" + std::u16string(130, u'h') + u":1";
    EXPECT_EQ(CodeOf([&] { AddMonitorPort(record_); }), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(Platform::WirelessPortMonitorCalls().empty());
}

TEST_F(InstallSteps, ClosedMonitorChannelIsReportedWithTheSpoolersCode) {
    // A non-administrator is refused by the spooler, and the step reports the spooler's
    // ERROR_ACCESS_DENIED unchanged.
    Platform::GetMachine().SetUserIsAdministrator(false);
    EXPECT_EQ(CodeOf([&] { AddMonitorPort(record_); }), ERROR_ACCESS_DENIED);
}

TEST_F(InstallSteps, QueueIsAddedOnlyWithAKnownPortAndDriver) {
    const std::u16string port = AddMonitorPort(record_);
    Platform::DriverPackage package;
    package.description = u"Glimmer Driver";
    package.infPath = u"C:\\Windows\\INF\\velmo.inf";
    package.section = u"Glimmer.NT";
    Platform::GetMachine().Drivers().Install(package);
    // The driver is known but the port is not, so no queue is made.
    EXPECT_EQ(CodeOf([&] { AddPrinterQueue(u"Q", u"NOPORT:", u"Glimmer Driver"); }), ERROR_GEN_FAILURE);
    {
        // The handle closes at the end of this block, which the handle count below relies on.
        PrinterHandle printer = AddPrinterQueue(u"Q", port, u"Glimmer Driver");
        EXPECT_NE(printer.Get(), nullptr);
    }
    EXPECT_EQ(Spooler().OpenPrinterHandleCount(), 0u);
    const auto queue = Spooler().FindPrinter(u"Q");
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(queue->printProcessor, u"winprint");
    EXPECT_EQ(queue->attributes, 0xA40u);
    EXPECT_EQ(LocalPrinterNames(), std::vector<std::u16string>{u"Q"});
}

// Names taken after every listing end the step, after a bounded number of
// tries, with the spooler's reason.
TEST_F(InstallSteps, NamesTakenAfterEveryListingEndTheStepWithTheReason) {
    const std::u16string port = AddMonitorPort(record_);
    Platform::GetMachine().Drivers().Install(
        Platform::DriverPackage{u"Glimmer Driver", u"C:\\Windows\\INF\\velmo.inf", u"Glimmer.NT", {}, {}});
    int listings = 0;
    // Each time the step lists the printers, the hook takes the name that listing would give, so
    // every attempt collides.
    Spooler().WhenPrintersListed([&] {
        ++listings;
        Spooler().AddPrinter(PortMonitorUtilities::UniquePrinterName(u"Q", Spooler().PrinterNames(),
                                                                     PortMonitorUtilities::CopyPattern::Library),
                             u"LPT1:", u"Glimmer Driver");
    });
    try {
        AddQueueUnderFreeName(u"Q", PortMonitorUtilities::CopyPattern::Library, port, u"Glimmer Driver");
        ADD_FAILURE() << "a queue was added under a taken name";
    } catch (const PortMonitorException& e) {
        EXPECT_EQ(e.Code(), ERROR_GEN_FAILURE);
        EXPECT_EQ(e.Cause(), ERROR_PRINTER_ALREADY_EXISTS);
    }
    Spooler().WhenPrintersListed(nullptr);
    EXPECT_EQ(listings, kMaxNameAttempts);
    // Only the hook's LPT1: queues exist; no queue reached the monitor port.
    for (const auto& name : Spooler().PrinterNames()) EXPECT_EQ(Spooler().FindPrinter(name)->port, u"LPT1:");
    EXPECT_EQ(Spooler().OpenPrinterHandleCount(), 0u);
}

TEST_F(InstallSteps, EveryoneGetsFullControlAndAMissingPrinterIsSilent) {
    Spooler().AddPrinter(u"Q", u"LPT1:", u"Glimmer Driver");
    EXPECT_TRUE(GrantEveryoneFullAccess(u"Q"));
    const auto queue = Spooler().FindPrinter(u"Q");
    ASSERT_TRUE(queue.has_value());
    ASSERT_EQ(queue->access.size(), 1u);
    EXPECT_EQ(queue->access[0].trustee, u"EVERYONE");
    // The grant must come out exactly this way: one entry for EVERYONE with this mask, mode and
    // inheritance.
    EXPECT_EQ(queue->access[0].mask, 0x1FFFFFu);
    EXPECT_EQ(queue->access[0].mode, static_cast<DWORD>(GRANT_ACCESS));
    EXPECT_EQ(queue->access[0].inheritance, OBJECT_INHERIT_ACE);

    // A missing printer gives false, and no exception, and leaves no local allocations or printer
    // handles behind.
    EXPECT_FALSE(GrantEveryoneFullAccess(u"Missing"));
    EXPECT_EQ(Platform::LiveLocalBlocks(), 0u);
    EXPECT_EQ(Spooler().OpenPrinterHandleCount(), 0u);
}

TEST_F(InstallSteps, BaseNameFallsBackWithoutADescription) {
    // With no description for this vendor and product pair, the caller's fallback text comes back
    // unchanged.
    EXPECT_EQ(BasePrinterName(0x3B7D, 0x4104, u"Fallback"), u"Fallback");
}

}  // namespace
}  // namespace PrinterInstall
