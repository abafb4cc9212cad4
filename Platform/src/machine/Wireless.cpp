/*
 * Keeps a shared list of access points and tells registered observers when it changes, plus a
 * helper that turns a WEP key into its raw bytes. Readers and writers hold mutex_ only around the
 * list, and Changed runs the observers afterwards under observersMutex_, so no observer runs while
 * the list lock is held.
 */
#include "Platform/Wireless.h"

#include <algorithm>

namespace Platform {

// Keys of 5 or 13 characters are the bytes themselves, and keys of 10 or 26 are read as hex pairs,
// so "0a1B2c3D4e" becomes 0x0A 0x1B 0x2C 0x3D 0x4E. Any other length, or any non-hex character,
// gives nullopt.
std::optional<std::string> WepKeyBytes(std::string_view key) {
    if (key.size() == 5 || key.size() == 13) return std::string(key);
    if (key.size() != 10 && key.size() != 26) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < key.size(); i += 2) {
        const int high = digit(key[i]);
        const int low = digit(key[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::vector<AccessPoint> Airwaves::AccessPoints() const {
    std::lock_guard lock(mutex_);
    return accessPoints_;
}

std::vector<AccessPoint> Airwaves::InRange() const {
    std::lock_guard lock(mutex_);
    std::vector<AccessPoint> result;
    std::copy_if(accessPoints_.begin(), accessPoints_.end(), std::back_inserter(result),
                 [](const AccessPoint& a) { return a.inRange; });
    return result;
}

void Airwaves::SetAccessPoints(std::vector<AccessPoint> accessPoints) {
    {
        std::lock_guard lock(mutex_);
        accessPoints_ = std::move(accessPoints);
    }
    Changed();
}

void Airwaves::Add(AccessPoint accessPoint) {
    {
        std::lock_guard lock(mutex_);
        accessPoints_.push_back(std::move(accessPoint));
    }
    Changed();
}

// erase_if removes every entry with this SSID, not just the first, and observers hear only when at
// least one was removed.
bool Airwaves::Remove(const std::string& ssid) {
    bool removed;
    {
        std::lock_guard lock(mutex_);
        removed = std::erase_if(accessPoints_, [&](const AccessPoint& a) { return a.ssid == ssid; }) > 0;
    }
    if (removed) Changed();
    return removed;
}

// Every entry with the SSID is updated. Observers are told whenever one matched, even if its flag
// already held this value.
bool Airwaves::SetInRange(const std::string& ssid, bool inRange) {
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& a : accessPoints_) {
            if (a.ssid != ssid) continue;
            a.inRange = inRange;
            found = true;
        }
    }
    if (found) Changed();
    return found;
}

// Ids count up from nextObserver_ and are never handed out twice, so Unwatch with a stale id
// erases nothing.
std::uint64_t Airwaves::Watch(Observer observer) {
    std::lock_guard lock(observersMutex_);
    const auto id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void Airwaves::Unwatch(std::uint64_t id) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(id);
}

void Airwaves::Reset() {
    {
        std::lock_guard lock(mutex_);
        accessPoints_.clear();
    }
    Changed();
}

void Airwaves::Changed() {
    // Held across the calls, so that Unwatch waits for a running observer.
    std::lock_guard lock(observersMutex_);
    for (const auto& [id, observer] : observers_) observer();
}

}  // namespace Platform
