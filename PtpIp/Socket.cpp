/*
 * Wraps a TCP socket whose time-outs run on the machine's clock. SendAll and RecvAll fix one
 * deadline when they are called and switch to non-blocking calls only when a deadline exists. Each
 * would-block goes to WaitFor, which polls in real steps no longer than `step` and reads the clock
 * again between them. TransferAll holds the loop that sends and receives share. SendVector and
 * calls without a time-out block in the kernel until data moves or Shutdown from another thread
 * makes them fail, and a process-wide counter shows when a receive with a deadline is under way.
 */
#include "Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace Jorvale {
namespace {

using Platform::Milliseconds;

// Deadlines are read on the machine's clock rather than a steady clock, so moving that clock moves
// every deadline.
Milliseconds Now() {
    return Platform::GetClock().Now();
}

// Number of RecvAll calls with a deadline now running on any socket in the process;
// ReceivesOnDeadline reads it.
std::atomic<std::size_t> g_receivesOnDeadline{0};

// Counts a receive from when its deadline is fixed to its end.
class ReceiveOnDeadline {
public:
    // Counts only when a deadline exists, and the destructor undoes the increment on every return
    // path of RecvAll.
    explicit ReceiveOnDeadline(bool counted) : counted_(counted) {
        if (counted_) ++g_receivesOnDeadline;
    }
    ~ReceiveOnDeadline() {
        if (counted_) --g_receivesOnDeadline;
    }
    ReceiveOnDeadline(const ReceiveOnDeadline&) = delete;
    ReceiveOnDeadline& operator=(const ReceiveOnDeadline&) = delete;

private:
    bool counted_;
};

// No time-out gives no deadline, which the callers treat as blocking without limit. Otherwise the
// deadline is fixed once per call: a 10000 ms time-out at clock 2000 ends at 12000, however many
// waits follow.
std::optional<Milliseconds> DeadlineAfter(std::optional<Milliseconds> timeout) {
    if (!timeout) return std::nullopt;
    return Now() + *timeout;
}

// Moves `size` bytes with `io(offset, length)`, one send or receive call at a
// time. A non-blocking call that would block waits with `wait()` when
// `canWait`; anything else that moves nothing means the peer is gone.
template <class Io, class Wait>
IoStatus TransferAll(std::size_t size, bool canWait, Io&& io, Wait&& wait) {
    std::size_t done = 0;
    while (done < size) {
        // `n` is the byte count of one send or recv starting at offset `done`; a partial move
        // simply loops for the rest.
        const ssize_t n = io(done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && canWait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const IoStatus waited = wait();
            if (waited != IoStatus::Ok) return waited;
            continue;
        }
        // A zero return (recv at end of stream), a would-block when waiting is not allowed, or any
        // other error ends the transfer as Closed.
        return IoStatus::Closed;
    }
    return IoStatus::Ok;
}

}  // namespace

Socket::~Socket() {
    Close();
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        // The exchange leaves `other` at -1, so its destructor closes nothing.
        fd_ = other.fd_.exchange(-1);
    }
    return *this;
}

Socket Socket::Connect(const DeviceAddress& address, Milliseconds timeout, Milliseconds step) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.Valid()) return s;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(address.port);
    std::memcpy(&peer.sin_addr.s_addr, address.ipv4, 4);

    // The connect runs non-blocking so that WaitFor can bound it on the machine's clock; the
    // original flags are restored afterwards, so later calls without MSG_DONTWAIT block.
    const int flags = ::fcntl(s.fd_, F_GETFL);
    ::fcntl(s.fd_, F_SETFL, flags | O_NONBLOCK);
    if (::connect(s.fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS || s.WaitFor(POLLOUT, Now() + timeout, step) != IoStatus::Ok) return Socket();
        int error = 0;
        socklen_t size = sizeof error;
        // POLLOUT is also reported when the connect failed, so SO_ERROR decides whether it
        // succeeded.
        if (::getsockopt(s.fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Socket();
    }
    ::fcntl(s.fd_, F_SETFL, flags);

    const int on = 1;
    // A linger of zero seconds makes close send a reset instead of an orderly end.
    const linger reset{1, 0};
    if (::setsockopt(s.fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(s.fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
        ::setsockopt(s.fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0)
        return Socket();
    return s;
}

IoStatus Socket::WaitFor(short events, std::optional<Milliseconds> deadline, Milliseconds step) {
    for (;;) {
        pollfd p{fd_, events, 0};
        int wait = -1;
        if (deadline) {
            const Milliseconds left = *deadline - Now();
            if (left <= Milliseconds(0)) return IoStatus::TimedOut;
            // Each poll lasts at most `step` and at least 1 ms. With 30 ms left and a 100 ms step
            // it waits 30 ms and then reads the clock again, so a clock moved past the deadline
            // ends the wait at the next look.
            wait = static_cast<int>(std::clamp<Milliseconds::rep>(std::min(left, step).count(), 1, INT_MAX));
        }
        const int ready = ::poll(&p, 1, wait);
        if (ready > 0) return IoStatus::Ok;  // errors and hang-ups show in the next call
        // A poll that timed out or was interrupted loops back to check the deadline again; without
        // a deadline the poll blocks until the socket is ready.
        if (ready < 0 && errno != EINTR) return IoStatus::Closed;
    }
}

IoStatus Socket::SendAll(const void* data, std::size_t size, std::optional<Milliseconds> timeout, Milliseconds step) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto deadline = DeadlineAfter(timeout);
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a signal.
    const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
    return TransferAll(
        size, deadline.has_value(),
        [&](std::size_t offset, std::size_t length) { return ::send(fd_, bytes + offset, length, flags); },
        [&] { return WaitFor(POLLOUT, deadline, step); });
}

IoStatus Socket::SendVector(const iovec* buffers, std::size_t count, std::size_t& sent) {
    sent = 0;
    // A copy of the caller's buffers is advanced, so the caller's array stays as it was.
    std::vector<iovec> left(buffers, buffers + count);
    std::size_t first = 0;
    while (first < left.size()) {
        msghdr message{};
        message.msg_iov = left.data() + first;
        // One sendmsg takes at most IOV_MAX buffers; the remaining buffers go in later calls.
        message.msg_iovlen = std::min<std::size_t>(left.size() - first, IOV_MAX);
        const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return IoStatus::Closed;
        sent += static_cast<std::size_t>(n);
        auto done = static_cast<std::size_t>(n);
        // Drops the buffers sent in full and trims the first partly sent one. With buffers of 12
        // and 4096 bytes and 100 bytes sent, the second buffer then starts 88 bytes in and is 4008
        // bytes long.
        while (first < left.size() && done >= left[first].iov_len) {
            done -= left[first].iov_len;
            ++first;
        }
        if (done > 0) {
            left[first].iov_base = static_cast<std::uint8_t*>(left[first].iov_base) + done;
            left[first].iov_len -= done;
        }
    }
    return IoStatus::Ok;
}

IoStatus Socket::RecvAll(void* data, std::size_t size, std::optional<Milliseconds> timeout, Milliseconds step) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    const auto deadline = DeadlineAfter(timeout);
    const ReceiveOnDeadline counted(deadline.has_value());
    // Without a deadline, MSG_WAITALL lets the kernel fill the whole request in one call where it
    // can.
    const int flags = deadline ? MSG_DONTWAIT : MSG_WAITALL;
    return TransferAll(
        size, deadline.has_value(),
        [&](std::size_t offset, std::size_t length) { return ::recv(fd_, bytes + offset, length, flags); },
        [&] { return WaitFor(POLLIN, deadline, step); });
}

IoStatus Socket::Discard(std::uint64_t size, std::optional<Milliseconds> timeout, Milliseconds step) {
    std::uint8_t sink[4096];
    while (size > 0) {
        // Each piece is at most 4096 bytes and gets its own RecvAll, so `timeout` applies per
        // piece: 10000 bytes are read as 4096, 4096 and 1808.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof sink));
        const IoStatus status = RecvAll(sink, piece, timeout, step);
        if (status != IoStatus::Ok) return status;
        size -= piece;
    }
    return IoStatus::Ok;
}

bool Socket::WaitReadable(Milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    // This wait is in real time, not on the machine's clock; a negative wait becomes an immediate
    // check.
    const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<Milliseconds::rep>(wait.count(), 0, INT_MAX)));
    return ready > 0;
}

std::size_t Socket::ReceivesOnDeadline() {
    return g_receivesOnDeadline;
}

void Socket::Shutdown() {
    const int fd = fd_;
    // Shutdown leaves the descriptor open, so threads blocked on it wake with an error while the
    // number stays theirs.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Socket::Close() {
    // The exchange makes a second Close, or a Close after a move, do nothing.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace Jorvale
