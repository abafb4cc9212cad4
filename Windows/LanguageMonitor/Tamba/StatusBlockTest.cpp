/*
 * Checks the pure status-block helpers of the language monitor against tables of cases.
 * ParseStatusBlock turns a 12-byte block into a PrinterStatus or rejects it, and
 * IsRecoverableError, ErrorStringId and ErrorJobStatus classify an error word. StateAllowsPlane
 * gates planes by printer state, and EvaluatePoll compares two successive statuses. One test loads
 * the resource file that ships with the product and checks that every string id these helpers can
 * yield has a text. It resets the process-wide ResourceDLL state before and after, so no other
 * test sees that library.
 */
#include "MonitorPort.h"
#include "StatusBlock.h"

#include "Platform/Resource.h"
#include "Platform/Spooler.h"
#include "Tessary/TSException.h"
#include "Windows/Common/ResourceDLL.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace Kemblin {
namespace {

// Lays out a block as the parser reads it: byte 0 is the state, bytes 2 and 3 hold the error low
// byte first, and byte 4 holds the flag. The other bytes are filler; for example, error 0x4801
// puts 0x01 in byte 2 and 0x48 in byte 3.
std::array<BYTE, 12> Block(BYTE state, WORD error, BYTE flagByte) {
    return {state, 0xAA, static_cast<BYTE>(error & 0xFF), static_cast<BYTE>(error >> 8), flagByte, 1, 2, 3, 4, 5, 6, 7};
}

TEST(StatusBlock, ReadsStateErrorAndFlag) {
    struct Case {
        BYTE state;
        WORD raw;
        BYTE flagByte;
        std::optional<PrinterStatus> expected;
    };
    // The high state bits are dropped (0xC4 reads as 4), and an error of 0xFFFF reads back as
    // 0xFF6BF masked to 0xF6BF. Error 0x4100 loses its 0x0100 bit while 0x4800 keeps its bits.
    // States 0x03, 0x06 and 0x3F give no status at all, while state 0 is accepted.
    const Case cases[] = {
        {0x01, 0x0000, 0x00, PrinterStatus{1, 0, false}},
        {0xC4, 0x0001, 0x01, PrinterStatus{4, 1, true}},         // high state bits dropped
        {0x20, 0x0002, 0xFE, PrinterStatus{32, 2, false}},       // only bit 0 is the flag
        {0x10, 0xFFFF, 0x00, PrinterStatus{16, 0xF6BF, false}},  // masked
        {0x08, 0x4100, 0x00, PrinterStatus{8, 0x4000, false}},
        {0x08, 0x4800, 0x00, PrinterStatus{8, 0x4800, false}},  // kept: recoverable
        {0x08, 0x4801, 0x00, PrinterStatus{8, 0x4001, false}},
        {0x00, 0x0000, 0x00, PrinterStatus{0, 0, false}},
        {0x03, 0x0000, 0x00, std::nullopt},
        {0x3F, 0x0001, 0x00, std::nullopt},
        {0x06, 0x0001, 0x00, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto block = Block(c.state, c.raw, c.flagByte);
        // The state is printed through int so that a failing case shows the number rather than a
        // character.
        EXPECT_EQ(ParseStatusBlock(block.data(), block.size()), c.expected) << int(c.state) << " " << c.raw;
    }
}

// A block of the wrong length or a null pointer is a caller error and throws, unlike a block whose
// content is refused and which yields nullopt.
TEST(StatusBlock, RejectsBlocksOfAnotherSize) {
    const auto block = Block(1, 0, 0);
    EXPECT_THROW(ParseStatusBlock(block.data(), 11), Tessary::TSRuntimeError);
    EXPECT_THROW(ParseStatusBlock(block.data(), 0), Tessary::TSRuntimeError);
    EXPECT_THROW(ParseStatusBlock(nullptr, 12), Tessary::TSRuntimeError);
}

TEST(StatusBlock, ErrorClassesTextsAndJobFlags) {
    struct Case {
        WORD error;
        bool recoverable;
        UINT string;
    };
    // Error 0 is not recoverable and gets string 19. Error words with more than one of the low
    // bits set, such as 3 or 0x12, share string 5 with 16. Error 0x4800 is recoverable and gets
    // the same string as 8192, while 0x4100 is fatal and gets the same string as 0x4000.
    const Case cases[] = {
        {0, false, 19},     {1, true, 1},       {2, false, 2},      {32, false, 2},     {512, false, 2},
        {4, false, 3},      {8, true, 4},       {128, true, 27},    {4096, true, 26},   {8192, true, 25},
        {0x4800, true, 25}, {0x4000, false, 8}, {0x4100, false, 8}, {0x4400, true, 24}, {0x8000, false, 9},
        {0x12, false, 5},   {16, false, 5},     {3, false, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsRecoverableError(c.error), c.recoverable) << c.error;
        EXPECT_EQ(ErrorStringId(c.error), c.string) << c.error;
    }
    // Only error 1 maps to paper out; every other error shown, recoverable 0x4800 included, maps
    // to a plain job error.
    EXPECT_EQ(ErrorJobStatus(1), JOB_STATUS_PAPEROUT);
    EXPECT_EQ(ErrorJobStatus(2), JOB_STATUS_ERROR);
    EXPECT_EQ(ErrorJobStatus(0x4800), JOB_STATUS_ERROR);
}

TEST(StatusBlock, EveryJobStatusTextIsInTheShippedResourceLibrary) {
    ResourceDLL::Reset();
    const Platform::ResourceRegistration shipped = Platform::RegisterResourceModule(
        u"ORVRES.DLL", Platform::LoadResourceFile(VELMO_SOURCE_DIR "/data/ORVRES.rc.txt"));
    std::set<UINT> ids = {kStringPrinting, kStringBusy, kStringPageNotPrinted};
    // The counter is unsigned rather than WORD because a WORD would wrap from 0xFFFF to 0 and the
    // loop would never end. The set holds each distinct id once, so each text is looked up only
    // once.
    for (unsigned error = 0; error <= 0xFFFF; ++error) ids.insert(ErrorStringId(static_cast<WORD>(error)));
    ResourceDLL library;
    ASSERT_TRUE(library.Load());
    for (UINT id : ids) {
        WCHAR text[256] = {};
        // LoadString returns the number of characters copied, so 0 means the library has no text
        // for that id.
        EXPECT_GT(library.LoadString(id, text, 256), 0) << "no text for string " << id;
    }
    ResourceDLL::Reset();
}

TEST(StatusBlock, PlaneGates) {
    // kNoState is the ninth column, and each row of the table is one plane from 0 to 3. By the
    // table, plane 3 is never allowed, and neither state 3 nor kNoState opens any plane. State 8
    // opens both planes 1 and 2.
    const std::array<WORD, 9> states = {0, 1, 2, 4, 8, 16, 32, 3, kNoState};
    const std::array<std::array<bool, 9>, 4> allowed = {{
        {false, true, true, true, false, false, true, false, false},
        {false, false, false, true, true, false, false, false, false},
        {false, false, false, false, true, true, false, false, false},
        {false, false, false, false, false, false, false, false, false},
    }};
    for (unsigned plane = 0; plane < 4; ++plane) {
        for (std::size_t i = 0; i < states.size(); ++i) {
            EXPECT_EQ(StateAllowsPlane(states[i], plane), allowed[plane][i]) << plane << " " << states[i];
        }
    }
}

TEST(PollTransitions, Table) {
    struct Case {
        const char* name;
        PrinterStatus old;
        PrinterStatus now;
        PollActions expected;
    };
    // The arguments follow the field order of PollActions: recoverable, fatal, cleared, changed,
    // then the error word.
    auto act = [](bool rec, bool fatal, bool cleared, bool changed, WORD error) {
        return PollActions{rec, fatal, cleared, changed, error};
    };
    // In "same error" the state moves from 2 to 4, yet nothing is reported while error 1 persists.
    // In "recoverable clears, new flag" the clear is reported, but changed stays false because the
    // flag is now set. In "first block", leaving kNoState counts as a change.
    const Case cases[] = {
        {"first block", {kNoState, 0, false}, {1, 0, false}, act(false, false, false, true, 0)},
        {"same state", {1, 0, false}, {1, 0, false}, act(false, false, false, false, 0)},
        {"state change", {1, 0, false}, {2, 0, false}, act(false, false, false, true, 0)},
        {"new recoverable", {2, 0, false}, {2, 1, false}, act(true, false, false, false, 1)},
        {"recoverable 0x4800", {2, 0, false}, {2, 0x4800, false}, act(true, false, false, false, 0x4800)},
        {"same error", {2, 1, false}, {4, 1, false}, act(false, false, false, false, 1)},
        {"recoverable clears", {2, 1, false}, {1, 0, false}, act(false, false, true, true, 0)},
        {"recoverable clears, same state", {2, 8, false}, {2, 0, false}, act(false, false, true, true, 0)},
        {"new fatal", {2, 0, false}, {2, 2, false}, act(false, true, false, false, 2)},
        {"recoverable turns fatal", {2, 1, false}, {2, 0x4000, false}, act(false, true, false, false, 0x4000)},
        {"fatal clears", {2, 2, false}, {1, 0, false}, act(false, false, false, true, 0)},
        {"new flag only", {1, 0, false}, {2, 0, true}, act(false, false, false, false, 0)},
        {"flag stays", {1, 0, true}, {2, 0, true}, act(false, false, false, false, 0)},
        {"flag clears", {2, 0, true}, {2, 0, false}, act(false, false, false, true, 0)},
        {"recoverable clears, new flag", {2, 1, false}, {2, 0, true}, act(false, false, true, false, 0)},
        // The flag staying set must not keep the stream held.
        {"recoverable clears, flag stays", {2, 1, true}, {2, 0, true}, act(false, false, true, false, 0)},
        {"error with flag", {2, 0, true}, {2, 8, true}, act(true, false, false, false, 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EvaluatePoll(c.old, c.now), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace Kemblin
