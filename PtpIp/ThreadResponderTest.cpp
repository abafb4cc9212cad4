// The transport end to end against the PTP/IP responder on loopback: what
// crosses the wire, how refusals and faults surface, data phases both ways,
// cancellation, the event queue and the keep-alive probe.
#include "Device.h"
#include "Identity.h"
#include "Transport.h"

#include "PtpIpResponder.h"

#include "Platform/Clock.h"
#include "Platform/Machine.h"
#include "Platform/Registry.h"
#include "Platform/TestWait.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace Jorvale;
using namespace std::chrono_literals;
using PtpIpSim::Channel;
using PtpIpSim::OperationScript;
using PtpIpSim::Responder;
using Bytes = std::vector<std::uint8_t>;
using Platform::Testing::Eventually;
using Platform::Testing::kEventBound;

// Operation codes used below: kOpGetObject is scripted with data in, and kOpSendObject carries
// data out.
constexpr WORD kOpGetThing = 0x9001;
constexpr WORD kOpGetObject = 0x1009;
constexpr WORD kOpSendObject = 0x100D;

Bytes Pattern(std::size_t size) {
    Bytes b(size);
    // A repeating byte pattern that differs between neighbouring offsets, so a misplaced or
    // repeated piece changes the comparison.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return b;
}

// Each test gets a fresh machine, a responder on loopback and a transport; TearDown releases
// whatever device the test opened.
class ThreadResponder : public ::testing::Test {
protected:
    void SetUp() override {
        Timing timing;
        // Only the step is shortened, to 5 ms; the I/O, probe and give-up times keep their
        // defaults of 10000, 5000 and 10000 ms.
        timing.step = Platform::Milliseconds(5);
        SetTiming(timing);
        // The host name sent in the handshake comes from this registry value, as
        // HandshakeIsByteExact checks byte by byte.
        Platform::GetMachine().Registry().SetString(HKEY_LOCAL_MACHINE, kParametersKey, u"DeviceName", u"Test Host");
        ASSERT_EQ(PtpiCreateTransport(&transport_), kOk);
    }
    // Releases the device before the transport and restores the default timing for later tests.
    void TearDown() override {
        CloseDevice();
        transport_->ops->Release(transport_);
        SetTiming({});
        // A live count of zero shows that every opened device record was freed.
        EXPECT_EQ(Device::LiveCount(), 0u);
    }

    HRESULT Open() { return transport_->ops->OpenDevice(transport_, responder_.Url().c_str(), 0, &device_); }
    void CloseDevice() {
        if (device_) device_->ops->Release(device_);
        device_ = nullptr;
    }
    // Valid only after a successful Open.
    Device& D() { return *static_cast<Device*>(device_); }

    DWORD Send(WORD op, std::vector<DWORD> params = {}, DWORD dataOut = 0) {
        PtpCommandBlock cmd{};
        cmd.operationCode = op;
        cmd.dataOutLength = dataOut;
        cmd.parameterCount = static_cast<DWORD>(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) cmd.parameters[i] = params[i];
        // The transport fills in the transaction id, which is returned for later checks.
        EXPECT_EQ(PtpSendCmd(device_, &cmd), kOk);
        return cmd.transactionId;
    }
    PtpResponseBlock Finish() {
        PtpResponseBlock rsp{};
        EXPECT_EQ(PtpGetRsp(device_, &rsp), kOk);
        return rsp;
    }
    // A command without data phases, answered.
    PtpResponseBlock Transact(WORD op, std::vector<DWORD> params = {}) {
        Send(op, std::move(params));
        // Starts at 1, so the check below proves that WaitAck wrote 0 for a command without data.
        DWORD length = 1;
        EXPECT_EQ(PtpWaitAck(device_, &length), kOk);
        EXPECT_EQ(length, 0u);
        return Finish();
    }
    // Only the operation requests, in the order the responder received them.
    std::vector<PtpIpSim::Packet> Requests() {
        std::vector<PtpIpSim::Packet> out;
        for (auto& p : responder_.Packets(Channel::Command))
            if (p.type == PtpIpSim::PacketType::OperationRequest) out.push_back(p);
        return out;
    }

    // Declared first, so the machine is built before the responder and destroyed after it.
    Platform::ScopedFreshMachine machine_;
    Responder responder_;
    PtpiTransport* transport_ = nullptr;
    PtpiDevice* device_ = nullptr;
};

TEST_F(ThreadResponder, HandshakeIsByteExact) {
    auto settings = responder_.GetSettings();
    settings.connectionNumber = 0x0A0B0C0D;
    responder_.Configure(settings);
    ASSERT_EQ(Open(), kOk);
    const Initiator& me = static_cast<Transport*>(transport_)->Identity();
    // The request is 44 bytes of type 1: the 8-byte header, the 16-byte GUID, and "Test Host" as
    // nine UTF-16 units plus a terminator.
    Bytes expected = {8 + 16 + 2 * 10, 0, 0, 0, 1, 0, 0, 0};
    expected.insert(expected.end(), me.guid.begin(), me.guid.end());
    for (char c : std::string("Test Host")) expected.insert(expected.end(), {static_cast<std::uint8_t>(c), 0});
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(responder_.Received(Channel::Command), expected);
    // The event request is 12 bytes of type 3 and carries the responder's connection number, low
    // byte first.
    EXPECT_EQ(responder_.Received(Channel::Event), (Bytes{12, 0, 0, 0, 3, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(responder_.InitiatorName(), u"Test Host");
    EXPECT_EQ(responder_.Sessions(), 1u);
    EXPECT_TRUE(responder_.Errors().empty());
}

TEST_F(ThreadResponder, RefusalsMapToResultsWithBothConnectionsClosed) {
    struct Case {
        const char* what;
        std::function<void(PtpIpSim::Settings&)> knob;
        HRESULT expected;
        bool eventChannel;
    };
    // Each case makes the responder refuse one step of the handshake, on the command connection or
    // on the event connection.
    const std::vector<Case> cases = {
        {"initiator rejected", [](auto& s) { s.commandInitFail = 1; }, kInitiatorRejected, false},
        {"busy", [](auto& s) { s.commandInitFail = 2; }, kBusy, false},
        {"rejected on the event channel", [](auto& s) { s.eventInitFail = 1; }, kInitiatorRejected, true},
        {"busy on the event channel", [](auto& s) { s.eventInitFail = 2; }, kBusy, true},
        {"12-byte Init_Event_Ack", [](auto& s) { s.eventAckLength = 12; }, kProtocolError, true},
        {"29-byte Init_Command_Ack", [](auto& s) { s.commandAckLength = 29; }, kProtocolError, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtpIpSim::Settings settings;
        c.knob(settings);
        responder_.Configure(settings);
        const std::size_t connections = responder_.Connections();
        EXPECT_EQ(Open(), c.expected);
        EXPECT_EQ(device_, nullptr);
        EXPECT_TRUE(responder_.WaitForPeerClose(Channel::Command));
        if (c.eventChannel) {
            EXPECT_TRUE(responder_.WaitForPeerClose(Channel::Event));
        }
        // A command refusal adds one connection and an event refusal adds two, so no event
        // connection is tried after a command refusal.
        EXPECT_EQ(responder_.Connections(), connections + (c.eventChannel ? 2 : 1));
    }
    // With the defaults back, a session still opens after all the refusals.
    responder_.Configure({});
    EXPECT_EQ(Open(), kOk);
}

TEST_F(ThreadResponder, TransactionIdsRunWithTheSessionAndWrap) {
    ASSERT_EQ(Open(), kOk);
    Transact(0x1001);
    Transact(0x1002, {1});  // OpenSession
    Transact(kOpGetThing, {1, 2, 3, 4, 5});
    Transact(kOpGetThing);
    // The next id is 0xFFFFFFFE, and the expected list shows 1 after it, skipping 0xFFFFFFFF and
    // 0.
    D().SetTransactionId(0xFFFFFFFD, true);
    Transact(kOpGetThing);
    Transact(kOpGetThing);
    Transact(0x1003);  // CloseSession
    Transact(kOpGetThing);
    std::vector<std::uint32_t> ids;
    for (auto& r : Requests()) ids.push_back(r.U32(14));
    // The command before OpenSession, OpenSession itself and the command after CloseSession carry
    // 0; inside the session the ids start at 1.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 0, 1, 2, 0xFFFFFFFE, 1, 2, 0}));
    // An 18-byte request plus five 4-byte parameters; the fifth parameter sits at offset 18 + 4 ×
    // 4 = 34.
    EXPECT_EQ(Requests()[2].Length(), 18u + 20);
    EXPECT_EQ(Requests()[2].U32(34), 5u);
}

TEST_F(ThreadResponder, ResponseParametersAndCancelWhenIdle) {
    OperationScript script;
    script.responseParams = {7, 8, 9, 10, 11};
    responder_.Script(kOpGetThing, script);
    ASSERT_EQ(Open(), kOk);
    const PtpResponseBlock rsp = Transact(kOpGetThing);
    EXPECT_EQ(+rsp.parameterCount, 5u);
    EXPECT_EQ(+rsp.parameters[4], 11u);
    const auto before = responder_.Received(Channel::Command).size();
    // With no transaction running, the cancel succeeds without sending anything, as the unchanged
    // byte count shows.
    EXPECT_EQ(PtpCancelTransaction(device_, kPtpCurrentTransaction), kOk);
    // Gives a stray send time to arrive before the byte counts are compared.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(responder_.Received(Channel::Command).size(), before);
    EXPECT_EQ(D().State(), CommandState::Idle);
}

TEST_F(ThreadResponder, DataOutGoesInPiecesOf4096) {
    ASSERT_EQ(Open(), kOk);
    const Bytes data = Pattern(10000);
    const DWORD tid = Send(kOpSendObject, {}, 10000);
    DWORD length = 10000;
    ASSERT_EQ(PtpWriteData(device_, data.data(), &length), kOk);
    EXPECT_EQ(length, 10000u);
    DWORD ack = 1;
    ASSERT_EQ(PtpWaitAck(device_, &ack), kOk);
    EXPECT_EQ(+Finish().responseCode, 0x2001);

    std::vector<std::uint32_t> pieces;
    Bytes received;
    for (auto& p : responder_.Packets(Channel::Command)) {
        if (p.type == PtpIpSim::PacketType::StartData) {
            EXPECT_EQ(p.Length(), 16u);
            EXPECT_EQ(p.U32(12), 10000u);
        }
        if (p.type != PtpIpSim::PacketType::Data) continue;
        EXPECT_EQ(p.U32(8), tid);
        pieces.push_back(p.Length() - 12);
        const Bytes payload = p.Payload();
        received.insert(received.end(), payload.begin(), payload.end());
    }
    // The 10000 bytes split as 4096 + 4096 + 1808; each piece is a Data packet's length minus its
    // 8-byte header and 4-byte id.
    EXPECT_EQ(pieces, (std::vector<std::uint32_t>{4096, 4096, 1808}));
    EXPECT_EQ(received, data);
    // The field at offset 8 of a request with data out reads 2.
    EXPECT_EQ(Requests().back().U32(8), 2u);
    EXPECT_TRUE(responder_.Errors().empty());
}

// The first scripted run sends a known total in 3000-byte packets; the second sends the same data
// in 7000-byte packets with the total unknown.
TEST_F(ThreadResponder, DataInWithKnownAndUnknownTotals) {
    const Bytes data = Pattern(100000);
    responder_.ScriptOnce(kOpGetObject, OperationScript::WithData(data, 3000));
    auto unknown = OperationScript::WithData(data, 7000);
    unknown.unknownTotal = true;
    responder_.ScriptOnce(kOpGetObject, unknown);
    ASSERT_EQ(Open(), kOk);

    Send(kOpGetObject);
    DWORD total = 0;
    ASSERT_EQ(PtpWaitAck(device_, &total), kOk);
    EXPECT_EQ(total, 100000u);
    Bytes got(100000);
    // The first 4321 bytes end inside the second 3000-byte packet, so the next read starts in the
    // middle of a packet.
    DWORD length = 4321;
    ASSERT_EQ(PtpReadData(device_, got.data(), &length), kOk);
    length = 100000 - 4321;
    ASSERT_EQ(PtpReadData(device_, got.data() + 4321, &length), kOk);
    EXPECT_EQ(got, data);
    EXPECT_EQ(+Finish().responseCode, 0x2001);

    Send(kOpGetObject);
    ASSERT_EQ(PtpWaitAck(device_, &total), kOk);
    EXPECT_EQ(total, kPtpUnknownLength);
    Bytes all;
    for (;;) {
        Bytes buffer(32768);
        length = static_cast<DWORD>(buffer.size());
        ASSERT_EQ(PtpReadData(device_, buffer.data(), &length), kOk);
        all.insert(all.end(), buffer.begin(), buffer.begin() + length);
        // With the total unknown, the end of the data shows only as the move to ResponseReady.
        if (D().State() == CommandState::ResponseReady) break;
    }
    EXPECT_EQ(all, data);
    EXPECT_EQ(+Finish().responseCode, 0x2001);
    EXPECT_TRUE(responder_.Errors().empty());
}

TEST_F(ThreadResponder, FaultyRepliesAreProtocolErrors) {
    struct Case {
        const char* what;
        std::function<void(OperationScript&)> knob;
        bool failsInData;
        bool failsInResponse;
    };
    // failsInData marks faults found while reading data and failsInResponse those found by GetRsp;
    // the other cases fail in WaitAck.
    const std::vector<Case> cases = {
        {"standard-form Start_Data", [](auto& s) { s.standardStartData = true; }, false, false},
        {"wrong transaction id", [](auto& s) { s.wrongTransactionId = true; }, false, false},
        {"Data longer than announced", [](auto& s) { s.announcedTotal = 100; }, true, false},
        {"End_Data after the data", [](auto& s) { s.endData = true; }, false, true},
        {"response of a bad length", [](auto& s) { s.responseLength = 16; }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto script = OperationScript::WithData(Pattern(1000), 1000);
        c.knob(script);
        responder_.ScriptOnce(kOpGetObject, script);
        ASSERT_EQ(Open(), kOk);
        Send(kOpGetObject);
        DWORD total = 0;
        HRESULT hr = PtpWaitAck(device_, &total);
        if (hr == kOk) {
            Bytes buffer(total, 0);
            DWORD length = total;
            hr = PtpReadData(device_, buffer.data(), &length);
            EXPECT_EQ(hr == kProtocolError, c.failsInData);
            if (c.failsInData) {
                // A failed read leaves the zero-filled buffer unchanged.
                EXPECT_EQ(buffer, Bytes(total, 0));  // nothing copied
            }
            if (hr == kOk) {
                PtpResponseBlock rsp{};
                hr = PtpGetRsp(device_, &rsp);
                // Reached only when the data passed, which happens only in the response cases.
                EXPECT_TRUE(c.failsInResponse);
            }
        }
        EXPECT_EQ(hr, kProtocolError);
        // Every protocol error closes the session, so the next command is refused and each case
        // opens a fresh device.
        EXPECT_EQ(D().State(), CommandState::Closed);
        PtpCommandBlock next{};
        EXPECT_EQ(PtpSendCmd(device_, &next), kConnectionClosed);
        CloseDevice();
    }
}

TEST_F(ThreadResponder, CancelDuringDataInThenTheNextCommandSucceeds) {
    auto script = OperationScript::WithData(Pattern(100000), 8192);
    // The data stalls after 40000 bytes, and 5000 more bytes are scripted after the cancel; the
    // clean next transaction and the empty error list show both were handled.
    script.stallAfter = 40000;
    script.dataAfterCancel = Pattern(5000);
    responder_.ScriptOnce(kOpGetObject, script);
    ASSERT_EQ(Open(), kOk);
    Transact(0x1002, {1});
    const DWORD tid = Send(kOpGetObject);
    DWORD total = 0;
    ASSERT_EQ(PtpWaitAck(device_, &total), kOk);
    Bytes buffer(10000);
    DWORD length = 10000;
    ASSERT_EQ(PtpReadData(device_, buffer.data(), &length), kOk);  // ends inside the second packet
    EXPECT_EQ(PtpCancelTransaction(device_, kPtpCurrentTransaction), kOk);
    // The cancel completes within the call and leaves Cancelled, and the two pending calls then
    // report kCancelled.
    EXPECT_EQ(D().State(), CommandState::Cancelled);
    DWORD ack = 0;
    EXPECT_EQ(PtpWaitAck(device_, &ack), kCancelled);
    PtpResponseBlock rsp{};
    EXPECT_EQ(PtpGetRsp(device_, &rsp), kCancelled);

    const PtpResponseBlock next = Transact(kOpGetThing);
    EXPECT_EQ(+next.responseCode, 0x2001);
    // The cancelled transaction used up its id, so the next transaction gets tid + 1.
    EXPECT_EQ(+next.transactionId, tid + 1);
    bool cancelSent = false;
    for (auto& p : responder_.Packets(Channel::Command))
        if (p.type == PtpIpSim::PacketType::Cancel) cancelSent = p.Length() == 12 && p.U32(8) == tid;
    EXPECT_TRUE(cancelSent);
    EXPECT_TRUE(responder_.Errors().empty());
}

TEST_F(ThreadResponder, EventsBeyond256AreDropped) {
    ASSERT_EQ(Open(), kOk);
    ASSERT_EQ(responder_.FloodEvents(257, 0x4001), 257u);
    // The 257th event is read from the wire and dropped, because the queue holds at most
    // kMaxQueuedEvents, which is 256.
    ASSERT_TRUE(Eventually("the 257th event read and dropped", [&] { return D().DroppedEvents() == 1; }));
    ASSERT_EQ(D().QueuedEvents(), 256u);
    for (DWORD i = 0; i < 256; ++i) {
        PtpEventBlock event{};
        ASSERT_EQ(PtpGetEvt(device_, &event), kOk);
        EXPECT_EQ(+event.eventCode, 0x4001);
        ASSERT_EQ(+event.parameterCount, 1u);
        // Parameter i shows that the queue kept the first 256 events in arrival order.
        ASSERT_EQ(+event.parameters[0], i);
    }
    // Nothing more: the wait ends only by being cancelled.
    auto waiter = std::async(std::launch::async, [&] {
        // With the queue empty, this call blocks until it is cancelled.
        PtpEventBlock event{};
        return PtpGetEvt(device_, &event);
    });
    ASSERT_TRUE(Eventually("the event wait", [&] { return D().EventWaitState() == EventWait::Waiting; }));
    PtpEventBlock other{};
    // Only one event wait may run at a time; a second call is refused while the first waits.
    EXPECT_EQ(PtpGetEvt(device_, &other), kWrongState);
    EXPECT_EQ(PtpCancelGetEvt(device_), kOk);
    EXPECT_EQ(waiter.get(), kCancelled);
    // The cancel returns the wait to Ready instead of leaving it in a cancelled state.
    EXPECT_EQ(D().EventWaitState(), EventWait::Ready);

    // Then events flow again, with their parameters.
    ASSERT_TRUE(responder_.SendEvent(0x4006, 3, {1, 2, 3}));
    PtpEventBlock event{};
    ASSERT_EQ(PtpGetEvt(device_, &event), kOk);
    EXPECT_EQ(+event.transactionId, 3u);
    EXPECT_EQ(+event.parameterCount, 3u);
    EXPECT_EQ(+event.parameters[2], 3u);
}

// Runs the session on a manual clock and holds every kOpGetThing reply until it is released, so a
// command stays outstanding for as long as the test needs.
class ThreadResponderProbe : public ThreadResponder {
protected:
    void SetUp() override {
        // Set before the base SetUp, so the transport and the session read the manual clock from
        // the start.
        Platform::SetClock(clock_);
        ThreadResponder::SetUp();
        OperationScript held;
        held.hold = true;
        responder_.Script(kOpGetThing, held);
    }
    void TearDown() override {
        // Lets a held reply go before the device is closed.
        responder_.Release();
        ThreadResponder::TearDown();
        Platform::SetClock(nullptr);
    }
    std::size_t Probes() {
        std::size_t n = 0;
        for (auto& p : responder_.Packets(Channel::Event)) n += p.type == PtpIpSim::PacketType::ProbeRequest;
        return n;
    }
    // Moves the clock in steps, each once the event thread has acted on the
    // last one (and, when the printer answers probes, read the answer).
    void Advance(Platform::Milliseconds total, bool answered = true) {
        // The clock moves in 500 ms steps, so a probe or a give-up happens within 500 ms after it
        // falls due.
        for (auto done = Platform::Milliseconds(0); done < total; done += Platform::Milliseconds(500)) {
            clock_->Advance(Platform::Milliseconds(500));
            const DWORD tick = GetTickCount();
            ASSERT_TRUE(Eventually("the event thread's look at the clock at " + std::to_string(tick) + " ms",
                                   [&] { return D().EventThreadCaughtUp(tick); }));
            if (answered) {
                // When probes are answered, each step also waits until the answer has been read,
                // so the next step cannot age a probe that was already answered.
                ASSERT_TRUE(Eventually("the answer to the probe", [&] { return !D().ProbeAwaited(); }));
            }
        }
    }
    std::shared_ptr<Platform::ManualClock> clock_ = std::make_shared<Platform::ManualClock>(false);
};

TEST_F(ThreadResponderProbe, ASilentProbeEndsABlockedWait) {
    auto settings = responder_.GetSettings();
    settings.silentProbes = true;
    responder_.Configure(settings);
    ASSERT_EQ(Open(), kOk);
    Send(kOpGetThing);
    auto wait = std::async(std::launch::async, [&] {
        DWORD length = 0;
        return PtpWaitAck(device_, &length);
    });
    // At 4500 ms the command has been unanswered for less than probeAfter (5000 ms), so no probe
    // has been sent yet.
    Advance(Platform::Milliseconds(4500), false);
    EXPECT_EQ(Probes(), 0u);
    // By 5500 ms it has passed 5000 ms, and one probe goes out.
    Advance(Platform::Milliseconds(1000), false);
    ASSERT_TRUE(responder_.WaitForPackets(Channel::Event, 2));  // Init_Event_Request, Probe_Request
    EXPECT_EQ(Probes(), 1u);
    // At 14000 ms the probe is at most 9500 ms old, which is under probeGiveUp (10000 ms), so the
    // wait still blocks.
    Advance(Platform::Milliseconds(8500), false);
    EXPECT_EQ(wait.wait_for(0ms), std::future_status::timeout);
    // At 16000 ms the probe is at least 10500 ms old, so the session ends and the blocked WaitAck
    // fails.
    Advance(Platform::Milliseconds(2000), false);
    ASSERT_EQ(wait.wait_for(kEventBound), std::future_status::ready) << "the blocked wait never ended";
    EXPECT_EQ(wait.get(), kConnectionClosed);
    EXPECT_EQ(D().State(), CommandState::Closed);
    PtpEventBlock event{};
    EXPECT_EQ(PtpGetEvt(device_, &event), kConnectionClosed);
    EXPECT_TRUE(responder_.WaitForPeerClose(Channel::Event));
}

TEST_F(ThreadResponderProbe, AnsweredProbesKeepASlowCommandAlive) {
    ASSERT_EQ(Open(), kOk);
    Send(kOpGetThing);
    auto wait = std::async(std::launch::async, [&] {
        DWORD length = 0;
        return PtpWaitAck(device_, &length);
    });
    // Thirty seconds of answered probes, sent at probeAfter intervals, never end the session.
    Advance(Platform::Milliseconds(30000));
    EXPECT_GE(Probes(), 3u);
    EXPECT_EQ(wait.wait_for(0ms), std::future_status::timeout);
    // Releasing the held reply lets the blocked WaitAck finish with kOk.
    responder_.Release();
    EXPECT_EQ(wait.get(), kOk);
    EXPECT_EQ(+Finish().responseCode, 0x2001);
    // No command outstanding: no more probes.
    const std::size_t probes = Probes();
    // Once the response has been read, no command is outstanding, so 20000 ms more bring no new
    // probe.
    Advance(Platform::Milliseconds(20000));
    EXPECT_EQ(Probes(), probes);
}

TEST_F(ThreadResponder, AnAbruptCloseFailsTheBlockedCall) {
    OperationScript held;
    held.hold = true;
    responder_.Script(kOpGetThing, held);
    ASSERT_EQ(Open(), kOk);
    Send(kOpGetThing);
    auto wait = std::async(std::launch::async, [&] {
        DWORD length = 0;
        return PtpWaitAck(device_, &length);
    });
    // Waiting for ReadingReply makes the reset hit a blocked read rather than the send.
    ASSERT_TRUE(Eventually("the wait for the reply", [&] { return D().State() == CommandState::ReadingReply; }));
    // The reset fails the blocked read, and the session is then closed for every later call.
    ASSERT_TRUE(responder_.Disconnect(PtpIpSim::Close::Reset));
    EXPECT_EQ(wait.get(), kConnectionClosed);
    EXPECT_EQ(D().State(), CommandState::Closed);
    PtpCommandBlock next{};
    EXPECT_EQ(PtpSendCmd(device_, &next), kConnectionClosed);
}

}  // namespace
