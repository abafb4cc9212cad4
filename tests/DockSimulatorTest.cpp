// A program on a machine kept on disk reaches a dock that lives in the dock
// simulator program, and what it changes outlives the simulator.
#include "Common/NetConfig/API/Win32ConfigAPI.h"
#include "PrintPathRig.h"
#include "Platform/DockLink.h"
#include "Platform/Machine.h"
#include "Platform/MachineFile.h"
#include "Platform/Paths.h"
#include "Platform/Png.h"
#include "Platform/TestWait.h"
#include "Simulators/DockPrinter/DockStateText.h"
#include "Windows/Win32-USBUtils/USBUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using testing::HasSubstr;
namespace Dock = Simulators::Dock;
namespace Wire = Platform::DockWire;

const std::string kGetSettingsBt =
    "<bluetoothDockConfig version=\"1.0\"><getPrinterSettings></getPrinterSettings></bluetoothDockConfig>";
const std::string kGetBluetoothBt =
    "<bluetoothDockConfig version=\"1.0\"><getBluetoothProfile></getBluetoothProfile></bluetoothDockConfig>";
const std::string kSetPinBt =
    "<bluetoothDockConfig version=\"1.0\"><setPrinterSettings><pin>4321</pin></setPrinterSettings>"
    "</bluetoothDockConfig>";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DockSimulatorRoad : public ::testing::Test {
protected:
    DockSimulatorRoad() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmo-sim-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        folder_ = pattern;
    }
    ~DockSimulatorRoad() override {
        api_.Close(false);
        StopSimulator();
        std::filesystem::remove_all(folder_);
    }

    void StartSimulator() {
        const std::string program = Platform::ProgramDirectory() + "/velmo-dock-simulator";
        simulator_ = ::fork();
        ASSERT_GE(simulator_, 0);
        if (simulator_ == 0) {
            ::execl(program.c_str(), program.c_str(), "--root", folder_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(Platform::Testing::Eventually("the dock simulator's first answer", [&] {
            return Wire::Call(Platform::DockSocketPath(folder_), Wire::Request{}).has_value();
        }));
    }

    // Asks it to stop as the machine tool does; it writes the docks' state.
    void StopSimulator() {
        if (simulator_ <= 0) return;
        Wire::Request quit;
        quit.op = Wire::kQuit;
        if (!Wire::Call(Platform::DockSocketPath(folder_), quit)) ::kill(simulator_, SIGTERM);
        int status = 0;
        ::waitpid(simulator_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        simulator_ = -1;
    }

    PrinterInfoResult Find(const std::string& serial) {
        DeviceOnHubMatchedVidPidSerialNum predicate(0x3B7D, 0x410F, serial);
        HubEnumSingleResult<PrinterInfoResult> result;
        HubEnumDirector director(&predicate, &result);
        EnumerateHubs(director);
        EXPECT_TRUE(result.IsComplete()) << serial;
        return result.GetResult();
    }

    void Open(const std::string& serial) {
        const auto info = Find(serial);
        api_.OpenByDriverKeyName(info.driverKeyName, static_cast<int>(info.maxOutPacketSize),
                                 static_cast<int>(info.maxInPacketSize));
    }

    std::string Exchange(const std::string& request) {
        api_.SendRequest(request.data(), static_cast<int>(request.size()));
        std::string response;
        api_.ReadResponse(response);
        return response;
    }

    std::string folder_;
    pid_t simulator_ = -1;
    Platform::ScopedFreshMachine machine_;
    Win32ConfigAPI api_;
};

TEST_F(DockSimulatorRoad, TheConfigConversationCrossesTheSocketAndTheStateOutlivesTheSimulator) {
    std::ofstream(folder_ + "/docks.txt") << "[dock \"GD0001\"]\nproduct = 0x410F\nname = \"Glimmer Dock\"\nport = 2\n"
                                          << "[dock \"GD0002\"]\nproduct = 0x410F\nname = \"Glimmer Dock\"\nport = 3\n";
    auto state = Dock::FactoryState();
    state.bluetooth.friendlyName = "Kitchen";
    std::filesystem::create_directories(folder_ + "/docks");
    std::ofstream(Dock::StatePath(folder_, "GD0001")) << Dock::FormatStateText(state);
    Platform::LoadMachine(folder_);
    StartSimulator();

    // The dock is on the program's hub with its descriptors.
    const auto info = Find("GD0001");
    EXPECT_EQ(info.productId, 0x410Fu);
    EXPECT_EQ(info.maxOutPacketSize, 512u);

    Open("GD0001");
    EXPECT_THAT(Exchange(kGetBluetoothBt), HasSubstr("Kitchen"));
    EXPECT_THAT(Exchange(kSetPinBt), HasSubstr("result=\"0\""));
    api_.Close(true);
    // The other dock keeps its own state.
    Open("GD0002");
    EXPECT_THAT(Exchange(kGetSettingsBt), HasSubstr("<pin>1234</pin>"));
    api_.Close(true);

    // Written at once, so the machine tool sees it while the simulator runs.
    EXPECT_THAT(ReadAll(Dock::StatePath(folder_, "GD0001")), HasSubstr("pin = \"4321\""));
    StopSimulator();

    // A program opening the dock while no simulator runs is told it is gone.
    EXPECT_ANY_THROW(Open("GD0001"));
    api_.Close(false);

    StartSimulator();
    Open("GD0001");
    EXPECT_THAT(Exchange(kGetSettingsBt), HasSubstr("<pin>4321</pin>"));
    EXPECT_THAT(Exchange(kGetBluetoothBt), HasSubstr("Kitchen"));
    api_.Close(true);
}

// A print to a dock of the simulator that stops in the middle of the page
// for longer than a write waits: the write that timed out is carried out
// once the simulator runs again, before anything written after it, and the
// page prints whole.
TEST_F(DockSimulatorRoad, APageWhoseDockStallsInTheMiddlePrintsWhole) {
    std::ofstream(folder_ + "/docks.txt") << "[dock \"PS0001\"]\nproduct = 0x410F\nname = \"Glimmer Dock\"\nport = 1\n";
    Platform::LoadMachine(folder_);
    StartSimulator();
    PrintPath::RigOptions options;
    options.dataFolder = std::filesystem::path(VELMO_SOURCE_DIR) / "data";
    options.installFolder = std::filesystem::path(folder_) / "install";
    options.machineDock = true;
    PrintPath::PrintPathRig rig(options);
    // Every pixel unlike its neighbours, the sheet's size.
    Platform::PageImage photo(1248, 1856);
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x) {
            BYTE* p = photo.Pixel(x, y);
            p[0] = static_cast<BYTE>(x * 3 + y);
            p[1] = static_cast<BYTE>(y * 7 + (x >> 4));
            p[2] = static_cast<BYTE>((x ^ y) + 11);
        }
    // Stopped within the cyan plane, it runs again once a write timed out.
    const pid_t simulator = simulator_;
    bool stopped = false, resumed = false;
    rig.afterOffer = [&](std::size_t taken, BOOL ok) {
        if (!stopped && taken >= 1000000) stopped = ::kill(simulator, SIGSTOP) == 0;
        if (stopped && !resumed && !ok) resumed = ::kill(simulator, SIGCONT) == 0;
    };
    const PrintPath::JobOutcome job = rig.Print(photo);
    if (stopped && !resumed) ::kill(simulator, SIGCONT);
    ASSERT_TRUE(resumed) << "no write timed out while the simulator stood still";
    EXPECT_TRUE(job.printed);
    const std::string page = folder_ + "/printed/page-0001.png";
    ASSERT_TRUE(std::filesystem::exists(page)) << "the dock printed no page";
    const Platform::RgbImage png = Platform::ReadPng(page);
    EXPECT_EQ(png.width, 1248u);
    EXPECT_EQ(png.height, 1856u);
    EXPECT_TRUE(png.rgb == photo.rgb) << "the printed page is not the photo";
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/printed/page-0002.png"));
}

}  // namespace
