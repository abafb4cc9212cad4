// The dock simulator: serves the docks of a machine kept on disk over the
// Unix socket docks.sock in the machine folder, so that every program of
// the machine reaches the same docks. Each dock's state is kept in
// docks/<serial>.txt and written after every change, under the machine
// folder's lock, so a restarted simulator (or the machine tool) sees what
// programs changed; a change that cannot be written is refused and undone.
// Once asked to quit, it carries out no write, but answers the reads that
// fetch what its docks answered before. A dock whose
// profile fits an access point of machine.txt joins it and announces itself
// through the Avahi daemon (avahi-publish). docks.txt and machine.txt are
// followed while it runs, so docks and networks come and go at once. One
// simulator serves a machine folder: it holds the lock of
// dock-simulator.lock there while it runs.
//
//   velmo-dock-simulator [--root DIR]     (default: $VELMO_MACHINE_ROOT)
#include "Platform/DockLink.h"
#include "Platform/Machine.h"
#include "Platform/MachineFile.h"
#include "Simulators/DockPrinter/DockPrinter.h"
#include "Simulators/DockPrinter/DockStateText.h"
#include "Simulators/DockPrinter/announce/Announcers.h"
#include "ToolFiles.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

namespace {

using namespace Simulators;
namespace Wire = Platform::DockWire;
using Clock = std::chrono::steady_clock;

// The simulator quits: set once, and the write end of the quit pipe closed,
// which wakes the main loop and every connection at once.
std::atomic<bool> g_quitting{false};
int g_quitWrite = -1;

// Safe in a signal handler.
void QuitNow() {
    if (!g_quitting.exchange(true)) ::close(g_quitWrite);
}

extern "C" void OnSignal(int) {
    QuitNow();
}

void Log(const std::string& line) {
    std::cerr << "velmo-dock-simulator: " << line << std::endl;
}

std::string DeviceIdOf(const std::string& product, const std::string& firmware) {
    return "MFG:Velmo;MDL:" + product + ";CMD:VELMO;CLS:PRINTER;DES:Velmo " + product + ";VER:" + firmware + ";";
}

// How long a change waits for another program to let go of the machine
// folder: at most half of what a program waits for its answer, so that a
// change not kept reaches the program as refused.
constexpr std::chrono::seconds kKeepLockBound{Wire::kAnswerSeconds / 2};

// A dock's state file. The dock hands it every change; a change that cannot
// be written is not kept, and the dock undoes it.
class StateFile {
public:
    StateFile(std::string root, Platform::DockEntry entry, Dock::PrinterState saved)
        : root_(std::move(root)),
          entry_(std::move(entry)),
          path_(Dock::StatePath(root_, entry_.serial)),
          saved_(std::move(saved)) {}

    // Whether the state is on disk now.
    bool Keep(Dock::PrinterState state) {
        state.configMode = false;
        std::lock_guard lock(mutex_);
        if (state == saved_) return true;
        try {
            if (forgotten_) throw std::runtime_error(Detached());
            // Held from reading whether the dock is still attached to the
            // rename, so that a dock detached meanwhile gets no file back.
            const Platform::MachineFolderLock folder(root_, kKeepLockBound);
            if (!Attached()) {
                forgotten_ = true;
                throw std::runtime_error(Detached());
            }
            Tools::WriteTextFile(path_, Dock::FormatStateText(state));
            saved_ = std::move(state);
            failure_.clear();
            return true;
        } catch (const std::exception& error) {
            if (failure_ != error.what()) Log(error.what());
            failure_ = error.what();
            return false;
        }
    }

    // Why the state is not on disk; empty when it is.
    std::string Failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    // A dock that was detached: its file is gone and stays gone.
    void Forget() {
        std::lock_guard lock(mutex_);
        forgotten_ = true;
    }

private:
    // Whether docks.txt lists the dock as it was plugged in.
    bool Attached() const {
        const auto listPath = root_ + "/docks.txt";
        const auto listed = Platform::ReadDiskFile(listPath);
        if (!listed) return false;
        const auto entries = Platform::ParseDocksText(*listed, listPath);
        return std::find(entries.begin(), entries.end(), entry_) != entries.end();
    }

    std::string Detached() const { return "dock " + entry_.serial + " is detached: its state is not written"; }

    std::mutex mutex_;
    std::string root_;
    Platform::DockEntry entry_;
    std::string path_;
    Dock::PrinterState saved_;
    std::string failure_;
    bool forgotten_ = false;
};

// A dock's announcer until the dock is detached: then what it announced is
// withdrawn and it announces nothing more.
class Gate final : public Dock::ServiceAnnouncer {
public:
    explicit Gate(std::shared_ptr<Dock::ServiceAnnouncer> inner) : inner_(std::move(inner)) {}
    void Announce(const Dock::ServiceAnnouncement& announcement) override {
        if (const auto inner = Inner()) inner->Announce(announcement);
    }
    void Withdraw(const Dock::ServiceAnnouncement& announcement) override {
        if (const auto inner = Inner()) inner->Withdraw(announcement);
    }
    std::string Failure() const override {
        const auto inner = Inner();
        return inner ? inner->Failure() : std::string();
    }
    // The announcer ends its announcements as it goes, once no call holds it.
    void Close() {
        std::lock_guard lock(mutex_);
        inner_.reset();
    }

private:
    std::shared_ptr<Dock::ServiceAnnouncer> Inner() const {
        std::lock_guard lock(mutex_);
        return inner_;
    }
    mutable std::mutex mutex_;
    std::shared_ptr<Dock::ServiceAnnouncer> inner_;
};

class Docks {
public:
    explicit Docks(std::string root) : root_(std::move(root)), listPath_(root_ + "/docks.txt") {
        controller_ = Platform::GetMachine().Devices().AddHostController(127);
    }

    // The device tree holds every dock it was given, so the docks would
    // outlive this: it lets them go, and each dock then withdraws its
    // announcement and ends its publishers.
    ~Docks() {
        Platform::GetMachine().Devices().Reset();
        docks_.clear();
    }
    Docks(const Docks&) = delete;
    Docks& operator=(const Docks&) = delete;

    // Plugs in the docks docks.txt lists and pulls out those it no longer
    // lists, so that docks attached while the simulator runs are served and
    // those whose profile fits an access point join it at once. Throws when
    // the list cannot be read; a dock whose state cannot be read is left
    // out, and the reason given (all of them when `strict`).
    void Sync(bool strict) {
        const auto listed = Platform::ReadDiskFile(listPath_);
        const auto entries =
            listed ? Platform::ParseDocksText(*listed, listPath_) : std::vector<Platform::DockEntry>{};
        std::vector<std::string> refused;
        std::lock_guard lock(mutex_);
        for (auto it = docks_.begin(); it != docks_.end();) {
            const bool stays = std::find(entries.begin(), entries.end(), it->second.entry) != entries.end();
            if (stays) {
                ++it;
                continue;
            }
            it->second.file->Forget();
            it->second.announcer->Close();
            it->second.dock->Unplug();
            it = docks_.erase(it);
        }
        for (const auto& entry : entries) {
            if (docks_.contains(entry.serial)) continue;
            try {
                Plug(entry);
            } catch (const std::exception& error) {
                refused.push_back("cannot serve dock " + entry.serial + ": " + error.what());
            }
        }
        if (strict && !refused.empty()) throw std::runtime_error(refused.front());
        for (const auto& reason : refused) Log(reason + " (it is left out)");
    }

    std::shared_ptr<DockPrinter> Find(const std::string& serial) {
        std::lock_guard lock(mutex_);
        const auto it = docks_.find(serial);
        return it == docks_.end() ? nullptr : it->second.dock;
    }

    // Writes every dock's state that changed since it was written; the
    // docks whose state could not be, a line each ("serial: reason").
    std::string SaveAll() {
        std::string unsaved;
        for (const auto& [serial, served] : Snapshot()) {
            if (served.dock->KeepState()) continue;
            unsaved += serial + ": " + served.file->Failure() + "\n";
        }
        return unsaved;
    }

    // Whether a dock holds an answer to a request that its program has not
    // read yet.
    bool AnswersUnread() {
        const auto docks = Snapshot();
        return std::any_of(docks.begin(), docks.end(), [](const auto& dock) { return dock.second.dock->AnswerUnread(); });
    }

    // Why the dock is not announced on the network it joined; empty when
    // it is, or when it joined none.
    std::string NetworkTrouble(const std::string& serial) {
        std::shared_ptr<DockPrinter> dock;
        std::shared_ptr<Dock::ServiceAnnouncer> announcer;
        {
            std::lock_guard lock(mutex_);
            const auto it = docks_.find(serial);
            if (it == docks_.end()) return {};
            dock = it->second.dock;
            announcer = it->second.announcer;
        }
        const auto network = dock->JoinedNetwork();
        if (network.empty()) return {};
        const auto failure = announcer->Failure();
        if (failure.empty()) return {};
        return "on network \"" + network + "\", not announced: " + failure;
    }

private:
    struct Served {
        Platform::DockEntry entry;
        std::shared_ptr<DockPrinter> dock;
        std::shared_ptr<StateFile> file;
        std::shared_ptr<Gate> announcer;
    };

    std::vector<std::pair<std::string, Served>> Snapshot() {
        std::lock_guard lock(mutex_);
        return {docks_.begin(), docks_.end()};
    }

    void Plug(const Platform::DockEntry& entry) {
        Platform::UsbPrinterIdentity identity = DockPrinter::DefaultIdentity();
        identity.vendorId = entry.vendorId;
        identity.productId = entry.productId;
        identity.product = std::u16string(entry.product.begin(), entry.product.end());
        identity.serialNumber = std::u16string(entry.serial.begin(), entry.serial.end());
        const auto path = Dock::StatePath(root_, entry.serial);
        const auto text = Platform::ReadDiskFile(path);
        auto state = text ? Dock::ParseStateText(*text, path) : Dock::FactoryState(entry.serial);
        auto file = std::make_shared<StateFile>(root_, entry, state);
        auto dock = std::make_shared<DockPrinter>(identity, state);
        dock->SetDeviceIdBase(DeviceIdOf(entry.product, state.firmware));
        dock->SetStateKeeper([file](const Dock::PrinterState& changed) { return file->Keep(changed); });
        auto announcer = std::make_shared<Gate>(Dock::MakeAvahiAnnouncer());
        dock->SetAnnouncer(announcer);
        dock->Attach(controller_.rootHub, entry.port);
        docks_[entry.serial] = Served{entry, dock, file, announcer};
    }

    std::string root_;
    std::string listPath_;
    Platform::HostControllerNodes controller_;
    std::mutex mutex_;
    std::map<std::string, Served> docks_;
};

// The machine folder, followed while the simulator runs: it is watched, and
// machine.txt (the access points) and docks.txt (the docks) are read again
// whenever they were written or replaced, so docks come and go, and join
// and leave networks, as the files change.
class Folder {
public:
    Folder(const std::string& root, Docks& docks)
        : machinePath_(root + "/machine.txt"), docks_(docks), watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (watch_ < 0 || ::inotify_add_watch(watch_, root.c_str(),
                                              IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
            const std::string reason = std::strerror(errno);
            if (watch_ >= 0) ::close(watch_);
            throw std::runtime_error("cannot watch the machine folder " + root + ": " + reason);
        }
        try {
            ReadNetworks(true);
        } catch (...) {
            ::close(watch_);
            throw;
        }
    }
    ~Folder() { ::close(watch_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Readable when something in the folder changed.
    int Fd() const { return watch_; }

    // Takes the folder's changes and reads again the files among them. One
    // caller at a time.
    void Follow() {
        std::lock_guard lock(mutex_);
        alignas(inotify_event) char buffer[4096];
        bool networks = false;
        bool docks = false;
        for (;;) {
            const ssize_t n = ::read(watch_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string_view name = event->len > 0 ? event->name : "";
                const bool overflow = (event->mask & IN_Q_OVERFLOW) != 0;
                networks = networks || overflow || name == "machine.txt";
                docks = docks || overflow || name == "docks.txt";
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (networks) ReadNetworks(false);
        if (docks) {
            try {
                docks_.Sync(false);
            } catch (const std::exception& error) {
                Log(std::string(error.what()) + " (the docks stay as they were)");
            }
        }
    }

private:
    // A file broken by hand is reported and the networks stay as they were;
    // when `strict`, it throws.
    void ReadNetworks(bool strict) {
        try {
            const auto settings = Platform::ReadDiskFile(machinePath_);
            auto networks = settings ? Platform::ParseMachineSettingsText(*settings, machinePath_).networks
                                     : std::vector<Platform::AccessPoint>{};
            auto& air = Platform::GetMachine().Wireless();
            if (air.AccessPoints() != networks) air.SetAccessPoints(std::move(networks));
        } catch (const std::exception& error) {
            if (strict) throw;
            Log(std::string(error.what()) + " (the networks stay as they were)");
        }
    }

    std::string machinePath_;
    Docks& docks_;
    int watch_;
    std::mutex mutex_;
};

std::string_view OpName(Wire::Op op) {
    switch (op) {
        case Wire::kWrite:
            return "write";
        case Wire::kRead:
            return "read";
        case Wire::kControl:
            return "control";
        case Wire::kPing:
            return "ping";
        case Wire::kQuit:
            return "quit";
        case Wire::kNetwork:
            return "network";
    }
    return "unknown";
}

Wire::Answer Serve(Docks& docks, const Wire::Request& request) {
    Wire::Answer answer;
    if (request.op == Wire::kPing) return answer;
    if (request.op == Wire::kNetwork) {
        const auto trouble = docks.NetworkTrouble(request.serial);
        answer.data.assign(trouble.begin(), trouble.end());
        return answer;
    }
    const auto dock = docks.Find(request.serial);
    if (!dock) {
        answer.error = ERROR_DEVICE_NOT_CONNECTED;
        return answer;
    }
    DWORD done = 0;
    switch (request.op) {
        case Wire::kWrite:
            answer.error = dock->Write(request.data.data(), static_cast<DWORD>(request.data.size()), done);
            for (int i = 0; i < 4; ++i) answer.data.push_back(static_cast<BYTE>(done >> (8 * i)));
            break;
        case Wire::kRead:
            answer.data.resize(std::min<std::size_t>(request.most, 1u << 20));
            answer.error = dock->Read(answer.data.data(), static_cast<DWORD>(answer.data.size()), done);
            answer.data.resize(done);
            break;
        case Wire::kControl:
            answer.data.resize(std::min<std::size_t>(request.most, 1u << 16));
            answer.error = dock->Control(request.code, request.data.data(), static_cast<DWORD>(request.data.size()),
                                         answer.data.data(), static_cast<DWORD>(answer.data.size()), done);
            answer.data.resize(done);
            break;
        default:
            break;
    }
    return answer;
}

// Whether the program hung up: it gave up on its call.
bool ClientGone(int fd) {
    pollfd hangUp{fd, POLLRDHUP, 0};
    return ::poll(&hangUp, 1, 0) > 0 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Until the socket is ready for `events`; false when the time is up first,
// or the simulator ends (when `end` is watched).
bool AwaitReady(int fd, short events, int end, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready[2] = {{fd, events, 0}, {end, POLLIN, 0}};
        const int n = ::poll(ready, end >= 0 ? 2 : 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (end >= 0 && ready[1].revents != 0) return false;
        if (ready[0].revents != 0) return true;
    }
}

// Reads up to size bytes by `until`; how many came (fewer: the stream
// ended, broke, the time was up or the simulator ends).
std::size_t ReadBy(int fd, int end, Clock::time_point until, BYTE* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const auto n = ::recv(fd, data + got, size - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !AwaitReady(fd, POLLIN, end, until)) break;
    }
    return got;
}

// An answer goes out whole unless the program is gone or does not take it
// by `until`: what was carried out is answered, quitting or not.
bool SendBy(int fd, Clock::time_point until, const std::vector<BYTE>& body) {
    std::vector<BYTE> message(4 + body.size());
    for (int i = 0; i < 4; ++i) message[i] = static_cast<BYTE>(body.size() >> (8 * i));
    std::copy(body.begin(), body.end(), message.begin() + 4);
    for (std::size_t sent = 0; sent < message.size();) {
        const auto n = ::send(fd, message.data() + sent, message.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !AwaitReady(fd, POLLOUT, -1, until)) return false;
    }
    return true;
}

// What the connections share.
struct Server {
    Docks& docks;
    Folder& folder;
    int end;  // readable once the simulator serves no more
    // Requests being served hold it shared; the quit takes it whole, so the
    // docks are saved after the last request it let in, and no write is
    // carried out after that.
    std::shared_mutex serving;
};

// Serves one program's connection until it hangs up, stays silent longer
// than a program waits for an answer (a stopped or stuck one), takes longer
// than that over one request, or the simulator ends: its end wakes every
// wait on a program at once. Once it quits, a write is refused, not carried
// out, while reads still fetch what the docks answered before.
void ServeConnection(Server& server, int fd) {
    const auto limit = std::chrono::seconds(Wire::kAnswerSeconds);
    try {
        for (;;) {
            if (!AwaitReady(fd, POLLIN, server.end, Clock::now() + limit)) break;
            // The whole request comes within the limit, however it is cut.
            const auto until = Clock::now() + limit;
            BYTE header[4];
            const std::size_t got = ReadBy(fd, server.end, until, header, sizeof header);
            if (got == 0) break;
            const std::uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) |
                                       (static_cast<std::uint32_t>(header[3]) << 24);
            if (got == sizeof header && size > Wire::kMaxMessage) {
                Log("dropped a request of " + std::to_string(size) + " bytes, more than a request may have");
                break;
            }
            std::vector<BYTE> body(got == sizeof header ? size : 0);
            if (got < sizeof header || ReadBy(fd, server.end, until, body.data(), body.size()) < body.size()) {
                if (!g_quitting)
                    Log("dropped a request that did not come whole within " + std::to_string(Wire::kAnswerSeconds) +
                        " s");
                break;
            }
            Wire::Request request;
            try {
                request = Wire::DecodeRequest(body);
            } catch (const std::invalid_argument& error) {
                Log(error.what());
                break;
            }
            // A program that timed out has told its user the call failed;
            // a write that arrived whole is carried out all the same, as its
            // program counts it as taken.
            if (request.op != Wire::kWrite && ClientGone(fd)) {
                Log("dropped a " + std::string(OpName(request.op)) + " request" +
                    (request.serial.empty() ? "" : " for " + request.serial) + ": its program gave up waiting");
                break;
            }
            if (request.op == Wire::kQuit) {
                // No write is carried out from here on; the answer names the
                // docks whose state could not be saved.
                QuitNow();
                Wire::Answer answer;
                {
                    std::unique_lock all(server.serving);
                    const auto unsaved = server.docks.SaveAll();
                    answer.data.assign(unsaved.begin(), unsaved.end());
                }
                SendBy(fd, Clock::now() + limit, Wire::Encode(answer));
                break;
            }
            Wire::Answer answer;
            {
                std::shared_lock serving(server.serving);
                if (g_quitting && request.op == Wire::kWrite) {
                    // Refused before it is carried out: its dock goes away.
                    answer.error = ERROR_DEVICE_NOT_CONNECTED;
                } else if (g_quitting && request.op != Wire::kRead) {
                    break;
                } else {
                    // A network or dock changed just now counts for this request.
                    server.folder.Follow();
                    answer = Serve(server.docks, request);
                }
            }
            if (!SendBy(fd, Clock::now() + limit, Wire::Encode(answer))) break;
        }
    } catch (const std::exception& error) {
        Log(error.what());
    }
}

int Listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("the machine folder's path is too long: its socket " + path + " has " +
                                 std::to_string(path.size()) + " bytes, and a socket's path has at most " +
                                 std::to_string(sizeof address.sun_path - 1));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
    // Left by a simulator that died: the lock rules out a live one.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot replace " + path + ": " + reason);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + path + ": " + reason);
    }
    return fd;
}

int Usage(std::ostream& out, int status) {
    out << "usage: velmo-dock-simulator [--root DIR]\n"
           "Serves the docks listed in DIR/docks.txt (default: the machine root,\n"
           "$VELMO_MACHINE_ROOT) over DIR/docks.sock until stopped.\n";
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    // Help anywhere but as the folder of --root, before anything is refused.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") return Usage(std::cout, 0);
        if (arg == "--root") ++i;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else {
            std::cerr << "velmo-dock-simulator: "
                      << (arg == "--root" ? "--root needs a folder" : "unknown argument '" + arg + "'")
                      << "\n(velmo-dock-simulator --help shows the usage)\n";
            return 2;
        }
    }
    // Printed pages and the machine root of the docks go to the same folder.
    if (!root.empty()) ::setenv("VELMO_MACHINE_ROOT", root.c_str(), 1);
    root = Platform::MachineRoot();
    const std::string socketPath = Platform::DockSocketPath(root);
    // The quit wakes the main loop; the end (once the programs fetched
    // their answers) wakes every connection; each connection that ends says
    // so on `finished`.
    int quitting[2];
    int ending[2];
    int finished[2];
    if (::pipe2(quitting, O_CLOEXEC) != 0 || ::pipe2(ending, O_CLOEXEC) != 0 ||
        ::pipe2(finished, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log(std::string("cannot start: ") + std::strerror(errno));
        return 1;
    }
    g_quitWrite = quitting[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    try {
        std::error_code folderError;
        std::filesystem::create_directories(root, folderError);
        if (folderError) throw std::runtime_error("cannot make the machine folder " + root + ": " + folderError.message());
        const Tools::SimulatorLock lock(root);
        if (!lock.Held()) {
            const auto holder = Tools::SimulatorLock::Holder(root);
            Log("a simulator is running already for " + root +
                (holder ? " (process " + std::to_string(*holder) + ")" : std::string()));
            return 1;
        }
        Docks docks(root);
        // The access points around the machine, as machine.txt lists them,
        // and the docks docks.txt lists, every one at once, so that those
        // whose profile fits an access point join it.
        Folder folder(root, docks);
        docks.Sync(true);
        const int listener = Listen(socketPath);
        Server server{docks, folder, ending[0], {}};
        // Programs connect once a call, so the threads of finished
        // connections are joined as new ones come.
        struct Connection {
            std::atomic<bool> done{false};
            std::thread thread;
        };
        std::list<Connection> connections;
        const auto reap = [&connections](bool all) {
            for (auto it = connections.begin(); it != connections.end();) {
                if (!all && !it->done) {
                    ++it;
                    continue;
                }
                it->thread.join();
                it = connections.erase(it);
            }
        };
        const auto serveNext = [&] {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            auto& connection = connections.emplace_back();
            try {
                connection.thread = std::thread([&server, &connection, fd, told = finished[1]] {
                    ServeConnection(server, fd);
                    ::close(fd);
                    connection.done = true;
                    const char done = 1;
                    // A full pipe has woken the main loop already.
                    const ssize_t written = ::write(told, &done, 1);
                    (void)written;
                });
            } catch (const std::system_error& error) {
                Log(std::string("cannot serve a program: ") + error.code().message());
                ::close(fd);
                connections.pop_back();
            }
        };
        const auto takeFinished = [&] {
            char done[64];
            while (::read(finished[0], done, sizeof done) > 0) {
            }
            reap(false);
        };
        while (!g_quitting) {
            pollfd ready[4] = {{listener, POLLIN, 0},
                               {folder.Fd(), POLLIN, 0},
                               {quitting[0], POLLIN, 0},
                               {finished[0], POLLIN, 0}};
            if (::poll(ready, 4, -1) <= 0 || ready[2].revents != 0) continue;
            if (ready[3].revents != 0) takeFinished();
            // Before the connection that may have come with the change.
            if (ready[1].revents != 0) folder.Follow();
            if (ready[0].revents != 0) serveNext();
        }
        // Quitting: the writes in hand end first, and none is carried out
        // after them.
        { const std::unique_lock all(server.serving); }
        // A program fetches the answer of a request its dock carried out
        // with reads, each a connection of its own: the socket stays until
        // every such answer was read, as long as a program waits for one.
        const auto until = Clock::now() + std::chrono::seconds(Wire::kAnswerSeconds);
        while (docks.AnswersUnread()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            pollfd ready[2] = {{listener, POLLIN, 0}, {finished[0], POLLIN, 0}};
            if (::poll(ready, 2, static_cast<int>(left)) <= 0) continue;
            if (ready[1].revents != 0) takeFinished();
            if (ready[0].revents != 0) serveNext();
        }
        ::close(listener);
        ::unlink(socketPath.c_str());
        // Every connection ends without waiting for its program; an answer
        // being sent goes out first.
        ::close(ending[1]);
        reap(true);
        ::close(quitting[0]);
        ::close(ending[0]);
        std::istringstream unsaved(docks.SaveAll());
        for (std::string line; std::getline(unsaved, line);) Log("could not save dock " + line);
    } catch (const std::exception& error) {
        Log(error.what());
        return 1;
    }
    return 0;
}
