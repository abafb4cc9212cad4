// Prints a photo through the whole print path into the simulated dock, on
// the real clock, as an application that prints photos does: the photo is
// scaled to fill the page, the driver host renders it with the rendering
// plug-in, the language monitor paces it to the dock over USB001, and the
// dock prints the page as a PNG file of its own under the machine root.
//
//   velmo-print-demo PHOTO.ppm [--landscape] [--filter]   (--help for more)
#include "PrintPathRig.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

constexpr const char* kUsage =
    "usage: velmo-print-demo PHOTO.ppm [--landscape] [--filter]\n"
    "Prints a photo (a binary PPM pixmap, as samplephoto draws it) on a simulated\n"
    "machine through the rendering plug-in, the spooler, the language monitor and\n"
    "the USB port into the simulated dock, which writes the page into\n"
    "$VELMO_MACHINE_ROOT/printed (default root ~/.velmo-machine) as the first free\n"
    "page-NNNN.png and says which. Earlier pages there are kept.\n"
    "The photo fills the 6x4 inch page, as photo printers print without borders:\n"
    "it is scaled, keeping its proportions, until it covers the whole page, and\n"
    "what then reaches over the page is cut off evenly on both sides.\n"
    "Stopped by Ctrl-C, SIGTERM or SIGHUP, it removes its working folder in\n"
    "$TMPDIR and leaves no page half written.\n"
    "  --landscape   print in landscape orientation; without it a photo wider\n"
    "                than tall prints in landscape, any other in portrait\n"
    "  --filter      set the queue's colour filter to the test filter, which\n"
    "                swaps red and blue in every row, so the page shows that\n"
    "                the rendering plug-in ran the filter\n"
    "  --help        show this text\n";

// The dock's 6x4 inch sheet with its bleed, portrait, at 300 dots per inch.
constexpr int kSheetWidth = 1248, kSheetHeight = 1856;

int Refuse(const std::string& reason) {
    std::fprintf(stderr, "velmo-print-demo: %s\n%s", reason.c_str(), kUsage);
    return 2;
}

int Fail(const std::string& reason) {
    std::fprintf(stderr, "velmo-print-demo: %s\n", reason.c_str());
    return 1;
}

// What went wrong, in the words of the system call that failed.
std::string Describe(const std::exception& error) {
    if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        const std::string path = file->path1().empty() ? "" : file->path1().string() + ": ";
        return path + file->code().message();
    }
    return error.what();
}

// The photo scaled to cover a page of width x height, keeping its
// proportions, and centred on it, so that what reaches over the page is cut
// off evenly on both sides. Bilinear between the photo's pixel centres.
Platform::PageImage FillPage(const Platform::PageImage& photo, int width, int height, std::string& said) {
    const double scale = std::max(static_cast<double>(width) / photo.width, static_cast<double>(height) / photo.height);
    const double left = (photo.width * scale - width) / 2, top = (photo.height * scale - height) / 2;
    Platform::PageImage page(width, height);
    for (int y = 0; y < height; ++y) {
        const double sy = std::clamp((y + 0.5 + top) / scale - 0.5, 0.0, photo.height - 1.0);
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, photo.height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < width; ++x) {
            const double sx = std::clamp((x + 0.5 + left) / scale - 0.5, 0.0, photo.width - 1.0);
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, photo.width - 1);
            const double fx = sx - x0;
            BYTE* out = page.Pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                const double upper = photo.Pixel(x0, y0)[c] * (1 - fx) + photo.Pixel(x1, y0)[c] * fx;
                const double lower = photo.Pixel(x0, y1)[c] * (1 - fx) + photo.Pixel(x1, y1)[c] * fx;
                out[c] = static_cast<BYTE>(std::lround(std::clamp(upper * (1 - fy) + lower * fy, 0.0, 255.0)));
            }
        }
    }
    const long scaledWidth = std::lround(photo.width * scale), scaledHeight = std::lround(photo.height * scale);
    if (photo.width == width && photo.height == height) {
        said = "the page's size, " + std::to_string(width) + "x" + std::to_string(height) + ": printed as it is";
        return page;
    }
    said = "scaled to " + std::to_string(scaledWidth) + "x" + std::to_string(scaledHeight) + " to fill the " +
           std::to_string(width) + "x" + std::to_string(height) + " page, ";
    if (scaledWidth > width)
        said += std::to_string(scaledWidth - width) + " columns cut off, half on the left, half on the right";
    else if (scaledHeight > height)
        said += std::to_string(scaledHeight - height) + " rows cut off, half at the top, half at the bottom";
    else
        said += "nothing cut off";
    return page;
}

// Ctrl-C, SIGTERM and SIGHUP end the run as its own end does: a thread of
// its own waits for them (every other thread has them blocked), lets the dock
// finish or drop the page it is writing and begin no other, removes the
// working folder, and then ends the program by the signal. A signal that
// whoever started the run ignores (a background job's Ctrl-C) stays ignored.
class SignalEnding {
public:
    SignalEnding() {
        sigemptyset(&signals_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction was {};
            if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
            sigaddset(&signals_, signal);
            wake_ = signal;
        }
        if (wake_ == 0) return;
        ::pthread_sigmask(SIG_BLOCK, &signals_, &before_);
        watcher_ = std::thread([this] { Watch(); });
    }
    ~SignalEnding() {
        if (wake_ == 0) return;
        {
            const std::lock_guard lock(mutex_);
            over_ = true;
        }
        ::pthread_kill(watcher_.native_handle(), wake_);
        watcher_.join();
        // One that came meanwhile ends the program now, as it would have.
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SignalEnding(const SignalEnding&) = delete;
    SignalEnding& operator=(const SignalEnding&) = delete;

    // A signal waits while the run holds this, so that it never races the
    // making of what it takes away.
    std::unique_lock<std::mutex> Hold() { return std::unique_lock(mutex_); }

    // What a signal takes away, given with Hold() held, until the handle goes.
    class Watching {
    public:
        Watching(SignalEnding& ending, const std::filesystem::path& folder, Simulators::DockPrinter* dock)
            : ending_(ending) {
            ending_.folder_ = &folder;
            ending_.dock_ = dock;
        }
        ~Watching() {
            const std::lock_guard lock(ending_.mutex_);
            ending_.folder_ = nullptr;
            ending_.dock_ = nullptr;
        }
        Watching(const Watching&) = delete;
        Watching& operator=(const Watching&) = delete;

    private:
        SignalEnding& ending_;
    };

private:
    void Watch() {
        int signal = 0;
        while (::sigwait(&signals_, &signal) != 0) {
        }
        const std::lock_guard lock(mutex_);
        if (over_) return;
        if (dock_ != nullptr) dock_->SetOutputFolder("");
        if (folder_ != nullptr) {
            std::error_code ignored;
            std::filesystem::remove_all(*folder_, ignored);
        }
        ::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        std::_Exit(128 + signal);
    }

    sigset_t signals_{};
    sigset_t before_{};
    int wake_ = 0;  // one of the signals: the watcher's wake-up at the end
    std::thread watcher_;
    std::mutex mutex_;
    bool over_ = false;
    const std::filesystem::path* folder_ = nullptr;
    Simulators::DockPrinter* dock_ = nullptr;
};

// A folder of the run's own for what the print path reads, removed with
// everything in it when the run ends.
class WorkingFolder {
public:
    WorkingFolder() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error)
            throw std::runtime_error("cannot make a working folder: the folder for temporary files ($TMPDIR) is "
                                     "not usable: " + error.message());
        std::string pattern = (base / "velmo-print-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a working folder in " + base.string() + ": " + std::strerror(errno));
        path_ = pattern;
    }
    ~WorkingFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every one inherits the blocked signals.
    SignalEnding ending;
    // Asking for help wins wherever it stands.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    std::string photo;
    std::optional<SHORT> orientation;
    bool filter = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--landscape")
            orientation = DMORIENT_LANDSCAPE;
        else if (arg == "--filter")
            filter = true;
        else if (arg.starts_with("-"))
            return Refuse("unknown option '" + arg + "'");
        else if (!photo.empty())
            return Refuse("one photo at a time ('" + photo + "', then '" + arg + "')");
        else
            photo = arg;
    }
    if (photo.empty()) return Refuse("no photo given");
    try {
        const Platform::PageImage image = Platform::LoadPpm(photo);
        // The sheet is portrait; a wider photo turned onto it is not cut off.
        if (!orientation) orientation = image.width > image.height ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        const bool landscape = *orientation == DMORIENT_LANDSCAPE;
        // Known before the job, not after it, when the page cannot be kept.
        const std::filesystem::path printed = std::filesystem::path(Platform::MachineRoot()) / "printed";
        std::error_code error;
        std::filesystem::create_directories(printed, error);
        if (error) return Fail("cannot make the folder " + printed.string() + " for the page: " + error.message());
        std::string placed;
        const Platform::PageImage page = FillPage(image, landscape ? kSheetHeight : kSheetWidth,
                                                  landscape ? kSheetWidth : kSheetHeight, placed);
        auto hold = ending.Hold();
        const WorkingFolder work;
        Platform::ScopedFreshMachine machine;
        PrintPath::RigOptions options;
        options.dataFolder = std::filesystem::path(VELMO_SOURCE_DIR) / "data";
        options.installFolder = work.Path() / "install";
        options.outputFolder = printed.string();
        options.testFilter = filter;
        PrintPath::PrintPathRig rig(options);
        const SignalEnding::Watching watching(ending, work.Path(), rig.dock.get());
        hold.unlock();
        std::printf("printing %s (%dx%d, %s) on \"%s\" at %s ...\n", photo.c_str(), image.width, image.height,
                    landscape ? "landscape" : "portrait", "Velmo Glimmer Dock", "USB001");
        std::printf("the photo is %s\n", placed.c_str());
        std::fflush(stdout);
        const PrintPath::JobOutcome job = rig.Print(page, *orientation);
        const auto pages = rig.dock->PrintedPages();
        if (!job.printed || pages.empty() || pages[0].file.empty()) {
            const auto errors = rig.dock->PrintErrors();
            return Fail("the page did not print: " + (!errors.empty() ? errors.front().what
                                                      : job.jobGone   ? std::string("the job was deleted")
                                                                      : std::string("the dock received no whole page")));
        }
        std::printf("the dock printed page %u (%ux%u, kind %u) after %zu held offers\n", pages[0].number,
                    pages[0].width, pages[0].height, static_cast<unsigned>(pages[0].kind), job.holds);
        std::printf("printed page: %s\n", pages[0].file.c_str());
        return 0;
    } catch (const std::bad_alloc&) {
        return Fail("not enough memory to print " + photo);
    } catch (const std::exception& e) {
        return Fail(Describe(e));
    }
}
