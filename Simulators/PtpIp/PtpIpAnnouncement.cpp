/*
 * Builds the DNS-SD TXT data for an Announcement and publishes it by running two avahi-publish
 * child processes, one for the host's address and one for the service. Each child's stdout and
 * stderr go to one non-blocking pipe, and Pump appends what it reads to that Process's text.
 * WaitEstablished and Follow drain the pipes; Established, Failure and Output only read the
 * collected text. Stop, also run by the destructor, ends the service publisher and then the
 * address one.
 */
#include "PtpIpAnnouncement.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace PtpIpSim {
namespace {

// Zero-pads upper-case hexadecimal to at least digits, so 0x3B7D with 4 gives "3B7D" and sequence
// 1 with 1 gives "1". Wider values print in full, and the 16-byte buffer fits all 8 digits of a
// 32-bit value.
std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string Dotted(const std::array<std::uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// A publisher counts as established once that phrase appears anywhere in its collected output.
bool Established(const std::string& text) {
    return text.find("Established under name") != std::string::npos;
}

}  // namespace

std::vector<std::string> TxtEntries(const Announcement& a) {
    std::vector<std::string> entries = {
        "usbvid=" + Hex(a.vendorId, 4), "pid=" + Hex(a.productId, 4), "guid=" + a.guid,
        "VID=" + Hex(a.vendorId, 4),    "PID=" + Hex(a.productId, 4), "GUID=" + a.guid,
        "SEQ=" + Hex(a.sequence, 1),    "VER=" + Hex(a.version, 1),
    };
    entries.insert(entries.end(), a.extraEntries.begin(), a.extraEntries.end());
    return entries;
}

// Each entry gets a single length byte in front, so 255 bytes is the limit; "SEQ=1" becomes the
// byte 5 followed by "SEQ=1". An oversized entry throws before anything is returned.
std::string TxtRecord(const Announcement& a) {
    std::string record;
    for (const auto& entry : TxtEntries(a)) {
        if (entry.size() > 255) throw std::length_error("TXT entry longer than 255 bytes");
        record.push_back(static_cast<char>(entry.size()));
        record += entry;
    }
    return record;
}

AvahiPublisher::AvahiPublisher(Announcement announcement) : announcement_(std::move(announcement)) {
    // Spawn never throws: on failure it leaves pid -1 and the reason in text, which
    // WaitEstablished and Failure then report.
    address_ = Spawn({"avahi-publish", "-a", "-R", announcement_.hostName, Dotted(announcement_.address)});
    std::vector<std::string> args = {"avahi-publish",
                                     "-s",
                                     "-H",
                                     announcement_.hostName,
                                     announcement_.instanceName,
                                     "_ptp._tcp",
                                     std::to_string(announcement_.port)};
    // The entries go to avahi-publish as separate arguments, not in TxtRecord's wire form.
    for (const auto& entry : TxtEntries(announcement_)) args.push_back(entry);
    service_ = Spawn(args);
}

AvahiPublisher::~AvahiPublisher() {
    Stop();
}

AvahiPublisher::Process AvahiPublisher::Spawn(const std::vector<std::string>& args) {
    Process process;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        process.text = "pipe failed";
        return process;
    }
    std::vector<char*> argv;
    // argv points into copies, so copies must stay alive until execvp.
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string failed = args[0] + " could not be started\n";
    // Taken before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG was
    // set: getppid then differs and the child exits.
    const pid_t parent = ::getpid();
    process.pid = ::fork();
    if (process.pid == 0) {
        // A publisher ends with the program that started it, however that
        // ends, so no announcement outlives its dock.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(1);
        const int null = ::open("/dev/null", O_RDONLY);
        // stdin comes from /dev/null and both output streams share the pipe. If execvp fails, the
        // message written to fd 2 lands in the parent's text.
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(pipeFds[1], 1) < 0 || ::dup2(pipeFds[1], 2) < 0) ::_exit(127);
        ::execvp(argv[0], argv.data());
        const ssize_t told = ::write(2, failed.data(), failed.size());
        ::_exit(told < 0 ? 126 : 127);
    }
    ::close(pipeFds[1]);
    // The parent's write end is closed first, so read returns 0 once the child's copies are gone;
    // Pump treats that as the end of the output.
    if (process.pid > 0) {
        process.output = pipeFds[0];
        ::fcntl(process.output, F_SETFL, O_NONBLOCK);
    } else {
        process.pid = -1;
        process.text = failed;
        ::close(pipeFds[0]);
    }
    return process;
}

// True when it made progress (data or end of output). False when nothing was readable yet, on a
// read error, or when the pipe is already closed.
bool AvahiPublisher::Pump(Process& process) {
    if (process.output < 0) return false;
    char buffer[512];
    const ssize_t n = ::read(process.output, buffer, sizeof buffer);
    if (n > 0) {
        process.text.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0) {
        ::close(process.output);
        process.output = -1;
        return true;
    }
    return false;
}

void AvahiPublisher::Follow() {
    // Because of ||, service_ is pumped only once address_ has nothing to read. The loop ends when
    // both report no progress.
    while (Pump(address_) || Pump(service_)) {
    }
}

bool AvahiPublisher::WaitEstablished(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Follow();
        if (Established(address_.text) && Established(service_.text)) return true;
        // A publisher whose output ended has exited.
        if (address_.pid <= 0 || service_.pid <= 0) return false;
        if (address_.output < 0 && !Established(address_.text)) return false;
        if (service_.output < 0 && !Established(service_.text)) return false;
        // ceil turns a remainder such as 0.4 ms into 1 ms, so the last poll still runs.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        // Until either publisher says something.
        pollfd said[2] = {{address_.output, POLLIN, 0}, {service_.output, POLLIN, 0}};
        ::poll(said, 2, static_cast<int>(left));
    }
}

std::string AvahiPublisher::Failure() const {
    bool pending = false;
    for (const Process* process : {&address_, &service_}) {
        if (Established(process->text)) continue;
        // The last line a publisher wrote says why it failed; one that
        // wrote nothing was still waiting for the daemon.
        std::string text = process->text;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        // For "Joining...\nFailed to resolve\n" the trailing newline is stripped and "Failed to
        // resolve" is returned.
        const auto line = text.rfind('\n');
        text = line == std::string::npos ? text : text.substr(line + 1);
        if (!text.empty()) return text;
        pending = true;
    }
    return pending ? "avahi-daemon did not establish it in time" : std::string();
}

std::string AvahiPublisher::Output() const {
    return "address: " + address_.text + "\nservice: " + service_.text;
}

void AvahiPublisher::End(Process& process) {
    if (process.pid > 0) {
        ::kill(process.pid, SIGTERM);
        int status = 0;
        // Bounded: TERM, then KILL after 2 s.
        for (int i = 0; i < 200 && ::waitpid(process.pid, &status, WNOHANG) == 0; ++i) ::usleep(10000);
        if (::waitpid(process.pid, &status, WNOHANG) == 0) {
            ::kill(process.pid, SIGKILL);
            ::waitpid(process.pid, &status, 0);
        }
        // Resetting pid and output makes a second End, as in Stop followed by the destructor, do
        // nothing.
        process.pid = -1;
    }
    if (process.output >= 0) {
        ::close(process.output);
        process.output = -1;
    }
}

void AvahiPublisher::Stop() {
    End(service_);
    End(address_);
}

}  // namespace PtpIpSim
