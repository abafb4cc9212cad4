// Prints a photo through the whole print path into the simulated dock, on
// the real clock, as an application that prints photos does: the photo is
// scaled to fill the page, the driver host renders it with the rendering
// plug-in, the language monitor paces it to the dock over USB001, and the
// dock prints the page as a PNG file of its own under the machine root.
//
//   velmo-print-demo PHOTO.ppm [--landscape] [--filter]   (--help for more)
#include "PrintPathRig.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>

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
    std::string photo;
    std::optional<SHORT> orientation;
    bool filter = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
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
        const WorkingFolder work;
        Platform::ScopedFreshMachine machine;
        PrintPath::RigOptions options;
        options.dataFolder = std::filesystem::path(VELMO_SOURCE_DIR) / "data";
        options.installFolder = work.Path() / "install";
        options.outputFolder = printed.string();
        options.testFilter = filter;
        PrintPath::PrintPathRig rig(options);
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
