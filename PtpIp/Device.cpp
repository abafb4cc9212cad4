/*
 * Manages one PTP/IP-style connection over two sockets: a command socket that carries operations,
 * data and responses, and an event socket that carries events and keep-alive probes. Open runs the
 * two-socket handshake and then starts a background event thread; Release stops that thread and
 * frees the object when the last reference goes. A command moves through a state machine in a
 * fixed order: SendCmd, then WriteData for a data-out phase, or WaitAck and ReadData for a data-in
 * phase, then GetRsp. Each step claims the channel with Begin and publishes the next state with
 * Finish, under a recursive mutex the caller shares in. Finish also runs any cancel that was
 * requested while a call was busy. The event thread feeds a bounded queue that GetEvt drains
 * through a counting semaphore, and on any failure it marks the connection lost for every other
 * call.
 */
#include "Device.h"

#include <sys/uio.h>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace Jorvale {
namespace {

using Platform::Milliseconds;

// Process-wide default timing, read by Open through GetTiming and guarded by its own mutex so that
// SetTiming can run from any thread.
std::mutex g_timingMutex;
Timing g_timing;
// Counts constructed Devices that are not yet destroyed; the constructor and destructor keep it in
// step.
std::atomic<std::size_t> g_liveDevices{0};

// Maps a state to a single bit so that a set of states can be tested with one mask, as Begin and
// EndSession do.
constexpr unsigned Bit(CommandState state) {
    return 1u << static_cast<int>(state);
}
// States in which no call is doing I/O on the command socket; EndSession moves only these straight
// to Closed, while a busy call is forced to Closed in Finish through connectionLost_.
constexpr unsigned kRestingStates = Bit(CommandState::Idle) | Bit(CommandState::DataOutExpected) |
                                    Bit(CommandState::AwaitingReply) | Bit(CommandState::DataInAvailable) |
                                    Bit(CommandState::ResponseReady) | Bit(CommandState::Cancelled);
// Data-out pieces gathered into one send; the pieces stay 4096-byte Data packets.
constexpr std::size_t kPiecesPerSend = 64;

}  // namespace

void SetTiming(const Timing& timing) {
    std::lock_guard lock(g_timingMutex);
    g_timing = timing;
}

Timing GetTiming() {
    std::lock_guard lock(g_timingMutex);
    return g_timing;
}

std::size_t Device::LiveCount() {
    return g_liveDevices;
}

// Installs the ops table and counts the instance as live; the shared recursive mutex guards the
// command and event state.
Device::Device(std::shared_ptr<std::recursive_mutex> lock, const Timing& timing)
    : lock_(std::move(lock)), timing_(timing) {
    ops = &kDeviceOps;
    ++g_liveDevices;
}

Device::~Device() {
    --g_liveDevices;
}

// --- Opening and closing ----------------------------------------------------

HRESULT Device::Open(const DeviceAddress& address, const Initiator& initiator,
                     std::shared_ptr<std::recursive_mutex> lock, Device** device) {
    *device = nullptr;
    // Nothrow allocation, so a failed allocation becomes kOutOfMemory instead of an exception.
    auto* d = new (std::nothrow) Device(std::move(lock), GetTiming());
    if (!d) return kOutOfMemory;
    // The states become Idle and Ready only after both sockets have completed the handshake; until
    // then the device can't be used.
    HRESULT hr = d->Handshake(address, initiator);
    if (hr == kOk) {
        {
            std::lock_guard guard(*d->lock_);
            d->state_ = CommandState::Idle;
            d->eventWait_ = EventWait::Ready;
        }
        // run_ must be true before the thread starts, or the event loop would exit at once and end
        // the session.
        d->run_ = true;
        d->eventThread_ = CreateThread(nullptr, 0, &Device::EventThreadStart, d, 0, nullptr);
        if (!d->eventThread_) hr = kOutOfMemory;
    }
    // On failure there is either no event thread or no complete handshake, so the object is closed
    // and deleted directly rather than through Release, which would wait on the thread.
    if (hr != kOk) {
        d->command_.Close();
        d->event_.Close();
        delete d;
        return hr;
    }
    *device = d;
    return kOk;
}

// Reads one handshake packet in two steps. The fixed header comes first, and its length field is
// checked by CheckHandshakeLength. The buffer is then resized to the full length, which includes
// the header, and the remaining bytes are read after the header bytes. The caller's vector is
// reused across calls.
HRESULT Device::ReadHandshakePacket(Socket& socket, std::vector<std::uint8_t>& packet) {
    packet.assign(Wire::kHeaderSize, 0);
    if (socket.RecvAll(packet.data(), Wire::kHeaderSize, timing_.ioTimeout, timing_.step) != IoStatus::Ok)
        return kConnectionClosed;
    const Wire::Header header = Wire::DecodeHeader(std::span(packet).first<Wire::kHeaderSize>());
    try {
        Wire::CheckHandshakeLength(header);
    } catch (const Wire::ProtocolError&) {
        return kProtocolError;
    }
    packet.resize(header.length);
    if (socket.RecvAll(packet.data() + Wire::kHeaderSize, header.length - Wire::kHeaderSize, timing_.ioTimeout,
                       timing_.step) != IoStatus::Ok)
        return kConnectionClosed;
    return kOk;
}

namespace {

// Accepted maps to kOk and Rejected to kInitiatorRejected; Busy and any other enumerator value
// both end at kBusy.
HRESULT OutcomeResult(Wire::HandshakeOutcome outcome) {
    switch (outcome) {
        case Wire::HandshakeOutcome::Accepted:
            return kOk;
        case Wire::HandshakeOutcome::Rejected:
            return kInitiatorRejected;
        case Wire::HandshakeOutcome::Busy:
            break;
    }
    return kBusy;
}

}  // namespace

// The command socket must finish first, because its reply carries the connection number that the
// event socket's Init Event Request has to quote. A non-accepting command reply ends the handshake
// before the event socket is opened. Sockets left open on failure are closed by Open.
HRESULT Device::Handshake(const DeviceAddress& address, const Initiator& initiator) {
    command_ = Socket::Connect(address, timing_.ioTimeout, timing_.step);
    if (!command_.Valid()) return kFail;
    const auto request = Wire::EncodeInitCommandRequest(initiator.guid, initiator.name);
    if (command_.SendAll(request.data(), request.size(), timing_.ioTimeout, timing_.step) != IoStatus::Ok)
        return kConnectionClosed;
    std::vector<std::uint8_t> packet;
    if (const HRESULT hr = ReadHandshakePacket(command_, packet); hr != kOk) return hr;
    std::uint32_t connection = 0;
    try {
        const Wire::CommandReply reply = Wire::DecodeCommandReply(packet);
        if (reply.outcome != Wire::HandshakeOutcome::Accepted) return OutcomeResult(reply.outcome);
        connection = reply.connectionNumber;
    } catch (const Wire::ProtocolError&) {
        return kProtocolError;
    }

    event_ = Socket::Connect(address, timing_.ioTimeout, timing_.step);
    if (!event_.Valid()) return kFail;
    const auto eventRequest = Wire::EncodeInitEventRequest(connection);
    if (event_.SendAll(eventRequest.data(), eventRequest.size(), timing_.ioTimeout, timing_.step) != IoStatus::Ok)
        return kConnectionClosed;
    if (const HRESULT hr = ReadHandshakePacket(event_, packet); hr != kOk) return hr;
    try {
        return OutcomeResult(Wire::DecodeEventReply(packet));
    } catch (const Wire::ProtocolError&) {
        return kProtocolError;
    }
}

// Reference count starts from whatever the header initializes; Open hands out the object without
// calling AddRef here.
ULONG Device::AddRef() {
    return ++references_;
}

// Teardown order matters. The states and run_ are changed under the lock first. The sockets are
// then shut down so that a thread blocked in recv wakes and fails. Only after that is the thread
// joined, the sockets closed and the queue cleared.
ULONG Device::Release() {
    const ULONG left = --references_;
    if (left != 0) return left;
    {
        std::lock_guard guard(*lock_);
        eventWait_ = EventWait::Closed;
        run_ = false;
    }
    command_.Shutdown();
    event_.Shutdown();
    if (eventThread_) {
        WaitForSingleObject(eventThread_, INFINITE);
        CloseHandle(eventThread_);
    }
    command_.Close();
    event_.Close();
    {
        std::lock_guard guard(*lock_);
        events_.clear();
        state_ = CommandState::Closed;
        eventWait_ = EventWait::Closed;
    }
    delete this;
    return 0;
}

// --- The command state machine ---------------------------------------------

HRESULT Device::StateError(CommandState state) const {
    // Turns the current state into the error a caller gets when its call isn't allowed in that
    // state.
    if (state == CommandState::Closed) return kConnectionClosed;
    if (state == CommandState::Cancelled) return kCancelled;
    return kWrongState;
}

// Claims the command channel by moving from one of the allowed states to a working state. A second
// caller then finds a working state outside its mask and gets kWrongState or the closed or
// cancelled error.
HRESULT Device::Begin(unsigned allowed, CommandState working) {
    std::lock_guard guard(*lock_);
    if ((allowed & Bit(state_)) == 0) return StateError(state_);
    state_ = working;
    return kOk;
}

// Publishes the state a call ended in. A lost connection overrides it with Closed. If
// CancelTransaction flagged a cancel while the call was busy, the state becomes Cancelling, the
// exchange runs with the lock released because it does socket I/O, and connectionLost_ is checked
// again afterwards, since the event thread may have ended meanwhile.
CommandState Device::Finish(CommandState result) {
    DWORD id = 0;
    {
        std::lock_guard guard(*lock_);
        if (connectionLost_) result = CommandState::Closed;
        if (!cancelPending_) {
            state_ = result;
            return result;
        }
        id = cancelId_;
        state_ = CommandState::Cancelling;
    }
    CommandState yielded = CancelExchange(result, id);
    std::lock_guard guard(*lock_);
    cancelPending_ = false;
    if (connectionLost_) yielded = CommandState::Closed;
    state_ = yielded;
    return yielded;
}

// Performs the cancel exchange on the command socket. If the target is the current transaction and
// it has already ended, failed or has its response waiting, nothing is sent. Otherwise a Cancel
// packet goes out. A non-current target needs no draining, so `about` is returned unchanged.
CommandState Device::CancelExchange(CommandState about, DWORD transactionId) {
    DWORD current = 0;
    DWORD unreadInPacket = 0;
    {
        std::lock_guard guard(*lock_);
        current = transactionId_;
        unreadInPacket = packetRemaining_;
    }
    const bool isCurrent = transactionId == current;
    if (isCurrent &&
        (about == CommandState::Closed || about == CommandState::Idle || about == CommandState::ResponseReady))
        return about;  // already ended or failed
    const auto cancel = Wire::EncodeCancel(transactionId);
    if (command_.SendAll(cancel.data(), cancel.size(), timing_.ioTimeout, timing_.step) != IoStatus::Ok)
        return CommandState::Closed;
    if (!isCurrent) return about;

    // Drain what the printer still sends until it confirms the cancel.
    if (command_.Discard(unreadInPacket, timing_.ioTimeout, timing_.step) != IoStatus::Ok) return CommandState::Closed;
    {
        std::lock_guard guard(*lock_);
        packetRemaining_ = 0;
    }
    for (;;) {
        std::uint8_t headerBytes[Wire::kHeaderSize];
        if (command_.RecvAll(headerBytes, sizeof headerBytes, timing_.ioTimeout, timing_.step) != IoStatus::Ok)
            return CommandState::Closed;
        const Wire::Header header = Wire::DecodeHeader(headerBytes);
        // A length shorter than a header would make the body size underflow, so the connection is
        // treated as broken.
        if (header.length < Wire::kHeaderSize) return CommandState::Closed;
        const std::uint32_t body = header.length - static_cast<std::uint32_t>(Wire::kHeaderSize);
        if (header.type == Wire::kOperationResponse) {
            // The payload goes into a fixed stack buffer, so any response longer than
            // kMaxResponseSize ends the connection instead of overflowing it.
            if (header.length > Wire::kMaxResponseSize) return CommandState::Closed;
            std::uint8_t payload[Wire::kMaxResponseSize - Wire::kHeaderSize];
            if (command_.RecvAll(payload, body, timing_.ioTimeout, timing_.step) != IoStatus::Ok)
                return CommandState::Closed;
            // The response code is the first 16-bit field of the payload; only a
            // transaction-cancelled code ends the drain and clears the leftover data and response
            // bookkeeping.
            if (body >= 2 && Wire::Get16(payload) == kTransactionCancelled) {
                std::lock_guard guard(*lock_);
                dataRemaining_ = 0;
                responseRead_ = false;
                return CommandState::Cancelled;
            }
            continue;  // some other answer: skipped
        }
        // Data and other packets of the cancelled transaction are thrown away whole.
        if (command_.Discard(body, timing_.ioTimeout, timing_.step) != IoStatus::Ok) return CommandState::Closed;
    }
}

// Starts an operation, allowed only from Idle or Cancelled. It picks the transaction id, resets
// the per-command bookkeeping and sends the Operation Request, whose dataOut field announces any
// data-out phase.
HRESULT Device::SendCmd(PtpCommandBlock* command) {
    if (!command || command->parameterCount > Wire::kMaxOperationParameters) return kInvalidArgument;
    // Cleared before anything else so that the event thread doesn't probe against the previous
    // command's tick while this one is being set up.
    commandOutstanding_ = false;
    const WORD operation = command->operationCode;
    const DWORD dataOut = command->dataOutLength;
    DWORD id = 0;
    {
        std::lock_guard guard(*lock_);
        if (state_ != CommandState::Idle && state_ != CommandState::Cancelled) {
            return state_ == CommandState::Closed ? kConnectionClosed : kWrongState;
        }
        state_ = CommandState::Sending;
        // Outside a session the id is always 0. Inside, it counts up and wraps past 0xFFFFFFFE to
        // 1. For example, 0xFFFFFFFD gives 0xFFFFFFFE, and 0xFFFFFFFE gives 1, so 0 and 0xFFFFFFFF
        // are never issued in a session.
        if (sessionOpen_) id = transactionId_ >= 0xFFFFFFFEu ? 1 : transactionId_ + 1;
        transactionId_ = id;
        operation_ = operation;
        hasDataOut_ = dataOut != 0;
        dataRemaining_ = dataOut;
        packetRemaining_ = 0;
        responseRead_ = false;
    }
    command->transactionId = id;
    // The parameter count was bounded at the top, so this fixed array can't overflow.
    std::uint32_t parameters[Wire::kMaxOperationParameters];
    for (DWORD i = 0; i < command->parameterCount; ++i) parameters[i] = command->parameters[i];
    const auto request =
        Wire::EncodeOperationRequest(operation, id, std::span(parameters, command->parameterCount), dataOut);
    const IoStatus sent = command_.SendAll(request.bytes.data(), request.size);
    // The tick and the outstanding flag are set after the send; the event thread measures probe
    // timing from this point.
    commandTick_ = GetTickCount();
    commandOutstanding_ = true;
    CommandState next = CommandState::Closed;
    if (sent == IoStatus::Ok) next = dataOut != 0 ? CommandState::DataOutExpected : CommandState::AwaitingReply;
    // A failed send, or a connection lost meanwhile, ends in Closed and reports kConnectionClosed;
    // a cancel requested meanwhile runs inside Finish.
    return Finish(next) == CommandState::Closed ? kConnectionClosed : kOk;
}

// Sends a data-out phase in rounds. Each round claims DataOutExpected again, so a cancel can run
// between rounds. A round gathers up to kPiecesPerSend pieces, each a data header plus at most
// kMaxDataOutPiece bytes, into one vectored send. *length reports how many payload bytes fully
// reached the socket.
HRESULT Device::WriteData(const void* data, DWORD* length) {
    if (!data || !length) return kInvalidArgument;
    const DWORD total = *length;
    {
        std::lock_guard guard(*lock_);
        // A call may not send more than the phase still expects; with kPtpUnknownLength any size
        // passes this check.
        if (total > dataRemaining_) return kInvalidArgument;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    DWORD sent = 0;
    HRESULT hr = kOk;
    std::vector<std::array<std::uint8_t, Wire::kDataHeaderSize>> headers(kPiecesPerSend);
    std::vector<iovec> buffers(2 * kPiecesPerSend);
    std::vector<DWORD> pieces(kPiecesPerSend);
    do {
        hr = Begin(Bit(CommandState::DataOutExpected), CommandState::WritingData);
        if (hr != kOk) break;
        DWORD id = 0;
        DWORD remaining = 0;
        {
            std::lock_guard guard(*lock_);
            id = transactionId_;
            remaining = dataRemaining_;
        }
        std::size_t count = 0;
        DWORD offset = sent;
        do {
            // A total of 0 yields one zero-length piece, which marks the end of the phase:
            // remaining becomes 0, the state becomes AwaitingReply and the loop exits because sent
            // equals total.
            const DWORD piece = std::min<DWORD>(total - offset, Wire::kMaxDataOutPiece);
            headers[count] = Wire::EncodeDataHeader(id, piece);
            buffers[2 * count] = {headers[count].data(), headers[count].size()};
            buffers[2 * count + 1] = {const_cast<std::uint8_t*>(bytes + offset), piece};
            pieces[count++] = piece;
            offset += piece;
        } while (offset < total && count < kPiecesPerSend);

        std::size_t wireBytes = 0;
        const IoStatus status = command_.SendVector(buffers.data(), 2 * count, wireBytes);
        // Only pieces whose header and payload both went out completely are counted. For example,
        // if wireBytes covers two whole pieces and part of a third, sent grows by the first two
        // pieces only.
        for (std::size_t i = 0; i < count && wireBytes >= Wire::kDataHeaderSize + pieces[i]; ++i) {
            wireBytes -= Wire::kDataHeaderSize + pieces[i];
            sent += pieces[i];
            if (pieces[i] == 0) {
                remaining = 0;
            } else if (remaining != kPtpUnknownLength) {
                remaining -= pieces[i];
            }
        }
        {
            std::lock_guard guard(*lock_);
            dataRemaining_ = remaining;
        }
        CommandState next = CommandState::Closed;
        // Leftover expected bytes keep the phase open for another WriteData call; none left moves
        // on to waiting for the reply.
        if (status == IoStatus::Ok) next = remaining != 0 ? CommandState::DataOutExpected : CommandState::AwaitingReply;
        Finish(next);
        if (status != IoStatus::Ok) {
            hr = kConnectionClosed;
            break;
        }
    } while (sent < total);
    *length = sent;
    return hr;
}

// Reads the first packet after the operation (and after any data-out phase). An Operation Response
// is stored in response_ with responseRead_ set, so that GetRsp won't read it again. A Start Data
// packet is accepted only when there was no data-out phase, and it opens a data-in phase of
// start.total bytes. Any other packet, or one for another transaction, closes the connection.
HRESULT Device::WaitAck(DWORD* dataLength) {
    if (!dataLength) return kInvalidArgument;
    *dataLength = 0;
    if (const HRESULT hr = Begin(Bit(CommandState::AwaitingReply), CommandState::ReadingReply); hr != kOk) return hr;
    DWORD id = 0;
    bool dataOut = false;
    {
        std::lock_guard guard(*lock_);
        id = transactionId_;
        dataOut = hasDataOut_;
    }
    std::uint8_t headerBytes[Wire::kHeaderSize];
    if (command_.RecvAll(headerBytes, sizeof headerBytes) != IoStatus::Ok) {
        Finish(CommandState::Closed);
        return kConnectionClosed;
    }
    const Wire::Header header = Wire::DecodeHeader(headerBytes);
    try {
        if (header.type == Wire::kOperationResponse && Wire::IsResponseLength(header.length)) {
            std::uint8_t payload[Wire::kMaxResponseSize - Wire::kHeaderSize];
            const std::size_t body = header.length - Wire::kHeaderSize;
            if (command_.RecvAll(payload, body) != IoStatus::Ok) {
                Finish(CommandState::Closed);
                return kConnectionClosed;
            }
            const Wire::Response response = Wire::DecodeResponse(header.length, std::span(payload, body));
            if (response.transactionId != id) throw Wire::ProtocolError("response for another transaction");
            {
                std::lock_guard guard(*lock_);
                response_ = response;
                responseRead_ = true;
                dataRemaining_ = 0;
            }
            Finish(CommandState::ResponseReady);
            return kOk;
        }
        if (header.type == Wire::kStartData && header.length == Wire::kStartDataSize && !dataOut) {
            std::uint8_t payload[8];
            if (command_.RecvAll(payload, sizeof payload) != IoStatus::Ok) {
                Finish(CommandState::Closed);
                return kConnectionClosed;
            }
            const Wire::StartData start = Wire::DecodeStartData(payload);
            if (start.transactionId != id) throw Wire::ProtocolError("Start_Data for another transaction");
            {
                std::lock_guard guard(*lock_);
                dataRemaining_ = start.total;
                packetRemaining_ = 0;
            }
            *dataLength = start.total;
            // A zero total means there is no data to read, so the caller goes straight to GetRsp;
            // kPtpUnknownLength stays nonzero and so allows ReadData.
            Finish(start.total != 0 ? CommandState::DataInAvailable : CommandState::ResponseReady);
            return kOk;
        }
        throw Wire::ProtocolError("unexpected first reply");
    } catch (const Wire::ProtocolError&) {
        Finish(CommandState::Closed);
        return kProtocolError;
    }
}

// Reads up to *length bytes of the data-in phase across data packets. Each piece claims
// DataInAvailable again and publishes the new state, so a cancel can run between pieces.
// packetRemaining_ remembers how much of the current packet is unread, so the next call resumes
// mid-packet without reading a header.
HRESULT Device::ReadData(void* buffer, DWORD* length) {
    if (!buffer || !length || *length == 0) return kInvalidArgument;
    const DWORD requested = *length;
    {
        std::lock_guard guard(*lock_);
        // Like WriteData, a call may not ask for more than the phase still holds.
        if (requested > dataRemaining_) return kInvalidArgument;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    DWORD got = 0;
    HRESULT hr = kOk;
    while (got < requested) {
        hr = Begin(Bit(CommandState::DataInAvailable), CommandState::ReadingData);
        if (hr != kOk) break;
        DWORD id = 0;
        DWORD remaining = 0;
        DWORD inPacket = 0;
        {
            std::lock_guard guard(*lock_);
            id = transactionId_;
            remaining = dataRemaining_;
            inPacket = packetRemaining_;
        }
        if (inPacket == 0) {
            std::uint8_t headerBytes[Wire::kDataHeaderSize];
            if (command_.RecvAll(headerBytes, sizeof headerBytes) != IoStatus::Ok) {
                Finish(CommandState::Closed);
                hr = kConnectionClosed;
                break;
            }
            try {
                // DecodeDataHeader is given the transaction id and the remaining count to check
                // the header against, and it returns the payload length of the packet.
                inPacket = Wire::DecodeDataHeader(headerBytes, id, remaining);
            } catch (const Wire::ProtocolError&) {
                Finish(CommandState::Closed);
                hr = kProtocolError;
                break;
            }
            // A zero-length packet ends the phase early; the call returns kOk with *length set to
            // what was read so far, possibly less than requested.
            if (inPacket == 0) {  // the end of the phase
                {
                    std::lock_guard guard(*lock_);
                    dataRemaining_ = 0;
                }
                Finish(CommandState::ResponseReady);
                break;
            }
        }
        // For example, with 100 bytes requested and 60 left in the packet, 60 are read now, then
        // the loop reads the next header and takes the other 40.
        const DWORD piece = std::min(requested - got, inPacket);
        if (command_.RecvAll(out + got, piece) != IoStatus::Ok) {
            Finish(CommandState::Closed);
            hr = kConnectionClosed;
            break;
        }
        got += piece;
        inPacket -= piece;
        if (remaining != kPtpUnknownLength) remaining -= piece;
        {
            std::lock_guard guard(*lock_);
            packetRemaining_ = inPacket;
            dataRemaining_ = remaining;
        }
        // Once the known total is used up the phase is over and GetRsp comes next.
        Finish(remaining != 0 ? CommandState::DataInAvailable : CommandState::ResponseReady);
    }
    *length = got;
    return hr;
}

// Completes the command. It returns the response that WaitAck already read, or else reads one from
// the socket after a data phase. It checks the transaction id and then returns the state to Idle.
HRESULT Device::GetRsp(PtpResponseBlock* response) {
    if (!response) return kInvalidArgument;
    // Zeroed first, so every early return leaves an empty block.
    std::memset(response, 0, sizeof *response);
    if (const HRESULT hr = Begin(Bit(CommandState::ResponseReady), CommandState::ReadingResponse); hr != kOk) return hr;
    DWORD id = 0;
    WORD operation = 0;
    bool haveResponse = false;
    Wire::Response r;
    {
        std::lock_guard guard(*lock_);
        id = transactionId_;
        operation = operation_;
        haveResponse = responseRead_;
        r = response_;
    }
    try {
        if (!haveResponse) {
            std::uint8_t headerBytes[Wire::kHeaderSize];
            if (command_.RecvAll(headerBytes, sizeof headerBytes) != IoStatus::Ok) {
                Finish(CommandState::Closed);
                return kConnectionClosed;
            }
            const Wire::Header header = Wire::DecodeHeader(headerBytes);
            if (header.type != Wire::kOperationResponse || !Wire::IsResponseLength(header.length))
                throw Wire::ProtocolError("expected Operation_Response");
            std::uint8_t payload[Wire::kMaxResponseSize - Wire::kHeaderSize];
            const std::size_t body = header.length - Wire::kHeaderSize;
            if (command_.RecvAll(payload, body) != IoStatus::Ok) {
                Finish(CommandState::Closed);
                return kConnectionClosed;
            }
            r = Wire::DecodeResponse(header.length, std::span(payload, body));
        }
        if (r.transactionId != id) throw Wire::ProtocolError("response for another transaction");
    } catch (const Wire::ProtocolError&) {
        Finish(CommandState::Closed);
        return kProtocolError;
    }
    response->responseCode = r.code;
    response->transactionId = r.transactionId;
    response->parameterCount = r.parameterCount;
    for (std::uint32_t i = 0; i < r.parameterCount; ++i) response->parameters[i] = r.parameters[i];
    {
        std::lock_guard guard(*lock_);
        responseRead_ = false;
        // Only successful OpenSession and CloseSession replies change sessionOpen_, which decides
        // in SendCmd whether ids count up or stay 0.
        if (r.code == kResponseOk && operation == kOpenSession) sessionOpen_ = true;
        if (r.code == kResponseOk && operation == kCloseSession) sessionOpen_ = false;
    }
    // No command is outstanding any more, so the event thread stops probing.
    commandOutstanding_ = false;
    Finish(CommandState::Idle);
    return kOk;
}

// Requests a cancel for a transaction id, or for the current one through kPtpCurrentTransaction.
// When no call is doing I/O and the target is the current transaction, the exchange runs here on
// the caller's thread. Otherwise cancelPending_ stays set, and the next Finish of a busy call
// performs the exchange.
HRESULT Device::CancelTransaction(DWORD transactionId) {
    bool now = false;
    CommandState about = CommandState::Closed;
    DWORD id = transactionId;
    {
        std::lock_guard guard(*lock_);
        if (transactionId == kPtpCurrentTransaction &&
            (state_ == CommandState::Idle || state_ == CommandState::Cancelled))
            return kOk;  // nothing to cancel
        if (transactionId == kPtpCurrentTransaction) id = transactionId_;
        cancelPending_ = true;
        cancelId_ = id;
        constexpr unsigned kNoCallWorking = Bit(CommandState::DataOutExpected) | Bit(CommandState::AwaitingReply) |
                                            Bit(CommandState::DataInAvailable) | Bit(CommandState::ResponseReady);
        // These are the resting states in which a transaction is still open, so it's safe to talk
        // on the command socket from this thread.
        if (id == transactionId_ && (kNoCallWorking & Bit(state_)) != 0) {
            about = state_;
            state_ = CommandState::Cancelling;
            now = true;
        }
    }
    if (now) {
        CommandState yielded = CancelExchange(about, id);
        std::lock_guard guard(*lock_);
        cancelPending_ = false;
        if (connectionLost_) yielded = CommandState::Closed;
        state_ = yielded;
    }
    commandOutstanding_ = false;
    return kOk;
}

// --- Events -----------------------------------------------------------------

void Device::ReleaseSemaphore() {
    {
        std::lock_guard guard(semaphoreMutex_);
        ++semaphoreCount_;
    }
    semaphoreSignal_.notify_all();
}

// Waits up to `wait` for a count or a poke. A poke only wakes the waiter and is cleared here, so
// it returns false unless a count was actually taken.
bool Device::AcquireSemaphore(Milliseconds wait) {
    std::unique_lock guard(semaphoreMutex_);
    auto& clock = Platform::GetClock();
    const bool signalled = clock.WaitUntil(guard, semaphoreSignal_, clock.Now() + wait,
                                           [this] { return semaphoreCount_ > 0 || semaphorePoked_; });
    semaphorePoked_ = false;
    if (!signalled || semaphoreCount_ == 0) return false;
    --semaphoreCount_;
    return true;
}

// Wakes a GetEvt waiter without adding a count, so that it can notice a cancel request.
void Device::PokeSemaphore() {
    {
        std::lock_guard guard(semaphoreMutex_);
        semaphorePoked_ = true;
    }
    semaphoreSignal_.notify_all();
}

// Only one GetEvt may wait at a time: eventWait_ moves from Ready to Waiting, and a second caller
// gets kWrongState. The wait runs in step-sized slices so that a cancel or close is noticed
// between them. A taken count with an empty queue means the event thread has ended, because
// EndSession releases once without queueing.
HRESULT Device::GetEvt(PtpEventBlock* event) {
    if (!event) return kInvalidArgument;
    std::memset(event, 0, sizeof *event);
    {
        std::lock_guard guard(*lock_);
        if (eventWait_ == EventWait::Closed) return kConnectionClosed;
        if (eventWait_ != EventWait::Ready) return kWrongState;
        eventWait_ = EventWait::Waiting;
    }
    for (;;) {
        const bool signalled = AcquireSemaphore(timing_.step);
        std::lock_guard guard(*lock_);
        if (signalled) {
            if (events_.empty()) {  // the event thread has ended
                eventWait_ = EventWait::Closed;
                return kConnectionClosed;
            }
            const PtpEventBlock next = events_.front();
            events_.pop_front();
            eventWait_ = EventWait::Ready;
            std::memcpy(event, &next, sizeof next);
            return kOk;
        }
        if (eventWait_ == EventWait::CancelRequested) {
            eventWait_ = EventWait::Ready;
            return kCancelled;
        }
        if (eventWait_ == EventWait::Closed) return kConnectionClosed;
    }
}

// Has an effect only while a GetEvt is waiting; the poke makes that wait return kCancelled.
HRESULT Device::CancelGetEvt() {
    {
        std::lock_guard guard(*lock_);
        if (eventWait_ != EventWait::Waiting) return kOk;
        eventWait_ = EventWait::CancelRequested;
    }
    PokeSemaphore();
    return kOk;
}

DWORD Device::EventThreadStart(void* parameter) {
    static_cast<Device*>(parameter)->EventThread();
    return 0;
}

// Runs until run_ is cleared or the session fails. While a command has been outstanding for
// probeAfter ms, it sends a probe on the event socket. It repeats one probeAfter after the last
// probe or probe reply, and gives up when a probe goes unanswered for probeGiveUp ms. Tick
// differences are unsigned, so they survive wraparound. For example, with probeAfter 1000 and a
// command at tick 5000, a probe goes out at 6000; a reply at 6100 allows the next one at 7100.
void Device::EventThread() {
    DWORD probeTime = 0;
    bool probing = false;  // a probe was sent in this spell of waiting
    bool probePending = false;
    try {
        while (run_) {
            const DWORD now = GetTickCount();
            const auto after = static_cast<DWORD>(timing_.probeAfter.count());
            if (commandOutstanding_ && now - commandTick_ >= after) {
                if (!probePending && (!probing || now - probeTime >= after)) {
                    const auto probe = Wire::EncodeProbeRequest();
                    if (event_.SendAll(probe.data(), probe.size()) != IoStatus::Ok) break;
                    probing = true;
                    probePending = true;
                    probeTime = now;
                } else if (probePending && now - probeTime >= static_cast<DWORD>(timing_.probeGiveUp.count())) {
                    break;  // the printer stopped answering
                }
            } else {
                probing = false;
                probePending = false;
                probeTime = 0;
            }
            // Published for ProbeAwaited and EventThreadCaughtUp, which read these without the
            // lock.
            probeAwaited_ = probePending;
            clockSeen_ = now;
            if (!event_.WaitReadable(timing_.step)) continue;
            bool alive = true;
            // Drains every packet that is already readable before checking the timers again.
            do {
                alive = ReadEventPacket(probeTime, probePending);
            } while (alive && run_ && event_.WaitReadable(Milliseconds(0)));
            probeAwaited_ = probePending;
            if (!alive) break;
        }
    } catch (...) {
        // Out of memory while queueing: the session cannot go on.
    }
    // Every exit from the loop, including a normal stop from Release, marks the connection lost
    // and wakes any waiters.
    EndSession();
    eventThreadEnded_ = true;
}

// Reads one event-socket packet. Events are copied into the queue, and those past kMaxQueuedEvents
// are dropped and counted. A probe reply clears the pending probe and restarts the probe interval.
// It returns false on a read failure or any other packet, which ends the event thread.
bool Device::ReadEventPacket(DWORD& probeTime, bool& probePending) {
    std::uint8_t headerBytes[Wire::kHeaderSize];
    if (event_.RecvAll(headerBytes, sizeof headerBytes) != IoStatus::Ok) return false;
    const Wire::Header header = Wire::DecodeHeader(headerBytes);
    if (header.type == Wire::kEvent && Wire::IsEventLength(header.length)) {
        std::uint8_t payload[Wire::kMaxEventSize - Wire::kHeaderSize];
        const std::size_t body = header.length - Wire::kHeaderSize;
        if (event_.RecvAll(payload, body) != IoStatus::Ok) return false;
        const Wire::Event e = Wire::DecodeEvent(header.length, std::span(payload, body));
        PtpEventBlock block{};
        block.eventCode = e.code;
        block.transactionId = e.transactionId;
        block.parameterCount = e.parameterCount;
        for (std::uint32_t i = 0; i < e.parameterCount; ++i) block.parameters[i] = e.parameters[i];
        bool queued = false;
        {
            std::lock_guard guard(*lock_);
            if (events_.size() < kMaxQueuedEvents) {
                events_.push_back(block);
                queued = true;
            }
        }
        if (queued)
            ReleaseSemaphore();
        else
            ++droppedEvents_;
        return true;
    }
    if (header.type == Wire::kProbeResponse && header.length == Wire::kHeaderSize) {
        probePending = false;
        probeTime = GetTickCount();
        return true;
    }
    return false;
}

// Resting states become Closed at once. A call that is busy keeps its working state and is turned
// to Closed by connectionLost_ when it reaches Finish.
void Device::EndSession() {
    {
        std::lock_guard guard(*lock_);
        connectionLost_ = true;
        if ((kRestingStates & Bit(state_)) != 0) state_ = CommandState::Closed;
    }
    // Shut down, not closed: calls blocked on the sockets wake and fail, and
    // the descriptors stay ours until the device is released.
    command_.Shutdown();
    event_.Shutdown();
    // The extra count wakes a waiting GetEvt, which finds the queue empty and returns
    // kConnectionClosed.
    ReleaseSemaphore();
}

// --- Inspection ---------------------------------------------------------------

CommandState Device::State() const {
    std::lock_guard guard(*lock_);
    return state_;
}

EventWait Device::EventWaitState() const {
    std::lock_guard guard(*lock_);
    return eventWait_;
}

std::size_t Device::QueuedEvents() const {
    std::lock_guard guard(*lock_);
    return events_.size();
}

std::size_t Device::DroppedEvents() const {
    return droppedEvents_;
}

// Compares the ticks through a signed difference. For example, clockSeen_ 0x00000005 against tick
// 0xFFFFFFF0 differs by 0x15, which is positive, so the thread counts as caught up across the
// wrap.
bool Device::EventThreadCaughtUp(DWORD tick) const {
    // Ticks wrap; the event thread is never far ahead of a test's tick.
    return eventThreadEnded_ || static_cast<std::int32_t>(clockSeen_ - tick) >= 0;
}

bool Device::ProbeAwaited() const {
    return probeAwaited_;
}

// Sets the id that the next SendCmd counts up from, and whether a session counts as open,
// bypassing the state machine.
void Device::SetTransactionId(DWORD id, bool sessionOpen) {
    std::lock_guard guard(*lock_);
    transactionId_ = id;
    sessionOpen_ = sessionOpen;
}

}  // namespace Jorvale
