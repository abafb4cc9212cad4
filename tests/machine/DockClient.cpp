// A program at the other end of the dock simulator's socket, for the tests
// of how the simulator treats its clients:
//   dock-client SOCKET hold    connects, says "connected" and keeps the
//                              connection, idle, until standard input ends
//   dock-client SOCKET quit    asks the simulator to quit and says how the
//                              call ended: "answered", "timed out" or
//                              "unreachable"
//   dock-client SOCKET quit-held
//                              connects, asks the simulator to quit over a
//                              second connection, then pings over the first;
//                              says "answered" or "unanswered"
//   dock-client SOCKET dribble sends a request a byte a second: says
//                              "sending" after the first, and "cut off" when
//                              the simulator hangs up, "sent" when it did not
//   dock-client SOCKET rename SERIAL NAME
//                              renames the dock's Bluetooth side as the
//                              utility does (enter configuration mode, the
//                              request, its answer, leave) and says how the
//                              dock answered: "result N"
//   dock-client SOCKET rename-quitting SERIAL NAME LATE
//                              sends the request that renames the dock NAME,
//                              asks the simulator to quit, then fetches the
//                              answer ("NAME: result N", or "NAME:
//                              unanswered") and sends the request that
//                              renames it LATE ("LATE: refused", or "LATE:
//                              taken")
//   dock-client FOLDER lock    plays a simulator that neither answers nor
//                              ends on SIGTERM: waits for the folder's
//                              simulator lock, says "locked", says "asked to
//                              end" on each SIGTERM and "continued" on each
//                              SIGCONT, lets go of the lock at a line on
//                              standard input (saying "let go") or at its end,
//                              and ends when standard input ends
#include "Platform/DockLink.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <regex>
#include <optional>
#include <string>
#include <vector>

namespace Wire = Platform::DockWire;

namespace {

void Say(const char* text, std::size_t size) {
    const ssize_t told = ::write(STDOUT_FILENO, text, size);
    (void)told;
}

extern "C" void OnTerm(int) {
    const char said[] = "asked to end\n";
    Say(said, sizeof said - 1);
}

extern "C" void OnCont(int) {
    const char said[] = "continued\n";
    Say(said, sizeof said - 1);
}

int Usage() {
    std::cerr << "usage: dock-client SOCKET hold|quit|quit-held|dribble, dock-client SOCKET rename SERIAL NAME,\n"
                 "dock-client SOCKET rename-quitting SERIAL NAME LATE, or dock-client FOLDER lock\n";
    return 2;
}

// One call, waiting for the answer as long as a busy machine may take: the
// simulator's own bounds are under test, not the client's. Nothing when the
// simulator could not be reached or hung up without answering.
std::optional<Wire::Answer> PatientCall(const std::string& socket, const Wire::Request& request) {
    const int fd = Wire::Connect(socket);
    if (fd < 0) return std::nullopt;
    const timeval patient{30, 0};
    std::optional<Wire::Answer> answer;
    try {
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient) == 0 &&
            Wire::Send(fd, Wire::Encode(request))) {
            if (const auto body = Wire::Receive(fd)) answer = Wire::DecodeAnswer(*body);
        }
    } catch (const std::exception&) {
    }
    ::close(fd);
    return answer;
}

// A dock of the simulator, spoken to as a program speaks to it over USB.
class Dock {
public:
    Dock(std::string socket, std::string serial) : socket_(std::move(socket)), serial_(std::move(serial)) {}

    // Whether the dock took the bytes.
    bool Write(const std::vector<BYTE>& bytes) const {
        Wire::Request write;
        write.op = Wire::kWrite;
        write.serial = serial_;
        write.data = bytes;
        const auto answer = PatientCall(socket_, write);
        return answer && answer->error == ERROR_SUCCESS;
    }

    // What a read brought; nothing when it was not answered.
    std::optional<std::vector<BYTE>> Read() const {
        Wire::Request read;
        read.op = Wire::kRead;
        read.serial = serial_;
        read.most = 1 << 16;
        const auto answer = PatientCall(socket_, read);
        if (!answer || answer->error != ERROR_SUCCESS) return std::nullopt;
        return answer->data;
    }

    // Enters or leaves configuration mode and takes the confirmation.
    bool Mode(bool enter) const {
        const std::vector<BYTE> block{0x37, static_cast<BYTE>(enter ? 0x00 : 0x10), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (!Write(block)) return false;
        const auto confirmation = Read();
        return confirmation && confirmation->size() == block.size() && (*confirmation)[1] == 1;
    }

    // Sends the request that renames the Bluetooth side; whether both of
    // its writes were taken.
    bool SendRename(const std::string& name) const {
        const std::string body =
            "<bluetoothDockConfig version=\"1.0\"><setBluetoothProfileData><bluetoothProfile enabled=\"true\">"
            "<friendlyName>" +
            name +
            "</friendlyName><pin required=\"false\"/><linkwise enabled=\"false\"></linkwise><pairedDevices>"
            "</pairedDevices></bluetoothProfile></setBluetoothProfileData></bluetoothDockConfig>";
        std::vector<BYTE> header{0x37, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<BYTE>(body.size() >> (8 * i));
        return Write(header) && Write(std::vector<BYTE>(body.begin(), body.end()));
    }

    // The answer to the request sent last, as "result N", "status N" or
    // "unanswered".
    std::string Answer() const {
        const auto block = Read();
        if (!block || block->size() < 4 || (*block)[0] != 0x37) return "unanswered";
        if ((*block)[1] != 1) return "status " + std::to_string((*block)[1]);
        const std::string text(block->begin() + 4, block->end());
        std::smatch result;
        if (!std::regex_search(text, result, std::regex("result=\"([0-9]+)\""))) return "unanswered";
        return "result " + result[1].str();
    }

private:
    std::string socket_;
    std::string serial_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc >= 3 ? argv[2] : "";
    if (what == "rename" && argc == 5) {
        const Dock dock(argv[1], argv[3]);
        if (!dock.Mode(true) || !dock.SendRename(argv[4])) {
            std::cout << "the dock did not take the request" << std::endl;
            return 1;
        }
        std::cout << dock.Answer() << std::endl;
        dock.Mode(false);
        return 0;
    }
    if (what == "rename-quitting" && argc == 6) {
        const Dock dock(argv[1], argv[3]);
        const std::string name = argv[4];
        const std::string late = argv[5];
        if (!dock.Mode(true) || !dock.SendRename(name)) {
            std::cout << "the dock did not take the request" << std::endl;
            return 1;
        }
        Wire::Request quit;
        quit.op = Wire::kQuit;
        if (!PatientCall(argv[1], quit)) {
            std::cout << "the quit was not answered" << std::endl;
            return 1;
        }
        std::cout << name << ": " << dock.Answer() << std::endl;
        std::cout << late << ": " << (dock.SendRename(late) ? "taken" : "refused") << std::endl;
        return 0;
    }
    if (argc != 3) return Usage();
    if (what == "hold") {
        const int fd = Wire::Connect(argv[1]);
        if (fd < 0) {
            std::cout << "unreachable" << std::endl;
            return 1;
        }
        std::cout << "connected" << std::endl;
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        ::close(fd);
        return 0;
    }
    if (what == "quit") {
        Wire::Request quit;
        quit.op = Wire::kQuit;
        const auto answer = Wire::Call(argv[1], quit);
        std::cout << (!answer                                ? "unreachable"
                      : answer->error == ERROR_SEM_TIMEOUT ? "timed out"
                                                             : "answered")
                  << std::endl;
        return 0;
    }
    if (what == "quit-held") {
        const int held = Wire::Connect(argv[1]);
        Wire::Request quit;
        quit.op = Wire::kQuit;
        if (held < 0 || !Wire::Call(argv[1], quit)) {
            std::cout << "unreachable" << std::endl;
            return 1;
        }
        std::optional<std::vector<BYTE>> answer;
        try {
            if (Wire::Send(held, Wire::Encode(Wire::Request{}))) answer = Wire::Receive(held);
        } catch (const std::exception&) {
        }
        std::cout << (answer ? "answered" : "unanswered") << std::endl;
        ::close(held);
        return 0;
    }
    if (what == "dribble") {
        const int fd = Wire::Connect(argv[1]);
        if (fd < 0) {
            std::cout << "unreachable" << std::endl;
            return 1;
        }
        Wire::Request write;
        write.op = Wire::kWrite;
        write.serial = "NONE";
        write.data.assign(1000, 0);
        const auto body = Wire::Encode(write);
        std::vector<BYTE> message{static_cast<BYTE>(body.size()), static_cast<BYTE>(body.size() >> 8), 0, 0};
        message.insert(message.end(), body.begin(), body.end());
        for (std::size_t i = 0; i < message.size(); ++i) {
            if (::send(fd, &message[i], 1, MSG_NOSIGNAL) != 1) {
                std::cout << "cut off" << std::endl;
                return 0;
            }
            if (i == 0) std::cout << "sending" << std::endl;
            // The next byte a second later, unless the simulator hangs up first.
            pollfd hangUp{fd, POLLRDHUP, 0};
            if (::poll(&hangUp, 1, 1000) > 0) {
                std::cout << "cut off" << std::endl;
                return 0;
            }
        }
        std::cout << "sent" << std::endl;
        return 0;
    }
    if (what == "lock") {
        struct sigaction action {};
        action.sa_handler = OnTerm;
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        action.sa_handler = OnCont;
        ::sigaction(SIGCONT, &action, nullptr);
        const std::string path = std::string(argv[1]) + "/dock-simulator.lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        flock whole{};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        while (fd >= 0 && ::fcntl(fd, F_SETLKW, &whole) != 0) {
            if (errno != EINTR) return 1;
        }
        if (fd < 0) return 1;
        std::cout << "locked" << std::endl;
        int held = fd;
        char byte = 0;
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
            if (n == 1 && byte == '\n' && held >= 0) {
                ::close(held);
                held = -1;
                std::cout << "let go" << std::endl;
            }
        }
        if (held >= 0) ::close(held);
        return 0;
    }
    return Usage();
}
