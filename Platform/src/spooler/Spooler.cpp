/*
 * Implements a print spooler behind Win32-style printer calls. Queues, ports and port monitors
 * live in a persisted SpoolerData store, while open handles, jobs, language monitors and monitor
 * libraries live only in memory in State. Entry points take State's mutex, call store.Refresh
 * before store.Get and write through store.Change, and most wrap that work in GuardedError so
 * store exceptions become error codes. Monitor code (transceive open, data and close, and language
 * monitor queries) and the printers-listed hook run after the mutex is released, because they may
 * call back in. The free functions at the end forward each API call to the machine's spooler.
 */
#include "Platform/Spooler.h"

#include "MachineStore.h"
#include "Platform/Machine.h"
#include "Platform/PrintMonitor.h"
#include "Platform/WirelessPortMonitor.h"
#include "Utf.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace Platform {
namespace {

// Longest name IsValidPrinterName accepts, in UTF-16 code units.
constexpr std::size_t kMaxPrinterNameUnits = 220;
// Printer handles come from their own range, far from kernel and key handles.
constexpr std::uintptr_t kFirstPrinterHandle = std::uintptr_t{2} << 48;

// Only the single-backslash key is the root, where QueueSetting answers first.
bool IsRootKey(std::u16string_view key) {
    return key == u"\\";
}

// The queue's own settings, answered under the key "\".
std::optional<RegValue> QueueSetting(const PrinterQueue& queue, std::u16string_view valueName) {
    // Names are compared in folded form, so any value name that FoldName maps to "port" reaches
    // queue.port.
    const auto name = FoldName(valueName);
    if (name == u"port") return RegValue::String(queue.port);
    if (name == u"printer driver") return RegValue::String(queue.driver);
    if (name == u"print processor") return RegValue::String(queue.printProcessor);
    if (name == u"attributes") return RegValue::Dword(queue.attributes);
    return std::nullopt;
}

// At the root key the queue's own settings win. Any other value name, or any other key, falls
// through to stored data, looked up by folded key and then folded value name, and is nullopt if
// either level is missing.
std::optional<RegValue> LookupData(const PrinterQueue& queue, std::u16string_view key, std::u16string_view valueName) {
    if (IsRootKey(key)) {
        if (auto setting = QueueSetting(queue, valueName)) return setting;
    }
    const auto found = queue.data.find(FoldName(key));
    if (found == queue.data.end()) return std::nullopt;
    const auto value = found->second.values.find(FoldName(valueName));
    if (value == found->second.values.end()) return std::nullopt;
    return value->second.value;
}

// The first spelling stored for a key or value name is kept for display. A later write whose name
// folds the same reuses that slot and only replaces the value.
void StoreData(PrinterQueue& queue, std::u16string_view key, std::u16string_view valueName, RegValue value) {
    auto& slot = queue.data[FoldName(key)];
    if (slot.name.empty()) slot.name = key;
    auto [it, inserted] = slot.values.try_emplace(FoldName(valueName), NamedValue{std::u16string(valueName), {}});
    it->second.value = std::move(value);
}

// Sets the thread's last error and returns FALSE, the failure shape of the BOOL-returning calls.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Copies texts after a record in the caller's buffer.
class StringArea {
public:
    // offset is where the first text goes, normally just past the fixed record or records at the
    // start of the buffer.
    StringArea(LPBYTE buffer, std::size_t offset) : buffer_(buffer), offset_(offset) {}
    // Copies the text with its terminator and moves past it. Callers must already have checked
    // that the buffer holds every record and every TextBytes they will put.
    LPWSTR Put(const std::u16string& text) {
        auto* where = reinterpret_cast<LPWSTR>(buffer_ + offset_);
        std::memcpy(where, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        offset_ += (text.size() + 1) * sizeof(WCHAR);
        return where;
    }

private:
    LPBYTE buffer_;
    std::size_t offset_;
};

// Bytes a text takes in a StringArea: its code units plus the terminator, two bytes each, so "Lab"
// takes 8.
std::size_t TextBytes(const std::u16string& text) {
    return (text.size() + 1) * sizeof(WCHAR);
}

// Prefix of an open-printer name that asks for a monitor's transceive handle instead of a queue;
// the rest of the name is the monitor's name.
constexpr std::u16string_view kXcvMonitorPrefix = u",XcvMonitor ";

// A null or empty server name means this machine, and the server-level calls refuse any other
// name.
bool IsLocalServer(LPCWSTR name) {
    return name == nullptr || *name == 0;
}

bool HasText(LPCWSTR text) {
    return text != nullptr && *text != 0;
}

}  // namespace

// Accepts 1 to 220 code units with no backslash, comma, control character below 0x20 or DEL.
// "Lab,2" fails on its comma, and an empty name fails on length.
bool IsValidPrinterName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxPrinterNameUnits) return false;
    for (char16_t c : name) {
        if (c == u'\\' || c == u',' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// In-memory spooler state, all guarded by mutex; store holds the part that persists.
struct PrintSpooler::State {
    struct OpenPrinter {
        std::u16string folded;  // the queue; empty for a transceive handle
        // Rights fixed when the handle was opened; later calls test bits of this mask.
        ACCESS_MASK granted = 0;
        const MONITOR* monitor = nullptr;  // transceive handles: the monitor's table
        HANDLE xcv = nullptr;              // and its own handle
    };

    mutable std::mutex mutex;
    detail::Persisted<SpoolerData> store{&ParseSpoolerText, &FormatSpoolerText};
    // Open handles by numeric value. A value is valid only while it is a key here.
    std::map<std::uintptr_t, OpenPrinter> handles;
    // Next handle value: it starts at kFirstPrinterHandle, grows by 4, and Reset does not rewind
    // it, so values are not reused while the spooler lives.
    std::uintptr_t next = kFirstPrinterHandle;
    // Jobs live only here, not in the store, and are keyed by id.
    std::map<DWORD, PrintJob> jobs;
    // When set, AddPrinterQueue fails with this error before touching the store. FailAddPrinter
    // sets it and Reset clears it.
    std::optional<DWORD> addPrinterFault;
    std::optional<DWORD> enumPrintersFault;
    // Run after each successful EnumPrinters, outside the lock.
    std::function<void()> printersListed;
    DWORD nextJob = 1;
    // One entry per successful SetJob, in call order.
    std::vector<JobChange> jobChanges;
    // Language monitor queries, separate from the persisted port monitor entries in store.
    std::map<std::u16string, LanguageMonitorQuery> monitors;  // by folded printer name
    // The tables are not owned, so each registered table must outlive its use here.
    std::map<std::u16string, const MONITOR*> libraries;       // by folded file name
    // The environment AddMonitor requires, compared in folded form.
    std::u16string environment{kSpoolerEnvironment};

    // Printers, ports and monitors are each a table keyed by folded name.
    template <class Entry>
    using NamedTable = std::map<std::u16string, Entry> SpoolerData::*;

    // Inserts under the folded name. A duplicate throws invalid_argument carrying the given
    // message from inside Change.
    template <class Entry>
    void AddNamed(NamedTable<Entry> table, const Entry& entry, const char* exists) {
        std::lock_guard lock(mutex);
        store.Change([&](SpoolerData& data) {
            auto [it, inserted] = (data.*table).try_emplace(FoldName(entry.name), entry);
            if (!inserted) throw std::invalid_argument(exists);
            return 0;
        });
    }

    // True when an entry with the folded name was erased.
    template <class Entry>
    bool RemoveNamed(NamedTable<Entry> table, std::u16string_view name) {
        std::lock_guard lock(mutex);
        return store.Change([&](SpoolerData& data) { return (data.*table).erase(FoldName(name)) > 0; });
    }

    // Returns a copy, so no caller keeps a reference into the store after the lock is released.
    template <class Entry>
    std::optional<Entry> FindNamed(NamedTable<Entry> table, std::u16string_view name) {
        std::lock_guard lock(mutex);
        store.Refresh();
        const auto& entries = store.Get().*table;
        const auto it = entries.find(FoldName(name));
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }

    // Clears the table first, so libraries added with RegisterMonitorLibrary are dropped and only
    // the built-in wireless port monitor remains.
    void RegisterBuiltInLibraries() {
        libraries.clear();
        libraries[FoldName(kWirelessPortMonitorLibrary)] = &WirelessPortMonitor();
    }

    // Caller must hold mutex. The first value is 0x2000000000000 and the next is 0x2000000000004,
    // and every later one steps by 4.
    std::uintptr_t NewHandle(OpenPrinter open) {
        const std::uintptr_t value = next;
        next += 4;
        handles.emplace(value, std::move(open));
        return value;
    }

    // The queue a handle names; error is set when there is none.
    const PrinterQueue* Resolve(HANDLE printer, OpenPrinter& open, DWORD& error) {
        // Caller must hold mutex and have refreshed the store. The returned pointer points into
        // the store and stays valid only while the lock is held and the store is unchanged.
        const auto it = handles.find(reinterpret_cast<std::uintptr_t>(printer));
        if (it == handles.end()) {
            error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        // Transceive handles are not queues, so they fail like unknown values.
        if (it->second.monitor != nullptr) {
            error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        const auto& printers = store.Get().printers;
        const auto queue = printers.find(it->second.folded);
        // The handle outlived its queue, which was removed after the handle was opened.
        if (queue == printers.end()) {
            error = ERROR_PRINTER_DELETED;
            return nullptr;
        }
        open = it->second;
        return &queue->second;
    }
};

namespace {

// Runs f and turns any std::exception, such as a store failure, into the code MachineFileFailure
// gives, so the API calls return codes instead of throwing.
template <class F>
DWORD GuardedError(F&& f) {
    try {
        return f();
    } catch (const std::exception& error) {
        return detail::MachineFileFailure(error);
    }
}

}  // namespace

// The built-in library is registered before any AddMonitor can look it up.
PrintSpooler::PrintSpooler(Machine& machine) : state_(std::make_unique<State>()), machine_(machine) {
    state_->RegisterBuiltInLibraries();
}
PrintSpooler::~PrintSpooler() = default;

void PrintSpooler::FailAddPrinter(std::optional<DWORD> error) {
    std::lock_guard lock(state_->mutex);
    state_->addPrinterFault = error;
}

void PrintSpooler::FailEnumPrinters(std::optional<DWORD> error) {
    std::lock_guard lock(state_->mutex);
    state_->enumPrintersFault = error;
}

void PrintSpooler::WhenPrintersListed(std::function<void()> hook) {
    std::lock_guard lock(state_->mutex);
    state_->printersListed = std::move(hook);
}

// Returns the spooler to its fresh state, including the environment and built-in libraries, but
// handle values keep counting from where they were.
void PrintSpooler::Reset() {
    std::lock_guard lock(state_->mutex);
    state_->printersListed = nullptr;
    state_->store.Reset();
    state_->handles.clear();
    state_->jobs.clear();
    state_->nextJob = 1;
    state_->jobChanges.clear();
    state_->addPrinterFault.reset();
    state_->enumPrintersFault.reset();
    state_->monitors.clear();
    state_->RegisterBuiltInLibraries();
    state_->environment = kSpoolerEnvironment;
    ResetWirelessPortMonitor();
}

// The name is checked before locking, and a duplicate folded name throws from AddNamed.
void PrintSpooler::AddPrinter(PrinterQueue queue) {
    if (!IsValidPrinterName(queue.name)) throw std::invalid_argument("invalid printer name");
    state_->AddNamed(&SpoolerData::printers, queue, "a printer of that name exists");
}

// Fields other than name, port and driver keep their PrinterQueue defaults.
void PrintSpooler::AddPrinter(std::u16string_view name, std::u16string_view port, std::u16string_view driver) {
    PrinterQueue queue;
    queue.name = name;
    queue.port = port;
    queue.driver = driver;
    AddPrinter(std::move(queue));
}

bool PrintSpooler::RemovePrinter(std::u16string_view name) {
    return state_->RemoveNamed(&SpoolerData::printers, name);
}

std::optional<PrinterQueue> PrintSpooler::FindPrinter(std::u16string_view name) const {
    return state_->FindNamed(&SpoolerData::printers, name);
}

std::vector<std::u16string> PrintSpooler::PrinterNames() const {
    std::lock_guard lock(state_->mutex);
    state_->store.Refresh();
    std::vector<std::u16string> names;
    for (const auto& [folded, queue] : state_->store.Get().printers) names.push_back(queue.name);
    return names;
}

void PrintSpooler::SetPrinterData(std::u16string_view printer, std::u16string_view key, std::u16string_view valueName,
                                  RegValue value) {
    if (key.empty()) throw std::invalid_argument("empty printer data key");
    // QueueSetting on an empty queue only tests whether valueName is a setting name. Those names
    // under the root are answered from the queue itself, so data stored under them could never be
    // read back.
    if (IsRootKey(key) && QueueSetting(PrinterQueue{}, valueName)) {
        throw std::invalid_argument("the queue's own settings are set on the queue, not as data");
    }
    std::lock_guard lock(state_->mutex);
    state_->store.Change([&](SpoolerData& data) {
        const auto it = data.printers.find(FoldName(printer));
        if (it == data.printers.end()) throw std::invalid_argument("no printer of that name");
        StoreData(it->second, key, valueName, value);
        return 0;
    });
}

// Gives nullopt for an unknown printer as well as for a missing value.
std::optional<RegValue> PrintSpooler::GetPrinterData(std::u16string_view printer, std::u16string_view key,
                                                     std::u16string_view valueName) const {
    std::lock_guard lock(state_->mutex);
    state_->store.Refresh();
    const auto& printers = state_->store.Get().printers;
    const auto it = printers.find(FoldName(printer));
    if (it == printers.end()) return std::nullopt;
    return LookupData(it->second, key, valueName);
}

std::size_t PrintSpooler::OpenPrinterHandleCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->handles.size();
}

SpoolerData PrintSpooler::Snapshot() const {
    std::lock_guard lock(state_->mutex);
    state_->store.Refresh();
    return state_->store.Get();
}

void PrintSpooler::Replace(SpoolerData data) {
    std::lock_guard lock(state_->mutex);
    state_->store.Change([&](SpoolerData& current) {
        current = std::move(data);
        return 0;
    });
}

void PrintSpooler::BindFile(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    state_->store.Bind(path);
}

BOOL PrintSpooler::Open(LPCWSTR printerName, LPHANDLE printer, const PRINTER_DEFAULTSW* defaults) {
    if (printer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *printer = nullptr;
    // The print server's own handle (a null name) comes with ports and monitors.
    if (printerName == nullptr || *printerName == 0) return Fail(ERROR_INVALID_PRINTER_NAME);
    // Transceive names go to OpenXcv before the lock is taken here, because OpenXcv takes it
    // itself.
    const std::u16string_view wanted(printerName);
    if (wanted.starts_with(kXcvMonitorPrefix)) {
        return OpenXcv(wanted.substr(kXcvMonitorPrefix.size()), printer, defaults);
    }
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    const DWORD error = GuardedError([&]() -> DWORD {
        s.store.Refresh();
        const std::u16string folded = FoldName(printerName);
        if (!s.store.Get().printers.contains(folded)) return ERROR_INVALID_PRINTER_NAME;

        // Administrators may be granted anything; other users only PRINTER_READ and SYNCHRONIZE.
        const ACCESS_MASK allowed = machine_.UserIsAdministrator() ? ~ACCESS_MASK{0} : PRINTER_READ | SYNCHRONIZE;
        ACCESS_MASK rights = defaults != nullptr ? defaults->DesiredAccess : 0;
        // With no defaults, or zero desired access, the open asks for PRINTER_ACCESS_USE.
        if (rights == 0) rights = PRINTER_ACCESS_USE;
        // MAXIMUM_ALLOWED is replaced by every printer right this user may hold. A
        // non-administrator asking for it gets (PRINTER_READ | SYNCHRONIZE) & (PRINTER_ALL_ACCESS
        // | SYNCHRONIZE).
        if (rights & MAXIMUM_ALLOWED) {
            rights = (rights & ~MAXIMUM_ALLOWED) | (allowed & (PRINTER_ALL_ACCESS | SYNCHRONIZE));
        }
        // Any bit beyond allowed fails the whole open, so a non-administrator asking for
        // PRINTER_ACCESS_ADMINISTER gets ERROR_ACCESS_DENIED.
        if (rights & ~allowed) return ERROR_ACCESS_DENIED;

        *printer = reinterpret_cast<HANDLE>(s.NewHandle(State::OpenPrinter{folded, rights}));
        return ERROR_SUCCESS;
    });
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

// Finds the monitor entry and its library table under the lock, calls the library's open unlocked,
// then records the new handle under the lock again.
BOOL PrintSpooler::OpenXcv(std::u16string_view monitorName, LPHANDLE printer, const PRINTER_DEFAULTSW* defaults) {
    const MONITOR* table = nullptr;
    const ACCESS_MASK rights = defaults != nullptr ? defaults->DesiredAccess : 0;
    {
        std::lock_guard lock(state_->mutex);
        auto& s = *state_;
        const DWORD error = GuardedError([&]() -> DWORD {
            s.store.Refresh();
            const auto& monitors = s.store.Get().monitors;
            const auto found = monitors.find(FoldName(monitorName));
            if (found == monitors.end()) return ERROR_INVALID_PRINTER_NAME;
            // The request must carry SERVER_ACCESS_ADMINISTER and the user must be an
            // administrator; lacking either gives ERROR_ACCESS_DENIED.
            if (!(rights & SERVER_ACCESS_ADMINISTER) || !machine_.UserIsAdministrator()) return ERROR_ACCESS_DENIED;
            const auto library = s.libraries.find(FoldName(found->second.library));
            // The monitor entry names a library, which must be registered and have a transceive
            // open function.
            if (library == s.libraries.end() || library->second->pfnXcvOpenPort == nullptr) {
                return ERROR_INVALID_PRINT_MONITOR;
            }
            table = library->second;
            return ERROR_SUCCESS;
        });
        if (error != ERROR_SUCCESS) return Fail(error);
    }
    // The monitor may call back into the spooler, so it runs unlocked.
    HANDLE xcv = nullptr;
    // Opened with an empty port name. If this fails, FALSE is returned and no handle is recorded.
    if (!table->pfnXcvOpenPort(u"", rights, &xcv)) return FALSE;
    std::lock_guard lock(state_->mutex);
    *printer = reinterpret_cast<HANDLE>(state_->NewHandle(State::OpenPrinter{{}, rights, table, xcv}));
    return TRUE;
}

BOOL PrintSpooler::Close(HANDLE printer) {
    State::OpenPrinter open;
    {
        std::lock_guard lock(state_->mutex);
        const auto it = state_->handles.find(reinterpret_cast<std::uintptr_t>(printer));
        if (it == state_->handles.end()) return Fail(ERROR_INVALID_HANDLE);
        // The entry is taken out under the lock, so closing the same value again gets
        // ERROR_INVALID_HANDLE. The monitor's close runs after the lock is released.
        open = std::move(it->second);
        state_->handles.erase(it);
    }
    if (open.monitor != nullptr && open.monitor->pfnXcvClosePort != nullptr) open.monitor->pfnXcvClosePort(open.xcv);
    return TRUE;
}

BOOL PrintSpooler::GetPrinter(HANDLE printer, DWORD level, LPBYTE buffer, DWORD bufferSize, LPDWORD needed) {
    if (needed == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    const DWORD error = GuardedError([&]() -> DWORD {
        s.store.Refresh();
        State::OpenPrinter open;
        DWORD failure = ERROR_SUCCESS;
        const PrinterQueue* queue = s.Resolve(printer, open, failure);
        if (queue == nullptr) return failure;

        if (level == 2) {
            // For name "Lab", port "LPT1:", driver "D" and processor "winprint" this is
            // sizeof(PRINTER_INFO_2W) + 8 + 12 + 4 + 18. needed is set before the size check, so a
            // caller with a small buffer learns what to retry with.
            const std::size_t size = sizeof(PRINTER_INFO_2W) + TextBytes(queue->name) + TextBytes(queue->port) +
                                     TextBytes(queue->driver) + TextBytes(queue->printProcessor);
            *needed = static_cast<DWORD>(size);
            if (buffer == nullptr || bufferSize < size) return ERROR_INSUFFICIENT_BUFFER;
            PRINTER_INFO_2W info{};
            // Texts start right after the record, and the record is copied to the buffer start
            // last, once its pointers are known.
            StringArea strings(buffer, sizeof info);
            info.pPrinterName = strings.Put(queue->name);
            info.pPortName = strings.Put(queue->port);
            info.pDriverName = strings.Put(queue->driver);
            info.pPrintProcessor = strings.Put(queue->printProcessor);
            info.Attributes = queue->attributes;
            std::memcpy(buffer, &info, sizeof info);
            return ERROR_SUCCESS;
        }
        if (level == 4) {
            const std::size_t size = sizeof(PRINTER_INFO_4W) + TextBytes(queue->name);
            *needed = static_cast<DWORD>(size);
            if (buffer == nullptr || bufferSize < size) return ERROR_INSUFFICIENT_BUFFER;
            PRINTER_INFO_4W info{};
            StringArea strings(buffer, sizeof info);
            info.pPrinterName = strings.Put(queue->name);
            info.Attributes = queue->attributes;
            std::memcpy(buffer, &info, sizeof info);
            return ERROR_SUCCESS;
        }
        // Only levels 2 and 4 are answered.
        return ERROR_INVALID_LEVEL;
    });
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

DWORD PrintSpooler::GetData(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                            LPDWORD needed) {
    if (needed == nullptr || keyName == nullptr || *keyName == 0 || valueName == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const DWORD stored = GetStoredData(printer, keyName, valueName, type, data, size, needed);
    // A stored value, or any error other than not found, is the answer; only a missing value can
    // fall through.
    if (stored != ERROR_FILE_NOT_FOUND) return stored;
    const auto name = FoldName(valueName);
    // Only these two value names are asked of the printer's language monitor.
    if (name != u"device_id" && name != u"cur_job_pages_printed") return stored;
    return AskLanguageMonitor(printer, valueName, type, data, size, needed);
}

DWORD PrintSpooler::AskLanguageMonitor(HANDLE printer, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                                       LPDWORD needed) {
    LanguageMonitorQuery query;
    {
        std::lock_guard lock(state_->mutex);
        const auto it = state_->handles.find(reinterpret_cast<std::uintptr_t>(printer));
        if (it == state_->handles.end()) return ERROR_INVALID_HANDLE;
        const auto monitor = state_->monitors.find(it->second.folded);
        if (monitor == state_->monitors.end()) return ERROR_FILE_NOT_FOUND;
        // The query is copied so it can run after the lock is released.
        query = monitor->second;
    }
    DWORD returned = 0;
    // Cleared first, so a query that fails without setting an error reads as ERROR_FILE_NOT_FOUND.
    SetLastError(ERROR_SUCCESS);
    // A null data buffer is passed as size 0, so the query can only report the size it needs.
    if (!query(valueName, data, data != nullptr ? size : 0, returned)) {
        const DWORD error = GetLastError();
        // A short buffer is reported as ERROR_MORE_DATA, the same code GetStoredData uses.
        if (error == ERROR_INSUFFICIENT_BUFFER) return ERROR_MORE_DATA;
        return error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND;
    }
    *needed = returned;
    // Language monitor answers are reported as REG_SZ.
    if (type != nullptr) *type = REG_SZ;
    return ERROR_SUCCESS;
}

DWORD PrintSpooler::GetStoredData(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data,
                                  DWORD size, LPDWORD needed) {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    return GuardedError([&]() -> DWORD {
        s.store.Refresh();
        State::OpenPrinter open;
        DWORD failure = ERROR_SUCCESS;
        const PrinterQueue* queue = s.Resolve(printer, open, failure);
        if (queue == nullptr) return failure;
        // Reading data needs use or administer rights on the handle.
        if (!(open.granted & (PRINTER_ACCESS_USE | PRINTER_ACCESS_ADMINISTER))) return ERROR_ACCESS_DENIED;
        const auto value = LookupData(*queue, keyName, valueName);
        if (!value) return ERROR_FILE_NOT_FOUND;
        const auto bytes = static_cast<DWORD>(value->data.size());
        *needed = bytes;
        if (type != nullptr) *type = value->type;
        // needed and type are filled before this check, so a caller with a small buffer learns the
        // size. An empty value succeeds with no data pointer.
        if (size < bytes) return ERROR_MORE_DATA;
        if (bytes != 0) {
            // A large enough size with no buffer for a non-empty value is a parameter error.
            if (data == nullptr) return ERROR_INVALID_PARAMETER;
            std::memcpy(data, value->data.data(), bytes);
        }
        return ERROR_SUCCESS;
    });
}

DWORD PrintSpooler::SetData(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD type, const BYTE* data,
                            DWORD size) {
    // A null data pointer is accepted only with size 0, which stores an empty value.
    if (keyName == nullptr || *keyName == 0 || valueName == nullptr || (data == nullptr && size != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    return GuardedError([&]() -> DWORD {
        s.store.Refresh();
        State::OpenPrinter open;
        DWORD failure = ERROR_SUCCESS;
        if (s.Resolve(printer, open, failure) == nullptr) return failure;
        // Writing needs PRINTER_ACCESS_ADMINISTER, which a non-administrator's Open never grants.
        if (!(open.granted & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
        // Queue settings under the root key cannot be written as data through a handle either.
        if (IsRootKey(keyName) && QueueSetting(PrinterQueue{}, valueName)) return ERROR_ACCESS_DENIED;
        RegValue value{type, data != nullptr ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>()};
        // The queue is found again inside Change, and ERROR_PRINTER_DELETED is returned if it is
        // gone.
        return s.store.Change([&](SpoolerData& spooler) -> DWORD {
            const auto it = spooler.printers.find(open.folded);
            if (it == spooler.printers.end()) return ERROR_PRINTER_DELETED;
            StoreData(it->second, keyName, valueName, std::move(value));
            return ERROR_SUCCESS;
        });
    });
}

// Throws for an unknown printer. The job takes the queue's own spelling of the name and starts as
// spooling, and ids count from 1 again after Reset.
DWORD PrintSpooler::AddJob(std::u16string_view printer, std::u16string_view document) {
    std::lock_guard lock(state_->mutex);
    state_->store.Refresh();
    const auto found = state_->store.Get().printers.find(FoldName(printer));
    if (found == state_->store.Get().printers.end()) throw std::invalid_argument("no such printer");
    PrintJob job;
    job.id = state_->nextJob++;
    job.printer = found->second.name;
    job.document = document;
    job.status = JOB_STATUS_SPOOLING;
    state_->jobs.emplace(job.id, job);
    return job.id;
}

std::optional<PrintJob> PrintSpooler::FindJob(DWORD jobId) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->jobs.find(jobId);
    if (it == state_->jobs.end()) return std::nullopt;
    return it->second;
}

std::vector<JobChange> PrintSpooler::JobChanges() const {
    std::lock_guard lock(state_->mutex);
    return state_->jobChanges;
}

void PrintSpooler::SetLanguageMonitor(std::u16string_view printer, LanguageMonitorQuery query) {
    std::lock_guard lock(state_->mutex);
    // An empty query removes the printer's language monitor instead of storing it.
    if (query) {
        state_->monitors[FoldName(printer)] = std::move(query);
    } else {
        state_->monitors.erase(FoldName(printer));
    }
}

BOOL PrintSpooler::GetJob(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    if (needed == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    const DWORD error = GuardedError([&]() -> DWORD {
        s.store.Refresh();
        State::OpenPrinter open;
        DWORD failure = ERROR_SUCCESS;
        const PrinterQueue* queue = s.Resolve(printer, open, failure);
        if (queue == nullptr) return failure;
        const auto it = s.jobs.find(jobId);
        // A job belongs to a handle only if its printer folds to the handle's queue. Any other id,
        // including one already removed by SetJob, is ERROR_INVALID_PARAMETER.
        if (it == s.jobs.end() || FoldName(it->second.printer) != open.folded) return ERROR_INVALID_PARAMETER;
        const PrintJob& job = it->second;
        const std::u16string machine = u"\\\\localhost";
        const std::u16string datatype = u"RAW";
        const std::u16string text = job.statusText.value_or(u"");
        // The status text counts only when the job has one. For printer "Lab", an empty user,
        // document "a" and no status, level 1 needs 8 + 24 + 2 + 4 + 8 = 46 text bytes after the
        // JOB_INFO_1W record.
        std::size_t strings = TextBytes(job.printer) + TextBytes(machine) + TextBytes(job.user) +
                              TextBytes(job.document) + TextBytes(datatype) + (job.statusText ? TextBytes(text) : 0);
        // Both levels lay out the same head and tail; `middle` puts the
        // level's own strings between them, in the order they are sized.
        auto reply = [&](auto info, std::size_t strings, auto&& middle) -> DWORD {
            // needed gets the full size before the buffer check.
            const std::size_t total = sizeof info + strings;
            *needed = static_cast<DWORD>(total);
            if (buffer == nullptr || size < total) return ERROR_INSUFFICIENT_BUFFER;
            StringArea area(buffer, sizeof info);
            info.JobId = job.id;
            info.pPrinterName = area.Put(job.printer);
            info.pMachineName = area.Put(machine);
            info.pUserName = area.Put(job.user);
            info.pDocument = area.Put(job.document);
            middle(info, area);
            // pStatus stays null when the job has no status text.
            info.pStatus = job.statusText ? area.Put(text) : nullptr;
            info.Status = job.status;
            info.Priority = 1;
            info.TotalPages = job.totalPages;
            info.PagesPrinted = job.pagesPrinted;
            info.Submitted = SYSTEMTIME{2026, 1, 4, 1, 0, 0, 0, 0};
            std::memcpy(buffer, &info, sizeof info);
            return ERROR_SUCCESS;
        };
        if (level == 1) {
            return reply(JOB_INFO_1W{}, strings,
                         [&](JOB_INFO_1W& info, StringArea& area) { info.pDatatype = area.Put(datatype); });
        }
        if (level == 2) {
            // Level 2 adds the notify name (the user again), the print processor and the driver,
            // in the same order `middle` puts them.
            strings += TextBytes(job.user) + TextBytes(queue->printProcessor) + TextBytes(queue->driver);
            return reply(JOB_INFO_2W{}, strings, [&](JOB_INFO_2W& info, StringArea& area) {
                info.pNotifyName = area.Put(job.user);
                info.pDatatype = area.Put(datatype);
                info.pPrintProcessor = area.Put(queue->printProcessor);
                info.pDriverName = area.Put(queue->driver);
            });
        }
        return ERROR_INVALID_LEVEL;
    });
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL PrintSpooler::SetJob(HANDLE printer, DWORD jobId, DWORD level, LPBYTE record, DWORD command) {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    const DWORD error = GuardedError([&]() -> DWORD {
        s.store.Refresh();
        State::OpenPrinter open;
        DWORD failure = ERROR_SUCCESS;
        if (s.Resolve(printer, open, failure) == nullptr) return failure;
        const auto it = s.jobs.find(jobId);
        if (it == s.jobs.end() || FoldName(it->second.printer) != open.folded) return ERROR_INVALID_PARAMETER;
        // Checks run in order (handle, job ownership, level, record, command), and the first
        // failure decides the error.
        if (level > 2) return ERROR_INVALID_LEVEL;
        // Level 0 changes no fields and needs no record, so it carries only a command.
        if (level != 0 && record == nullptr) return ERROR_INVALID_PARAMETER;
        // Only no command, delete and last page ejected are accepted, and the last two both remove
        // the job.
        if (command != 0 && command != JOB_CONTROL_DELETE && command != JOB_CONTROL_LAST_PAGE_EJECTED) {
            return ERROR_NOT_SUPPORTED;
        }
        JobChange change;
        change.jobId = jobId;
        change.level = level;
        change.command = command;
        PrintJob& job = it->second;
        auto apply = [&](DWORD status, LPCWSTR text, DWORD total, DWORD printed) {
            job.status = status;
            // A null status pointer clears the status text; otherwise the text is copied.
            job.statusText = text != nullptr ? std::optional<std::u16string>(text) : std::nullopt;
            job.totalPages = total;
            job.pagesPrinted = printed;
            change.status = status;
            change.statusText = job.statusText;
            change.pagesPrinted = printed;
        };
        if (level == 1) {
            JOB_INFO_1W info;
            // The record is copied out of the caller's buffer, and its pStatus must still point at
            // readable text.
            std::memcpy(&info, record, sizeof info);
            apply(info.Status, info.pStatus, info.TotalPages, info.PagesPrinted);
        } else if (level == 2) {
            JOB_INFO_2W info;
            std::memcpy(&info, record, sizeof info);
            apply(info.Status, info.pStatus, info.TotalPages, info.PagesPrinted);
        }
        // A job removed here is still recorded in jobChanges below.
        if (command != 0) s.jobs.erase(it);
        s.jobChanges.push_back(std::move(change));
        return ERROR_SUCCESS;
    });
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

void PrintSpooler::AddPort(PortEntry port) {
    // An empty name throws, and AddNamed throws for a duplicate folded name.
    if (port.name.empty()) throw std::invalid_argument("empty port name");
    state_->AddNamed(&SpoolerData::ports, port, "a port of that name exists");
}

void PrintSpooler::AddPort(std::u16string_view name) {
    PortEntry port;
    port.name = name;
    AddPort(std::move(port));
}

bool PrintSpooler::RemovePort(std::u16string_view name) {
    return state_->RemoveNamed(&SpoolerData::ports, name);
}

std::optional<PortEntry> PrintSpooler::FindPort(std::u16string_view name) const {
    return state_->FindNamed(&SpoolerData::ports, name);
}

std::vector<PortEntry> PrintSpooler::Ports() const {
    std::lock_guard lock(state_->mutex);
    state_->store.Refresh();
    std::vector<PortEntry> ports;
    for (const auto& [folded, port] : state_->store.Get().ports) ports.push_back(port);
    return ports;
}

std::optional<MonitorEntry> PrintSpooler::FindMonitor(std::u16string_view name) const {
    return state_->FindNamed(&SpoolerData::monitors, name);
}

// Runs the caller's edit on the store data under the lock.
void PrintSpooler::Change(const std::function<void(SpoolerData&)>& change) {
    std::lock_guard lock(state_->mutex);
    state_->store.Change([&](SpoolerData& data) {
        change(data);
        return 0;
    });
}

// True when any printer's port folds to the same name. It reads the data passed in, not the store.
bool PrintSpooler::PortInUse(const SpoolerData& data, std::u16string_view name) {
    const auto folded = FoldName(name);
    for (const auto& [key, queue] : data.printers) {
        if (FoldName(queue.port) == folded) return true;
    }
    return false;
}

// Keeps only the table's address, and a library with the same folded name replaces the earlier
// table.
void PrintSpooler::RegisterMonitorLibrary(std::u16string_view library, const MONITOR& table) {
    std::lock_guard lock(state_->mutex);
    state_->libraries[FoldName(library)] = &table;
}

void PrintSpooler::SetEnvironment(std::u16string_view environment) {
    std::lock_guard lock(state_->mutex);
    state_->environment = environment;
}

DWORD PrintSpooler::GetAccessList(HANDLE printer, std::vector<AccessEntry>& entries) {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    return GuardedError([&]() -> DWORD {
        s.store.Refresh();
        State::OpenPrinter open;
        DWORD failure = ERROR_SUCCESS;
        const PrinterQueue* queue = s.Resolve(printer, open, failure);
        if (queue == nullptr) return failure;
        // Reading the list needs READ_CONTROL, and the entries are copied out.
        if (!(open.granted & READ_CONTROL)) return ERROR_ACCESS_DENIED;
        entries = queue->access;
        return ERROR_SUCCESS;
    });
}

DWORD PrintSpooler::SetAccessList(HANDLE printer, std::vector<AccessEntry> entries) {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    return GuardedError([&]() -> DWORD {
        s.store.Refresh();
        State::OpenPrinter open;
        DWORD failure = ERROR_SUCCESS;
        if (s.Resolve(printer, open, failure) == nullptr) return failure;
        // Writing needs WRITE_DAC, and the new list replaces the queue's whole list.
        if (!(open.granted & WRITE_DAC)) return ERROR_ACCESS_DENIED;
        return s.store.Change([&](SpoolerData& data) -> DWORD {
            const auto it = data.printers.find(open.folded);
            if (it == data.printers.end()) return ERROR_PRINTER_DELETED;
            it->second.access = std::move(entries);
            return ERROR_SUCCESS;
        });
    });
}

BOOL PrintSpooler::AddMonitor(LPWSTR name, DWORD level, LPBYTE monitor) {
    // Arguments and administrator status are checked before locking. The store checks then run in
    // order: already installed, wrong environment, unknown library.
    if (!IsLocalServer(name)) return Fail(ERROR_INVALID_NAME);
    if (level != 2) return Fail(ERROR_INVALID_LEVEL);
    if (monitor == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    MONITOR_INFO_2W info;
    std::memcpy(&info, monitor, sizeof info);
    if (!HasText(info.pName) || !HasText(info.pEnvironment) || !HasText(info.pDLLName)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!machine_.UserIsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    const DWORD error = GuardedError([&]() -> DWORD {
        return s.store.Change([&](SpoolerData& data) -> DWORD {
            const auto folded = FoldName(info.pName);
            if (data.monitors.contains(folded)) return ERROR_PRINT_MONITOR_ALREADY_INSTALLED;
            // Unless SetEnvironment changed it, only an environment that folds like
            // kSpoolerEnvironment passes.
            if (FoldName(info.pEnvironment) != FoldName(s.environment)) return ERROR_INVALID_ENVIRONMENT;
            // The library must be registered, either built in or through RegisterMonitorLibrary.
            if (!s.libraries.contains(FoldName(info.pDLLName))) return ERROR_MOD_NOT_FOUND;
            data.monitors.emplace(folded, MonitorEntry{info.pName, info.pEnvironment, info.pDLLName});
            return ERROR_SUCCESS;
        });
    });
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

namespace {

// Lays out an array of records and their texts in the caller's buffer:
// `texts` gives each item's texts, `fill` sets a record's pointers to them.
template <class Info, class Item, class Texts, class FillRecord>
DWORD PackArray(const std::vector<Item>& items, Texts&& texts, FillRecord&& fill, LPBYTE buffer, DWORD size,
                LPDWORD needed, LPDWORD returned) {
    // Records come first, texts after. Ports "COM1" and "LPT1:" with 8-byte PORT_INFO_1W records
    // need 16 + 10 + 12 = 38 bytes.
    std::size_t total = items.size() * sizeof(Info);
    for (const auto& item : items) {
        for (const std::u16string* text : texts(item)) total += TextBytes(*text);
    }
    *returned = 0;
    // needed is a DWORD, so larger layouts are refused outright.
    if (total > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
    *needed = static_cast<DWORD>(total);
    // An empty list needs 0 bytes and succeeds even with a null buffer.
    if (size < total || (total != 0 && buffer == nullptr)) return ERROR_INSUFFICIENT_BUFFER;
    StringArea area(buffer, items.size() * sizeof(Info));
    for (std::size_t i = 0; i < items.size(); ++i) {
        Info info{};
        fill(info, items[i], area);
        // Each record's text pointers point into the same buffer, past all the records.
        std::memcpy(buffer + i * sizeof(Info), &info, sizeof info);
    }
    *returned = static_cast<DWORD>(items.size());
    return ERROR_SUCCESS;
}

}  // namespace

BOOL PrintSpooler::EnumPorts(LPWSTR name, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned) {
    if (needed == nullptr || returned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Only the local server and level 1 are supported.
    if (!IsLocalServer(name)) return Fail(ERROR_INVALID_NAME);
    if (level != 1) return Fail(ERROR_INVALID_LEVEL);
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    const DWORD error = GuardedError([&]() -> DWORD {
        s.store.Refresh();
        std::vector<PortEntry> list;
        for (const auto& [folded, port] : s.store.Get().ports) list.push_back(port);
        return PackArray<PORT_INFO_1W>(
            list, [](const PortEntry& port) { return std::vector<const std::u16string*>{&port.name}; },
            [](PORT_INFO_1W& info, const PortEntry& port, StringArea& area) { info.pName = area.Put(port.name); },
            ports, size, needed, returned);
    });
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL PrintSpooler::EnumPrinters(DWORD flags, LPWSTR name, DWORD level, LPBYTE printers, DWORD size, LPDWORD needed,
                                LPDWORD returned) {
    if (needed == nullptr || returned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Only local enumeration on the local server is accepted; other flags or a server name are
    // parameter errors.
    if (!(flags & PRINTER_ENUM_LOCAL) || !IsLocalServer(name)) return Fail(ERROR_INVALID_PARAMETER);
    if (level != 4) return Fail(ERROR_INVALID_LEVEL);
    std::function<void()> listed;
    DWORD error = ERROR_SUCCESS;
    {
        std::lock_guard lock(state_->mutex);
        auto& s = *state_;
        // An error set by FailEnumPrinters is returned before the store is read.
        if (s.enumPrintersFault) return Fail(*s.enumPrintersFault);
        error = GuardedError([&]() -> DWORD {
            s.store.Refresh();
            std::vector<PrinterQueue> list;
            for (const auto& [folded, queue] : s.store.Get().printers) list.push_back(queue);
            return PackArray<PRINTER_INFO_4W>(
                list, [](const PrinterQueue& queue) { return std::vector<const std::u16string*>{&queue.name}; },
                [](PRINTER_INFO_4W& info, const PrinterQueue& queue, StringArea& area) {
                    info.pPrinterName = area.Put(queue.name);
                    info.Attributes = queue.attributes;
                },
                printers, size, needed, returned);
        });
        // The hook is copied under the lock and run after release, only on success, so it may call
        // back into the spooler.
        if (error == ERROR_SUCCESS) listed = s.printersListed;
    }
    if (listed) listed();
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

HANDLE PrintSpooler::AddPrinterQueue(LPWSTR name, DWORD level, LPBYTE printer) {
    auto fail = [](DWORD error) -> HANDLE {
        SetLastError(error);
        return nullptr;
    };
    if (!IsLocalServer(name)) return fail(ERROR_INVALID_NAME);
    if (level != 2) return fail(ERROR_INVALID_LEVEL);
    if (printer == nullptr) return fail(ERROR_INVALID_PARAMETER);
    PRINTER_INFO_2W info;
    std::memcpy(&info, printer, sizeof info);
    if (info.pPrinterName == nullptr || !HasText(info.pPortName) || !HasText(info.pDriverName) ||
        !HasText(info.pPrintProcessor)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // An empty name passes the null check above but fails here, giving ERROR_INVALID_PRINTER_NAME.
    if (!IsValidPrinterName(info.pPrinterName)) return fail(ERROR_INVALID_PRINTER_NAME);
    if (!machine_.UserIsAdministrator()) return fail(ERROR_ACCESS_DENIED);
    // The queue names the driver as the store spells it.
    std::optional<std::u16string> driver;
    const std::u16string wantedDriver = FoldName(info.pDriverName);
    // The driver list is read before the spooler lock is taken. When several descriptions fold
    // alike, the last one wins.
    for (const auto& package : machine_.Drivers().Snapshot().drivers) {
        if (FoldName(package.description) == wantedDriver) driver = package.description;
    }
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.addPrinterFault) return fail(*s.addPrinterFault);
    const std::u16string folded = FoldName(info.pPrinterName);
    const DWORD error = GuardedError([&]() -> DWORD {
        // Store checks in order: existing name, unknown port, unknown driver, then any print
        // processor other than winprint.
        return s.store.Change([&](SpoolerData& data) -> DWORD {
            if (data.printers.contains(folded)) return ERROR_PRINTER_ALREADY_EXISTS;
            const auto port = data.ports.find(FoldName(info.pPortName));
            if (port == data.ports.end()) return ERROR_UNKNOWN_PORT;
            if (!driver) return ERROR_UNKNOWN_PRINTER_DRIVER;
            if (FoldName(info.pPrintProcessor) != u"winprint") return ERROR_UNKNOWN_PRINTPROCESSOR;
            PrinterQueue queue;
            queue.name = info.pPrinterName;
            // Port and driver are stored with the store's own spelling, not the caller's.
            queue.port = port->second.name;
            queue.driver = *driver;
            queue.printProcessor = u"winprint";
            queue.attributes = info.Attributes;
            data.printers.emplace(folded, std::move(queue));
            return ERROR_SUCCESS;
        });
    });
    if (error != ERROR_SUCCESS) return fail(error);
    // The new queue's handle gets PRINTER_ALL_ACCESS and is created while the lock is still held.
    return reinterpret_cast<HANDLE>(s.NewHandle(State::OpenPrinter{folded, PRINTER_ALL_ACCESS}));
}

BOOL PrintSpooler::XcvData(HANDLE xcv, LPCWSTR dataName, LPBYTE input, DWORD inputSize, LPBYTE output, DWORD outputSize,
                           LPDWORD needed, LPDWORD status) {
    if (dataName == nullptr || needed == nullptr || status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    State::OpenPrinter open;
    {
        std::lock_guard lock(state_->mutex);
        const auto it = state_->handles.find(reinterpret_cast<std::uintptr_t>(xcv));
        // Only transceive handles are accepted; a queue handle gets ERROR_INVALID_HANDLE.
        if (it == state_->handles.end() || it->second.monitor == nullptr) return Fail(ERROR_INVALID_HANDLE);
        open = it->second;
    }
    if (open.monitor->pfnXcvDataPort == nullptr) return Fail(ERROR_INVALID_FUNCTION);
    *needed = 0;
    // Unlocked: the monitor adds and removes ports through the spooler.
    *status = open.monitor->pfnXcvDataPort(open.xcv, dataName, input, inputSize, output, outputSize, needed);
    // TRUE means the call reached the monitor, whose own result is in *status.
    return TRUE;
}

}  // namespace Platform

using Platform::GetMachine;

// These functions forward each API call to the spooler of the machine GetMachine returns.
BOOL GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    return GetMachine().Spooler().GetJob(printer, jobId, level, buffer, size, needed);
}

BOOL SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command) {
    return GetMachine().Spooler().SetJob(printer, jobId, level, job, command);
}

BOOL OpenPrinterW(LPCWSTR printerName, LPHANDLE printer, const PRINTER_DEFAULTSW* defaults) {
    return GetMachine().Spooler().Open(printerName, printer, defaults);
}

BOOL ClosePrinter(HANDLE printer) {
    return GetMachine().Spooler().Close(printer);
}

BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD bufferSize, LPDWORD needed) {
    return GetMachine().Spooler().GetPrinter(printer, level, buffer, bufferSize, needed);
}

DWORD GetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                        LPDWORD needed) {
    return GetMachine().Spooler().GetData(printer, keyName, valueName, type, data, size, needed);
}

DWORD GetPrinterDataW(HANDLE printer, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
    // The variants without a key name use kPrinterDriverDataKey as the key.
    const std::u16string key(Platform::kPrinterDriverDataKey);
    return GetMachine().Spooler().GetData(printer, key.c_str(), valueName, type, data, size, needed);
}

DWORD SetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD size) {
    return GetMachine().Spooler().SetData(printer, keyName, valueName, type, data, size);
}

DWORD SetPrinterDataW(HANDLE printer, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD size) {
    const std::u16string key(Platform::kPrinterDriverDataKey);
    return GetMachine().Spooler().SetData(printer, key.c_str(), valueName, type, data, size);
}

BOOL AddMonitorW(LPWSTR name, DWORD level, LPBYTE monitor) {
    return GetMachine().Spooler().AddMonitor(name, level, monitor);
}

BOOL EnumPortsW(LPWSTR name, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned) {
    return GetMachine().Spooler().EnumPorts(name, level, ports, size, needed, returned);
}

BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE printers, DWORD size, LPDWORD needed,
                   LPDWORD returned) {
    return GetMachine().Spooler().EnumPrinters(flags, name, level, printers, size, needed, returned);
}

HANDLE AddPrinterW(LPWSTR name, DWORD level, LPBYTE printer) {
    return GetMachine().Spooler().AddPrinterQueue(name, level, printer);
}

BOOL XcvDataW(HANDLE xcv, LPCWSTR dataName, LPBYTE input, DWORD inputSize, LPBYTE output, DWORD outputSize,
              LPDWORD needed, LPDWORD status) {
    return GetMachine().Spooler().XcvData(xcv, dataName, input, inputSize, output, outputSize, needed, status);
}
