/*
 * Supplies the process-wide Clock that the program reads time from and sleeps or waits on.
 * SystemClock uses steady_clock and real sleeps. ManualClock keeps its own millisecond count,
 * which moves only through SleepFor or Advance, or when an idle WaitUntil warps it to the
 * deadline. GetClock and SetClock share one leaked slot guarded by a mutex.
 */
#include "Platform/Clock.h"

#include <thread>
#include <vector>

namespace Platform {
namespace {

struct ClockSlot {
    std::mutex mutex;
    std::shared_ptr<Clock> current = std::make_shared<SystemClock>();
    // Replaced clocks stay alive: a thread may still be inside one of them.
    std::vector<std::shared_ptr<Clock>> retired;
};

// Never destroyed: detached threads may still sleep while the process exits.
ClockSlot& Slot() {
    static auto* slot = new ClockSlot;
    return *slot;
}

}  // namespace

Milliseconds SystemClock::Now() const {
    return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::SleepFor(Milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

bool SystemClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Milliseconds deadline,
                            const std::function<bool()>& pred) {
    // A deadline already passed gives a zero wait, which still checks pred once.
    const auto remaining = deadline - Now();
    return cv.wait_for(lock, remaining < Milliseconds(0) ? Milliseconds(0) : remaining, pred);
}

ManualClock::ManualClock(bool warpIdleWaits, Milliseconds start) : now_(start), warp_(warpIdleWaits) {}

Milliseconds ManualClock::Now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::SleepFor(Milliseconds duration) {
    // Sleeping only moves manual time forward, and yield gives other threads a turn instead of a
    // real delay.
    Advance(duration);
    std::this_thread::yield();
}

void ManualClock::Advance(Milliseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
}

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Milliseconds deadline,
                            const std::function<bool()>& pred) {
    // A few real milliseconds of grace let other threads make progress
    // before an idle wait is declared timed out.
    constexpr int kIdleSlices = 5;
    // With warping on, after five 2 ms slices the time jumps to the deadline. For example, at now
    // 100 and deadline 500 it becomes 500, and the next pass returns false.
    int idle = 0;
    struct Waiting {
        ManualClock& clock;
        // Counts this thread in waiters_ for the whole wait, early returns included, so Waiters()
        // shows how many threads are blocked.
        explicit Waiting(ManualClock& c) : clock(c) {
            std::lock_guard clockLock(clock.mutex_);
            ++clock.waiters_;
        }
        ~Waiting() {
            std::lock_guard clockLock(clock.mutex_);
            --clock.waiters_;
        }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
    } waiting(*this);
    while (!pred()) {
        if (Now() >= deadline) return false;
        // The caller's lock is released during this short real wait so that notifiers can change
        // state.
        cv.wait_for(lock, Milliseconds(2));
        if (pred()) break;
        if (warp_ && ++idle >= kIdleSlices) {
            std::lock_guard clockLock(mutex_);
            // Only ever moves forward: an Advance that already passed the deadline is kept.
            if (now_ < deadline) now_ = deadline;
        }
    }
    return true;
}

std::size_t ManualClock::Waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_;
}

Clock& GetClock() {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    // The reference stays valid after a later SetClock, since the old clock moves to retired.
    return *slot.current;
}

void SetClock(std::shared_ptr<Clock> clock) {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.retired.push_back(slot.current);
    // Passing null restores a fresh SystemClock.
    slot.current = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

}  // namespace Platform
