// The program side of docks kept by the dock simulator: the wire messages
// and the USB device that forwards its printing interface over the socket.
#include "Platform/DockLink.h"

#include "Platform/Files.h"
#include "Platform/MachineFile.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

namespace Platform {

std::string DockSocketPath(const std::string& machineFolder) {
    return machineFolder + "/docks.sock";
}

std::string DockClaimPath(const std::string& machineFolder, const std::string& serial) {
    return machineFolder + "/.dock-" + serial + ".lock";
}

namespace DockWire {
namespace {

// Little-endian at `at`, in a message sized in advance (growing it piecemeal
// gives the optimiser copies out of buffers it thinks too small); returns
// the byte after.
BYTE* Put32(BYTE* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) *at++ = static_cast<BYTE>(value >> (8 * i));
    return at;
}

class Reader {
public:
    explicit Reader(const std::vector<BYTE>& body) : body_(body) {}
    BYTE Byte() {
        Need(1);
        return body_[pos_++];
    }
    std::uint32_t U32() {
        Need(4);
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(body_[pos_++]) << (8 * i);
        return value;
    }
    std::string Text(std::size_t size) {
        Need(size);
        std::string text(body_.begin() + static_cast<std::ptrdiff_t>(pos_),
                         body_.begin() + static_cast<std::ptrdiff_t>(pos_ + size));
        pos_ += size;
        return text;
    }
    std::vector<BYTE> Rest() {
        std::vector<BYTE> rest(body_.begin() + static_cast<std::ptrdiff_t>(pos_), body_.end());
        pos_ = body_.size();
        return rest;
    }
    void End() const {
        if (pos_ != body_.size()) throw std::invalid_argument("dock message: bytes after its end");
    }

private:
    void Need(std::size_t size) const {
        if (body_.size() - pos_ < size) throw std::invalid_argument("dock message: cut short");
    }
    const std::vector<BYTE>& body_;
    std::size_t pos_ = 0;
};

// The peer is there but did not take or give a byte within the socket's
// time-out.
class TimedOut : public std::runtime_error {
public:
    TimedOut() : std::runtime_error("dock socket: no answer in time") {}
};

bool TimedOutNow() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

bool WriteAll(int socket, const BYTE* data, std::size_t size) {
    while (size > 0) {
        const auto sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && TimedOutNow()) throw TimedOut();
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// 1: all read; 0: the stream ended before the first byte; throws when it
// ends within.
int ReadAll(int socket, BYTE* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const auto n = ::recv(socket, data + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && TimedOutNow()) throw TimedOut();
        if (n < 0) throw std::runtime_error(std::string("dock socket: ") + std::strerror(errno));
        if (n == 0) {
            if (got == 0) return 0;
            throw std::runtime_error("dock socket: the stream ended within a message");
        }
        got += static_cast<std::size_t>(n);
    }
    return 1;
}

}  // namespace

std::vector<BYTE> Encode(const Request& request) {
    if (request.serial.size() > 255) throw std::invalid_argument("dock message: serial number too long");
    const bool carriesData = request.op == kWrite || request.op == kControl;
    const std::size_t arguments = request.op == kRead ? 4 : request.op == kControl ? 8 : 0;
    std::vector<BYTE> out(2 + request.serial.size() + arguments + (carriesData ? request.data.size() : 0));
    BYTE* at = out.data();
    *at++ = static_cast<BYTE>(request.op);
    *at++ = static_cast<BYTE>(request.serial.size());
    at = std::copy(request.serial.begin(), request.serial.end(), at);
    if (request.op == kRead) at = Put32(at, request.most);
    if (request.op == kControl) {
        at = Put32(at, request.code);
        at = Put32(at, request.most);
    }
    if (carriesData) std::copy(request.data.begin(), request.data.end(), at);
    return out;
}

Request DecodeRequest(const std::vector<BYTE>& body) {
    Reader in(body);
    Request request;
    const BYTE op = in.Byte();
    if (op < kWrite || op > kNetwork) throw std::invalid_argument("dock message: unknown operation " + std::to_string(op));
    request.op = static_cast<Op>(op);
    request.serial = in.Text(in.Byte());
    if (request.op == kRead) request.most = in.U32();
    if (request.op == kControl) {
        request.code = in.U32();
        request.most = in.U32();
    }
    if (request.op == kWrite || request.op == kControl) request.data = in.Rest();
    in.End();
    return request;
}

std::vector<BYTE> Encode(const Answer& answer) {
    std::vector<BYTE> out(4 + answer.data.size());
    std::copy(answer.data.begin(), answer.data.end(), Put32(out.data(), answer.error));
    return out;
}

Answer DecodeAnswer(const std::vector<BYTE>& body) {
    Reader in(body);
    Answer answer;
    answer.error = in.U32();
    answer.data = in.Rest();
    return answer;
}

bool Send(int socket, const std::vector<BYTE>& body) {
    if (body.size() > kMaxMessage) return false;
    BYTE header[4];
    Put32(header, static_cast<std::uint32_t>(body.size()));
    return WriteAll(socket, header, sizeof header) && WriteAll(socket, body.data(), body.size());
}

std::optional<std::vector<BYTE>> Receive(int socket) {
    BYTE header[4];
    if (ReadAll(socket, header, sizeof header) == 0) return std::nullopt;
    const std::uint32_t size =
        header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    if (size > kMaxMessage) throw std::runtime_error("dock socket: message of " + std::to_string(size) + " bytes");
    std::vector<BYTE> body(size);
    if (size > 0 && ReadAll(socket, body.data(), size) == 0)
        throw std::runtime_error("dock socket: the stream ended within a message");
    return body;
}

int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The send time-out also bounds the wait for a full accept queue.
    const timeval limit{kAnswerSeconds, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::optional<Answer> Call(const std::string& socketPath, const Request& request, int* unanswered) {
    const Answer timedOut{ERROR_SEM_TIMEOUT, {}};
    if (unanswered != nullptr) *unanswered = -1;
    const int fd = Connect(socketPath);
    if (fd < 0) return TimedOutNow() ? std::optional(timedOut) : std::nullopt;
    std::optional<Answer> answer;
    bool sent = false;
    try {
        sent = Send(fd, Encode(request));
        if (sent) {
            if (auto body = Receive(fd)) answer = DecodeAnswer(*body);
        }
    } catch (const TimedOut&) {
        answer = timedOut;
        if (sent && unanswered != nullptr) {
            *unanswered = fd;
            return answer;
        }
    } catch (const std::exception&) {
        answer.reset();
    }
    ::close(fd);
    return answer;
}

}  // namespace DockWire

namespace {

constexpr std::string_view kMaker = "Velmo";

UsbPrinterIdentity IdentityOf(const DockEntry& entry) {
    UsbPrinterIdentity identity;
    identity.vendorId = entry.vendorId;
    identity.productId = entry.productId;
    identity.manufacturer.assign(kMaker.begin(), kMaker.end());
    identity.product = std::u16string(entry.product.begin(), entry.product.end());
    identity.serialNumber = std::u16string(entry.serial.begin(), entry.serial.end());
    return identity;
}

// A process's hold on one dock's claim file. POSIX record locks belong to
// the process: its threads share them, a child does not inherit them, and
// closing any descriptor of the file drops them; so the process keeps one
// descriptor a file and one lock for all its files of the dock, write while
// one of them shares less than reading and writing, else read.
struct ProcessClaim {
    pid_t owner = 0;
    int fd = -1;
    unsigned whole = 0;   // files that share less than reading and writing
    unsigned shared = 0;  // files that share both
};

std::mutex& ClaimsMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<std::string, ProcessClaim>& Claims() {
    static auto* claims = new std::map<std::string, ProcessClaim>;
    return *claims;
}

// 0 when taken, else errno (EAGAIN: another process holds it).
int LockClaim(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_SETLK, &lock) == 0) return 0;
        if (errno == EINTR) continue;
        return errno == EACCES ? EAGAIN : errno;
    }
}

// The process whose lock stands in the way of `type`; 0 when none now.
pid_t ClaimHolder(int fd, short type) {
    struct flock probe {};
    probe.l_type = type;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return 0;
    return probe.l_pid;
}

// Why the dock cannot be claimed at all (the machine folder refuses the
// claim file): the open fails as one that is not allowed.
DWORD Unclaimable(const std::string& dockName, const std::string& claimPath, int error) {
    std::fprintf(stderr, "%s: the printer %s cannot be claimed: %s: %s\n", program_invocation_short_name,
                 EscapeControlCharacters(dockName).c_str(), claimPath.c_str(), std::strerror(error));
    return ERROR_ACCESS_DENIED;
}

std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The name of the program that runs as process `pid`, as the system knows
// it, else as the process wrote it in the claim file ("PID NAME" on the
// first line), so that one that ended meanwhile is named too (it writes
// right after it took the lock, and leaves the line there); empty when
// neither tells.
std::string ProgramOf(pid_t pid, const std::string& claimPath) {
    std::string command = ReadSmallFile("/proc/" + std::to_string(pid) + "/cmdline");
    command = command.substr(0, command.find('\0'));
    if (!command.empty()) return command.substr(command.rfind('/') == std::string::npos ? 0 : command.rfind('/') + 1);
    const std::string text = ReadSmallFile(claimPath);
    const std::string line = text.substr(0, text.find('\n'));
    const auto blank = line.find(' ');
    if (blank != std::string::npos && line.substr(0, blank) == std::to_string(pid)) return line.substr(blank + 1);
    return {};
}

// Says once for each time another process took the dock (the same refusal
// comes again as an open tries the dock's other interface) that it is why
// the open failed.
void TellRefusal(const std::string& claimPath, pid_t holder, const std::string& dockName) {
    // The holder writes its lines right after it took the lock; their
    // number tells this hold from an earlier one of the same process.
    const std::string line = std::to_string(holder) + ' ';
    std::string claimText = ReadSmallFile(claimPath);
    for (int wait = 0; wait < 50 && holder != 0 && !claimText.starts_with(line) && ::kill(holder, 0) == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        claimText = ReadSmallFile(claimPath);
    }
    const std::string told = claimPath + '\n' + std::to_string(holder) + '\n' + claimText;
    static auto* lastTold = new std::string;
    if (told == *lastTold) return;
    *lastTold = told;
    std::string who = "another program";
    if (holder != 0) {
        const std::string program = ProgramOf(holder, claimPath);
        who += " (" + (program.empty() ? "" : EscapeControlCharacters(program) + ", ") + "process " +
               std::to_string(holder) + ")";
    }
    std::fprintf(stderr, "%s: %s is using the printer %s\n", program_invocation_short_name, who.c_str(),
                 EscapeControlCharacters(dockName).c_str());
}

class DockClaim final : public UsbDeviceModel::Claim {
public:
    DockClaim(std::string path, bool whole) : path_(std::move(path)), whole_(whole) {}
    ~DockClaim() override {
        std::lock_guard lock(ClaimsMutex());
        const auto it = Claims().find(path_);
        // A child made by fork holds none of its parent's locks.
        if (it == Claims().end() || it->second.owner != ::getpid()) return;
        auto& held = it->second;
        --(whole_ ? held.whole : held.shared);
        if (held.whole > 0) return;
        if (held.shared > 0) {
            if (whole_) LockClaim(held.fd, F_RDLCK);  // from write to read at once: no other process slips in
            return;
        }
        ::close(held.fd);
        Claims().erase(it);
    }

private:
    std::string path_;
    bool whole_;
};

}  // namespace

LinkedDock::LinkedDock(const DockEntry& entry, std::string socketPath)
    : UsbDeviceModel(MakeUsbPrinterDescriptors(IdentityOf(entry))),
      serial_(entry.serial),
      socketPath_(std::move(socketPath)),
      claimPath_(
          DockClaimPath(socketPath_.substr(0, std::min(socketPath_.rfind('/'), socketPath_.size())), entry.serial)),
      name_(std::string(kMaker) + " " + entry.product + " " + entry.serial) {}

DWORD LinkedDock::ClaimFor(DWORD access, DWORD shareMode, std::unique_ptr<Claim>& claim) {
    claim.reset();
    if ((access & (GENERIC_READ | GENERIC_WRITE)) == 0) return ERROR_SUCCESS;
    const bool whole = (shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) != (FILE_SHARE_READ | FILE_SHARE_WRITE);
    std::lock_guard lock(ClaimsMutex());
    auto& held = Claims()[claimPath_];
    if (held.owner != ::getpid()) {
        // Copied by fork: the locks stayed with the parent.
        if (held.fd >= 0) ::close(held.fd);
        held = ProcessClaim{};
        held.owner = ::getpid();
    }
    if (held.fd < 0) held.fd = ::open(claimPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (held.fd < 0) {
        const int error = errno;
        Claims().erase(claimPath_);
        return Unclaimable(name_, claimPath_, error);
    }
    const bool holding = held.whole + held.shared > 0;
    if (!holding || (whole && held.whole == 0)) {
        const short type = whole ? F_WRLCK : F_RDLCK;
        int error = 0;
        pid_t holder = 0;
        // A holder that lets go between the refusal and the question who it
        // is gives way to a fresh try.
        for (int attempt = 0; attempt < 3; ++attempt) {
            error = LockClaim(held.fd, type);
            if (error != EAGAIN) break;
            holder = ClaimHolder(held.fd, type);
            if (holder != 0) break;
        }
        if (error != 0) {
            if (!holding) {
                ::close(held.fd);
                Claims().erase(claimPath_);
            }
            if (error != EAGAIN) return Unclaimable(name_, claimPath_, error);
            TellRefusal(claimPath_, holder, name_);
            return ERROR_SHARING_VIOLATION;
        }
        // For a program refused meanwhile: who holds the dock, and which
        // of its holds this is.
        static unsigned long holds = 0;
        const std::string line =
            std::to_string(::getpid()) + " " + program_invocation_short_name + "\n" + std::to_string(++holds) + "\n";
        if (::ftruncate(held.fd, 0) != 0 || ::pwrite(held.fd, line.data(), line.size(), 0) < 0) {
            // Only a refused program's message misses the name.
        }
    }
    ++(whole ? held.whole : held.shared);
    claim = std::make_unique<DockClaim>(claimPath_, whole);
    return ERROR_SUCCESS;
}

LinkedDock::~LinkedDock() {
    if (unanswered_ >= 0) ::close(unanswered_);
}

// The simulator carries out every write that reached it whole, answered in
// time or not, so such a write counts as taken, as by a USB transfer whose
// completion is lost; a request cut short is never carried out. The next
// write goes only once the last one was answered, so that the dock takes
// the bytes in the order they were written.
DWORD LinkedDock::Write(const BYTE* data, DWORD length, DWORD& written) {
    written = 0;
    std::lock_guard lock(writing_);
    if (unanswered_ >= 0) {
        // Any answer, or the simulator hanging up, ends the wait.
        pollfd answered{unanswered_, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&answered, 1, DockWire::kAnswerSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return ERROR_SEM_TIMEOUT;
        try {
            DockWire::Receive(unanswered_);  // taken whole, so the simulator sees a clean end
        } catch (const std::exception&) {
        }
        ::close(unanswered_);
        unanswered_ = -1;
    }
    DockWire::Request request;
    request.op = DockWire::kWrite;
    request.serial = serial_;
    request.data.assign(data, data + length);
    const auto answer = DockWire::Call(socketPath_, request, &unanswered_);
    if (!answer) return ERROR_DEVICE_NOT_CONNECTED;
    if (unanswered_ >= 0) written = length;
    if (answer->data.size() == 4)
        written = std::min<DWORD>(length, answer->data[0] | (answer->data[1] << 8) | (answer->data[2] << 16) |
                                              (static_cast<DWORD>(answer->data[3]) << 24));
    return answer->error;
}

DWORD LinkedDock::Read(BYTE* buffer, DWORD length, DWORD& read) {
    read = 0;
    DockWire::Request request;
    request.op = DockWire::kRead;
    request.serial = serial_;
    request.most = length;
    const auto answer = DockWire::Call(socketPath_, request);
    if (!answer) return ERROR_DEVICE_NOT_CONNECTED;
    read = static_cast<DWORD>(std::min<std::size_t>(length, answer->data.size()));
    if (read > 0) std::memcpy(buffer, answer->data.data(), read);
    return answer->error;
}

DWORD LinkedDock::Control(DWORD code, const BYTE* in, DWORD inLength, BYTE* out, DWORD outLength, DWORD& returned) {
    returned = 0;
    DockWire::Request request;
    request.op = DockWire::kControl;
    request.serial = serial_;
    request.most = outLength;
    request.code = code;
    if (in != nullptr) request.data.assign(in, in + inLength);
    const auto answer = DockWire::Call(socketPath_, request);
    if (!answer) return ERROR_DEVICE_NOT_CONNECTED;
    returned = static_cast<DWORD>(std::min<std::size_t>(outLength, answer->data.size()));
    if (returned > 0 && out != nullptr) std::memcpy(out, answer->data.data(), returned);
    return answer->error;
}

}  // namespace Platform
