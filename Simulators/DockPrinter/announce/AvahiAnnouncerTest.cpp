// The Avahi announcer over a stand-in avahi-publish (first on PATH), whose
// service record the test lets the "daemon" establish when it chooses.
#include "Simulators/DockPrinter/announce/Announcers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An avahi-publish that establishes the address record at once and the
// service record when a line comes on the fifo "go", and says which it
// established on the fifo "said".
constexpr const char* kFakePublisher = R"(#!/bin/sh
dir=$(dirname "$0")
if [ "$1" = -s ]; then
    read -r line <"$dir/go"
    echo "Established under name '$5'"
    echo service >"$dir/said"
else
    echo "Established under name '$3'"
    echo address >"$dir/said"
fi
exec sleep 600
)";

class AvahiAnnouncerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "avahi-announcer-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "avahi-publish") << kFakePublisher;
        fs::permissions(dir_ / "avahi-publish", fs::perms::owner_all);
        ASSERT_EQ(::mkfifo((dir_ / "go").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((dir_ / "said").c_str(), 0600), 0);
        // Opened both ways, neither end waits for the other.
        go_ = ::open((dir_ / "go").c_str(), O_RDWR | O_CLOEXEC);
        said_ = ::open((dir_ / "said").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(go_, 0);
        ASSERT_GE(said_, 0);
        path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (dir_.string() + ":" + path_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", path_.c_str(), 1);
        if (go_ >= 0) ::close(go_);
        if (said_ >= 0) ::close(said_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Lets the service record be established and waits until the stand-in
    // has established both records.
    void Establish() {
        ASSERT_EQ(::write(go_, "go\n", 3), 3);
        std::string said;
        while (said.find("address") == std::string::npos || said.find("service") == std::string::npos) {
            pollfd ready{said_, POLLIN, 0};
            ASSERT_EQ(::poll(&ready, 1, 30000), 1)
                << "the stand-in publishers did not establish both records in 30 s: " << said;
            char buffer[64];
            const ssize_t n = ::read(said_, buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            said.append(buffer, static_cast<std::size_t>(n));
        }
    }

    fs::path dir_;
    std::string path_;
    int go_ = -1;
    int said_ = -1;
};

TEST_F(AvahiAnnouncerTest, FailureFollowsADaemonThatEstablishesTheServiceLate) {
    const auto announcer = Simulators::Dock::MakeAvahiAnnouncer(0ms);
    Simulators::Dock::ServiceAnnouncement announcement;
    announcement.instanceName = "Glimmer Dock late";
    announcement.hostName = "glimmer-dock-late.local";
    announcer->Announce(announcement);
    EXPECT_NE(announcer->Failure(), "");
    Establish();
    EXPECT_EQ(announcer->Failure(), "");
    announcer->Withdraw(announcement);
}

}  // namespace
