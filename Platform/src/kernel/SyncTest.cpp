/*
 * Drives semaphores, PulseEvent and critical sections, alone and across threads. Timed waits run
 * on a ManualClock, so a 5000 ms time-out moves the clock by exactly 5000 ms instead of taking
 * real time. The pulse test uses Eventually with WaitingThreads so that it pulses only once every
 * waiter is registered on the event.
 */
#include "Platform/Clock.h"
#include "Platform/Kernel.h"
#include "Platform/TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Platform::ManualClock;
using Platform::Milliseconds;
using Platform::ScopedClock;
using Platform::Testing::Eventually;

TEST(Semaphore, TimedWaitTakesCountsAndTimesOutOnTheClock) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped(clock);
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    ASSERT_NE(semaphore, nullptr);
    // The initial count is 1 and the maximum 1, so this wait takes the only count and the next has
    // to time out.
    EXPECT_EQ(WaitForSingleObject(semaphore, 5000), WAIT_OBJECT_0);
    const auto before = clock->Now();
    EXPECT_EQ(WaitForSingleObject(semaphore, 5000), WAIT_TIMEOUT);
    // The time-out came from the clock moving by exactly the wait's length.
    EXPECT_EQ(clock->Now() - before, Milliseconds(5000));

    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 0);
    // After the first release the count is back at 1; a second would make it 2, above the maximum
    // of 1.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    CloseHandle(semaphore);

    // An initial count above the maximum is refused at creation.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PulseEvent, OnlyAWaiterAlreadyWaitingSeesIt) {
    auto clock = std::make_shared<ManualClock>(false);
    ScopedClock scoped(clock);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Nobody waits: the pulse is lost and the event stays unsignalled.
    EXPECT_TRUE(PulseEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);

    HANDLE autoReset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Pulsing an auto-reset event is refused.
    EXPECT_FALSE(PulseEvent(autoReset));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CloseHandle(autoReset);
}

TEST(ThreadPulseEvent, ReleasesTheThreadsWaitingAndLeavesTheEventUnsignalled) {
    auto clock = std::make_shared<ManualClock>(false);
    ScopedClock scoped(clock);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // The event is created signalled, then reset, so the waiters start on an unsignalled
    // manual-reset event.
    ResetEvent(event);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            // Only a wait ended by the event counts, so any time-out leaves released short of 3.
            if (WaitForSingleObject(event, 60000) == WAIT_OBJECT_0) ++released;
        });
    }
    // A pulse before a waiter took note of the event would pass it by (the
    // clock stands still, so that waiter would wait for ever).
    const bool allWaiting =
        Eventually("three threads waiting on the event", [&] { return Platform::WaitingThreads(event) == 3; });
    EXPECT_TRUE(allWaiting);
    if (!allWaiting) clock->Advance(Milliseconds(60000));  // lets the stragglers time out
    EXPECT_TRUE(PulseEvent(event));
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(released, 3);
    // The pulse woke all three waiters of the manual-reset event, yet it left the event
    // unsignalled.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(ThreadSemaphore, ReleaseFromAnotherThreadEndsTheWait) {
    // The initial count is 0, so the infinite wait blocks until the other thread's release.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ReleaseSemaphore(semaphore, 1, nullptr);
    });
    EXPECT_EQ(WaitForSingleObject(semaphore, INFINITE), WAIT_OBJECT_0);
    releaser.join();
    CloseHandle(semaphore);
}

TEST(ThreadCriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The same thread enters twice, and the section stays owned until it has left twice.
    EnterCriticalSection(&section);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        // While the main thread owns the section, trying fails at once and entering blocks.
        EXPECT_FALSE(TryEnterCriticalSection(&section));
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    LeaveCriticalSection(&section);
    // One leave of two keeps the section owned, so the other thread is still blocked.
    EXPECT_FALSE(entered);
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_TRUE(entered);
    DeleteCriticalSection(&section);
}

}  // namespace
