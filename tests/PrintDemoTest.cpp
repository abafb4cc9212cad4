// The print demo as a person runs it: the page it prints from a photo, the
// file it names, and what it leaves in the machine folder.
#include "Platform/DriverHost.h"
#include "Platform/Paths.h"
#include "Platform/Png.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Colour = std::array<BYTE, 3>;
constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};
constexpr std::uint32_t kSheetWidth = 1248, kSheetHeight = 1856;

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmo-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A photo whose every column has the colour columnColour(x) gives it.
template <typename Columns>
std::string SavePhoto(const std::filesystem::path& path, int width, int height, Columns columnColour) {
    Platform::PageImage photo(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Colour colour = columnColour(x);
            std::copy(colour.begin(), colour.end(), photo.Pixel(x, y));
        }
    Platform::SavePpm(photo, path.string());
    return path.string();
}

// One run of velmo-print-demo on a machine folder, its output kept in files.
class DemoRun {
public:
    DemoRun(const std::filesystem::path& root, const std::string& photo, const std::filesystem::path& logs)
        : out_(logs.string() + ".out"), err_(logs.string() + ".err") {
        const std::string program = Platform::ProgramDirectory() + "/velmo-print-demo";
        // Made before the fork: the child only opens, duplicates and runs.
        std::vector<std::string> environment{"VELMO_MACHINE_ROOT=" + root.string()};
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (!std::string_view(*variable).starts_with("VELMO_MACHINE_ROOT=")) environment.emplace_back(*variable);
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const char* argv[] = {program.c_str(), photo.c_str(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
            ::execve(program.c_str(), const_cast<char* const*>(argv), envp.data());
            ::_exit(127);
        }
    }
    ~DemoRun() { Finish(); }
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;

    // Waits for the run to end; true when it ended with status 0.
    bool Finish() {
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
            pid_ = -1;
        }
        return pid_ == -1 && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }
    // What it said, for failure messages.
    std::string Said() const { return ReadAll(out_) + ReadAll(err_); }
    // The page the run says it printed; empty when it names none.
    std::string Page() const {
        const std::string out = ReadAll(out_), mark = "printed page: ";
        const auto at = out.find(mark);
        if (at == std::string::npos) return {};
        return out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
    }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    int status_ = 0;
};

// How many pixels of the page are not what expected(x, y, pixel) accepts,
// and where the first one lies.
template <typename Expectation>
std::string Mismatches(const Platform::RgbImage& page, Expectation expected) {
    std::size_t count = 0;
    std::string first;
    for (std::uint32_t y = 0; y < page.height; ++y)
        for (std::uint32_t x = 0; x < page.width; ++x) {
            const std::uint8_t* p = &page.rgb[(std::size_t{y} * page.width + x) * 3];
            if (expected(x, y, Colour{p[0], p[1], p[2]})) continue;
            if (count++ == 0)
                first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(p[0]) +
                        " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
        }
    return count == 0 ? std::string() : std::to_string(count) + " pixels amiss," + first;
}

// The photo is scaled until it covers the page and centred on it: of a
// 400x200 photo on the 1856x1248 landscape page, 51 columns on each side
// reach over the page. Its left half is blue, its right half green, and its
// outer 40 columns on each side red, which must not show.
TEST(PrintDemo, APhotoFillsThePageAndWhatReachesOverIsCutOffEvenly) {
    TemporaryFolder folder;
    const std::string photo = SavePhoto(folder.Path() / "wide.ppm", 400, 200, [](int x) {
        return x < 40 || x >= 360 ? kRed : x < 200 ? kBlue : kGreen;
    });
    DemoRun run(folder.Path() / "machine", photo, folder.Path() / "run");
    ASSERT_TRUE(run.Finish()) << run.Said();
    ASSERT_FALSE(run.Page().empty()) << run.Said();
    const Platform::RgbImage page = Platform::ReadPng(run.Page());
    ASSERT_EQ(page.width, kSheetWidth);
    ASSERT_EQ(page.height, kSheetHeight);
    // In landscape the photo's rows run down the sheet, its left edge at the
    // top; only the rows around the middle blend blue into green.
    const std::string amiss = Mismatches(page, [](std::uint32_t, std::uint32_t y, Colour pixel) {
        if (y < kSheetHeight / 2 - 8) return pixel == kBlue;
        if (y >= kSheetHeight / 2 + 8) return pixel == kGreen;
        return pixel[0] == 0 && pixel[1] + pixel[2] >= 254 && pixel[1] + pixel[2] <= 256;
    });
    EXPECT_TRUE(amiss.empty()) << amiss << "\n" << run.Said();
}

// Two runs at once on one machine folder: each prints into a file of its
// own, whole, and names it.
TEST(PrintDemo, TwoRunsAtOnceEachNameAWholePageOfTheirOwn) {
    TemporaryFolder folder;
    const auto root = folder.Path() / "machine";
    const std::string blue = SavePhoto(folder.Path() / "blue.ppm", 300, 200, [](int) { return kBlue; });
    const std::string green = SavePhoto(folder.Path() / "green.ppm", 300, 200, [](int) { return kGreen; });
    DemoRun first(root, blue, folder.Path() / "first");
    DemoRun second(root, green, folder.Path() / "second");
    ASSERT_TRUE(first.Finish()) << first.Said();
    ASSERT_TRUE(second.Finish()) << second.Said();
    ASSERT_FALSE(first.Page().empty()) << first.Said();
    EXPECT_NE(first.Page(), second.Page());
    for (const auto& [run, colour] : {std::pair<DemoRun*, Colour>{&first, kBlue}, {&second, kGreen}}) {
        const Platform::RgbImage page = Platform::ReadPng(run->Page());
        const std::string amiss =
            Mismatches(page, [colour](std::uint32_t, std::uint32_t, Colour pixel) { return pixel == colour; });
        EXPECT_TRUE(amiss.empty()) << run->Page() << ": " << amiss;
    }
}

// What a person keeps in the machine folder stays: an install folder of
// their own and the pages printed before.
TEST(PrintDemo, ARunRemovesNothingItDidNotMake) {
    TemporaryFolder folder;
    const auto root = folder.Path() / "machine";
    std::filesystem::create_directories(root / "install");
    std::filesystem::create_directories(root / "printed");
    std::ofstream(root / "install" / "notes.txt") << "mine\n";
    std::ofstream(root / "printed" / "page-0001.png") << "an earlier page\n";
    const std::string photo = SavePhoto(folder.Path() / "blue.ppm", 300, 200, [](int) { return kBlue; });
    DemoRun run(root, photo, folder.Path() / "run");
    ASSERT_TRUE(run.Finish()) << run.Said();
    EXPECT_TRUE(ReadAll(root / "install" / "notes.txt") == "mine\n") << "the person's install folder is gone";
    EXPECT_TRUE(ReadAll(root / "printed" / "page-0001.png") == "an earlier page\n") << "the earlier page is gone";
    EXPECT_EQ(run.Page(), (root / "printed" / "page-0002.png").string()) << run.Said();
}

}  // namespace
