// Test support: waiting for what another thread or process does. A test
// waits for the event it checks, never for a length of time; the bound only
// ends a wait that can no longer succeed, so it lies far beyond what the
// event takes on a loaded machine, and the failure names what was awaited.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace Platform::Testing {

// Real time a test gives one event before it fails.
inline constexpr std::chrono::seconds kEventBound{30};

// Checks `done` every millisecond or so until it holds. On time-out the
// failure reads "<what> did not happen within 30 s".
template <class Condition>
::testing::AssertionResult Eventually(std::string_view what, Condition&& done,
                                      std::chrono::milliseconds bound = kEventBound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            // One last look: the event may have come while this thread slept.
            if (done()) break;
            auto failure = ::testing::AssertionFailure() << what << " did not happen within ";
            if (bound % std::chrono::seconds(1) == std::chrono::milliseconds(0))
                return failure << bound.count() / 1000 << " s";
            return failure << bound.count() << " ms";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace Platform::Testing
