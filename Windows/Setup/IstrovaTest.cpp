/*
 * Drives the setup library against a fresh simulated machine. The fixture installs the simulated
 * driver packages and the port monitor, and records the device node count so each test can check
 * that the temporary node is gone. Each install test injects one failure at a chosen step and
 * checks what remains: port, queue, profile association and open printer handles. Other tests call
 * ColourProfilesOf and Compare directly. The launch tests point the machine root at a fresh
 * temporary folder and run a shell script as the assistant.
 */
#include "Istrova.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/DriverStore.h"
#include "Platform/Machine.h"
#include "Platform/Paths.h"
#include "Platform/Process.h"
#include "Platform/SetupApi.h"
#include "Platform/TestWait.h"
#include "Platform/WirelessPortMonitor.h"
#include "PrinterInstallSteps.h"
#include "Simulators/DockPrinter/DriverPackage.h"

namespace fs = std::filesystem;

namespace {

// This is the base queue name derived from the printer's model, and the driver description the
// queue must use.
constexpr char16_t kQueue[] = u"Glimmer Dock Wireless";
constexpr char16_t kDriver[] = u"Velmo Glimmer Dock Wireless";

// Reads a little-endian UTF-16 string from `at` up to a two-byte zero; for example, bytes
// 'T',0,'e',0,0,0 read from 0 give "Te". at() throws if no terminator follows, so the read never
// runs past the buffer.
std::u16string TextAt(const std::vector<BYTE>& bytes, std::size_t at) {
    std::u16string text;
    for (std::size_t i = at; bytes.at(i) != 0 || bytes.at(i + 1) != 0; i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return text;
}

class SetupLibrary : public ::testing::Test {
protected:
    // machine_ is a member, so it is built before this body runs, and the packages and the monitor
    // go into the fresh machine.
    SetupLibrary() {
        for (const auto& package : Simulators::VelmoDriverPackages()) Machine().Drivers().Install(package);
        PrinterInstall::InstallPortMonitor();
        nodesBefore_ = Machine().Devices().NodeCount();
    }
    static Platform::Machine& Machine() { return Platform::GetMachine(); }
    static Platform::PrintSpooler& Spooler() { return Machine().Spooler(); }
    static std::size_t Associations() { return Machine().Drivers().Snapshot().profiles.size(); }
    // Keeps only the recorded Xcv calls with the given command, in their order.
    static std::vector<Platform::XcvCall> Calls(std::u16string_view command) {
        auto calls = Platform::WirelessPortMonitorCalls();
        std::erase_if(calls, [&](const Platform::XcvCall& call) { return call.command != command; });
        return calls;
    }
    void ExpectNodeRemoved() { EXPECT_EQ(Machine().Devices().NodeCount(), nodesBefore_); }

    Platform::ScopedFreshMachine machine_;
    std::size_t nodesBefore_ = 0;
};

TEST_F(SetupLibrary, StandAloneSetupMakesTheQueueWithItsColourProfile) {
    // The attribute value, the port identity and the single profile association are all checked.
    // No device node or printer handle may be left over.
    StandAloneSetup(nullptr);
    const auto queue = Spooler().FindPrinter(kQueue);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(queue->driver, kDriver);
    EXPECT_EQ(queue->printProcessor, u"winprint");
    EXPECT_EQ(queue->attributes, 0xA40u);
    const auto port = Spooler().FindPort(queue->port);
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(port->vendorId, 0x3B7Du);
    EXPECT_EQ(port->productId, 0x4104u);
    EXPECT_EQ(port->deviceName, u"Temp GUID");
    EXPECT_EQ(port->address, u"");
    const auto profiles = Machine().Drivers().Snapshot().profiles;
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].profile, u"Glimmer Dock.icm");
    EXPECT_EQ(profiles[0].device, kQueue);
    ExpectNodeRemoved();
    EXPECT_EQ(Spooler().OpenPrinterHandleCount(), 0u);
}

TEST_F(SetupLibrary, TakenNamesGiveTheFirstFreeCopyNumber) {
    for (const char16_t* name :
         {u"Glimmer Dock Wireless", u"glimmer dock wireless (copy 3)", u"Glimmer Dock Wireless (copy 1)"}) {
        Spooler().AddPrinter(name, u"LPT1:", kDriver);
    }
    StandAloneSetup(nullptr);
    EXPECT_TRUE(Spooler().FindPrinter(u"Glimmer Dock Wireless (copy 2)").has_value());
}

// An install beside this one may take the name between the listing and the
// add: the spooler refuses it there, and the setup takes the next free name
// rather than end without a queue.
TEST_F(SetupLibrary, ANameTakenAfterTheListingGivesTheNextFreeName) {
    int listings = 0;
    // On the first listing the hook takes the base name, so it is free when listed but refused
    // when added. The setup then takes copy 1, and the profile follows that name. The hook is
    // removed afterwards so later listings run plainly.
    Spooler().WhenPrintersListed([&] {
        if (++listings == 1) Spooler().AddPrinter(kQueue, u"LPT1:", kDriver);
    });
    StandAloneSetup(nullptr);
    Spooler().WhenPrintersListed(nullptr);
    const auto queue = Spooler().FindPrinter(u"Glimmer Dock Wireless (copy 1)");
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(queue->driver, kDriver);
    EXPECT_EQ(Spooler().FindPrinter(kQueue)->port, u"LPT1:");
    const auto profiles = Machine().Drivers().Snapshot().profiles;
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].device, u"Glimmer Dock Wireless (copy 1)");
    EXPECT_EQ(Spooler().OpenPrinterHandleCount(), 0u);
}

TEST_F(SetupLibrary, MonitorAskingForMoreGetsTheCommandAgain) {
    // The monitor first answers that it needs 33 bytes of output. The setup must repeat AddPort
    // with the same input and an output buffer of at least that size, and the queue is still made.
    Platform::ForceWirelessPortMonitorNeeded(33);
    StandAloneSetup(nullptr);
    const auto calls = Calls(u"AddPort");
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().status, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(calls.back().status, 0u);
    EXPECT_GE(calls.back().outputSize, 33u);
    EXPECT_EQ(calls.back().input, calls.front().input);
    EXPECT_TRUE(Spooler().FindPrinter(kQueue).has_value());
}

// Each step's failure ends the setup there; the temporary device node never
// stays, and what came before stays.
TEST_F(SetupLibrary, FailureAfterTheTemporaryNodeStopsEverythingAndRemovesIt) {
    // The driver step fails, so no Xcv call and no queue follow, yet the temporary node is still
    // removed.
    Machine().Devices().FailCall(Platform::DeviceCall::SetupDiGetDriverInfoDetail, ERROR_GEN_FAILURE);
    StandAloneSetup(nullptr);
    EXPECT_TRUE(Platform::WirelessPortMonitorCalls().empty());
    EXPECT_TRUE(Spooler().PrinterNames().empty());
    ExpectNodeRemoved();
}

TEST_F(SetupLibrary, MissingDriverStopsEverything) {
    Machine().Drivers().Reset();
    StandAloneSetup(nullptr);
    EXPECT_TRUE(Platform::WirelessPortMonitorCalls().empty());
    EXPECT_TRUE(Spooler().PrinterNames().empty());
    ExpectNodeRemoved();
}

TEST_F(SetupLibrary, RefusedPortStopsBeforeTheQueue) {
    // The port step sends AddPort, and its refusal ends the setup before any queue or association.
    Platform::ForceWirelessPortMonitorStatus(ERROR_ACCESS_DENIED);
    StandAloneSetup(nullptr);
    EXPECT_FALSE(Calls(u"AddPort").empty());
    EXPECT_TRUE(Spooler().PrinterNames().empty());
    EXPECT_EQ(Associations(), 0u);
    ExpectNodeRemoved();
}

TEST_F(SetupLibrary, FailedQueueLeavesThePortMadeBeforeIt) {
    // The queue add fails, so the port added before it stays. No association follows, and no
    // printer handle stays open.
    Spooler().FailAddPrinter(ERROR_UNKNOWN_PRINTER_DRIVER);
    StandAloneSetup(nullptr);
    EXPECT_TRUE(Spooler().PrinterNames().empty());
    EXPECT_EQ(Associations(), 0u);
    const auto ports = Spooler().Ports();
    EXPECT_TRUE(std::any_of(ports.begin(), ports.end(),
                            [](const Platform::PortEntry& port) { return port.deviceName == u"Temp GUID"; }));
    ExpectNodeRemoved();
    EXPECT_EQ(Spooler().OpenPrinterHandleCount(), 0u);
}

TEST_F(SetupLibrary, UnreadableDriverFilesStopBeforeThePort) {
    for (const auto call :
         {Platform::DeviceCall::SetupOpenInfFile, Platform::DeviceCall::SetupInstallFilesFromInfSection}) {
        // The loop fails each of the two INF calls in turn. A zero count of open INF handles shows
        // that the failure paths in ColourProfilesOf leave no INF open.
        Machine().Devices().FailCall(call, ERROR_GEN_FAILURE, 0, 1);
        StandAloneSetup(nullptr);
        EXPECT_TRUE(Platform::WirelessPortMonitorCalls().empty());
        EXPECT_TRUE(Spooler().PrinterNames().empty());
        EXPECT_EQ(Platform::OpenInfHandleCount(), 0u);
        ExpectNodeRemoved();
    }
}

TEST_F(SetupLibrary, UnlistablePrintersStopAfterThePort) {
    // Listing fails after the port is added, so the queue's name is never chosen. The failure is
    // turned off before the printer names are read back.
    Spooler().FailEnumPrinters(ERROR_NOT_ENOUGH_MEMORY);
    StandAloneSetup(nullptr);
    EXPECT_FALSE(Calls(u"AddPort").empty());
    Spooler().FailEnumPrinters(std::nullopt);
    EXPECT_TRUE(Spooler().PrinterNames().empty());
    EXPECT_EQ(Associations(), 0u);
    ExpectNodeRemoved();
}

// The profile association is the last step: the queue stays without it.
TEST_F(SetupLibrary, AProfileThatCannotBeAssociatedLeavesTheQueue) {
    // The queue is made and only the association fails, so the queue stays and no association is
    // recorded.
    Machine().Devices().FailCall(Platform::DeviceCall::AssociateColorProfileWithDevice, ERROR_GEN_FAILURE);
    StandAloneSetup(nullptr);
    EXPECT_TRUE(Spooler().FindPrinter(kQueue).has_value());
    EXPECT_EQ(Associations(), 0u);
    ExpectNodeRemoved();
    EXPECT_EQ(Spooler().OpenPrinterHandleCount(), 0u);
}

TEST_F(SetupLibrary, ColourProfilesAreTakenByTheirLastExtension) {
    // The Photo 6 package's profile has dots in its name; the Photo 4's
    // extension is upper case.
    EXPECT_EQ(Istrova::ColourProfilesOf(u"C:\\Windows\\INF\\velmo.inf", u"GlimmerPhoto6Studio.NT"),
              std::vector<std::u16string>{u"Glimmer.Photo6.Studio.icm"});
    EXPECT_EQ(Istrova::ColourProfilesOf(u"C:\\Windows\\INF\\velmo.inf", u"GlimmerPhoto4.NT"),
              std::vector<std::u16string>{u"Glimmer Photo 4 Gloss.ICM"});
    try {
        Istrova::ColourProfilesOf(u"C:\\Windows\\INF\\other.inf", u"GlimmerPhoto4.NT");
        ADD_FAILURE() << "an INF file the store does not hold was opened";
    } catch (const PortMonitorUtilities::PortMonitorException& e) {
        EXPECT_EQ(e.Code(), ERROR_FILE_NOT_FOUND);
    }
}

TEST_F(SetupLibrary, CompareAsksForTheDefaultPort) {
    // One AddDefaultPort call is sent, with a 520-byte input holding the device name at byte 136
    // and an output of 20 bytes. A refused status or a user who is not an administrator gives
    // FALSE, and neither leaves a printer handle open.
    EXPECT_TRUE(Compare(nullptr));
    const auto calls = Calls(u"AddDefaultPort");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].input.size(), 520u);
    EXPECT_EQ(TextAt(calls[0].input, 136), u"Temp GUID");
    EXPECT_EQ(calls[0].outputSize, 20u);
    EXPECT_TRUE(Spooler().FindPort(u"WLP000:").has_value());

    Platform::ForceWirelessPortMonitorStatus(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Compare(nullptr));
    Platform::ForceWirelessPortMonitorStatus(std::nullopt);
    Machine().SetUserIsAdministrator(false);
    EXPECT_FALSE(Compare(nullptr));
    EXPECT_EQ(Spooler().OpenPrinterHandleCount(), 0u);
}

class CustomSetupLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp creates a folder with a unique name. The previous machine-root variable is kept
        // so that TearDown can restore it or unset it.
        std::string pattern = (fs::temp_directory_path() / "velmo-istrova-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        const char* old = std::getenv("VELMO_MACHINE_ROOT");
        if (old != nullptr) oldRoot_ = old;
        ::setenv("VELMO_MACHINE_ROOT", root_.c_str(), 1);
        Platform::ClearProcessLaunches();
    }
    void TearDown() override {
        if (oldRoot_) {
            ::setenv("VELMO_MACHINE_ROOT", oldRoot_->c_str(), 1);
        } else {
            ::unsetenv("VELMO_MACHINE_ROOT");
        }
        fs::remove_all(root_);
        Platform::ClearProcessLaunches();
    }

    Platform::ScopedFreshMachine machine_;
    std::string root_;
    std::optional<std::string> oldRoot_;
};

TEST_F(CustomSetupLaunch, AssistantInAFolderWithBlanksGetsItsArgumentWhole) {
    // The install path contains a blank. The script writes its argument count and first argument
    // to a temporary file, then renames it, so the .args file appears only when complete.
    Platform::GetMachine().Registry().SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmo\\HV7300", u"InstallPath",
                                                u"C:\\Program Files\\Velmo");
    const fs::path program = Platform::MapPath(u"C:\\Program Files\\Velmo\\Amberlo.exe");
    fs::create_directories(program.parent_path());
    std::ofstream(program)
        << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$0.args.new\"\nmv \"$0.args.new\" \"$0.args\"\n";
    ::chmod(program.c_str(), 0755);

    char arguments[] = "Glimmer Dock";
    EXPECT_TRUE(CustomSetup(nullptr, nullptr, arguments, 1));
    const auto launches = Platform::ProcessLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].application, u"C:\\Program Files\\Velmo\\Amberlo.exe");
    EXPECT_EQ(launches[0].commandLine, u"Glimmer Dock");

    const std::string written = program.string() + ".args";
    // CustomSetup does not wait for the assistant, so the test waits for the file. "1|" shows the
    // argument arrived whole rather than split at the blank.
    EXPECT_TRUE(
        Platform::Testing::Eventually("the assistant's arguments written", [&] { return fs::exists(written); }));
    std::stringstream text;
    text << std::ifstream(written).rdbuf();
    EXPECT_EQ(text.str(), "1|Glimmer Dock");
}

TEST_F(CustomSetupLaunch, WithoutInstallPathTheProgramIsNamedAloneAndLongTextIsRefused) {
    char none[] = "";
    // Without an install path the program is named alone. The launch is still recorded even though
    // it fails.
    EXPECT_FALSE(CustomSetup(nullptr, nullptr, none, 1));  // no such program here
    const auto launches = Platform::ProcessLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].application, u"Amberlo.exe");
    EXPECT_EQ(launches[0].commandLine, u"");

    std::string tooLong(1024, 'a');
    // A 1024-character command line is refused before any launch, so the recorded count stays at
    // 1.
    EXPECT_FALSE(CustomSetup(nullptr, nullptr, tooLong.data(), 1));
    EXPECT_EQ(Platform::ProcessLaunches().size(), 1u);
}

}  // namespace
