/*
 * Tests the thread wrapper with three tasks: HeldTask blocks on a latch until the test releases
 * it, CountingLoop runs until cancelled, and ThrowingTask's Run throws. The thread tests run one
 * task on one Win32Thread and check Wait's result (0 when no thread runs or it has ended, 1 while
 * it still runs), IsRunning and the task's finished flag. Open-handle counts taken before and
 * after show that failed starts, repeated starts and destruction leave no extra handles.
 */
#include "Tessary/threadSafe/Win32Thread.h"

#include "Platform/Kernel.h"
#include "Platform/TestWait.h"
#include "Platform/Thread.h"
#include "Tessary/TSException.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

namespace {

using Tessary::Win32Thread;

// A task that holds until released.
class HeldTask : public Tessary::Task {
public:
    void Run() override {
        // started lets a test make sure Run has really begun before checking the thread; release
        // is the only way Run returns.
        started.count_down();
        release.wait();
    }
    std::latch started{1};
    std::latch release{1};
};

class CountingLoop : public Tessary::CancellableTask {
public:
    void Run() override {
        while (!IsCancelled()) {
            ++turns;
            // The pause keeps the loop from spinning hard while it waits to be cancelled.
            Sleep(1);
        }
    }
    std::atomic<int> turns{0};
};

class ThrowingTask : public Tessary::Task {
public:
    void Run() override { TS_THROW(Tessary::TSRuntimeError, "task failed"); }
};

// Polls in real time; a task that never finishes fails the test instead of
// hanging it.
::testing::AssertionResult FinishesSoon(const Tessary::Task& task) {
    return Platform::Testing::Eventually("the task's end", [&] { return task.IsFinished(); });
}

TEST(ThreadTask, FinishedFlagFollowsExecuteEvenWhenRunThrows) {
    ThrowingTask task;
    EXPECT_FALSE(task.IsFinished());
    // Execute passes Run's exception on, and the next check shows the finished flag is set on that
    // path too.
    EXPECT_THROW(task.Execute(), Tessary::TSRuntimeError);
    EXPECT_TRUE(task.IsFinished());
}

TEST(ThreadTask, CancellableLoopEndsAfterSetCancelled) {
    CountingLoop loop;
    Win32Thread thread(&loop);
    thread.Start();
    // Wait(0) only polls; the loop runs until cancelled, so the thread cannot have ended and 1 is
    // certain without a latch.
    EXPECT_EQ(thread.Wait(0), 1);
    EXPECT_TRUE(thread.IsRunning());
    loop.SetCancelled(true);
    EXPECT_TRUE(loop.IsCancelled());
    // An INFINITE wait returns only when the thread has ended, and then gives 0.
    EXPECT_EQ(thread.Wait(INFINITE), 0);
    EXPECT_TRUE(loop.IsFinished());
    EXPECT_FALSE(thread.IsRunning());
}

TEST(ThreadWin32, NeverStartedThreadIsNotRunningAndWaitsAtOnce) {
    HeldTask task;
    Win32Thread thread(&task);
    // With no thread to wait for, even an infinite wait returns 0 at once.
    EXPECT_EQ(thread.Wait(INFINITE), 0);
    EXPECT_EQ(thread.Wait(0), 0);
    EXPECT_FALSE(thread.IsRunning());
    // Terminate on a thread that never started does nothing to the task: Run never ran, so the
    // task is not finished.
    thread.Terminate();
    EXPECT_FALSE(task.IsFinished());
}

TEST(ThreadWin32, WaitTimesOutWhileTheTaskRunsAndEndsAfterIt) {
    HeldTask task;
    Win32Thread thread(&task);
    thread.Start();
    // Waiting for started makes the Wait(0) below see a running Run rather than a thread still
    // starting.
    task.started.wait();
    EXPECT_EQ(thread.Wait(0), 1);
    // A 20 ms wait also times out with 1 while Run is held.
    EXPECT_EQ(thread.Wait(20), 1);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(task.IsFinished());

    // Cannot be stopped from outside: it runs on until released.
    thread.Terminate();
    EXPECT_TRUE(thread.IsRunning());

    // Releasing the latch is what lets Run return; only then does Wait give 0.
    task.release.count_down();
    EXPECT_EQ(thread.Wait(INFINITE), 0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(task.IsFinished());
}

TEST(ThreadWin32, DestroyingARunningThreadNeitherBlocksNorStopsTheTask) {
    const auto handles = Platform::OpenHandleCount();
    HeldTask task;
    {
        Win32Thread thread(&task);
        thread.Start();
        task.started.wait();
    }
    // The destructor returned without waiting, yet the handle count is back where it was while the
    // task still blocks.
    EXPECT_EQ(Platform::OpenHandleCount(), handles);
    EXPECT_FALSE(task.IsFinished());
    task.release.count_down();
    // Polled, because no thread object is left to wait on.
    EXPECT_TRUE(FinishesSoon(task));
}

TEST(ThreadWin32, SecondStartThrowsAndKeepsTheFirstThread) {
    HeldTask task;
    Win32Thread thread(&task);
    thread.Start();
    // Counted after the first Start, so the check below sees only what the second call does.
    const auto handles = Platform::OpenHandleCount();
    EXPECT_THROW(thread.Start(), Tessary::TSLogicError);
    EXPECT_EQ(Platform::OpenHandleCount(), handles);
    EXPECT_EQ(thread.Wait(0), 1);
    task.release.count_down();
    EXPECT_EQ(thread.Wait(INFINITE), 0);
    EXPECT_TRUE(task.IsFinished());
    // Still the same thread, which has ended: no restart.
    EXPECT_THROW(thread.Start(), Tessary::TSLogicError);
}

TEST(ThreadWin32, ThreadThatFailedToStartBehavesAsNeverStarted) {
    const auto handles = Platform::OpenHandleCount();
    HeldTask task;
    Win32Thread thread(&task);
    // Makes the next thread creation fail; Start then returns without throwing and the thread
    // stays never-started.
    Platform::FailNextThreadCreations(1);
    thread.Start();
    EXPECT_EQ(Platform::OpenHandleCount(), handles);
    EXPECT_EQ(thread.Wait(INFINITE), 0);
    EXPECT_FALSE(thread.IsRunning());
    thread.Terminate();

    // Never started, so it may be started now.
    thread.Start();
    // This second Start succeeds, unlike a restart after a run, which throws.
    task.started.wait();
    EXPECT_TRUE(thread.IsRunning());
    task.release.count_down();
    EXPECT_EQ(thread.Wait(INFINITE), 0);
}

TEST(ThreadWin32, TaskThatThrowsEndsItsThreadAndIsFinished) {
    ThrowingTask task;
    Win32Thread thread(&task);
    thread.Start();
    EXPECT_EQ(thread.Wait(INFINITE), 0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(task.IsFinished());
}

TEST(ThreadWin32, StartWithoutATaskIsRefused) {
    Win32Thread thread(nullptr);
    // Wait(0) giving 0 shows that the refused Start left no thread behind.
    EXPECT_THROW(thread.Start(), Tessary::TSInvalidArgument);
    EXPECT_EQ(thread.Wait(0), 0);
}

}  // namespace
