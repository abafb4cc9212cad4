/*
 * Implements the setup library's entry points on top of SetupAPI, the spooler and the port
 * monitor. ColourProfilesOf opens an INF, queues the copies of one section and scans that queue
 * with a callback that collects the colour profile file names, without copying anything.
 * InstallStandAlonePrinter runs a fixed chain of steps: find the driver, list its profiles, add
 * the monitor port, derive the base name, add the queue under a free name, then associate the
 * profiles. It sets `reached` before each step, so a caller that catches the throw knows which
 * step failed. Each exported C function catches every exception itself, so none crosses the C
 * boundary.
 */
#include "Istrova.h"

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "DriverLookup.h"
#include "HardwareId.h"
#include "Platform/Icm.h"
#include "Platform/Process.h"
#include "Platform/SetupApi.h"
#include "PortMonitorException.h"
#include "PrinterDescription.h"
#include "PrinterInstallRules.h"
#include "PrinterInstallSteps.h"
#include "SetupCommandLine.h"

namespace Istrova {

namespace {

using PortMonitorUtilities::PortMonitorException;

std::u16string_view ModelText() {
    return PortMonitorUtilities::ModelNameFor(kProductId);
}

// This is the callback for the file-queue scan: context is the caller's vector, and for a
// queue-scan notification target points to the file's path. It keeps only the last path component
// of profile files. A non-zero return stops the scan with that error, so bad_alloc is returned as
// a code rather than thrown through the C caller.
UINT CollectColourProfile(void* context, UINT notification, UINT_PTR target, UINT_PTR) {
    if (context == nullptr || target == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    if (notification != SPFILENOTIFY_QUEUESCAN) {
        return 0;
    }
    try {
        const std::u16string_view path(reinterpret_cast<LPCWSTR>(target));
        if (PortMonitorUtilities::IsColourProfile(path)) {
            static_cast<std::vector<std::u16string>*>(context)->emplace_back(
                PortMonitorUtilities::LastPathComponent(path));
        }
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
}

// These deleters let unique_ptr close the INF and the queue on every throw below.
struct InfCloser {
    void operator()(void* inf) const { SetupCloseInfFile(inf); }
};
struct QueueCloser {
    void operator()(void* queue) const { SetupCloseFileQueue(queue); }
};

}  // namespace

std::vector<std::u16string> ColourProfilesOf(const std::u16string& infFile, const std::u16string& section) {
    std::unique_ptr<void, InfCloser> inf(SetupOpenInfFileW(infFile.c_str(), nullptr, INF_STYLE_WIN4, nullptr));
    // Failure here is INVALID_HANDLE_VALUE rather than null, so the pointer is released before the
    // throw to keep the deleter from closing it.
    if (inf.get() == INVALID_HANDLE_VALUE) {
        inf.release();
        throw PortMonitorException(GetLastError());
    }
    std::unique_ptr<void, QueueCloser> queue(SetupOpenFileQueue());
    if (queue.get() == INVALID_HANDLE_VALUE) {
        queue.release();
        throw PortMonitorException(GetLastError());
    }
    if (!SetupInstallFilesFromInfSectionW(inf.get(), nullptr, queue.get(), section.c_str(), nullptr,
                                          SP_COPY_NEWER_OR_SAME)) {
        throw PortMonitorException(GetLastError());
    }
    // Only the list of files is wanted; nothing is copied.
    std::vector<std::u16string> profiles;
    DWORD result = 0;
    // The profiles vector is filled by the callback through its context pointer. The scan fails if
    // the callback returns an error.
    if (!SetupScanFileQueueW(queue.get(), SPQ_SCAN_USE_CALLBACK, nullptr, &CollectColourProfile, &profiles, &result)) {
        throw PortMonitorException(GetLastError());
    }
    return profiles;
}

std::u16string StandAloneHardwareId() {
    return PortMonitorUtilities::MakeHardwareId(PortMonitorUtilities::kManufacturer, ModelText());
}

StandAloneQueue InstallStandAlonePrinter(StandAloneStep& reached) {
    const std::u16string model(ModelText());
    // Each assignment comes before its step, so after a throw `reached` names the step that threw.
    reached = StandAloneStep::Driver;
    const PortMonitorUtilities::DriverInfo driver = PortMonitorUtilities::FindDriver(StandAloneHardwareId(), model);
    reached = StandAloneStep::ColourProfiles;
    const std::vector<std::u16string> profiles = ColourProfilesOf(driver.infFile, driver.section);

    reached = StandAloneStep::Port;
    XcvPortRecord record;
    record.vendorId = PortMonitorUtilities::kVendorId;
    record.productId = kProductId;
    record.deviceName = kDeviceGuid;
    std::u16string port = PrinterInstall::AddMonitorPort(record);

    reached = StandAloneStep::PrinterName;
    const std::u16string base = PrinterInstall::BasePrinterName(PortMonitorUtilities::kVendorId, kProductId, model);
    reached = StandAloneStep::Queue;
    PrinterInstall::NamedQueue added = PrinterInstall::AddQueueUnderFreeName(
        base, PortMonitorUtilities::CopyPattern::Library, port, driver.description);
    // The association results are ignored, so a profile that cannot be associated still leaves the
    // queue in place.
    for (const std::u16string& profile : profiles) {
        AssociateColorProfileWithDeviceW(nullptr, profile.c_str(), added.name.c_str());
    }
    return StandAloneQueue{std::move(added.name), std::move(port)};
}

}  // namespace Istrova

extern "C" BOOL CustomSetup(HWND, HINSTANCE, LPSTR commandLine, int) {
    try {
        // A command line that cannot be used, such as one that is too long, gives no launch, and
        // the function fails with ERROR_INVALID_PARAMETER.
        const std::optional<Istrova::AssistantLaunch> launch =
            Istrova::AssistantCommandLine(GetInstallPath(), commandLine);
        if (!launch) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The arguments are copied into a writable string because CreateProcessW may modify its
        // command-line buffer.
        std::u16string arguments = launch->arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        const BOOL started = CreateProcessW(launch->program.c_str(), arguments.data(), nullptr, nullptr, FALSE, 0,
                                            nullptr, nullptr, &startup, &process);
        // The assistant runs on by itself.
        if (process.hThread != nullptr) CloseHandle(process.hThread);
        if (process.hProcess != nullptr) CloseHandle(process.hProcess);
        return started;
    } catch (...) {
        return FALSE;
    }
}

extern "C" void StandAloneSetup(void*) {
    try {
        Istrova::StandAloneStep reached{};
        Istrova::InstallStandAlonePrinter(reached);
    } catch (...) {
        // Nobody is told: the installer goes on without the queue.
    }
}

extern "C" BOOL Compare(void*) {
    try {
        const std::u16string openName(PortMonitorUtilities::kXcvMonitorOpenName);
        // Sending the Xcv command needs administer access to the monitor; a user without it makes
        // the open fail.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
        HANDLE raw = nullptr;
        if (!OpenPrinterW(openName.c_str(), &raw, &defaults)) {
            return FALSE;
        }
        PrinterInstall::PrinterHandle xcv(raw);
        XcvPortRecord record;
        record.deviceName = Istrova::kDeviceGuid;
        // Only the device name is set in the record. The 20-byte output is what the monitor's
        // answer is given.
        XcvPortRecord::Bytes input = record.Encode();
        BYTE output[20] = {};
        DWORD needed = 0;
        DWORD status = 0;
        const std::u16string command(PortMonitorUtilities::kCommandAddDefaultPort);
        const BOOL delivered = XcvDataW(xcv.Get(), command.c_str(), input.data(), static_cast<DWORD>(input.size()),
                                        output, sizeof(output), &needed, &status);
        // The handle is closed explicitly so that a failed close turns an otherwise good result
        // into FALSE.
        const BOOL closed = xcv.Reset();
        return delivered && status == ERROR_SUCCESS ? closed : FALSE;
    } catch (...) {
        return FALSE;
    }
}
