/*
 * Implements the dns_sd.h browse, resolve, record-query, socket, result-processing and release
 * calls against one process-wide State, along with the FakeDnsSd scripting and inspection
 * functions that tests call. Every entry point takes the State mutex. Creating a reference records
 * the request, then either consumes a matching scripted failure or attaches a socketpair and
 * queues any matching standing answers. Replies reach a reference's queue at once or through a
 * lazily started scheduler thread, and each non-empty queue leaves one byte in the socket, so
 * DNSServiceProcessResult blocks on read, pops one reply and runs the stored callback with the
 * lock released. Misuse is appended to violations, and references stay allocated until Reset so
 * stale pointers remain checkable.
 */
#include "FakeDnsSd.h"

#include "Platform/Clock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>

using FakeDnsSd::Operation;
using FakeDnsSd::Reply;
using Platform::Milliseconds;

// The library's opaque reference type, defined here for the fake.
struct _DNSServiceRef_t {
    // Set from the request in Create and selects which of the three callbacks
    // DNSServiceProcessResult may invoke; a reply of another kind is recorded as a violation
    // instead.
    Operation operation = Operation::Browse;
    DNSServiceBrowseReply browseCallback = nullptr;
    DNSServiceResolveReply resolveCallback = nullptr;
    DNSServiceQueryRecordReply queryCallback = nullptr;
    void* context = nullptr;
    // readFd is what DNSServiceRefSockFD hands out and DNSServiceProcessResult reads; writeFd
    // carries the wake byte and is non-blocking. Both become -1 once CloseSockets runs.
    int readFd = -1;
    int writeFd = -1;
    // Replies waiting for DNSServiceProcessResult, delivered front first; the socket holds a byte
    // exactly while this is non-empty.
    std::deque<Reply> queue;
    // live turns false on DNSServiceRefDeallocate and broken turns true on Break; either one makes
    // Enqueue drop new replies.
    bool live = true;
    bool broken = false;
    // Counts every DNSServiceProcessResult call that passed the known-and-live check, including
    // those that fail because the reference is broken.
    std::size_t processCalls = 0;
    int processing = 0;  // calls inside DNSServiceProcessResult
    // Thread of the latest caller inside DNSServiceProcessResult, reset when processing returns to
    // zero; it lets a callback release its own reference without a violation.
    std::thread::id processor;
    // Copy of the recorded request with ref filled in; Announce matches on its type.
    FakeDnsSd::Request request;
};

namespace {

// A standing answer from Answer: key is compared with the request's type for a browse and with its
// name otherwise, and every reply gets the same delay.
struct Standing {
    Operation operation;
    std::string key;
    std::vector<Reply> replies;
    Milliseconds delay;
};

// A reply held by the scheduler until the clock reaches due, an absolute time on the machine's
// clock.
struct Delayed {
    DNSServiceRef ref;
    Reply reply;
    Milliseconds due;
};

// Shared state behind one mutex; each function here locks it, and only DNSServiceProcessResult
// releases it while it blocks and while a callback runs.
struct State {
    std::mutex mutex;
    std::condition_variable requestsChanged;
    std::condition_variable delayedChanged;
    std::condition_variable dispatchChanged;
    int dispatching = 0;                                  // replies taken and not yet returned from their callbacks
    std::vector<std::unique_ptr<_DNSServiceRef_t>> refs;  // every reference since Reset, released ones too
    // The pointers in refs, so a pointer can be checked before it is dereferenced; released
    // references stay here until Reset.
    std::unordered_set<DNSServiceRef> known;
    std::vector<FakeDnsSd::Request> requests;
    // Parallel to requests: taken[i] is set once WaitForRequest has returned requests[i], so each
    // request is handed out at most once.
    std::vector<bool> taken;
    // Scripted failures in FIFO order; Create consumes the first entry whose operation matches and
    // leaves entries for other operations in place.
    std::deque<std::pair<Operation, DNSServiceErrorType>> failures;
    std::vector<Standing> standing;
    std::vector<Delayed> delayed;
    std::vector<std::string> violations;
    // Started by the first delayed Schedule and joined only in the destructor.
    std::thread scheduler;
    bool stopping = false;

    State() {
        // The clock must outlive the scheduler thread that reads it.
        (void)Platform::GetClock();
    }

    ~State() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        // stopping is set under the lock, and notify_all wakes the scheduler whether it waits on
        // an empty list or in its 1 ms slice.
        delayedChanged.notify_all();
        if (scheduler.joinable()) scheduler.join();
        // Sockets are closed only after the scheduler has been joined, so it cannot write a wake
        // byte to a closed descriptor.
        for (auto& ref : refs) CloseSockets(*ref);
    }

    static void CloseSockets(_DNSServiceRef_t& ref) {
        if (ref.readFd >= 0) ::close(ref.readFd);
        if (ref.writeFd >= 0) ::close(ref.writeFd);
        // Setting -1 makes a repeated call do nothing; Reset, DNSServiceRefDeallocate, the end of
        // DNSServiceProcessResult and the destructor may each reach the same reference.
        ref.readFd = ref.writeFd = -1;
    }

    // Null and unknown pointers fail before ref->live is read, so a pointer that never came from
    // Create is not dereferenced.
    bool IsKnownLive(DNSServiceRef ref) const { return ref && known.count(ref) && ref->live; }

    // Called with the lock held. The socket holds one byte while replies
    // are queued, however many: a reader slower than the replies never
    // fills it.
    void Enqueue(DNSServiceRef ref, Reply reply) {
        if (!ref->live || ref->broken) return;
        ref->queue.push_back(std::move(reply));
        // Only the empty-to-one transition writes. For example, three Sends in a row leave one
        // byte, and DNSServiceProcessResult writes it again after each pop while replies remain.
        if (ref->queue.size() == 1) Wake(ref);
    }

    // Called with the lock held.
    void Wake(DNSServiceRef ref) {
        const char wake = 1;
        // writeFd is non-blocking, so a full socket makes write fail at once; the failure is
        // recorded instead of blocking the caller under the lock.
        if (::write(ref->writeFd, &wake, 1) != 1) violations.push_back("socket of a reference overflowed");
    }

    // Called with the lock held.
    void Schedule(DNSServiceRef ref, Reply reply, Milliseconds delay) {
        // A zero or negative delay bypasses the scheduler, so the reply is queued before the
        // caller returns.
        if (delay <= Milliseconds(0)) {
            Enqueue(ref, std::move(reply));
            return;
        }
        delayed.push_back({ref, std::move(reply), Platform::GetClock().Now() + delay});
        // The thread is created once; later delayed replies only notify it.
        if (!scheduler.joinable()) scheduler = std::thread([this] { RunScheduler(); });
        delayedChanged.notify_all();
    }

    // Delivers delayed replies once the machine's clock reaches them. It
    // polls in short real-time slices, so a manual clock advanced by a test
    // (or swapped for another) is followed.
    void RunScheduler() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (delayed.empty()) {
                delayedChanged.wait(lock);
                continue;
            }
            const auto now = Platform::GetClock().Now();
            for (auto it = delayed.begin(); it != delayed.end();) {
                if (it->due <= now) {
                    Enqueue(it->ref, std::move(it->reply));
                    it = delayed.erase(it);
                } else {
                    ++it;
                }
            }
            // The 1 ms timed wait re-reads the clock even when nothing notifies. Several replies
            // that are due at the same check are queued in list order.
            delayedChanged.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    // Called with the lock held. Returns the error of a scripted failure, or
    // a new reference for the request.
    DNSServiceErrorType Create(FakeDnsSd::Request request, DNSServiceRef* out) {
        *out = nullptr;
        // The search stops at the first match, so repeated FailNext calls for one operation fail
        // that many requests in turn.
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            if (it->first == request.operation) {
                const auto error = it->second;
                failures.erase(it);
                // A scripted failure is still recorded, with a null ref, so WaitForRequest and
                // Requests see the attempt; no socket or reference is made.
                Record(request);
                return error;
            }
        }
        int fds[2];
        // A socketpair failure returns before Record, so that attempt leaves no entry in Requests.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return kDNSServiceErr_NoMemory;
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        auto ref = std::make_unique<_DNSServiceRef_t>();
        ref->operation = request.operation;
        ref->readFd = fds[0];
        ref->writeFd = fds[1];
        // refs owns the reference until Reset or destruction; callers only ever get the raw
        // pointer.
        request.ref = ref.get();
        ref->request = request;
        *out = ref.get();
        known.insert(ref.get());
        refs.push_back(std::move(ref));
        Record(request);
        // Standing answers are queued while the caller still holds the lock, so even a zero-delay
        // reply cannot be dispatched before the caller stores the callback and context.
        for (const auto& answer : standing) {
            if (answer.operation != request.operation) continue;
            const std::string& key = request.operation == Operation::Browse ? request.type : request.name;
            if (answer.key != key) continue;
            for (const auto& reply : answer.replies) Schedule(*out, reply, answer.delay);
        }
        return kDNSServiceErr_NoError;
    }

    // Called with the lock held; the notify wakes every WaitForRequest so its predicate rescans
    // the list.
    void Record(const FakeDnsSd::Request& request) {
        requests.push_back(request);
        taken.push_back(false);
        requestsChanged.notify_all();
    }
};

// A function-local static, so State is built on first use and its destructor stops the scheduler
// at program exit.
State& S() {
    static State state;
    return state;
}

// A null domain passes, so DNSServiceBrowse accepts it and records nullopt.
bool StartsWithDot(const char* domain) {
    return domain && domain[0] == '.';
}

}  // namespace

namespace FakeDnsSd {

// Closes every socket and drops all references, so every DNSServiceRef handed out so far becomes
// unknown. The scheduler thread keeps running, and the delayed replies are cleared along with
// their targets.
void Reset() {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    for (auto& ref : s.refs) State::CloseSockets(*ref);
    s.refs.clear();
    s.known.clear();
    s.requests.clear();
    s.taken.clear();
    s.failures.clear();
    s.standing.clear();
    s.delayed.clear();
    s.violations.clear();
}

void FailNext(Operation operation, DNSServiceErrorType error) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    // Appended, so failures for one operation are consumed in the order of the calls.
    s.failures.emplace_back(operation, error);
}

void Answer(Operation operation, const std::string& key, std::vector<Reply> replies, std::chrono::milliseconds delay) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    // Affects only references created afterwards; existing references get nothing.
    s.standing.push_back({operation, key, std::move(replies), delay});
}

bool Send(DNSServiceRef ref, Reply reply, std::chrono::milliseconds delay) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    // Only known, live references are accepted; for a broken one Send returns true while Enqueue
    // discards the reply.
    if (!s.IsKnownLive(ref)) return false;
    s.Schedule(ref, std::move(reply), delay);
    return true;
}

std::size_t Announce(const std::string& browsedType, const BrowseReply& reply) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    std::size_t count = 0;
    for (auto& ref : s.refs) {
        // Matches the exact type string and queues immediately, with no delay.
        if (ref->live && ref->operation == Operation::Browse && ref->request.type == browsedType) {
            s.Enqueue(ref.get(), reply);
            ++count;
        }
    }
    return count;
}

std::size_t Unanswer(Operation operation, const std::string& key, const std::function<bool(const Reply&)>& match) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    std::size_t dropped = 0;
    for (auto& answer : s.standing) {
        if (answer.operation != operation || answer.key != key) continue;
        // With a null predicate every reply of the matching answers is dropped; erase_if returns
        // how many it removed.
        dropped += std::erase_if(answer.replies, [&](const Reply& r) { return !match || match(r); });
    }
    // Answers left without replies are removed, so a later request for the key finds nothing to
    // schedule.
    std::erase_if(s.standing, [](const Standing& a) { return a.replies.empty(); });
    return dropped;
}

bool Break(DNSServiceRef ref) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.IsKnownLive(ref)) return false;
    // Clearing the queue and this reference's delayed replies stops further dispatch. The notify
    // lets WaitUntilDispatched see the emptied queue, and shutting the write end makes the read
    // end report end of file.
    ref->broken = true;
    ref->queue.clear();
    s.dispatchChanged.notify_all();
    std::erase_if(s.delayed, [&](const Delayed& d) { return d.ref == ref; });
    ::shutdown(ref->writeFd, SHUT_WR);
    return true;
}

std::size_t ProcessCalls(DNSServiceRef ref) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    // Returns 0 for a pointer not created since Reset, without dereferencing it; a released
    // reference still reports its count.
    return s.known.count(ref) ? ref->processCalls : 0;
}

std::optional<Request> WaitForRequest(Operation operation, std::chrono::milliseconds timeout,
                                      const std::function<bool(const Request&)>& match) {
    auto& s = S();
    std::unique_lock lock(s.mutex);
    std::optional<Request> found;
    // wait_for with a predicate tests it before sleeping, so an earlier request is returned at
    // once. The predicate marks the first untaken match and copies it into found, which stays
    // empty on time-out.
    s.requestsChanged.wait_for(lock, timeout, [&] {
        for (std::size_t i = 0; i < s.requests.size(); ++i) {
            if (s.taken[i] || s.requests[i].operation != operation) continue;
            if (match && !match(s.requests[i])) continue;
            s.taken[i] = true;
            found = s.requests[i];
            return true;
        }
        return false;
    });
    return found;
}

bool WaitUntilDispatched(std::chrono::milliseconds timeout) {
    auto& s = S();
    std::unique_lock lock(s.mutex);
    // dispatching covers popped replies whose callbacks are still running, and the queue check
    // covers replies not yet popped. Delayed replies are not counted.
    return s.dispatchChanged.wait_for(lock, timeout, [&] {
        if (s.dispatching > 0) return false;
        return std::none_of(s.refs.begin(), s.refs.end(),
                            [](const auto& ref) { return ref->live && !ref->queue.empty(); });
    });
}

std::vector<Request> Requests() {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    // A copy that includes requests already taken by WaitForRequest and those that met scripted
    // failures.
    return s.requests;
}

// Released references stay in refs, so the live flag filters them out; broken references are still
// listed.
std::vector<DNSServiceRef> LiveRefs(Operation operation) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    std::vector<DNSServiceRef> result;
    for (auto& ref : s.refs)
        if (ref->live && ref->operation == operation) result.push_back(ref.get());
    return result;
}

std::size_t LiveRefCount() {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    return static_cast<std::size_t>(
        std::count_if(s.refs.begin(), s.refs.end(), [](const auto& ref) { return ref->live; }));
}

bool IsLive(DNSServiceRef ref) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    return s.IsKnownLive(ref);
}

std::size_t QueuedReplies(DNSServiceRef ref) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    // Zero for an unknown or released reference and for an empty queue; a broken reference reports
    // zero because Break clears its queue.
    return s.IsKnownLive(ref) ? ref->queue.size() : 0;
}

std::vector<std::string> Violations() {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    return s.violations;
}

std::string TxtRecord(std::initializer_list<std::string_view> entries) {
    std::string record;
    for (auto entry : entries) {
        // Each entry becomes a length byte followed by its bytes, so the limit is 255; for example
        // {"a=1", "b"} gives 3,'a','=','1',1,'b', six bytes.
        if (entry.size() > 255) throw std::length_error("TXT entry longer than 255 bytes");
        record.push_back(static_cast<char>(entry.size()));
        record.append(entry);
    }
    return record;
}

std::string Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    // The four bytes in the order given, the raw rdata form of an A record.
    return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

}  // namespace FakeDnsSd

// The dns_sd.h functions.

int DNSSD_API DNSServiceRefSockFD(DNSServiceRef sdRef) {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    // For a released reference the violation is recorded and -1 returned, because its readFd may
    // already be closed.
    if (!s.IsKnownLive(sdRef)) {
        s.violations.push_back("DNSServiceRefSockFD on a released or unknown reference");
        return -1;
    }
    return sdRef->readFd;
}

DNSServiceErrorType DNSSD_API DNSServiceProcessResult(DNSServiceRef sdRef) {
    auto& s = S();
    int fd;
    {
        std::lock_guard lock(s.mutex);
        if (!s.IsKnownLive(sdRef)) {
            s.violations.push_back("DNSServiceProcessResult on a released or unknown reference");
            return kDNSServiceErr_BadReference;
        }
        // Counted before the broken check, so calls on a broken reference are counted too.
        ++sdRef->processCalls;
        // A broken reference returns at once, without touching processing or reading the socket.
        if (sdRef->broken) return kDNSServiceErr_Unknown;
        // Overlap is detected by the counter, not by thread id, so a nested call from a callback
        // on the same thread is also reported.
        if (sdRef->processing > 0) s.violations.push_back("two threads process one reference");
        ++sdRef->processing;
        sdRef->processor = std::this_thread::get_id();
        // The descriptor is copied because the read below runs without the lock.
        fd = sdRef->readFd;
    }

    // Blocks until a reply is queued, as the real call does.
    char wake;
    ssize_t got;
    do {
        // Retried only on EINTR; a socket that was shut down yields 0, which takes the failure
        // path below.
        got = ::read(fd, &wake, 1);
    } while (got < 0 && errno == EINTR);

    std::unique_lock lock(s.mutex);
    // Every exit after the read goes through finish. The last caller to leave closes the sockets
    // of a reference released meanwhile, since DNSServiceRefDeallocate leaves them open while
    // processing is non-zero.
    auto finish = [&](DNSServiceErrorType result) {
        if (--sdRef->processing == 0) {
            sdRef->processor = {};
            if (!sdRef->live) State::CloseSockets(*sdRef);
        }
        return result;
    };
    // A reference released during the read, or a wake byte with no reply, ends with
    // kDNSServiceErr_Unknown and nothing is dispatched.
    if (got != 1 || !sdRef->live || sdRef->queue.empty()) return finish(kDNSServiceErr_Unknown);
    Reply reply = std::move(sdRef->queue.front());
    sdRef->queue.pop_front();
    // The read consumed the only byte, so it is written again while replies remain, which keeps
    // the socket readable.
    if (!sdRef->queue.empty()) s.Wake(sdRef);
    // Counted before unlocking, so WaitUntilDispatched cannot report done while the callback runs.
    ++s.dispatching;
    // The callbacks and the context are copied under the lock. sdRef's memory remains until Reset,
    // so a callback may release it.
    const auto operation = sdRef->operation;
    const auto browse = sdRef->browseCallback;
    const auto resolve = sdRef->resolveCallback;
    const auto query = sdRef->queryCallback;
    void* const context = sdRef->context;
    lock.unlock();

    // The callback may release this reference or make new ones.
    DNSServiceErrorType result = kDNSServiceErr_NoError;
    bool wrongKind = false;
    // An EmptyReply matches no branch, so the call returns kDNSServiceErr_NoError without
    // dispatching anything.
    if (auto* b = std::get_if<FakeDnsSd::BrowseReply>(&reply)) {
        if (operation == Operation::Browse)
            browse(sdRef, b->flags, b->interfaceIndex, b->error, b->name.c_str(), b->type.c_str(), b->domain.c_str(),
                   context);
        else
            wrongKind = true;
    } else if (auto* r = std::get_if<FakeDnsSd::ResolveReply>(&reply)) {
        // htons converts the script's host-order port to the network order the callback receives;
        // the casts cut the txt and rdata lengths to 16 bits.
        if (operation == Operation::Resolve)
            resolve(sdRef, r->flags, r->interfaceIndex, r->error, r->fullName.c_str(), r->hostTarget.c_str(),
                    htons(r->port), static_cast<std::uint16_t>(r->txt.size()),
                    reinterpret_cast<const unsigned char*>(r->txt.data()), context);
        else
            wrongKind = true;
    } else if (auto* q = std::get_if<FakeDnsSd::QueryReply>(&reply)) {
        if (operation == Operation::Query)
            query(sdRef, q->flags, q->interfaceIndex, q->error, q->fullName.c_str(), q->rrtype, q->rrclass,
                  static_cast<std::uint16_t>(q->rdata.size()), q->rdata.data(), q->ttl, context);
        else
            wrongKind = true;
    } else if (auto* f = std::get_if<FakeDnsSd::ProcessFailure>(&reply)) {
        // A ProcessFailure returns its code without dispatching anything.
        result = f->error;
    }

    lock.lock();
    if (wrongKind) s.violations.push_back("a script queued a reply of the wrong kind");
    --s.dispatching;
    s.dispatchChanged.notify_all();
    return finish(result);
}

void DNSSD_API DNSServiceRefDeallocate(DNSServiceRef sdRef) {
    // A null reference is ignored without a violation.
    if (!sdRef) return;
    auto& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.known.count(sdRef)) {
        s.violations.push_back("DNSServiceRefDeallocate of an unknown reference");
        return;
    }
    if (!sdRef->live) {
        s.violations.push_back("DNSServiceRefDeallocate of a released reference");
        return;
    }
    // Release from inside a callback on the processing thread is allowed. Release from another
    // thread is recorded, and the blocked read is woken by shutting the socket down.
    if (sdRef->processing > 0 && sdRef->processor != std::this_thread::get_id()) {
        s.violations.push_back("DNSServiceRefDeallocate while another thread processes the reference");
        ::shutdown(sdRef->readFd, SHUT_RDWR);  // wake the reader instead of leaving it blocked
    }
    // The reference stays in refs and known, so any later use of it is recognised as a violation.
    sdRef->live = false;
    sdRef->queue.clear();
    s.dispatchChanged.notify_all();
    std::erase_if(s.delayed, [&](const Delayed& d) { return d.ref == sdRef; });
    // While a DNSServiceProcessResult call is in progress the sockets stay open, and that call's
    // finish closes them.
    if (sdRef->processing == 0) State::CloseSockets(*sdRef);
}

DNSServiceErrorType DNSSD_API DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                               const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                               void* context) {
    // A null domain is accepted and recorded as nullopt; a domain with a leading dot is refused.
    if (!sdRef || !regtype || !callBack || StartsWithDot(domain)) return kDNSServiceErr_BadParam;
    FakeDnsSd::Request request;
    request.operation = Operation::Browse;
    request.flags = flags;
    request.interfaceIndex = interfaceIndex;
    request.type = regtype;
    if (domain) request.domain = domain;
    auto& s = S();
    std::lock_guard lock(s.mutex);
    DNSServiceRef ref;
    const auto error = s.Create(request, &ref);
    // On any error, including a scripted failure, *sdRef is left untouched.
    if (error != kDNSServiceErr_NoError) return error;
    ref->browseCallback = callBack;
    ref->context = context;
    *sdRef = ref;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSSD_API DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                const char* name, const char* regtype, const char* domain,
                                                DNSServiceResolveReply callBack, void* context) {
    // Unlike browse, resolve refuses a null domain.
    if (!sdRef || !name || !regtype || !domain || !callBack || StartsWithDot(domain)) return kDNSServiceErr_BadParam;
    FakeDnsSd::Request request;
    request.operation = Operation::Resolve;
    request.flags = flags;
    request.interfaceIndex = interfaceIndex;
    request.name = name;
    request.type = regtype;
    request.domain = domain;
    auto& s = S();
    std::lock_guard lock(s.mutex);
    DNSServiceRef ref;
    const auto error = s.Create(request, &ref);
    if (error != kDNSServiceErr_NoError) return error;
    ref->resolveCallback = callBack;
    ref->context = context;
    *sdRef = ref;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSSD_API DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                    uint32_t interfaceIndex, const char* fullname, uint16_t rrtype,
                                                    uint16_t rrclass, DNSServiceQueryRecordReply callBack,
                                                    void* context) {
    // Record queries take no domain, so only the pointers are checked.
    if (!sdRef || !fullname || !callBack) return kDNSServiceErr_BadParam;
    FakeDnsSd::Request request;
    request.operation = Operation::Query;
    request.flags = flags;
    request.interfaceIndex = interfaceIndex;
    request.name = fullname;
    request.rrtype = rrtype;
    request.rrclass = rrclass;
    auto& s = S();
    std::lock_guard lock(s.mutex);
    DNSServiceRef ref;
    const auto error = s.Create(request, &ref);
    if (error != kDNSServiceErr_NoError) return error;
    ref->queryCallback = callBack;
    ref->context = context;
    *sdRef = ref;
    return kDNSServiceErr_NoError;
}
