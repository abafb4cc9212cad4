/*
 * Carries out the spooler steps of a printer install: adding the port monitor, asking it for a
 * port through a transceive handle, adding a queue under a free name and granting access to that
 * queue. Failures throw PortMonitorException with a Win32 code, and ERROR_GEN_FAILURE takes the
 * place of a zero error. Enumerations share one helper that regrows its buffer to the size the
 * spooler reports. PrinterHandle closes each opened printer when it is reset or destroyed.
 * AddQueueUnderFreeName lists the local printers again before each name it tries.
 */
#include "PrinterInstallSteps.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "PrinterDescription.h"
#include "Windows/Common/ResourceDLL.h"

namespace PrinterInstall {

using PortMonitorUtilities::PortMonitorException;

namespace {

// The spooler structures take non-const string pointers, so the view is copied into an owned
// string whose data() can be passed.
std::u16string Writable(std::u16string_view text) {
    return std::u16string(text);
}

// Some failing calls leave the last error at zero; this keeps any thrown code non-zero.
DWORD LastErrorOr31() {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

// Runs an enumeration with the grow-on-122 protocol; the buffer holds the
// records and their strings afterwards.
template <class Call>
std::vector<BYTE> GrowingEnumeration(Call call, DWORD& returned) {
    std::vector<BYTE> buffer;
    for (int attempt = 0; attempt < PortMonitorUtilities::kXcvMaxRetries; ++attempt) {
        DWORD needed = 0;
        returned = 0;
        // The first call passes a null, zero-size buffer to learn the size needed. A success
        // returns the buffer as it is, which may be empty when nothing is listed.
        if (call(buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned)) {
            return buffer;
        }
        const DWORD error = GetLastError();
        // Any other error throws at once, as does a needed size no larger than the buffer already
        // offered. For example, a first call that reports 512 grows the buffer to 512 bytes, and a
        // second call that reports 512 again throws instead of looping.
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) {
            throw PortMonitorException(error != 0 ? error : ERROR_GEN_FAILURE);
        }
        buffer.assign(needed, 0);
    }
    // Reached only when every one of kXcvMaxRetries attempts asked for more room.
    throw PortMonitorException(ERROR_GEN_FAILURE);
}

}  // namespace

PrinterHandle& PrinterHandle::operator=(PrinterHandle&& other) noexcept {
    // A self-move is skipped. Otherwise the current handle is closed before the other's is taken,
    // which leaves the other empty.
    if (this != &other) {
        Reset();
        handle_ = other.Release();
    }
    return *this;
}

HANDLE PrinterHandle::Release() noexcept {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
}

BOOL PrinterHandle::Reset() noexcept {
    // Release clears the member first, so a later Reset or the destructor never closes the same
    // handle again.
    HANDLE handle = Release();
    return handle != nullptr ? ClosePrinter(handle) : TRUE;
}

void InstallPortMonitor() {
    std::u16string name = Writable(PortMonitorUtilities::kMonitorName);
    std::u16string environment = Writable(PortMonitorUtilities::kMonitorEnvironment);
    std::u16string library = Writable(PortMonitorUtilities::kMonitorLibrary);
    MONITOR_INFO_2W info{name.data(), environment.data(), library.data()};
    if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) {
        const DWORD error = GetLastError();
        if (error != ERROR_PRINT_MONITOR_ALREADY_INSTALLED) {
            throw PortMonitorException(error);
        }
    }
}

XcvAnswer SendMonitorCommand(HANDLE xcv, std::u16string_view command, const XcvPortRecord& record,
                             DWORD initialOutputBytes) {
    const std::u16string name(command);
    XcvPortRecord::Bytes input;
    try {
        input = record.Encode();
    } catch (const std::length_error&) {
        // A device name or address cut to fit would name another port.
        throw PortMonitorException(ERROR_INVALID_PARAMETER);
    }
    // Units, with one more than the monitor may fill so the name always ends.
    std::vector<char16_t> output(initialOutputBytes / 2 + 1, u'\0');
    // Bytes offered to the monitor, always one unit short of the vector, so the final unit stays
    // free for the terminator. With the default of 0, the vector holds one unit and 0 bytes are
    // offered.
    DWORD outputBytes = initialOutputBytes;
    for (int attempt = 0;; ++attempt) {
        DWORD needed = 0;
        DWORD status = 0;
        const BOOL delivered = XcvDataW(xcv, name.c_str(), input.data(), static_cast<DWORD>(input.size()),
                                        reinterpret_cast<LPBYTE>(output.data()), outputBytes, &needed, &status);
        // The monitor's status is checked before the delivered flag, so a too-small buffer retries
        // whether or not the call reports delivery. The vector is sized by XcvOutputUnits(needed),
        // and all but its last unit are offered.
        if (status == ERROR_INSUFFICIENT_BUFFER) {
            if (attempt + 1 >= PortMonitorUtilities::kXcvMaxRetries) {
                throw PortMonitorException(ERROR_GEN_FAILURE);
            }
            output.assign(PortMonitorUtilities::XcvOutputUnits(needed), u'\0');
            outputBytes = static_cast<DWORD>((output.size() - 1) * sizeof(char16_t));
            continue;
        }
        if (!delivered) {
            // The monitor's status is preferred. When it is zero, the last error is used, then
            // ERROR_GEN_FAILURE.
            throw PortMonitorException(status != 0 ? status : LastErrorOr31());
        }
        // Forcing the reserved last unit to NUL keeps the string inside the vector even when the
        // monitor filled every byte offered.
        output.back() = u'\0';
        return XcvAnswer{status, std::u16string(output.data())};
    }
}

std::u16string AddMonitorPort(const XcvPortRecord& record) {
    std::u16string openName = Writable(PortMonitorUtilities::kXcvMonitorOpenName);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE raw = nullptr;
    if (!OpenPrinterW(openName.c_str(), &raw, &defaults)) {
        throw PortMonitorException(LastErrorOr31());
    }
    PrinterHandle xcv(raw);
    // The monitor's status is thrown only after the ports are listed and the handle is closed. A
    // failed listing throws first, and the destructor then closes the handle.
    const XcvAnswer answer = SendMonitorCommand(xcv.Get(), PortMonitorUtilities::kCommandAddPort, record);
    DWORD returned = 0;
    GrowingEnumeration([](LPBYTE buffer, DWORD size, LPDWORD needed,
                          LPDWORD count) { return EnumPortsW(nullptr, 1, buffer, size, needed, count); },
                       returned);
    xcv.Reset();
    if (answer.status != 0) {
        throw PortMonitorException(answer.status);
    }
    return answer.output;
}

std::vector<std::u16string> LocalPrinterNames() {
    DWORD returned = 0;
    const std::vector<BYTE> buffer = GrowingEnumeration(
        [](LPBYTE data, DWORD size, LPDWORD needed, LPDWORD count) {
            return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, data, size, needed, count);
        },
        returned);
    std::vector<std::u16string> names;
    names.reserve(returned);
    for (DWORD i = 0; i < returned; ++i) {
        PRINTER_INFO_4W info;
        // The records form an array at the start of the buffer, so record i sits at i *
        // sizeof(PRINTER_INFO_4W). memcpy copies it out without relying on the byte buffer's
        // alignment.
        std::memcpy(&info, buffer.data() + i * sizeof(PRINTER_INFO_4W), sizeof(info));
        // Records without a name are skipped, so the list can be shorter than the count returned.
        if (info.pPrinterName != nullptr) {
            names.emplace_back(info.pPrinterName);
        }
    }
    return names;
}

std::u16string BasePrinterName(std::uint32_t vendorId, std::uint32_t productId, std::u16string_view fallback) {
    PrinterConfig config;
    if (!LoadPrinterConfigByVidPid(GetPrinterConfigPath(), vendorId, productId, config)) {
        return std::u16string(fallback);
    }
    // The display name is the resource string whose id is the record's longNameResourceId.
    const StResourceString name(static_cast<unsigned>(config.longNameResourceId));
    return std::u16string(static_cast<const WCHAR*>(name));
}

PrinterHandle AddPrinterQueue(std::u16string_view name, std::u16string_view port, std::u16string_view driver) {
    std::u16string printerName = Writable(name);
    std::u16string portName = Writable(port);
    std::u16string driverName = Writable(driver);
    std::u16string processor = Writable(PortMonitorUtilities::kPrintProcessor);
    PRINTER_INFO_2W info{};
    info.pPrinterName = printerName.data();
    info.pPortName = portName.data();
    info.pDriverName = driverName.data();
    info.pPrintProcessor = processor.data();
    info.Attributes = PortMonitorUtilities::kPrinterAttributes;
    HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (printer == nullptr) {
        // The code is ERROR_GEN_FAILURE, and the spooler's own error travels as the cause, which
        // AddQueueUnderFreeName inspects.
        throw PortMonitorException(ERROR_GEN_FAILURE, LastErrorOr31());
    }
    return PrinterHandle(printer);
}

NamedQueue AddQueueUnderFreeName(std::u16string_view base, PortMonitorUtilities::CopyPattern pattern,
                                 std::u16string_view port, std::u16string_view driver) {
    // Counting starts at 1, so the kMaxNameAttempts-th refusal is rethrown. Any other failure is
    // rethrown on the first attempt.
    for (int attempt = 1;; ++attempt) {
        // The listing is taken again on each attempt, so a name added meanwhile is excluded before
        // the next name is picked.
        std::u16string name = PortMonitorUtilities::UniquePrinterName(base, LocalPrinterNames(), pattern);
        try {
            PrinterHandle printer = AddPrinterQueue(name, port, driver);
            return NamedQueue{std::move(name), std::move(printer)};
        } catch (const PortMonitorException& e) {
            // The name was free when listed, but the spooler checks it only
            // as it adds the queue: an install running beside this one may
            // have taken it in between. Failing here would leave this
            // install without a queue that the next free name gives it.
            if (e.Cause() != ERROR_PRINTER_ALREADY_EXISTS || attempt == kMaxNameAttempts) throw;
        }
    }
}

BOOL GrantEveryoneFullAccess(std::u16string_view printerName) {
    const std::u16string name(printerName);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE raw = nullptr;
    if (!OpenPrinterW(name.c_str(), &raw, &defaults)) {
        // An open that fails returns FALSE with nothing changed.
        return FALSE;
    }
    PrinterHandle printer(raw);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // When the security info cannot be read, or the merge fails, the access is left unchanged and
    // only the close result comes back. SetSecurityInfo's own result is not checked.
    if (GetSecurityInfo(printer.Get(), SE_PRINTER_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
        std::u16string everyone = u"EVERYONE";
        EXPLICIT_ACCESS_W access{};
        access.grfAccessPermissions = 0x1FFFFF;
        access.grfAccessMode = GRANT_ACCESS;
        access.grfInheritance = OBJECT_INHERIT_ACE;
        access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
        access.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
        access.Trustee.ptstrName = everyone.data();
        PACL updated = nullptr;
        // The grant is merged into the existing DACL. The merged list and the descriptor, which
        // holds the original DACL, are each freed with LocalFree.
        if (SetEntriesInAclW(1, &access, dacl, &updated) == ERROR_SUCCESS) {
            SetSecurityInfo(printer.Get(), SE_PRINTER_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, updated,
                            nullptr);
            LocalFree(updated);
        }
        LocalFree(descriptor);
    }
    // The step's result is the ClosePrinter result.
    return printer.Reset();
}

}  // namespace PrinterInstall
