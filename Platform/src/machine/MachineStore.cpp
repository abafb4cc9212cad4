/*
 * Keeps the simulated machine's state in text files under a machine folder, and coordinates access
 * to that folder between threads and processes. BoundFile reads a file up to 64 MiB and remembers
 * a stamp of it (device, inode, size and modification time), so that Changed can tell when another
 * program replaced the file. MachineFolderLock serializes access to the folder across processes
 * with flock on a lock file. Within one process it uses one recursive mutex per lock file, so
 * nested locks on one folder only count depth. LoadMachine parses machine.txt and docks.txt, binds
 * the registry, spooler and drivers to their files, and hooks a dock list that is re-read on each
 * hub walk. SaveMachine formats every part first and then writes the four files under the folder
 * lock.
 */
#include "MachineStore.h"

#include "Platform/DockLink.h"
#include "Platform/Machine.h"
#include "Platform/Paths.h"
#include "DiskFile.h"
#include "Utf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform::detail {
namespace {

// 64 << 20 is 64 MiB (67,108,864 bytes), the bound Read applies both to the size fstat reports and
// to the text actually read.
constexpr off_t kMaxFileSize = 64 << 20;

// The message is built from errno, so this must run before any other call that could change errno.
std::runtime_error SystemError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

WriteError SystemWriteError(const std::string& what, const std::string& path) {
    return WriteError(what + " " + path + ": " + std::strerror(errno));
}

// Two stamps are equal only when all four fields match; the time is folded into nanoseconds, e.g.
// tv_sec 5 and tv_nsec 7 give 5000000007.
FileStamp StampOf(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// A lock file as this process holds it: once, however deeply nested.
struct ProcessLock {
    // Kept locked from the constructor of a MachineFolderLock to its destructor; recursive so the
    // thread that holds the folder can nest another lock on it.
    std::recursive_mutex mutex;
    // Number of nested holders in this process; fd carries the flock and is -1 while nobody holds
    // it.
    int depth = 0;
    int fd = -1;
};

// One a lock file, by its device and inode, so that two names of one folder
// share it: a second flock of the same file would wait for this process.
ProcessLock& ProcessLockOf(const struct stat& file) {
    static std::mutex guard;
    // Allocated once and never freed, and entries are never erased, so the returned references
    // stay valid for the whole run; guard protects only the map lookup.
    static auto* locks = new std::map<std::pair<dev_t, ino_t>, std::unique_ptr<ProcessLock>>;
    std::lock_guard lock(guard);
    // operator[] creates an empty slot on the first use of a (device, inode) pair, and the
    // unique_ptr keeps each ProcessLock at a fixed address.
    auto& slot = (*locks)[{file.st_dev, file.st_ino}];
    if (!slot) slot = std::make_unique<ProcessLock>();
    return *slot;
}

// Who holds a lock file, as its holder wrote it ("PID NAME").
std::string HolderOf(int fd) {
    char text[256] = {};
    // pread reads at most 255 bytes from offset 0 without moving the file position; a failed read
    // gives an empty holder.
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string holder(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
    const auto blank = holder.find(' ');
    // For example, "4242 tool\n" gives "tool (process 4242)", while text with no blank, or one
    // that starts with a blank, gives "another program".
    if (blank == std::string::npos || blank == 0) return "another program";
    return EscapeControlCharacters(holder.substr(blank + 1)) + " (process " +
           EscapeControlCharacters(holder.substr(0, blank)) + ")";
}

void CreateFolder(const std::string& folder) {
    std::error_code error;
    // create_directories does not fail when the folder already exists; only a real error becomes a
    // WriteError.
    std::filesystem::create_directories(folder, error);
    if (error) throw WriteError("cannot create the machine folder " + folder + ": " + error.message());
}

}  // namespace

BoundFile::BoundFile(std::string path) : path_(std::move(path)) {}

std::string BoundFile::Folder() const {
    // For example, "/a/b.txt" gives "/a", "/b.txt" gives "/" and "b.txt" gives ".".
    const auto slash = path_.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path_.substr(0, slash);
}

bool BoundFile::Changed() const {
    struct stat st {};
    // A file that cannot be stat'ed counts as changed only when it had a stamp, so a file that was
    // missing and is still missing is unchanged.
    if (::stat(path_.c_str(), &st) != 0) return stamp_.has_value();
    return !stamp_ || !(*stamp_ == StampOf(st));
}

FileContents BoundFile::Read() const {
    FileContents contents;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is not an error: the result has neither text nor stamp, and callers take
        // that as empty data.
        if (errno == ENOENT) return contents;
        throw SystemError("cannot open", path_);
    }
    const ClosedAtEnd closed{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw SystemError("cannot read", path_);
    const auto tooLarge = MachineFileError(path_ + ": larger than 64 MiB");
    // The size is checked before reading and again on the text returned. The stamp is taken from
    // the fstat made before the read.
    if (st.st_size > kMaxFileSize) throw tooLarge;
    std::string text = ReadOpenFile(fd, path_, static_cast<std::size_t>(kMaxFileSize));
    if (text.size() > static_cast<std::size_t>(kMaxFileSize)) throw tooLarge;
    contents.text = std::move(text);
    contents.stamp = StampOf(st);
    return contents;
}

void BoundFile::Write(const std::string& text) {
    // Creating the folder first lets a first save into a new machine folder succeed. A
    // runtime_error from WriteDiskFile becomes a WriteError, which MachineFileFailure reports as
    // ERROR_CANTWRITE.
    CreateFolder(Folder());
    try {
        WriteDiskFile(path_, text);
    } catch (const std::runtime_error& error) {
        throw WriteError(error.what());
    }
    struct stat st {};
    // The stamp is taken after the write, so this process's own write is not later seen as a
    // change.
    if (::stat(path_.c_str(), &st) != 0) throw SystemWriteError("cannot read", path_);
    stamp_ = StampOf(st);
}

DWORD MachineFileFailure(const std::exception& error) {
    std::fprintf(stderr, "simulated machine: %s\n", error.what());
    if (dynamic_cast<const WriteError*>(&error) != nullptr) return ERROR_CANTWRITE;
    if (dynamic_cast<const MachineBusyError*>(&error) != nullptr) return ERROR_CANTWRITE;
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    // Anything not matched above, such as the size error thrown by Read, is reported as a corrupt
    // registry.
    return ERROR_REGISTRY_CORRUPT;
}

}  // namespace Platform::detail

namespace Platform {

MachineFolderLock::MachineFolderLock(const std::string& folder, std::chrono::milliseconds bound,
                                     const std::string& lockName)
    : path_(folder + "/" + lockName) {
    using namespace detail;
    // The folder is created first, so that its lock file can be opened with O_CREAT.
    CreateFolder(folder);
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw SystemWriteError("cannot open", path_);
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        const auto error = SystemWriteError("cannot open", path_);
        ::close(fd);
        throw error;
    }
    // A thread of this process that already holds the folder only raises depth here, because a
    // second flock from this process would wait for itself; other threads block on the mutex.
    auto& lock = ProcessLockOf(file);
    lock.mutex.lock();
    if (lock.depth > 0) {
        ::close(fd);
        ++lock.depth;
        held_ = &lock;
        return;
    }
    // Polled, so that a holder that stopped is told within the bound.
    const auto until = std::chrono::steady_clock::now() + bound;
    auto pause = std::chrono::milliseconds(1);
    // EINTR retries at once, and any error other than EWOULDBLOCK fails at once with a WriteError.
    // EWOULDBLOCK past the deadline fails with a MachineBusyError that names the holder.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const auto now = std::chrono::steady_clock::now();
        if (errno != EWOULDBLOCK || now >= until) {
            const std::string failure =
                errno != EWOULDBLOCK
                    ? "cannot lock " + path_ + ": " + std::strerror(errno)
                    : "the machine folder " + folder + " is held by " + HolderOf(fd) + ", which did not let go of it within " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
            ::close(fd);
            lock.mutex.unlock();
            if (errno != EWOULDBLOCK) throw WriteError(failure);
            throw MachineBusyError(failure);
        }
        // The pause doubles up to 20 ms (1, 2, 4, 8, 16, 20, 20… ms) and is cut short so that no
        // sleep passes the deadline.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    // For a program that waits in vain: who holds the folder.
    const std::string holder = std::to_string(::getpid()) + " " + program_invocation_short_name + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.data(), holder.size(), 0) < 0) {
        // Only a waiter's message would miss it.
    }
    // fd and depth are recorded only once flock has succeeded.
    lock.fd = fd;
    lock.depth = 1;
    held_ = &lock;
}

std::string MachineFolderLock::Holder(const std::string& folder, const std::string& lockName) {
    const std::string path = folder + "/" + lockName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The lock file is read without locking it; a file that cannot be opened reads as "another
    // program".
    if (fd < 0) return "another program";
    const ClosedAtEnd closed{fd};
    return detail::HolderOf(fd);
}

MachineFolderLock::~MachineFolderLock() {
    auto& lock = *static_cast<detail::ProcessLock*>(held_);
    // Only the outermost holder empties the lock file, releases the flock and closes it; every
    // holder unlocks the mutex once, matching its lock in the constructor.
    if (--lock.depth == 0) {
        if (::ftruncate(lock.fd, 0) != 0) {
            // The next holder writes its own name over it.
        }
        ::flock(lock.fd, LOCK_UN);
        ::close(lock.fd);
        lock.fd = -1;
    }
    lock.mutex.unlock();
}

namespace {

// Two names of one folder (relative, through links, with a trailing '/')
// name one machine.
std::string FullFolderName(const std::string& folder) {
    std::error_code error;
    auto full = std::filesystem::absolute(folder, error);
    // weakly_canonical resolves links and ".." even where the trailing parts do not exist yet; on
    // any error the name is returned as given.
    if (!error) full = std::filesystem::weakly_canonical(full, error);
    if (error) return folder;
    std::string name = full.string();
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

}  // namespace

// Returns 0 after printing usage for help, 2 for bad arguments or text that is not UTF-8, 1 when
// loading the machine fails, and nullopt when the program should go on.
std::optional<int> StartProgram(int argc, char** argv, const char* name, const char* usage, unsigned operands) {
    // Asking for help wins wherever it stands; after "--" every argument is
    // an operand, whatever it looks like.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    const auto refuse = [&](const std::string& reason) {
        std::fprintf(stderr, "%s: %s\n%s", name, reason.c_str(), usage);
        return 2;
    };
    // Any argument is refused when operands is 0, even "--".
    if (argc > 1 && operands == 0)
        return refuse("it takes no arguments, got '" + EscapeControlCharacters(argv[1]) + "'");
    std::vector<const char*> given;
    bool optionsOver = false;
    for (int i = 1; i < argc; ++i) {
        if (!optionsOver && std::strcmp(argv[i], "--") == 0) {
            optionsOver = true;
        } else if (!optionsOver && argv[i][0] == '-') {
            return refuse("unknown option '" + EscapeControlCharacters(argv[i]) + "'");
        } else if (given.size() == operands) {
            return refuse("it takes " +
                          (operands == 1 ? std::string("one argument") : std::to_string(operands) + " arguments") +
                          ", got '" + EscapeControlCharacters(argv[i]) + "' after '" +
                          EscapeControlCharacters(given.back()) + "'");
        } else {
            given.push_back(argv[i]);
        }
    }
    // Names on the command line are taken as typed, in UTF-8.
    for (int i = 1; i < argc; ++i) {
        if (!Utf8ToUtf16(argv[i])) {
            std::fprintf(stderr, "%s: '%s' on the command line is not UTF-8 text\n", name,
                         EscapeControlCharacters(argv[i]).c_str());
            return 2;
        }
    }
    try {
        LoadMachine();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
    return std::nullopt;
}

namespace {

constexpr unsigned kMaxDockPort = 127;

// The docks of a machine kept on disk as the device tree holds them: each
// walk of the USB tree first brings them in line with docks.txt, so a dock
// attached or detached while a program runs is seen by its next walk.
class LinkedDocks {
public:
    LinkedDocks(std::string folder, detail::BoundFile file, DEVINST rootHub)
        : folder_(std::move(folder)), file_(std::move(file)), rootHub_(rootHub) {}

    void PlugIn(const std::vector<DockEntry>& docks) {
        // mutex_ serializes PlugIn with Refresh, which the hub-walk hook may call from other
        // threads.
        std::lock_guard lock(mutex_);
        Replace(docks);
    }

    void Refresh() {
        std::lock_guard lock(mutex_);
        if (!file_.Changed()) return;
        try {
            const auto contents = file_.Read();
            // The parse comes before Accept, so a failing parse leaves the old stamp and Changed
            // stays true. A missing docks.txt detaches every dock.
            const auto docks = contents.text ? ParseDocksText(*contents.text, file_.Path()) : std::vector<DockEntry>{};
            file_.Accept(contents);
            Replace(docks);
        } catch (const std::exception& error) {
            // A list broken by hand leaves the docks as they were, and is
            // told each walk until it is mended.
            detail::MachineFileFailure(error);
        }
    }

private:
    // Docks are compared by DockEntry equality. Docks no longer listed are detached first and new
    // ones attached after, so an entry whose fields changed is detached and attached anew.
    void Replace(const std::vector<DockEntry>& docks) {
        auto& devices = GetMachine().Devices();
        for (const auto& dock : plugged_)
            if (std::find(docks.begin(), docks.end(), dock) == docks.end()) devices.Detach(rootHub_, dock.port);
        for (const auto& dock : docks)
            if (std::find(plugged_.begin(), plugged_.end(), dock) == plugged_.end())
                devices.AttachDevice(rootHub_, dock.port, std::make_shared<LinkedDock>(dock, DockSocketPath(folder_)));
        plugged_ = docks;
    }

    std::mutex mutex_;
    const std::string folder_;
    detail::BoundFile file_;
    const DEVINST rootHub_;
    std::vector<DockEntry> plugged_;
};

}  // namespace

void LoadMachine(const std::string& folder) {
    detail::BoundFile settingsFile(folder + "/machine.txt");
    const auto contents = settingsFile.Read();
    const MachineSettings settings =
        contents.text ? ParseMachineSettingsText(*contents.text, settingsFile.Path()) : MachineSettings{};
    // Read before anything is bound, so a broken list changes nothing.
    detail::BoundFile docksFile(folder + "/docks.txt");
    const auto docksText = docksFile.Read();
    const auto docks = docksText.text ? ParseDocksText(*docksText.text, docksFile.Path()) : std::vector<DockEntry>{};

    auto& machine = GetMachine();
    // If binding the spooler or drivers throws, the parts already bound are unbound again with an
    // empty path, so a failed load leaves none of them tied to the folder.
    machine.Registry().BindFile(folder + "/registry.txt");
    try {
        machine.Spooler().BindFile(folder + "/spooler.txt");
        machine.Drivers().BindFile(folder + "/drivers.txt");
    } catch (...) {
        machine.Registry().BindFile("");
        machine.Spooler().BindFile("");
        throw;
    }
    // The folder's full name is stored, so two names of one folder give the same machine folder.
    machine.SetFolder(FullFolderName(folder));
    machine.SetUserIsAdministrator(settings.administrator);
    machine.SetVersion(settings.version);
    machine.Wireless().SetAccessPoints(settings.networks);

    // The docks the simulator serves, each on its port of one controller,
    // which has every port docks.txt may name, since docks come and go while
    // the program runs.
    docksFile.Accept(docksText);
    auto linked = std::make_shared<LinkedDocks>(folder, std::move(docksFile),
                                                machine.Devices().AddHostController(kMaxDockPort).rootHub);
    linked->PlugIn(docks);
    // The hook holds a shared_ptr, which keeps LinkedDocks alive for as long as the hook is set.
    machine.Devices().SetHubWalkHook([linked] { linked->Refresh(); });
}

void SaveMachine(const std::string& folder) {
    auto& machine = GetMachine();
    MachineSettings settings;
    settings.administrator = machine.UserIsAdministrator();
    settings.version = machine.Version();
    settings.networks = machine.Wireless().AccessPoints();
    // Snapshots and formatting happen before the lock is taken, so the lock covers only the
    // writes.
    const std::string registry = FormatRegistryText(machine.Registry().Snapshot());
    const std::string spooler = FormatSpoolerText(machine.Spooler().Snapshot());
    const std::string drivers = FormatDriverStoreText(machine.Drivers().Snapshot());
    MachineFolderLock lock(folder);
    // The files are written in this order. A WriteError stops the rest, and files written before
    // it stay replaced.
    detail::BoundFile(folder + "/registry.txt").Write(registry);
    detail::BoundFile(folder + "/spooler.txt").Write(spooler);
    detail::BoundFile(folder + "/drivers.txt").Write(drivers);
    detail::BoundFile(folder + "/machine.txt").Write(FormatMachineSettingsText(settings));
}

}  // namespace Platform
