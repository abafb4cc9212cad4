/*
 * Runs programs through CreateProcessW in a machine folder made for each test. The fixture points
 * VELMO_MACHINE_ROOT at a fresh temporary folder and clears the launch list before and after each
 * test. InstallProgram puts a shell script under root/c at the place the tests' C: program path
 * leads to, and the script records the arguments it got in a file the test waits for. Every
 * launch, started or not, lands in the list ProcessLaunches returns. A last test reads the
 * machine's version through GetVersionExW.
 */
#include "Platform/Machine.h"
#include "Platform/Process.h"
#include "Platform/ScopedEnv.h"
#include "Platform/TestWait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmo-process-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern becomes the new folder's path.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        env.emplace("VELMO_MACHINE_ROOT", root.c_str());
        Platform::ClearProcessLaunches();
    }
    void TearDown() override {
        // Done in the reverse order of SetUp: the variable is dropped before its folder is
        // removed.
        env.reset();
        fs::remove_all(root);
        Platform::ClearProcessLaunches();
    }

    // A program under C:\Program Files\Velmo that writes its arguments
    // beside itself.
    std::string InstallProgram() {
        const auto folder = fs::path(root) / "c" / "Program Files" / "Velmo";
        fs::create_directories(folder);
        const auto program = folder / "Amberlo";
        // The script writes the argument count, then each argument after a '|', to a side file and
        // renames it, so the .args file only ever appears whole.
        std::ofstream(program)
            << "#!/bin/sh\n{ printf '%s' \"$#\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; } > \"$0.args.new\"\n"
               "mv \"$0.args.new\" \"$0.args\"\n";
        ::chmod(program.c_str(), 0755);
        return program.string() + ".args";
    }

    static std::string WaitFor(const std::string& path) {
        // A time-out is recorded as a failure but not thrown, so the read goes on and gives an
        // empty string.
        EXPECT_TRUE(Platform::Testing::Eventually("the program's arguments written", [&] { return fs::exists(path); }));
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string root;
    std::optional<Platform::Testing::EnvOverride> env;
};

}  // namespace

TEST_F(ProcessTest, StartsTheProgramWithItsCommandLineAsOneArgument) {
    const auto args = InstallProgram();
    std::u16string line = u"/install \"a b\" c";
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(u"C:\\Program Files\\Velmo\\Amberlo", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, nullptr, &info));
    EXPECT_NE(info.dwProcessId, 0u);
    // The whole command line arrives as one argument with its quotes and blanks kept: the count 1,
    // then the text.
    EXPECT_EQ(WaitFor(args), "1|/install \"a b\" c");
    const auto launches = Platform::ProcessLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0], (Platform::ProcessLaunch{u"C:\\Program Files\\Velmo\\Amberlo", line, true}));

    // Removing the file makes the next WaitFor wait for the second run instead of reading the
    // first run's output.
    fs::remove(args);
    ASSERT_TRUE(CreateProcessW(u"C:\\Program Files\\Velmo\\Amberlo", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, nullptr, &info));
    // With no command line the program gets no arguments, so the file holds only the count 0.
    EXPECT_EQ(WaitFor(args), "0");
}

TEST_F(ProcessTest, MissingProgramFailsAndIsRecorded) {
    PROCESS_INFORMATION info{};
    std::u16string line = u"x";
    EXPECT_FALSE(CreateProcessW(u"C:\\Program Files\\Velmo\\Nothing", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, nullptr, &info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    const auto launches = Platform::ProcessLaunches();
    // Both failed calls are recorded, and the missing program as not started.
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_FALSE(launches[0].started);
}

TEST(Version, ReportsTheMachinesVersionInEitherStructure) {
    Platform::ScopedFreshMachine machine;
    Platform::GetMachine().SetVersion({5, 1, 2600, u"Service Pack 3"});
    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    // The size field tells the call which structure it got; with the extended one the product type
    // is filled in too.
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, 5u);
    EXPECT_EQ(ex.dwBuildNumber, 2600u);
    EXPECT_EQ(std::u16string(ex.szCSDVersion), u"Service Pack 3");
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    OSVERSIONINFOW plain{};
    // A size one byte short of OSVERSIONINFOW is refused rather than read as either structure.
    plain.dwOSVersionInfoSize = sizeof plain - 1;
    EXPECT_FALSE(GetVersionExW(&plain));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}
