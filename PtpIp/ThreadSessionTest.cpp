// Device sessions against a printer end the test drives packet by packet:
// the handshake, transactions, data phases, cancellation, events and the
// keep-alive probe.
#include "Device.h"
#include "TestPeer.h"
#include "Transport.h"

#include "Platform/Clock.h"
#include "Platform/TestWait.h"
#include "Platform/Thread.h"
#include "Platform/Win32.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <thread>

namespace {

using namespace Jorvale;
using namespace TestPeer;
using namespace std::chrono_literals;
using Platform::Testing::Eventually;

// Drives a Device opened through a PtpiTransport against a printer played by TestPeer, packet by
// packet, checking each Ptp* call's result and the Device's CommandState or EventWait state. The
// fixture shortens the timing step, creates the transport, and then opens in one of two ways:
// OpenWith runs a scripted printer alongside OpenDevice, and Open accepts a full session into s_
// so a test can read and write its command and event connections. Teardown releases the device and
// then the transport, restores default timing, and requires that no Device is left alive. Timeout
// tests install a ManualClock and wait until a receive is blocked on a deadline before advancing
// it, so the deadline is reached exactly rather than by sleeping.
Timing FastTiming() {
    Timing t;
    t.step = Platform::Milliseconds(5);
    return t;
}

// Holds one Listener posing as the printer, the transport, and at most one open device; tests that
// open more than once release device_ themselves and null it, so TearDown does not release it a
// second time.
class ThreadSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Timing is shortened first; TearDown puts the default back with an empty Timing.
        SetTiming(FastTiming());
        ASSERT_EQ(PtpiCreateTransport(&transport_), kOk);
    }
    void TearDown() override {
        // The device is released before the transport, and the LiveCount check afterwards fails
        // the test if any Device survives both releases, such as one left behind by a refused
        // open.
        if (device_) device_->ops->Release(device_);
        transport_->ops->Release(transport_);
        SetTiming({});
        EXPECT_EQ(Device::LiveCount(), 0u);
    }

    // OpenDevice blocks on this thread while the printer script runs on another; peer.get() joins
    // it before returning, so the script's checks finish here and any exception it threw is
    // rethrown.
    HRESULT OpenWith(std::function<void(Listener&)> printer) {
        auto peer = std::async(std::launch::async, [&] { printer(listener_); });
        const HRESULT hr = transport_->ops->OpenDevice(transport_, listener_.Url().c_str(), 0, &device_);
        peer.get();
        return hr;
    }
    void Open() {
        // Like OpenWith, but the printer side is AcceptSession's ordinary handshake, and its
        // connections are kept in s_ for the test to script.
        auto peer = std::async(std::launch::async, [&] { return AcceptSession(listener_); });
        ASSERT_EQ(transport_->ops->OpenDevice(transport_, listener_.Url().c_str(), 0, &device_), kOk);
        s_ = peer.get();
    }
    // Only valid after a successful open.
    Device& D() { return *static_cast<Device*>(device_); }

    // One command without data; the printer's request and the response.
    Bytes Command(WORD op, std::vector<DWORD> params = {}, WORD code = 0x2001, PtpResponseBlock* out = nullptr) {
        // Runs a whole transaction with no data phase: PtpSendCmd fills cmd.transactionId, the
        // printer reads the request and answers with code for that id, and PtpWaitAck then
        // PtpGetRsp collect the answer.
        PtpCommandBlock cmd{};
        cmd.operationCode = op;
        cmd.parameterCount = static_cast<DWORD>(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) cmd.parameters[i] = params[i];
        EXPECT_EQ(PtpSendCmd(device_, &cmd), kOk);
        // The request is read before the response is written, so the device has sent it before any
        // answer arrives.
        Bytes request = s_.command.ReadPacket().value();
        s_.command.Write(Response(code, cmd.transactionId));
        // Seeded with 99 so the check below proves PtpWaitAck wrote 0 for a transaction without
        // data.
        DWORD length = 99;
        EXPECT_EQ(PtpWaitAck(device_, &length), kOk);
        EXPECT_EQ(length, 0u);
        PtpResponseBlock rsp{};
        EXPECT_EQ(PtpGetRsp(device_, &rsp), kOk);
        // Unary + yields a plain value for EXPECT_EQ, which takes its arguments by reference.
        EXPECT_EQ(+rsp.responseCode, code);
        if (out) *out = rsp;
        return request;
    }
    // Sends only the command; the caller plays the printer for the rest. ASSERT_EQ here returns
    // from this helper alone, so the calling test carries on after a failure.
    void SendCmd(WORD op, DWORD dataOut = 0, DWORD* tid = nullptr) {
        PtpCommandBlock cmd{};
        cmd.operationCode = op;
        cmd.dataOutLength = dataOut;
        ASSERT_EQ(PtpSendCmd(device_, &cmd), kOk);
        if (tid) *tid = cmd.transactionId;
    }

    // The printer's listening socket; its Url() is what OpenDevice connects to.
    Listener listener_;
    // The printer side of the session accepted by Open().
    Session s_;
    PtpiTransport* transport_ = nullptr;
    PtpiDevice* device_ = nullptr;
};

// --- Handshake ----------------------------------------------------------------

TEST_F(ThreadSession, OddHandshakeRepliesAreRefused) {
    // commandReply answers the command handshake; a non-empty eventReply means the device should
    // go on to open the event connection, which is then answered with it.
    struct Case {
        Bytes commandReply;
        Bytes eventReply;  // empty: the event connection is not expected
        HRESULT expected;
    };
    const std::vector<Case> cases = {
        {U32Packet(5, 9), {}, kBusy},                           // any other reason
        {Packet(5, Bytes(2)), {}, kProtocolError},              // Init_Fail too short
        {Packet(7, Bytes(6)), {}, kProtocolError},              // not a handshake packet
        {CommandAck(7), Packet(2, Bytes(30)), kProtocolError},  // a command ack on the event channel
        {CommandAck(7), Packet(5, Bytes(3)), kProtocolError},
    };
    // Each case opens afresh; a refused open leaves device_ nullptr, so neither the next case nor
    // TearDown has anything to release.
    for (const Case& c : cases) {
        const HRESULT hr = OpenWith([&](Listener& l) {
            Connection command = l.Accept();
            ASSERT_TRUE(command.ReadPacket());
            command.Write(c.commandReply);
            // Without an event reply, the device must close the command connection and never open
            // the event one, which the 100 ms Accept shows.
            if (c.eventReply.empty()) {
                EXPECT_TRUE(command.WaitClosed());
                EXPECT_FALSE(l.Accept(100ms).Valid());
                return;
            }
            Connection event = l.Accept();
            ASSERT_TRUE(event.ReadPacket());
            event.Write(c.eventReply);
            EXPECT_TRUE(command.WaitClosed());
            EXPECT_TRUE(event.WaitClosed());
        });
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(device_, nullptr);
    }
}

TEST_F(ThreadSession, HandshakeLengthsAreBoundedBeforeReading) {
    // A length past the general reader's 520 bytes is refused without
    // waiting for (or allocating) the rest.
    const HRESULT hr = OpenWith([&](Listener& l) {
        Connection command = l.Accept();
        ASSERT_TRUE(command.ReadPacket());
        // Only an 8-byte header is sent, with length 0x7FFFFFFF and type 2 and no body, so the
        // device has to refuse on the length alone.
        Bytes huge;
        Put32(huge, 0x7FFFFFFF);
        Put32(huge, 2);
        command.Write(huge);
        EXPECT_TRUE(command.WaitClosed());
    });
    EXPECT_EQ(hr, kProtocolError);
}

TEST_F(ThreadSession, UnreachableOrBadAddressesFail) {
    // 99999 lies beyond the 16-bit TCP port range; a null address is refused earlier, with
    // kInvalidArgument.
    EXPECT_EQ(transport_->ops->OpenDevice(transport_, u"ptp://127.0.0.1:99999/", 0, &device_), kFail);
    EXPECT_EQ(transport_->ops->OpenDevice(transport_, nullptr, 0, &device_), kInvalidArgument);
    EXPECT_EQ(device_, nullptr);
    std::u16string closedPort;
    {
        // The Listener is destroyed at the end of this block, so its URL names a port that nobody
        // listens on.
        Listener gone;
        closedPort = gone.Url();
    }
    EXPECT_EQ(transport_->ops->OpenDevice(transport_, closedPort.c_str(), 0, &device_), kFail);
}

TEST_F(ThreadSession, AnEventThreadThatCannotStartFailsTheOpen) {
    // The next thread creation fails; both handshakes still complete, then the device must close
    // both connections and report kOutOfMemory.
    Platform::FailNextThreadCreations(1);
    Session printer;
    const HRESULT hr = OpenWith([&](Listener& l) {
        printer = AcceptSession(l);
        EXPECT_TRUE(printer.command.WaitClosed());
        EXPECT_TRUE(printer.event.WaitClosed());
    });
    EXPECT_EQ(hr, kOutOfMemory);
    EXPECT_EQ(device_, nullptr);
}

TEST_F(ThreadSession, SilentPrinterTimesOutOnTheClock) {
    auto clock = std::make_shared<Platform::ManualClock>(false);
    Platform::ScopedClock scoped(clock);
    std::atomic<bool> done{false};
    // OpenDevice runs on its own thread because it blocks until the clock runs out; done shows
    // whether it returned early.
    auto open = std::async(std::launch::async, [&] {
        const HRESULT hr = transport_->ops->OpenDevice(transport_, listener_.Url().c_str(), 0, &device_);
        done = true;
        return hr;
    });
    Connection command = listener_.Accept();
    ASSERT_TRUE(command.ReadPacket());
    // The reply's deadline is counted from when the initiator starts waiting.
    ASSERT_TRUE(Eventually("the initiator's wait for the reply", [] { return Socket::ReceivesOnDeadline() == 1; }));
    // 9999 ms is one short of the deadline: the open stays pending and sends nothing. The final 1
    // ms reaches 10000 ms, and the open fails with kConnectionClosed.
    clock->Advance(Platform::Milliseconds(9999));
    EXPECT_TRUE(command.Quiet(50ms));
    EXPECT_FALSE(done);
    clock->Advance(Platform::Milliseconds(1));
    EXPECT_EQ(open.get(), kConnectionClosed);
    EXPECT_TRUE(command.WaitClosed());
}

// --- Transactions -------------------------------------------------------------

TEST_F(ThreadSession, CallsOutOfTurnAreRefused) {
    Open();
    PtpResponseBlock rsp{};
    DWORD length = 0;
    std::uint8_t buffer[4];
    // With no command sent, the response and ack calls are out of order and return kWrongState.
    EXPECT_EQ(PtpGetRsp(device_, &rsp), kWrongState);
    EXPECT_EQ(PtpWaitAck(device_, &length), kWrongState);
    // A non-zero length with no data-out phase counts as an argument error, not a state error.
    length = 1;
    EXPECT_EQ(PtpWriteData(device_, buffer, &length), kInvalidArgument);  // no data-out phase
    EXPECT_EQ(PtpGetRsp(device_, nullptr), kInvalidArgument);
    EXPECT_EQ(PtpSendCmd(device_, nullptr), kInvalidArgument);

    // Six parameters are refused both when idle and mid-transaction, and nothing reaches the
    // printer.
    PtpCommandBlock six{};
    six.parameterCount = 6;
    EXPECT_EQ(PtpSendCmd(device_, &six), kInvalidArgument);
    EXPECT_TRUE(s_.command.Quiet(50ms));  // nothing was sent

    SendCmd(0x1001);
    EXPECT_EQ(PtpSendCmd(device_, &six), kInvalidArgument);
    PtpCommandBlock again{};
    // A second command while the first awaits its reply is a state error, and the first stays in
    // AwaitingReply.
    EXPECT_EQ(PtpSendCmd(device_, &again), kWrongState);
    EXPECT_EQ(PtpGetRsp(device_, &rsp), kWrongState);
    EXPECT_EQ(D().State(), CommandState::AwaitingReply);
}

TEST_F(ThreadSession, DataOutOfUnknownLengthEndsWithAnEmptyPacket) {
    Open();
    DWORD tid = 0;
    // kPtpUnknownLength is passed through unchanged in the start-data packet; the phase then ends
    // only on a zero-length write.
    SendCmd(0x100C, kPtpUnknownLength, &tid);
    ASSERT_TRUE(s_.command.ReadPacket());
    EXPECT_EQ(s_.command.ReadPacket().value(), StartData(tid, kPtpUnknownLength));
    Bytes chunk(5000, 0x5A);
    DWORD length = 5000;
    // After this write the state is still DataOutExpected; only the zero-length write below moves
    // it to AwaitingReply.
    ASSERT_EQ(PtpWriteData(device_, chunk.data(), &length), kOk);
    EXPECT_EQ(D().State(), CommandState::DataOutExpected);
    length = 0;
    ASSERT_EQ(PtpWriteData(device_, chunk.data(), &length), kOk);
    EXPECT_EQ(D().State(), CommandState::AwaitingReply);
    // The 5000 bytes go out as payloads of 4096 and 904, each behind a 12-byte header, so the
    // length fields read 4108 and then 916. An empty data packet then closes the phase.
    EXPECT_EQ(Get32(s_.command.ReadPacket().value(), 0), 12u + 4096);
    EXPECT_EQ(Get32(s_.command.ReadPacket().value(), 0), 12u + 904);
    EXPECT_EQ(s_.command.ReadPacket().value(), Data(tid, {}));
    length = 1;
    // Once the phase has ended, another write is refused.
    EXPECT_EQ(PtpWriteData(device_, chunk.data(), &length), kInvalidArgument);
}

TEST_F(ThreadSession, AnEmptyDataInPhaseGoesStraightToTheResponse) {
    Open();
    DWORD tid = 0;
    // Starts at 1 so the check proves PtpWaitAck overwrote it.
    DWORD total = 1;
    PtpResponseBlock rsp{};
    SendCmd(0x1009, 0, &tid);
    ASSERT_TRUE(s_.command.ReadPacket());
    // A start-data announcing 0 bytes: PtpWaitAck reports 0 and the device goes straight to
    // ResponseReady with no PtpReadData call.
    s_.command.Write(StartData(tid, 0));
    ASSERT_EQ(PtpWaitAck(device_, &total), kOk);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(D().State(), CommandState::ResponseReady);
    s_.command.Write(Response(0x2001, tid));
    EXPECT_EQ(PtpGetRsp(device_, &rsp), kOk);
}

TEST_F(ThreadSession, MalformedRepliesCloseTheSession) {
    struct Case {
        const char* what;
        std::function<Bytes(DWORD tid)> reply;
        bool readData;  // the fault shows when reading data
    };
    const std::vector<Case> cases = {
        {"header shorter than itself", [](DWORD) { return Bytes{4, 0, 0, 0, 7, 0, 0, 0}; }, false},
        {"Data for another transaction",
         [](DWORD tid) {
             // A valid start for 10 bytes, followed by a data packet that carries the next
             // transaction's id.
             Bytes b = StartData(tid, 10);
             const Bytes d = Data(tid + 1, Bytes(10, 0xCC));
             b.insert(b.end(), d.begin(), d.end());
             return b;
         },
         true},
        {"End_Data in the phase",
         [](DWORD tid) {
             Bytes b = StartData(tid, 10);
             const Bytes d = U32Packet(12, tid);
             b.insert(b.end(), d.begin(), d.end());
             return b;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case closes the session, so the loop opens a new one and releases it at the end of
        // the body.
        Open();
        DWORD tid = 0;
        SendCmd(0x1009, 0, &tid);
        ASSERT_TRUE(s_.command.ReadPacket());
        s_.command.Write(c.reply(tid));
        DWORD total = 0;
        if (c.readData) {
            ASSERT_EQ(PtpWaitAck(device_, &total), kOk);
            Bytes buffer(10, 0);
            DWORD length = 10;
            EXPECT_EQ(PtpReadData(device_, buffer.data(), &length), kProtocolError);
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(buffer, Bytes(10, 0));  // nothing copied
        } else {
            EXPECT_EQ(PtpWaitAck(device_, &total), kProtocolError);
        }
        // Any of these faults moves the device to Closed, and later commands report
        // kConnectionClosed.
        EXPECT_EQ(D().State(), CommandState::Closed);
        PtpCommandBlock cmd{};
        EXPECT_EQ(PtpSendCmd(device_, &cmd), kConnectionClosed);
        device_->ops->Release(device_);
        device_ = nullptr;
    }
}

TEST_F(ThreadSession, AFailedSendIsReported) {
    Open();
    // The printer resets the command connection only; the event channel lives on.
    s_.command.Reset();
    // The state is still Idle after the reset has had time to arrive. The failure shows only on
    // the next send, which moves the device to Closed; later sends fail the same way.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(D().State(), CommandState::Idle);
    PtpCommandBlock cmd{};
    EXPECT_EQ(PtpSendCmd(device_, &cmd), kConnectionClosed);
    EXPECT_EQ(D().State(), CommandState::Closed);
    EXPECT_EQ(PtpSendCmd(device_, &cmd), kConnectionClosed);
}

// --- Cancellation -------------------------------------------------------------

Bytes CancelPacket(DWORD tid) {
    // The bytes the printer expects to read when the device cancels transaction tid.
    return U32Packet(11, tid);
}

TEST_F(ThreadSession, APendingCancelIsCarriedOutByTheWorkingCall) {
    Open();
    DWORD tid = 0;
    SendCmd(0x1009, 0, &tid);
    ASSERT_TRUE(s_.command.ReadPacket());
    // PtpWaitAck blocks in ReadingReply until the printer answers; the cancel is issued from this
    // thread meanwhile.
    auto wait = std::async(std::launch::async, [&] {
        DWORD total = 0;
        const HRESULT hr = PtpWaitAck(device_, &total);
        return std::make_pair(hr, total);
    });
    ASSERT_TRUE(Eventually("the wait for the reply", [&] { return D().State() == CommandState::ReadingReply; }));
    // kPtpCurrentTransaction targets the transaction in flight. The cancel is only recorded here,
    // and the blocked reader sends the cancel packet after its start-data arrives.
    EXPECT_EQ(PtpCancelTransaction(device_, kPtpCurrentTransaction), kOk);
    EXPECT_TRUE(s_.command.Quiet(30ms));  // the reader sends it when it is done
    s_.command.Write(StartData(tid, 100));
    EXPECT_EQ(s_.command.ReadPacket().value(), CancelPacket(tid));
    // Only 50 of the announced 100 bytes arrive before the confirming 0x201F response. The reader
    // consumes both, still returns the announced total of 100, and leaves the state Cancelled.
    Bytes rest = Data(tid, Bytes(50, 1));
    const Bytes confirm = Response(0x201F, tid);
    rest.insert(rest.end(), confirm.begin(), confirm.end());
    s_.command.Write(rest);
    const auto [hr, total] = wait.get();
    EXPECT_EQ(hr, kOk);
    EXPECT_EQ(total, 100u);
    EXPECT_EQ(D().State(), CommandState::Cancelled);
    Bytes buffer(10);
    DWORD length = 0;
    // After the cancel, PtpWaitAck reports kCancelled, yet a new command is accepted.
    EXPECT_EQ(PtpWaitAck(device_, &length), kCancelled);
    PtpCommandBlock next{};
    ASSERT_EQ(PtpSendCmd(device_, &next), kOk);
    // The 16-bit field at offset 12 of the new request reads 0, like the zeroed command block.
    EXPECT_EQ(Get16(s_.command.ReadPacket().value(), 12), 0);
}

TEST_F(ThreadSession, TheCancelDrainSkipsOtherPacketsUntilConfirmed) {
    Open();
    DWORD tid = 0;
    SendCmd(0x1009, 0, &tid);
    ASSERT_TRUE(s_.command.ReadPacket());
    // 10000 bytes are announced and one 3000-byte data packet is sent; the test reads 1000, so
    // 2000 are still unread in that packet when the cancel starts.
    Bytes reply = StartData(tid, 10000);
    const Bytes first = Data(tid, Bytes(3000, 7));
    reply.insert(reply.end(), first.begin(), first.end());
    s_.command.Write(reply);
    DWORD total = 0;
    ASSERT_EQ(PtpWaitAck(device_, &total), kOk);
    Bytes buffer(1000);
    DWORD length = 1000;
    ASSERT_EQ(PtpReadData(device_, buffer.data(), &length), kOk);

    // PtpCancelTransaction blocks until the confirmation, so it runs on another thread while this
    // one plays the printer.
    auto cancel = std::async(std::launch::async, [&] { return PtpCancelTransaction(device_, tid); });
    EXPECT_EQ(s_.command.ReadPacket().value(), CancelPacket(tid));
    // The 2000 unread bytes of the packet, more data, an ordinary answer and
    // a stray packet all go before the confirmation.
    Bytes more;
    // The drain must pass over the rest of the data, a response with the ordinary code and a
    // packet of type 13 before the 0x201F response ends it.
    for (const Bytes& p : {Data(tid, Bytes(500, 8)), Response(0x2001, tid), Packet(13), Response(0x201F, tid)})
        more.insert(more.end(), p.begin(), p.end());
    s_.command.Write(more);
    EXPECT_EQ(cancel.get(), kOk);
    EXPECT_EQ(D().State(), CommandState::Cancelled);
}

TEST_F(ThreadSession, ACancelWithoutConfirmationLosesTheSession) {
    // Two ways of losing the cancel: a reply too long to be a response, or no reply until the
    // deadline. In both cases the cancel call returns kOk but the session ends Closed.
    for (const bool oversized : {false, true}) {
        SCOPED_TRACE(oversized ? "a response too long to be one" : "silence");
        // Each round gets a new ManualClock and its own session, released at the end of the round.
        auto clock = std::make_shared<Platform::ManualClock>(false);
        Platform::ScopedClock scoped(clock);
        Open();
        DWORD tid = 0;
        SendCmd(0x1009, 0, &tid);
        ASSERT_TRUE(s_.command.ReadPacket());
        s_.command.Write(StartData(tid, 10));
        DWORD total = 0;
        ASSERT_EQ(PtpWaitAck(device_, &total), kOk);
        auto cancel =
            std::async(std::launch::async, [&] { return PtpCancelTransaction(device_, kPtpCurrentTransaction); });
        EXPECT_EQ(s_.command.ReadPacket().value(), CancelPacket(tid));
        if (oversized) {
            s_.command.Write(Packet(7, Bytes(30, 0x1F)));
        } else {
            ASSERT_TRUE(Eventually("the wait for the confirmation", [] { return Socket::ReceivesOnDeadline() == 1; }));
            // As in the handshake test, 9999 ms leaves the cancel pending and the last 1 ms
            // reaches the deadline.
            clock->Advance(Platform::Milliseconds(9999));
            EXPECT_EQ(cancel.wait_for(50ms), std::future_status::timeout);
            clock->Advance(Platform::Milliseconds(1));
        }
        EXPECT_EQ(cancel.get(), kOk);
        EXPECT_EQ(D().State(), CommandState::Closed);
        device_->ops->Release(device_);
        device_ = nullptr;
    }
}

// --- Events -------------------------------------------------------------------

TEST_F(ThreadSession, AFaultOnTheEventChannelEndsTheSession) {
    Open();
    EXPECT_EQ(PtpCancelGetEvt(device_), kOk);  // nobody waits: no effect
    EXPECT_EQ(D().EventWaitState(), EventWait::Ready);
    // A valid event with parameter 42, then a packet of type 14, then a malformed event: the first
    // is queued, the second is ignored and the third closes both connections.
    Bytes events = Event(0x4001, 0, {42});
    const Bytes stray = Packet(14);          // an unasked probe answer is harmless
    const Bytes bad = Packet(8, Bytes(22));  // an Event of 30 bytes
    events.insert(events.end(), stray.begin(), stray.end());
    events.insert(events.end(), bad.begin(), bad.end());
    s_.event.Write(events);
    EXPECT_TRUE(s_.event.WaitClosed());
    EXPECT_TRUE(s_.command.WaitClosed());

    PtpEventBlock event{};
    ASSERT_EQ(PtpGetEvt(device_, &event), kOk);  // what was queued still comes
    EXPECT_EQ(+event.parameters[0], 42u);
    // Once the queue is empty, every call reports kConnectionClosed, and the fault has closed the
    // command side too.
    EXPECT_EQ(PtpGetEvt(device_, &event), kConnectionClosed);
    EXPECT_EQ(PtpGetEvt(device_, &event), kConnectionClosed);
    EXPECT_EQ(D().State(), CommandState::Closed);
    PtpCommandBlock cmd{};
    EXPECT_EQ(PtpSendCmd(device_, &cmd), kConnectionClosed);
}

}  // namespace
