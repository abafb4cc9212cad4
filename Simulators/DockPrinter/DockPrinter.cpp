/*
 * Simulates the dock both as a USB printer on the machine and as a station on the machine's
 * simulated Wi-Fi. Host writes pass through OnHostWrite and Route, which cut the stream into
 * fixed-size blocks and request bodies or hand print data to the engine. Answers are queued as
 * transfers in toHost_ and handed out by Read, possibly delayed, split or cut short by a
 * per-command fault. A radio thread, woken by Poke whenever the air or the stored state changes,
 * works out which network the dock should be on and announces or withdraws its service. mutex_
 * guards state, engine and queues, and radioMutex_ guards the radio fields; radioMutex_ is only
 * ever taken inside mutex_, never the other way round.
 */
#include "Simulators/DockPrinter/DockPrinter.h"

#include "Platform/Machine.h"
#include "Platform/Paths.h"
#include "Platform/Png.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace Simulators {

namespace {

using Platform::Milliseconds;

// Every control block is 12 bytes: a prefix byte, a code byte and ten more bytes. Mode blocks need
// those ten to be zero, and request blocks carry a 32-bit body length in bytes 4 to 7.
constexpr std::size_t kBlockSize = 12;
constexpr BYTE kPrefix = 0x37;
constexpr BYTE kEnterCode = 0x00;
constexpr BYTE kLeaveCode = 0x10;
constexpr BYTE kRequestCode = 0x01;

// True only for an exact mode block: the prefix, the given code and ten zero bytes. Any other
// block with the prefix falls through to the request check.
bool IsModeBlock(const BYTE* block, BYTE code) {
    return block[0] == kPrefix && block[1] == code &&
           std::all_of(block + 2, block + kBlockSize, [](BYTE b) { return b == 0; });
}

// Lays out the prefix, the status, the length as two little-endian bytes (length 0x0108 gives 08
// 01) and then the body. The length is passed apart from the body, so a block may claim a length
// its body does not have.
std::vector<BYTE> StatusBlock(BYTE status, std::uint16_t length, const std::string& body) {
    std::vector<BYTE> block(4 + body.size());
    block[0] = kPrefix;
    block[1] = status;
    block[2] = static_cast<BYTE>(length & 0xFF);
    block[3] = static_cast<BYTE>(length >> 8);
    std::copy(body.begin(), body.end(), block.begin() + 4);
    return block;
}

// Upper-case hex of at most the first 16 bytes, space separated, with " ..." appended when more
// bytes follow; this keeps framing-error texts short.
std::string Hex(const BYTE* data, std::size_t size) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size && i < 16; ++i) {
        if (i) out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    if (size > 16) out += " ...";
    return out;
}

// A serial number as it may stand in a host name: letters and digits in
// lower case, anything else a hyphen.
std::string HostLabel(const std::u16string& text) {
    std::string label;
    for (char16_t ch : text) {
        const bool alnum = (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z');
        // Each UTF-16 unit becomes exactly one character, so the length is kept: AB_1 becomes
        // ab-1.
        label += alnum ? static_cast<char>(std::tolower(static_cast<unsigned char>(ch))) : '-';
    }
    return label;
}

}  // namespace

Platform::UsbPrinterIdentity DockPrinter::DefaultIdentity() {
    Platform::UsbPrinterIdentity identity;
    identity.vendorId = 0x3B7D;
    identity.productId = 0x410F;
    identity.manufacturer = u"Velmo";
    identity.product = u"Glimmer Dock";
    identity.serialNumber = u"GD0001";
    identity.outPacketSize = 512;
    identity.inPacketSize = 512;
    identity.composite = true;
    return identity;
}

std::string DockPrinter::DefaultDeviceId() {
    return "MFG:Velmo;MDL:Glimmer Dock;CMD:VELMO;CLS:PRINTER;DES:Velmo Glimmer Dock;VER:3.01;";
}

// The watch turns every change of the air into a Poke. The radio thread starts only after every
// field it reads is set, and it captures this, so the destructor must join it before the members
// go away.
DockPrinter::DockPrinter(const Platform::UsbPrinterIdentity& identity, Dock::PrinterState state)
    : UsbPrinterModel(identity),
      state_(std::move(state)),
      outputFolder_(Platform::MachineRoot() + "/printed"),
      deviceIdBase_(DefaultDeviceId()),
      vendorId_(identity.vendorId),
      productId_(identity.productId),
      serialNumber_(HostLabel(identity.serialNumber)) {
    airWatch_ = Platform::GetMachine().Wireless().Watch([this] { Poke(); });
    radio_ = std::thread([this] { RunRadio(); });
}

// Unwatches first so no Poke arrives during teardown, then stops and joins the radio thread. After
// that no other thread can change joined_, so it is read without the lock.
DockPrinter::~DockPrinter() {
    Platform::GetMachine().Wireless().Unwatch(airWatch_);
    {
        std::lock_guard lock(radioMutex_);
        radioStop_ = true;
    }
    radioChanged_.notify_all();
    radio_.join();
    // A dock that goes away leaves the network.
    if (joined_ && announcer_) announcer_->Withdraw(joined_->announcement);
}

// ---- On the Wi-Fi network ----

void DockPrinter::SetAnnouncer(std::shared_ptr<Dock::ServiceAnnouncer> announcer) {
    {
        // RadioStep copies the announcer pointer under this lock and calls the copy unlocked, so
        // replacing it here cannot destroy an announcer that is in the middle of a call.
        std::lock_guard lock(radioMutex_);
        announcer_ = std::move(announcer);
    }
    Poke();
}

// Only a new pending join uses the changed delay: a join already pending for the same SSID keeps
// its due time.
void DockPrinter::SetJoinDelay(Milliseconds delay) {
    {
        std::lock_guard lock(radioMutex_);
        joinDelay_ = delay;
    }
    Poke();
}

void DockPrinter::SetNetworkFaults(NetworkFaults faults) {
    {
        // neverJoin and the announced guid take effect on the next step. Like the delay, joinLate
        // only affects a join that becomes pending after this call.
        std::lock_guard lock(radioMutex_);
        networkFaults_ = std::move(faults);
    }
    Poke();
}

std::string DockPrinter::JoinedNetwork() const {
    std::lock_guard lock(radioMutex_);
    return joined_ ? joined_->ssid : std::string();
}

std::optional<Dock::ServiceAnnouncement> DockPrinter::Announcement() const {
    std::lock_guard lock(radioMutex_);
    if (!joined_) return std::nullopt;
    return joined_->announcement;
}

bool DockPrinter::WaitForNetwork(const std::string& ssid, std::chrono::milliseconds timeout) {
    std::unique_lock lock(radioMutex_);
    // An empty ssid waits for the dock to be off every network. This relies on RadioStep notifying
    // radioChanged_ after each change of joined_.
    return radioChanged_.wait_for(lock, timeout, [&] { return (joined_ ? joined_->ssid : std::string()) == ssid; });
}

bool DockPrinter::WaitForRadio(Milliseconds now, std::chrono::milliseconds timeout) {
    std::unique_lock lock(radioMutex_);
    // Without a join to come, the clock means nothing to the radio.
    return radioChanged_.wait_for(
        lock, timeout, [&] { return !radioDirty_ && !radioStepping_ && (!pendingJoin_ || radioLook_ >= now); });
}

void DockPrinter::Poke() {
    // Takes only radioMutex_, so it may be called with mutex_ held, as the state setters and
    // HandleRequest do.
    const auto now = Platform::GetClock().Now();
    {
        std::lock_guard lock(radioMutex_);
        radioDirty_ = true;
        // A join counts from the change, not from when the radio got to it.
        if (!pokedAt_) pokedAt_ = now;
    }
    radioChanged_.notify_all();
}

void DockPrinter::RunRadio() {
    // Each loop waits for a poke (or polls every 2 ms while a join is pending), takes the change
    // time, runs one step unlocked, records the clock that step saw and wakes the waiters.
    // radioStepping_ lets WaitForRadio tell a step in progress from an idle radio, because
    // radioDirty_ is cleared before the step starts.
    std::unique_lock lock(radioMutex_);
    while (!radioStop_) {
        if (!radioDirty_) {
            if (pendingJoin_)
                // The machine's clock may be a test's, moved by hand: look
                // at it again every few real milliseconds.
                radioChanged_.wait_for(lock, std::chrono::milliseconds(2));
            else
                radioChanged_.wait(lock, [&] { return radioStop_ || radioDirty_; });
            // A stop request wins over a pending poke, so no step runs after the destructor has
            // asked to stop.
            if (radioStop_) break;
        }
        radioDirty_ = false;
        radioStepping_ = true;
        const auto since = pokedAt_;
        // Cleared so the next Poke stamps its own time. A poke that arrives during the step sets
        // radioDirty_ again, and another step follows.
        pokedAt_.reset();
        // Unlocked because RadioStep takes mutex_ through Desired and calls the announcer; holding
        // radioMutex_ here would reverse the lock order the setters use.
        lock.unlock();
        const auto now = RadioStep(since);
        lock.lock();
        radioStepping_ = false;
        radioLook_ = now;
        radioChanged_.notify_all();
    }
}

// The announcement the dock should make now, with the SSID of the network it
// would be on; nothing when no stored profile joins an access point in range.
std::optional<Dock::ServiceAnnouncement> DockPrinter::Desired(std::string& ssid) const {
    const auto inRange = Platform::GetMachine().Wireless().InRange();
    std::lock_guard lock(mutex_);
    const auto choice = Dock::ChooseNetwork(state_, inRange);
    if (!choice) return std::nullopt;
    ssid = choice->accessPoint.ssid;
    const Dock::Profile& profile = state_.profiles.at(choice->profileId);
    Dock::ServiceAnnouncement a;
    // An empty friendly name falls back to a name built from the serial label. The host name
    // always uses that label, so serial AB_1 gives a host name ending in ab-1.local.
    a.instanceName = profile.friendlyName.empty() ? "Glimmer Dock " + serialNumber_ : profile.friendlyName;
    a.hostName = "glimmer-dock-" + serialNumber_ + ".local";
    a.vendorId = vendorId_;
    a.productId = productId_;
    a.guid = state_.guid;
    return a;
}

// Compares what should be announced with joined_ and makes at most one change per call. When
// joined, it either does nothing, or withdraws and, for the same SSID, announces again at once.
// When not joined, it joins once the pending join falls due. It returns the clock it read, which
// RunRadio stores in radioLook_.
Milliseconds DockPrinter::RadioStep(std::optional<Milliseconds> changedAt) {
    std::string ssid;
    auto desired = Desired(ssid);
    const auto now = Platform::GetClock().Now();

    std::unique_lock lock(radioMutex_);
    // The delay counts from the earlier of the change time and now. A polling step passes no
    // change time and so counts from now, which only matters when no join is pending yet.
    const auto since = std::min(changedAt.value_or(now), now);
    const auto announcer = announcer_;
    // Applied before the comparison, so setting or clearing the fault guid counts as a changed
    // announcement and causes a fresh announcement.
    if (desired && networkFaults_.announcedGuid) desired->guid = *networkFaults_.announcedGuid;
    if (joined_) {
        // Same network and same announcement: nothing to do.
        if (desired && ssid == joined_->ssid && *desired == joined_->announcement) return now;
        // Off the network; back on at once only when the same network still
        // takes it (the announcement changed).
        const Joined left = *joined_;
        const bool stays = desired && ssid == joined_->ssid;
        lock.unlock();
        // Announcer calls run unlocked, so a slow announcer does not hold up JoinedNetwork,
        // WaitForNetwork or Poke.
        if (announcer) announcer->Withdraw(left.announcement);
        if (stays && announcer) announcer->Announce(*desired);
        lock.lock();
        joined_.reset();
        if (stays) joined_ = Joined{ssid, *desired};
        lock.unlock();
        radioChanged_.notify_all();
        if (!stays) Poke();  // another network may take it
        return now;
    }
    // With nothing to join, or with joining forbidden, any pending join is dropped, so a later
    // change starts its delay afresh.
    if (!desired || networkFaults_.neverJoin) {
        pendingJoin_.reset();
        return now;
    }
    // A pending join is kept while its SSID stays the same; a different SSID restarts the wait.
    // Example: a poke at 0 ms with delay 8000 and joinLate 0 gives due 8000, so a step at 7999
    // returns and the step at 8000 joins.
    if (!pendingJoin_ || pendingJoin_->first != ssid)
        pendingJoin_.emplace(ssid, since + joinDelay_ + networkFaults_.joinLate);
    if (now < pendingJoin_->second) return now;
    pendingJoin_.reset();
    lock.unlock();
    if (announcer) announcer->Announce(*desired);
    lock.lock();
    // Holds the announcement exactly as made, fault guid included, so the next step compares
    // against what was actually announced.
    joined_ = Joined{ssid, *desired};
    lock.unlock();
    radioChanged_.notify_all();
    return now;
}

// ---- On the machine ----

DEVINST DockPrinter::Attach(DEVINST hub, unsigned port) {
    // Passes itself as shared_from_this, so the dock must be owned by a shared_ptr when attached.
    // Hub, port and node are stored after AttachDevice returns.
    const DEVINST node = Platform::GetMachine().Devices().AttachDevice(hub, port, shared_from_this());
    std::lock_guard lock(mutex_);
    hub_ = hub;
    port_ = port;
    node_ = node;
    return node;
}

void DockPrinter::Unplug() {
    Pull();
}

void DockPrinter::Pull() {
    // A hub of 0 means the dock was never attached through Attach, so only its own detach handling
    // runs; otherwise the machine is asked to detach the port.
    DEVINST hub = 0;
    unsigned port = 0;
    {
        std::lock_guard lock(mutex_);
        hub = hub_;
        port = port_;
    }
    if (hub != 0) {
        Platform::GetMachine().Devices().Detach(hub, port);
    } else {
        OnDetached();
    }
}

DEVINST DockPrinter::DeviceNode() const {
    std::lock_guard lock(mutex_);
    return node_;
}

std::u16string DockPrinter::PrintingInterfacePath() const {
    auto& devices = Platform::GetMachine().Devices();
    const DEVINST function = devices.PrintingFunction(DeviceNode());
    // Empty when the device node has no printing function.
    return function == 0 ? std::u16string() : devices.InterfacePath(function, GUID_DEVINTERFACE_USBPRINT);
}

void DockPrinter::OnAttached() {
    UsbPrinterModel::OnAttached();
    std::lock_guard lock(mutex_);
    connected_ = true;
}

// Pulling the plug powers the dock down: whatever was in flight is lost and
// it comes back out of configuration mode.
void DockPrinter::OnDetached() {
    UsbPrinterModel::OnDetached();
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
        input_.clear();
        bodyExpected_.reset();
        toHost_.clear();
        // The generation bump wakes any Read that is waiting on a transfer that no longer exists.
        ++generation_;
        state_.configMode = false;
        engine_.PowerOff();
    }
    changed_.notify_all();
}

// ---- Host side of the channel ----

DWORD DockPrinter::Write(const BYTE* data, DWORD length, DWORD& written) {
    // A failure set by FailNextWrite is used once: the host gets its error, and up to the given
    // byte count is handed to OnHostWrite as though written. Without a failure the base class does
    // the write.
    written = 0;
    std::optional<std::pair<DWORD, DWORD>> failure;
    {
        std::lock_guard lock(mutex_);
        if (!connected_) return ERROR_DEVICE_NOT_CONNECTED;
        failure = std::exchange(writeFailure_, std::nullopt);
    }
    if (!failure) return UsbPrinterModel::Write(data, length, written);
    const DWORD accepted = std::min(failure->second, length);
    if (accepted > 0) OnHostWrite(data, accepted);
    written = accepted;
    return failure->first;
}

DWORD DockPrinter::Read(BYTE* buffer, DWORD length, DWORD& read) {
    // Checked in order: disconnection, a one-shot read failure, zero length, then the queue. The
    // limit is fixed at the start, so a read never waits longer than answerWaitLimit_ however
    // often it loops.
    read = 0;
    auto& clock = Platform::GetClock();
    std::unique_lock lock(mutex_);
    if (!connected_) return ERROR_DEVICE_NOT_CONNECTED;
    if (readFailure_) return *std::exchange(readFailure_, std::nullopt);
    if (length == 0) return ERROR_SUCCESS;
    const Milliseconds limit = clock.Now() + answerWaitLimit_;
    // Outside configuration mode a read with nothing queued is the printer's
    // status read: it gets the status block as it stands now.
    if (toHost_.empty() && !state_.configMode) {
        // Counting the status read and notifying wakes WaitForStatusReads. The block is queued
        // through Answer as non-blocking, shaped by any status fault.
        const auto status = engine_.StatusBlock(clock.Now());
        ++statusReads_;
        changed_.notify_all();
        auto fault = TakeFault(kStatus);
        Answer(fault ? &*fault : nullptr, std::vector<BYTE>(status.begin(), status.end()), false);
    }
    for (;;) {
        // Nothing queued: the dock has nothing to say and says so at once.
        if (toHost_.empty()) return ERROR_SUCCESS;
        Transfer& front = toHost_.front();
        // A pull-plug transfer ends the read with disconnection. The lock is dropped first because
        // Pull leads to OnDetached, which takes mutex_.
        if (front.pullPlug) {
            toHost_.pop_front();
            ++generation_;
            lock.unlock();
            Pull();
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        const Milliseconds now = clock.Now();
        if (front.due > now) {
            // A confirmation that is not ready yet is simply not there; an
            // answer being prepared holds the read up to the limit.
            if (!front.blocking || now >= limit) return ERROR_SUCCESS;
            // The wait ends early when the dock is unplugged, when the queue changes
            // (generation_), or when the front transfer falls due; the loop then looks at the
            // queue again.
            const std::uint64_t generation = generation_;
            clock.WaitUntil(lock, changed_, std::min(front.due, limit), [&] {
                return !connected_ || generation_ != generation || toHost_.front().due <= clock.Now();
            });
            if (!connected_) return ERROR_DEVICE_NOT_CONNECTED;
            continue;
        }
        // A short read takes part of a transfer, and offset keeps the rest for the next read: a
        // 12-byte block read with length 8 gives 8 bytes, then 4.
        const std::size_t n = std::min<std::size_t>(length, front.bytes.size() - front.offset);
        if (n > 0) std::memcpy(buffer, front.bytes.data() + front.offset, n);
        // ERROR_MORE_DATA is reported only on the first read of a flagged transfer.
        const DWORD status = front.offset == 0 && front.moreData ? ERROR_MORE_DATA : ERROR_SUCCESS;
        front.offset += n;
        if (front.offset == front.bytes.size()) {
            toHost_.pop_front();
            ++generation_;
        }
        read = static_cast<DWORD>(n);
        // One transcript entry per read, holding exactly the bytes the host received.
        transcript_.push_back({Direction::ToHost, std::vector<BYTE>(buffer, buffer + n)});
        return status;
    }
}

void DockPrinter::OnHostWrite(const BYTE* data, DWORD length) {
    {
        std::lock_guard lock(mutex_);
        // A write counts as print data outside config mode, with no partial block held, while a
        // page is in progress or when it starts with the print prefix. Such writes stay out of the
        // transcript unless recordPrintData_ is set.
        const bool printData =
            !state_.configMode && input_.empty() && (engine_.InPage() || (length > 0 && data[0] == Dock::kPrintPrefix));
        if (recordPrintData_ || !printData)
            transcript_.push_back({Direction::ToPrinter, std::vector<BYTE>(data, data + length)});
        // A silent answer lasts until the host tries something else.
        if (std::erase_if(toHost_, [](const Transfer& t) { return t.untilNextWrite; }) > 0) ++generation_;
        // A malformed print stream is dropped to the end of its write.
        engine_.StartOfWrite(data, length);
        // With nothing buffered the new bytes are routed in place, and only the unused tail is
        // copied into input_.
        if (input_.empty()) {
            const std::size_t used = Route(data, length);
            input_.assign(data + used, data + length);
        } else {
            input_.insert(input_.end(), data, data + length);
            const std::size_t used = Route(input_.data(), input_.size());
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));
        }
        WritePages();
    }
    changed_.notify_all();
}

// Cuts the input into blocks and bodies, and hands print data to the
// engine. Returns how much was used; the rest waits for more bytes. Called
// with the lock held.
std::size_t DockPrinter::Route(const BYTE* data, std::size_t size) {
    std::size_t at = 0;
    const Milliseconds now = Platform::GetClock().Now();
    for (;;) {
        // A request header announced a body: wait until all of it has arrived, then handle it as a
        // whole.
        if (bodyExpected_) {
            if (size - at < *bodyExpected_) return at;
            std::string body(reinterpret_cast<const char*>(data + at), *bodyExpected_);
            at += *bodyExpected_;
            bodyExpected_.reset();
            HandleRequest(std::move(body));
            continue;
        }
        if (at == size) return at;
        // Print data goes to the engine first. If the engine takes nothing, the same byte is
        // parsed as a block.
        if (!state_.configMode && (engine_.InPage() || engine_.Discarding() || data[at] == Dock::kPrintPrefix)) {
            const std::size_t used = engine_.Feed(data + at, size - at, now);
            at += used;
            if (used > 0) continue;
        }
        // A byte that is neither print data nor a block prefix drops the whole rest of the input.
        if (data[at] != kPrefix) {
            FramingError("Not a block: " + Hex(data + at, size - at));
            return size;
        }
        // A block split across writes waits for its remaining bytes.
        if (size - at < kBlockSize) return at;
        const BYTE* block = data + at;
        if (IsModeBlock(block, kEnterCode) || IsModeBlock(block, kLeaveCode)) {
            const bool enter = block[1] == kEnterCode;
            at += kBlockSize;
            // Counted before any fault applies, so a refused or silent mode change still counts.
            ++(enter ? counters_.enters : counters_.leaves);
            if (enter && dropQueuedOnEnter_) {
                toHost_.clear();
                ++generation_;
            }
            auto fault = TakeFault(enter ? kEnter : kLeave);
            // The mode changes unless the dock stays silent or refuses.
            if (!fault || (!fault->silent && !fault->status)) state_.configMode = enter;
            // The normal confirmation is the handled status with length 8 and eight zero bytes. A
            // fault status replaces it with an empty block; a fault body replaces the body under
            // the handled status.
            std::vector<BYTE> confirmation = StatusBlock(kStatusHandled, 8, std::string(8, '\0'));
            if (fault) {
                if (fault->status)
                    confirmation = StatusBlock(*fault->status, 0, {});
                else if (fault->body)
                    confirmation = StatusBlock(kStatusHandled, 8, *fault->body);
            }
            // Confirmations are queued non-blocking, so a read that finds one not yet due returns
            // at once with nothing.
            Answer(fault ? &*fault : nullptr, std::move(confirmation), false);
            continue;
        }
        // A request header has zero bytes at 2-3 and 8-11 and a little-endian body length in bytes
        // 4-7; for example 10 01 00 00 gives 272.
        if (block[1] == kRequestCode && block[2] == 0 && block[3] == 0 && block[8] == 0 && block[9] == 0 &&
            block[10] == 0 && block[11] == 0) {
            const std::size_t length = static_cast<std::size_t>(block[4]) | static_cast<std::size_t>(block[5]) << 8 |
                                       static_cast<std::size_t>(block[6]) << 16 |
                                       static_cast<std::size_t>(block[7]) << 24;
            // An oversized length is a framing error, caught before any body bytes are waited for.
            if (length > kMaxRequestBody) {
                FramingError("Request body of " + std::to_string(length) + " bytes announced");
                return size;
            }
            at += kBlockSize;
            bodyExpected_ = length;
            continue;
        }
        FramingError("Unknown block: " + Hex(block, kBlockSize));
        return size;
    }
}

// Drops all buffered input: the dock cannot tell where the next block starts.
void DockPrinter::FramingError(std::string what) {
    ++counters_.framingErrors;
    framingErrors_.push_back(std::move(what));
    bodyExpected_.reset();
    // When a framing-error status is configured, it also goes out as a blocking answer with an
    // empty body.
    if (framingErrorStatus_) Answer(nullptr, StatusBlock(*framingErrorStatus_, 0, {}), true);
}

// Parses the body and takes the command's fault. The request is then either refused (outside
// config mode when that is required, or by a fault status) or executed against state_, and exactly
// one blocking answer is queued. A parse failure gives the bad-request status. When a fault keeps
// the dock silent, the logged status is 0.
void DockPrinter::HandleRequest(std::string body) {
    ++counters_.requests;
    ReceivedRequest received;
    received.body = body;
    BYTE status = kStatusHandled;
    std::string answer;
    std::optional<Fault> fault;
    try {
        Dock::Request request = Dock::ParseRequest(body);
        received.root = request.root;
        received.command = request.command;
        // Taken even when the request is refused for config mode, so a counted fault is used up
        // either way.
        fault = TakeFault(request.command);
        if (requireConfigMode_ && !state_.configMode) {
            ++counters_.requestsOutsideConfigMode;
            status = kStatusNotInConfigMode;
        } else if (fault && fault->status) {
            status = *fault->status;
        } else if (!fault || !fault->silent) {
            Dock::ExecuteOptions options = executeOptions_;
            if (fault && fault->result) options.result = fault->result;
            // Execute sees the current scan of the air, without any key material.
            const auto scan = Dock::ScanOf(Platform::GetMachine().Wireless().InRange());
            const Dock::PrinterState before = state_;
            Dock::Outcome outcome = Dock::Execute(state_, request, options, scan);
            // The keeper sees the new state with configMode off. If it refuses, the request runs
            // again on a copy of the old state with the not-kept result, so only the answer comes
            // from the rerun.
            if (stateKeeper_ && state_ != before) {
                Dock::PrinterState kept = state_;
                kept.configMode = false;
                if (!stateKeeper_(kept)) {
                    // Not kept, not made: answered as a refused change is,
                    // and the state is as it was.
                    options.result = Dock::kResultNotKept;
                    Dock::PrinterState untouched = before;
                    outcome = Dock::Execute(untouched, request, options, scan);
                    state_ = before;
                }
            }
            // Poked whether or not anything changed, so the radio works out the network and
            // announcement from the state as it now stands.
            Poke();
            if (outcome.restartedBluetooth) ++counters_.bluetoothRestarts;
            answer = fault && fault->body ? *fault->body : std::move(outcome.body);
        }
    } catch (const Dock::RequestError&) {
        status = kStatusBadRequest;
    }
    // An answer longer than kMaxBody becomes the too-long status with no body.
    if (status == kStatusHandled && answer.size() > kMaxBody) {
        status = kStatusAnswerTooLong;
        answer.clear();
    }
    // Every status other than handled goes out with an empty body.
    if (status != kStatusHandled) answer.clear();
    const bool silent = fault && fault->silent && status == kStatusHandled;
    received.status = silent ? 0 : status;
    received.answer = answer;
    requests_.push_back(std::move(received));
    Answer(fault ? &*fault : nullptr, StatusBlock(status, static_cast<std::uint16_t>(answer.size()), answer), true);
}

std::optional<DockPrinter::Fault> DockPrinter::TakeFault(const std::string& key) {
    // Returns a copy of the fault. A times value of 0 keeps the fault forever; a positive value
    // counts down and removes it at zero, so with times 2 two calls return it and the second one
    // erases it.
    auto it = faults_.find(key);
    if (it == faults_.end()) return std::nullopt;
    Fault fault = it->second;
    if (fault.times > 0 && --it->second.times == 0) faults_.erase(it);
    return fault;
}

// Queues a block for the host, delivered as the fault says.
void DockPrinter::Answer(const Fault* fault, std::vector<BYTE> block, bool blocking) {
    Transfer base;
    // The fault's delay applies to every piece. The block is shaped in this order: length field
    // overwrite, truncation, disconnect cut, then the split into transfers.
    base.due = Platform::GetClock().Now() + (fault ? fault->delay : Milliseconds(0));
    base.blocking = blocking;
    ++generation_;
    if (fault && fault->silent) {
        // Nothing comes back: a confirmation simply never appears; a read
        // for an answer waits its limit each time.
        if (blocking) {
            // Never due, and dropped by the next write, so each read waits its limit and gets
            // nothing.
            base.due = Milliseconds::max();
            base.untilNextWrite = true;
            toHost_.push_back(base);
        }
        // A silent non-blocking answer, that is a confirmation, queues nothing at all.
        return;
    }
    if (fault && fault->lengthField && block.size() >= 4) {
        block[2] = static_cast<BYTE>(*fault->lengthField & 0xFF);
        block[3] = static_cast<BYTE>(*fault->lengthField >> 8);
    }
    if (fault && fault->truncate && *fault->truncate < block.size()) block.resize(*fault->truncate);
    std::size_t limit = block.size();
    bool pull = false;
    if (fault && fault->disconnectAfter && *fault->disconnectAfter < block.size()) {
        limit = *fault->disconnectAfter;
        pull = true;
    }
    std::size_t offset = 0;
    bool flagged = false;
    auto push = [&](std::size_t size) {
        Transfer t = base;
        t.bytes.assign(block.begin() + static_cast<std::ptrdiff_t>(offset),
                       block.begin() + static_cast<std::ptrdiff_t>(offset + size));
        // ERROR_MORE_DATA goes with the first bytes, not with an empty read.
        if (fault && fault->moreData && !flagged && size > 0) t.moreData = flagged = true;
        offset += size;
        toHost_.push_back(std::move(t));
    };
    if (fault) {
        // Split sizes are cut at the limit, and a size of 0 queues an empty transfer even past the
        // limit; what is left goes in one last transfer. Example: 12 bytes split {5, 0, 20} give
        // transfers of 5, 0 and 7.
        for (std::size_t size : fault->split) {
            if (size == 0)
                push(0);
            else if (offset < limit)
                push(std::min(size, limit - offset));
        }
    }
    if (offset < limit) push(limit - offset);
    // The pull-plug marker waits behind the bytes before the cut, so the plug is pulled only after
    // the host has read them.
    if (pull) {
        Transfer t = base;
        t.pullPlug = true;
        toHost_.push_back(std::move(t));
    }
}

// ---- State ----

Dock::PrinterState DockPrinter::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void DockPrinter::SetState(Dock::PrinterState state) {
    std::lock_guard lock(mutex_);
    // Poking under mutex_ is fine because the radio cannot read the state until this lock is
    // released, so its step sees the new state. Modify, SetGuid, PutProfile and RemoveProfile rely
    // on the same order.
    Poke();
    state_ = std::move(state);
}

void DockPrinter::Modify(const std::function<void(Dock::PrinterState&)>& change) {
    std::lock_guard lock(mutex_);
    Poke();
    change(state_);
}

std::string DockPrinter::Guid() const {
    std::lock_guard lock(mutex_);
    return state_.guid;
}

void DockPrinter::SetGuid(std::string guid) {
    std::lock_guard lock(mutex_);
    Poke();
    state_.guid = std::move(guid);
}

std::string DockPrinter::MacAddress() const {
    std::lock_guard lock(mutex_);
    return state_.macAddress;
}

void DockPrinter::SetMacAddress(std::string mac) {
    std::lock_guard lock(mutex_);
    // No Poke here: Desired does not use the MAC address.
    state_.macAddress = std::move(mac);
}

std::string DockPrinter::Pin() const {
    std::lock_guard lock(mutex_);
    return state_.pin;
}

void DockPrinter::SetPin(std::string pin) {
    std::lock_guard lock(mutex_);
    state_.pin = std::move(pin);
}

std::vector<Dock::Profile> DockPrinter::Profiles() const {
    std::lock_guard lock(mutex_);
    std::vector<Dock::Profile> out;
    for (const auto& [id, profile] : state_.profiles) out.push_back(profile);
    return out;
}

std::optional<Dock::Profile> DockPrinter::FindProfile(int id) const {
    std::lock_guard lock(mutex_);
    auto it = state_.profiles.find(id);
    if (it == state_.profiles.end()) return std::nullopt;
    return it->second;
}

void DockPrinter::PutProfile(Dock::Profile profile) {
    std::lock_guard lock(mutex_);
    Poke();
    const int id = profile.id;
    state_.profiles[id] = std::move(profile);
}

void DockPrinter::RemoveProfile(int id) {
    std::lock_guard lock(mutex_);
    Poke();
    state_.profiles.erase(id);
}

Dock::BluetoothProfile DockPrinter::Bluetooth() const {
    std::lock_guard lock(mutex_);
    return state_.bluetooth;
}

void DockPrinter::SetBluetooth(Dock::BluetoothProfile profile) {
    std::lock_guard lock(mutex_);
    state_.bluetooth = std::move(profile);
}

std::vector<Dock::ScannedNetwork> DockPrinter::Networks() const {
    // Read straight from the air, not from state_.
    return Dock::ScanOf(Platform::GetMachine().Wireless().InRange());
}

void DockPrinter::SetNetworks(std::vector<Dock::ScannedNetwork> networks) {
    // Replaces every access point on the machine with the faces of these networks.
    Platform::GetMachine().Wireless().SetAccessPoints(Dock::AccessPointsOf(networks));
}

bool DockPrinter::InConfigMode() const {
    std::lock_guard lock(mutex_);
    return state_.configMode;
}

void DockPrinter::SetConfigMode(bool on) {
    std::lock_guard lock(mutex_);
    state_.configMode = on;
}

void DockPrinter::SetStateKeeper(std::function<bool(const Dock::PrinterState&)> keeper) {
    std::lock_guard lock(mutex_);
    stateKeeper_ = std::move(keeper);
}

bool DockPrinter::KeepState() {
    // Offers the current state to the keeper as HandleRequest does, with configMode off; returns
    // true when no keeper is set.
    std::lock_guard lock(mutex_);
    if (!stateKeeper_) return true;
    Dock::PrinterState kept = state_;
    kept.configMode = false;
    return stateKeeper_(kept);
}

// ---- Knobs ----

void DockPrinter::SetFault(const std::string& command, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[command] = std::move(fault);
}

void DockPrinter::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    // The one-shot read and write failures are cleared along with the command faults.
    writeFailure_.reset();
    readFailure_.reset();
}

void DockPrinter::SetUnknownProfilePolicy(Dock::UnknownProfilePolicy policy) {
    std::lock_guard lock(mutex_);
    executeOptions_.unknownProfiles = policy;
}

void DockPrinter::SetBluetoothResultAlias(bool on) {
    std::lock_guard lock(mutex_);
    executeOptions_.bluetoothResultAlias = on;
}

void DockPrinter::SetAnswerWaitLimit(Milliseconds limit) {
    std::lock_guard lock(mutex_);
    answerWaitLimit_ = limit;
}

void DockPrinter::SetFramingErrorStatus(std::optional<BYTE> status) {
    std::lock_guard lock(mutex_);
    framingErrorStatus_ = status;
}

void DockPrinter::SetRequireConfigMode(bool on) {
    std::lock_guard lock(mutex_);
    requireConfigMode_ = on;
}

void DockPrinter::SetDropQueuedOnEnter(bool on) {
    std::lock_guard lock(mutex_);
    dropQueuedOnEnter_ = on;
}

void DockPrinter::FailNextWrite(DWORD error, DWORD accepted) {
    std::lock_guard lock(mutex_);
    // Used by the next Write only, and then cleared.
    writeFailure_ = std::make_pair(error, accepted);
}

void DockPrinter::FailNextRead(DWORD error) {
    std::lock_guard lock(mutex_);
    readFailure_ = error;
}

// ---- What happened ----

std::vector<DockPrinter::TranscriptEntry> DockPrinter::Transcript() const {
    std::lock_guard lock(mutex_);
    return transcript_;
}

std::vector<BYTE> DockPrinter::BytesReceived() const {
    std::lock_guard lock(mutex_);
    std::vector<BYTE> out;
    for (const auto& entry : transcript_)
        if (entry.direction == Direction::ToPrinter) out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
    return out;
}

std::vector<BYTE> DockPrinter::BytesSent() const {
    std::lock_guard lock(mutex_);
    std::vector<BYTE> out;
    for (const auto& entry : transcript_)
        if (entry.direction == Direction::ToHost) out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
    return out;
}

std::vector<DockPrinter::ReceivedRequest> DockPrinter::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> DockPrinter::FramingErrors() const {
    std::lock_guard lock(mutex_);
    return framingErrors_;
}

DockPrinter::Counters DockPrinter::GetCounters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

void DockPrinter::ClearHistory() {
    std::lock_guard lock(mutex_);
    // Resets records and counters only; state, queued transfers and faults stay.
    transcript_.clear();
    requests_.clear();
    framingErrors_.clear();
    counters_ = {};
    engine_.ClearHistory();
}

std::size_t DockPrinter::PendingTransfers() const {
    std::lock_guard lock(mutex_);
    return toHost_.size();
}

bool DockPrinter::AnswerUnread() const {
    std::lock_guard lock(mutex_);
    // True while a real answer waits: a blocking transfer that is neither a silent placeholder nor
    // a pull-plug marker.
    return std::any_of(toHost_.begin(), toHost_.end(),
                       [](const Transfer& t) { return t.blocking && !t.untilNextWrite && !t.pullPlug; });
}

// ---- Printing ----

std::string DockPrinter::DeviceId() const {
    std::lock_guard lock(mutex_);
    // A dynamic id appends the extra fields in map order, then the media count and busy flag from
    // the engine's status at this moment. An empty base is returned unchanged.
    if (deviceIdBase_.empty() || !dynamicDeviceId_) return deviceIdBase_;
    std::string id = deviceIdBase_;
    for (const auto& [key, value] : deviceIdFields_) id += key + ":" + value + ";";
    const auto status = engine_.Status(Platform::GetClock().Now());
    id += "PUR:" + std::to_string(status.media) + ";PRB:" + (status.busy ? "1" : "0") + ";";
    return id;
}

void DockPrinter::SetDeviceIdBase(std::string id, bool dynamic) {
    std::lock_guard lock(mutex_);
    deviceIdBase_ = std::move(id);
    dynamicDeviceId_ = dynamic;
}

void DockPrinter::SetDeviceIdField(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    // An empty value removes the field.
    if (value.empty())
        deviceIdFields_.erase(key);
    else
        deviceIdFields_[key] = value;
}

// The printing class driver's device-id control: the id as text, without a
// length prefix.
DWORD DockPrinter::Control(DWORD code, const BYTE* in, DWORD inLength, BYTE* out, DWORD outLength, DWORD& returned) {
    returned = 0;
    // An empty id gives ERROR_INVALID_FUNCTION. The buffer must hold the whole id; nothing is
    // written when it is too small.
    if (code != IOCTL_USBPRINT_GET_1284_ID)
        return UsbPrinterModel::Control(code, in, inLength, out, outLength, returned);
    {
        std::lock_guard lock(mutex_);
        if (!connected_) return ERROR_DEVICE_NOT_CONNECTED;
    }
    const std::string id = DeviceId();
    if (id.empty()) return ERROR_INVALID_FUNCTION;
    if (out == nullptr || outLength < id.size()) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, id.data(), id.size());
    returned = static_cast<DWORD>(id.size());
    return ERROR_SUCCESS;
}

Dock::EngineStatus DockPrinter::PrinterStatus() const {
    std::lock_guard lock(mutex_);
    return engine_.Status(Platform::GetClock().Now());
}

std::array<BYTE, Dock::kStatusBlockSize> DockPrinter::PrinterStatusBlock() const {
    std::lock_guard lock(mutex_);
    return engine_.StatusBlock(Platform::GetClock().Now());
}

void DockPrinter::ChangeStatus(const Dock::StatusChange& change) {
    {
        std::lock_guard lock(mutex_);
        const Milliseconds now = Platform::GetClock().Now();
        // The engine is brought up to now before the change is applied at now.
        engine_.Settle(now);
        engine_.Apply(change, now);
    }
    changed_.notify_all();
}

void DockPrinter::SetPrinterError(std::uint16_t error, std::optional<Milliseconds> clearsAfter) {
    ChangeStatus({.error = error, .lastsFor = clearsAfter});
}

void DockPrinter::ClearPrinterError() {
    ChangeStatus({.error = 0, .flag = false});
}

void DockPrinter::SetBusy(bool busy) {
    ChangeStatus({.busy = busy});
}

void DockPrinter::SetMediaRemaining(int count) {
    ChangeStatus({.media = count});
}

void DockPrinter::PinState(BYTE state) {
    ChangeStatus({.pinState = state});
}

void DockPrinter::ReleaseState() {
    ChangeStatus({.releaseState = true});
}

void DockPrinter::Script(Dock::Moment when, Dock::StatusChange change) {
    std::lock_guard lock(mutex_);
    engine_.Script(when, std::move(change));
}

void DockPrinter::ClearScript() {
    std::lock_guard lock(mutex_);
    engine_.ClearScript();
}

void DockPrinter::SetPassTimes(Milliseconds pass, Milliseconds finish) {
    std::lock_guard lock(mutex_);
    engine_.SetPassTimes(pass, finish);
}

void DockPrinter::SetOutputFolder(std::string folder) {
    std::lock_guard lock(mutex_);
    outputFolder_ = std::move(folder);
}

std::string DockPrinter::OutputFolder() const {
    std::lock_guard lock(mutex_);
    return outputFolder_;
}

namespace {

// Docks and programs may share the folder, so a page is written whole under
// a name of its own and then linked to the first free page-NNNN.png from its
// number on: no file is written twice, none is seen half written.
std::string WritePageFile(const std::string& folder, unsigned number, const Platform::RgbImage& image) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::runtime_error("cannot make the folder " + folder + ": " + error.message());
    std::string temporary = folder + "/.page-XXXXXX";
    // mkstemp fills in the X's and creates the file, so concurrent writers get distinct temporary
    // names.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw std::runtime_error("cannot write a page into " + folder + ": " + std::strerror(errno));
    ::close(fd);
    struct Removed {
        const std::string& path;
        // Unlinks the temporary name on every way out; after a successful link the page survives
        // under its final name.
        ~Removed() { ::unlink(path.c_str()); }
    } removed{temporary};
    const auto page = [&](unsigned n) {
        char name[32];
        std::snprintf(name, sizeof name, "page-%04u.png", n);
        return folder + "/" + name;
    };
    try {
        Platform::WritePng(temporary, image);
    } catch (const std::system_error& e) {
        // Told as the page it was to become: the temporary name means nothing
        // to a person.
        unsigned n = number;
        while (::access(page(n).c_str(), F_OK) == 0) ++n;
        throw std::runtime_error("cannot write " + page(n) + ": " + e.code().message());
    }
    for (unsigned n = number;; ++n) {
        const std::string path = page(n);
        // link fails with EEXIST when the name is taken, so the loop tries the next number. With
        // page-0003.png present and number 3, the page becomes page-0004.png.
        if (::link(temporary.c_str(), path.c_str()) == 0) return path;
        if (errno != EEXIST) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
}

}  // namespace

// Writes the files of the pages that came out. Called with the lock held,
// so a page's file exists once the write that finished it returns.
void DockPrinter::WritePages() {
    // Pages are taken even without an output folder, so they are never written later. A failed
    // write is recorded as an engine error and leaves page.file unset by this call.
    for (std::size_t index : engine_.TakeNewPages()) {
        Dock::PrintedPage& page = engine_.Pages()[index];
        if (outputFolder_.empty()) continue;
        try {
            page.file = WritePageFile(outputFolder_, page.number,
                                      Platform::RgbImage{page.width, page.height, page.rgb});
        } catch (const std::exception& e) {
            engine_.RecordError(e.what());
        }
    }
}

std::vector<Dock::PrintedPage> DockPrinter::PrintedPages() const {
    std::lock_guard lock(mutex_);
    return engine_.Pages();
}

std::size_t DockPrinter::PrintedPageCount() const {
    std::lock_guard lock(mutex_);
    return engine_.Pages().size();
}

unsigned DockPrinter::SheetsPrinted() const {
    std::lock_guard lock(mutex_);
    return engine_.Sheets();
}

std::vector<Dock::PageReception> DockPrinter::PageReceptions() const {
    std::lock_guard lock(mutex_);
    return engine_.Receptions();
}

std::vector<Dock::StreamError> DockPrinter::PrintErrors() const {
    std::lock_guard lock(mutex_);
    return engine_.Errors();
}

std::vector<Dock::GateViolation> DockPrinter::GateViolations() const {
    std::lock_guard lock(mutex_);
    return engine_.Violations();
}

std::uint64_t DockPrinter::PrintBytesReceived() const {
    std::lock_guard lock(mutex_);
    return engine_.Received();
}

std::uint64_t DockPrinter::PrintBytesDropped() const {
    std::lock_guard lock(mutex_);
    return engine_.Dropped();
}

bool DockPrinter::WaitForSheets(unsigned count, Milliseconds timeout) {
    auto& clock = Platform::GetClock();
    std::unique_lock lock(mutex_);
    // The timeout is measured on the platform clock, unlike WaitForStatusReads, which waits in
    // real time.
    return clock.WaitUntil(lock, changed_, clock.Now() + timeout, [&] { return engine_.Sheets() >= count; });
}

std::uint64_t DockPrinter::StatusReads() const {
    std::lock_guard lock(mutex_);
    return statusReads_;
}

bool DockPrinter::WaitForStatusReads(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return statusReads_ >= count; });
}

void DockPrinter::SetRecordPrintData(bool on) {
    std::lock_guard lock(mutex_);
    recordPrintData_ = on;
}

}  // namespace Simulators
