/*
 * Serves "WLP" ports through a MONITOR table whose open, data and close callbacks run against the
 * machine's spooler port store. XcvData dispatches the AddPort, AddDefaultPort, PortExists and
 * DeletePort commands. All shared state sits in one MonitorState guarded by its mutex: open
 * handles, a bounded log of calls, and override knobs that the exported functions set, read and
 * reset. XcvData copies the knobs under the lock, runs the command without holding it, and relocks
 * only to log the call. Each read-then-write of the port store happens inside a single
 * Spooler().Change call.
 */
#include "Platform/WirelessPortMonitor.h"

#include "Common/Headers/XcvPortRecord.h"
#include "Platform/Machine.h"
#include "Platform/Registry.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

namespace Platform {
namespace {

constexpr std::u16string_view kPortPrefix = u"WLP";
constexpr std::u16string_view kDefaultPort = u"WLP000:";
// Numbered ports run from WLP001 to WLP999, because number 0 is the default port.
constexpr unsigned kMaxPorts = 999;
// The log keeps the latest commands only, so a long run cannot exhaust memory.
constexpr std::size_t kMaxLoggedCalls = 256;
// Far from the spooler's and the kernel's handles.
constexpr std::uintptr_t kFirstXcvHandle = std::uintptr_t{3} << 48;

struct MonitorState {
    std::mutex mutex;
    std::set<std::uintptr_t> handles;
    // Handles are handed out from here upward in steps of 4.
    std::uintptr_t next = kFirstXcvHandle;
    std::vector<XcvCall> calls;
    // A set status replaces the result of every command, needed raises the byte count AddPort
    // reports, and alwaysShort makes AddPort report a short buffer.
    std::optional<DWORD> status;
    std::optional<DWORD> needed;
    bool alwaysShort = false;
};

MonitorState& State() {
    static MonitorState state;
    return state;
}

// PortName(7) gives "WLP007:"; each byte is widened to char16_t, which holds because the text is
// ASCII.
std::u16string PortName(unsigned number) {
    char text[16];
    std::snprintf(text, sizeof text, "WLP%03u:", number);
    return std::u16string(text, text + std::strlen(text));
}

bool IsOurPort(std::u16string_view name) {
    // Only the first three units are compared, case-folded; a shorter name compares whole and
    // fails.
    return FoldName(name.substr(0, kPortPrefix.size())) == FoldName(kPortPrefix);
}

// A port name from a command's input: UTF-16 ending in its first NUL.
std::optional<std::u16string> InputName(const BYTE* input, DWORD size) {
    // Units are read little-endian, so an odd size or a size under 2 bytes cannot hold a name.
    if (input == nullptr || size < 2 || size % 2 != 0) return std::nullopt;
    std::u16string name;
    for (DWORD i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(input[i] | (input[i + 1] << 8));
        // A NUL as the first unit means an empty name, which is rejected; no NUL within the size
        // yields nullopt below.
        if (unit == 0) return name.empty() ? std::nullopt : std::optional(name);
        name.push_back(unit);
    }
    return std::nullopt;
}

// The port for the record: an existing one of the same device, else a new
// one. Empty when every number is taken. Found and added in one change of
// the spooler, so that two programs adding ports at once never both take
// one number, nor both add a port for one device.
std::u16string PortFor(const XcvPortRecord& record, bool defaultPort) {
    std::u16string chosen;
    GetMachine().Spooler().Change([&](SpoolerData& data) {
        // A port of that name stays as it is.
        const auto take = [&](std::u16string name) {
            data.ports.try_emplace(
                FoldName(name), PortEntry{name, record.vendorId, record.productId, record.deviceName, record.address});
            chosen = std::move(name);
        };
        // The default name is taken even if it already exists, and try_emplace then keeps that
        // entry's device data.
        if (defaultPort) return take(std::u16string(kDefaultPort));
        // A port is reused only when both the folded device name and the address match, and the
        // default port never counts.
        for (const auto& [folded, port] : data.ports) {
            if (IsOurPort(port.name) && port.name != kDefaultPort &&
                FoldName(port.deviceName) == FoldName(record.deviceName) && port.address == record.address) {
                chosen = port.name;
                return;
            }
        }
        // The lowest free number wins: with WLP001 and WLP003 present, the new port is WLP002.
        for (unsigned n = 1; n <= kMaxPorts; ++n) {
            std::u16string name = PortName(n);
            if (!data.ports.contains(FoldName(name))) return take(std::move(name));
        }
    });
    return chosen;
}

DWORD AddPort(const BYTE* input, DWORD inputSize, BYTE* output, DWORD outputSize, DWORD& needed, bool defaultPort,
              const MonitorState& knobs) {
    if (inputSize != XcvPortRecord::kSize) return ERROR_INVALID_PARAMETER;
    XcvPortRecord record;
    try {
        record = XcvPortRecord::Decode(input, inputSize);
    } catch (const std::invalid_argument&) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::u16string name = PortFor(record, defaultPort);
    // Empty means all 999 numbers are taken.
    if (name.empty()) return ERROR_NOT_ENOUGH_MEMORY;
    // The count includes the terminator: "WLP001:" is 7 units, so 16 bytes.
    const auto bytes = static_cast<DWORD>((name.size() + 1) * sizeof(char16_t));
    needed = std::max(bytes, knobs.needed.value_or(0));
    // The port is already stored when this fails, so a retry with a larger buffer finds the same
    // port through the reuse loop in PortFor.
    if (knobs.alwaysShort || output == nullptr || outputSize < needed) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(output, name.c_str(), bytes);
    return ERROR_SUCCESS;
}

DWORD PortExists(const BYTE* input, DWORD inputSize, BYTE* output, DWORD outputSize, DWORD& needed) {
    const auto name = InputName(input, inputSize);
    if (!name) return ERROR_INVALID_PARAMETER;
    // The needed count is set before the buffer check, so a short call still learns it must pass 4
    // bytes.
    needed = sizeof(DWORD);
    if (output == nullptr || outputSize < sizeof(DWORD)) return ERROR_INSUFFICIENT_BUFFER;
    const DWORD exists = GetMachine().Spooler().FindPort(*name) ? 1 : 0;
    std::memcpy(output, &exists, sizeof exists);
    return ERROR_SUCCESS;
}

DWORD DeletePort(const BYTE* input, DWORD inputSize) {
    const auto name = InputName(input, inputSize);
    if (!name) return ERROR_INVALID_PARAMETER;
    DWORD status = ERROR_SUCCESS;
    // One change: a queue added on the port meanwhile keeps it.
    GetMachine().Spooler().Change([&](SpoolerData& data) {
        const auto folded = FoldName(*name);
        // A port without the WLP prefix is reported unknown even if it exists.
        if (!IsOurPort(*name) || !data.ports.contains(folded)) {
            status = ERROR_UNKNOWN_PORT;
            return;
        }
        if (PrintSpooler::PortInUse(data, *name)) {
            status = ERROR_BUSY;
            return;
        }
        data.ports.erase(folded);
    });
    return status;
}

// The printer name and access mask are ignored, and each open gets a fresh handle.
BOOL XcvOpen(LPCWSTR, ACCESS_MASK, PHANDLE xcv) {
    if (xcv == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& state = State();
    std::lock_guard lock(state.mutex);
    const std::uintptr_t value = state.next;
    state.next += 4;
    state.handles.insert(value);
    *xcv = reinterpret_cast<HANDLE>(value);
    return TRUE;
}

BOOL XcvClose(HANDLE xcv) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // Closing an unknown or already closed handle fails.
    if (state.handles.erase(reinterpret_cast<std::uintptr_t>(xcv)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD XcvData(HANDLE xcv, LPCWSTR dataName, LPBYTE input, DWORD inputSize, LPBYTE output, DWORD outputSize,
              LPDWORD needed) {
    // Null input with size 0 passes this check; the commands then reject it.
    if (dataName == nullptr || needed == nullptr || (input == nullptr && inputSize != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    auto& state = State();
    // A local copy lets the commands read the knobs without holding the lock across spooler calls.
    MonitorState knobs;
    XcvCall call;
    {
        std::lock_guard lock(state.mutex);
        if (!state.handles.contains(reinterpret_cast<std::uintptr_t>(xcv))) return ERROR_INVALID_HANDLE;
        knobs.status = state.status;
        knobs.needed = state.needed;
        knobs.alwaysShort = state.alwaysShort;
    }
    call.command = dataName;
    if (input != nullptr) call.input.assign(input, input + inputSize);
    call.outputSize = outputSize;

    DWORD size = 0;
    // An unknown command returns ERROR_NOT_SUPPORTED with needed 0 and is still logged.
    DWORD status = ERROR_NOT_SUPPORTED;
    // A forced status skips the command, so nothing in the spooler changes.
    if (knobs.status) {
        status = *knobs.status;
    } else {
        try {
            if (call.command == u"AddPort") {
                status = AddPort(input, inputSize, output, outputSize, size, false, knobs);
            } else if (call.command == u"AddDefaultPort") {
                status = AddPort(input, inputSize, output, outputSize, size, true, knobs);
            } else if (call.command == u"PortExists") {
                status = PortExists(input, inputSize, output, outputSize, size);
            } else if (call.command == u"DeletePort") {
                status = DeletePort(input, inputSize);
            }
        } catch (const std::exception&) {
            status = ERROR_GEN_FAILURE;  // the spooler's store failed
        }
    }
    *needed = size;
    call.status = status;
    call.needed = size;
    std::lock_guard lock(state.mutex);
    // Once 256 entries are held, the oldest is dropped before the new one is appended.
    if (state.calls.size() == kMaxLoggedCalls) state.calls.erase(state.calls.begin());
    state.calls.push_back(std::move(call));
    return status;
}

}  // namespace

const MONITOR& WirelessPortMonitor() {
    static const MONITOR table = [] {
        // Every MONITOR member other than the three Xcv callbacks stays zero.
        MONITOR m{};
        m.pfnXcvOpenPort = &XcvOpen;
        m.pfnXcvDataPort = &XcvData;
        m.pfnXcvClosePort = &XcvClose;
        return m;
    }();
    return table;
}

std::vector<XcvCall> WirelessPortMonitorCalls() {
    std::lock_guard lock(State().mutex);
    // The caller gets a copy taken under the lock.
    return State().calls;
}

std::size_t WirelessPortMonitorOpenHandles() {
    std::lock_guard lock(State().mutex);
    return State().handles.size();
}

void ForceWirelessPortMonitorStatus(std::optional<DWORD> status) {
    std::lock_guard lock(State().mutex);
    State().status = status;
}

void ForceWirelessPortMonitorNeeded(std::optional<DWORD> needed) {
    std::lock_guard lock(State().mutex);
    State().needed = needed;
}

void SetWirelessPortMonitorAlwaysShort(bool alwaysShort) {
    std::lock_guard lock(State().mutex);
    State().alwaysShort = alwaysShort;
}

void ResetWirelessPortMonitor() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // Clearing the handles makes any handle opened before the reset fail afterwards with
    // ERROR_INVALID_HANDLE.
    state.handles.clear();
    state.calls.clear();
    state.status.reset();
    state.needed.reset();
    state.alwaysShort = false;
}

}  // namespace Platform
