/*
 * Drives the install of a wireless printer and reads a USB-connected printer's wireless settings.
 * InstallPrinter looks up the driver first, then installs the port monitor. On the USB road it
 * then finds the printer's network address by listening for transport callbacks. Next it sends a
 * port record to the monitor, adds a queue under a free name and grants everyone access. The
 * discovery callback and the installer share record_ and discoveryEvent_ under discoveryMutex_.
 * IsPrinterConnected chains three steps: the supported ID list, the driver key found behind the
 * printer queue, and a hub search. It then opens the device in configuration mode just long enough
 * to read its settings.
 */
#include "WizardEngine.h"

#include <memory>
#include <vector>

#include "Common/Headers/PrinterDescription.h"
#include "Common/NetConfig/Requests.h"
#include "DriverLookup.h"
#include "HardwareId.h"
#include "Platform/SetupApi.h"
#include "Platform/Spooler.h"
#include "Platform/Usb.h"
#include "PortMonitorException.h"
#include "PrinterInstallRules.h"
#include "PrinterInstallSteps.h"
#include "Tessary/TSException.h"
#include "Windows/Common/ResourceDLL.h"
#include "Windows/Win32-USBUtils/USBDevice.h"
#include "Windows/Win32-USBUtils/USBHandles.h"
#include "Windows/Win32-USBUtils/USBUtils.h"

using PortMonitorUtilities::PortMonitorException;

namespace {

// Upper bound, 20 seconds, on how long DiscoverAddress waits for a matching device once
// enumeration has started.
constexpr DWORD kDiscoveryWaitMs = 20000;

// The text that stands for "the printer reports no MAC address".
constexpr unsigned IDS_NO_MAC_ADDRESS = 10037;

// Lets unique_ptr hand the transport table back to DestroyPtpTransport on every exit path of
// DiscoverAddress.
struct TransportDeleter {
    void operator()(PtpTransportTable* table) const { DestroyPtpTransport(table); }
};

struct EventCloser {
    void operator()(void* event) const { CloseHandle(event); }
};

}  // namespace

CWizardEngine::CWizardEngine() = default;
CWizardEngine::~CWizardEngine() = default;

// Page ids are kept as a stack, so going back returns the most recently pushed page.
void CWizardEngine::PushPage(unsigned templateId) {
    pageHistory_.push_back(templateId);
}

// An empty history gives 0 instead of throwing.
unsigned CWizardEngine::PopPage() {
    if (pageHistory_.empty()) return 0;
    const unsigned last = pageHistory_.back();
    pageHistory_.pop_back();
    return last;
}

// Returns true or throws. The driver lookup comes before the monitor install, so a missing driver
// stops before anything changes on the machine. The record sent uses the family vendor id even
// when record_ carries another one. The installed queue's name is stored only after the port, the
// queue and the access grant have all been done.
bool CWizardEngine::InstallPrinter(bool usbRoad) {
    // The family's vendor id whatever the record says.
    const std::uint32_t vendorId = PortMonitorUtilities::kVendorId;
    const std::uint32_t productId = record_.productId;
    const std::u16string model(PortMonitorUtilities::ModelNameFor(productId));

    const PortMonitorUtilities::DriverInfo driver = PortMonitorUtilities::FindDriver(
        PortMonitorUtilities::MakeHardwareId(PortMonitorUtilities::kManufacturer, model), model);
    PrinterInstall::InstallPortMonitor();
    if (usbRoad) {
        DiscoverAddress();
    }

    XcvPortRecord port;
    port.vendorId = vendorId;
    port.productId = productId;
    {
        // OnDeviceFound may still write record_.address, so the copy is taken under the same
        // mutex.
        std::lock_guard lock(discoveryMutex_);
        port.deviceName = record_.deviceName;
        port.address = record_.address;
    }
    const std::u16string portName = PrinterInstall::AddMonitorPort(port);

    const std::u16string base =
        PrinterInstall::BasePrinterName(vendorId, productId, PortMonitorUtilities::kDefaultDisplayName);
    PrinterInstall::NamedQueue added = PrinterInstall::AddQueueUnderFreeName(
        base, PortMonitorUtilities::CopyPattern::Assistant, portName, driver.description);
    added.printer.Reset();
    PrinterInstall::GrantEveryoneFullAccess(added.name);
    installedName_ = std::move(added.name);
    return true;
}

// Creates the transport, through the injected factory when one is set and otherwise through the
// default creator, and publishes an auto-reset event for OnDeviceFound. It then enumerates and
// waits up to kDiscoveryWaitMs for a matching device. It throws ERROR_GEN_FAILURE-style failure
// unless the event was signalled. The transport and the event are released by their deleters on
// every path.
void CWizardEngine::DiscoverAddress() {
    PtpTransportTable* raw = nullptr;
    const int created = transportFactory_ ? transportFactory_(&raw) : CreatePtpTransport(nullptr, 0, &raw);
    std::unique_ptr<PtpTransportTable, TransportDeleter> transport(raw);
    if (created != 0 || transport == nullptr) {
        throw PortMonitorException(PortMonitorUtilities::kErrorGenFailure);
    }
    std::unique_ptr<void, EventCloser> event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (event == nullptr) {
        throw PortMonitorException(GetLastError());
    }
    {
        std::lock_guard lock(discoveryMutex_);
        discoveryEvent_ = event.get();
    }
    // Enumeration may call back synchronously, before the wait begins; the auto-reset event keeps
    // the signal until the wait takes it.
    const int enumerated = transport->enumerate(transport->context, &CWizardEngine::OnDeviceFound, this);
    // WAIT_FAILED stands in when enumeration failed, so the check below throws without waiting.
    const DWORD waited = enumerated == 0 ? WaitForSingleObject(event.get(), kDiscoveryWaitMs) : WAIT_FAILED;
    if (enumerated == 0) {
        // Stop is paired only with an enumeration that started.
        transport->stop(transport->context);
    }
    {
        std::lock_guard lock(discoveryMutex_);
        // Cleared before `event` closes at scope end, so a late callback sees null and returns
        // instead of signalling a closed handle.
        discoveryEvent_ = nullptr;
    }
    if (waited != WAIT_OBJECT_0) {
        throw PortMonitorException(PortMonitorUtilities::kErrorGenFailure);
    }
}

// Accepts only callbacks that have bit 0 of the flags set, arrive while a discovery is waiting,
// carry a name equal, ignoring case, to the record's device name, and give an address the record
// can hold. A later match overwrites the address taken from an earlier one.
void CWizardEngine::OnDeviceFound(void* context, LPCWSTR url, DWORD flags, LPCWSTR name) {
    auto* engine = static_cast<CWizardEngine*>(context);
    if (engine == nullptr || url == nullptr || name == nullptr || (flags & 1) == 0) {
        return;
    }
    std::lock_guard lock(engine->discoveryMutex_);
    if (engine->discoveryEvent_ == nullptr || !PortMonitorUtilities::EqualsNoCase(name, engine->record_.deviceName) ||
        !XcvPortRecord::FitsAddress(url)) {
        return;
    }
    engine->record_.address = url;
    SetEvent(engine->discoveryEvent_);
}

// Cuts the name at its first NUL, then needs it shorter than kPrinterNameUnits so that the
// terminator fits as well. On refusal printerName_ stays cleared, not left at its old value.
bool CWizardEngine::SetPrinterName(std::u16string_view name) {
    printerName_.clear();
    // The buffer ends at the first NUL, which must fit as well.
    name = name.substr(0, name.find(u'\0'));
    if (name.size() >= kPrinterNameUnits) {
        return false;
    }
    printerName_ = name;
    return true;
}

// Created on first use and then reused for every later call.
Win32ConfigAPI& CWizardEngine::GetConfigAPI() {
    if (!configApi_) {
        configApi_ = std::make_unique<Win32ConfigAPI>();
    }
    return *configApi_;
}

// Loads once. A failed load throws and leaves supportedIds_ unset, so the next call tries again.
// Only pairs that have a USB connection are kept.
void CWizardEngine::RetrieveVidPidList() {
    if (supportedIds_) {
        return;
    }
    std::vector<PrinterConfig> records;
    if (!LoadPrinterConfig(GetPrinterConfigPath(), records)) {
        TS_THROW(Tessary::TSRuntimeError,
                 "LoadPrinterConfig returned failure in CConfigUtilityDlg::RetrieveVidPidList");
    }
    std::set<std::pair<std::uint32_t, std::uint32_t>> ids;
    for (const auto& record : records) {
        for (const auto& connection : record.connections) {
            if (connection && connection->kind == ConnectionType::kUsb) {
                ids.emplace(static_cast<std::uint32_t>(record.vendorId), static_cast<std::uint32_t>(record.productId));
            }
        }
    }
    supportedIds_ = std::move(ids);
}

// Follows the queue's PnP device instance to the printer interface node. From there it climbs two
// parents to the USB device and reads that device's driver key. Every failed link, and every
// exception, returns the key cached from an earlier success, which starts out empty. The inner
// block closes the printer handle and the interface list before the device tree walk.
std::string CWizardEngine::FindDriverKeyName() {
    try {
        SP_DEVINFO_DATA printing{};
        printing.cbSize = sizeof printing;
        {
            PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
            HANDLE raw = nullptr;
            if (!OpenPrinterW(printerName_.c_str(), &raw, &defaults)) {
                return driverKeyName_;
            }
            PrinterInstall::PrinterHandle printer(raw);
            std::vector<char16_t> instanceId(kPrinterNameUnits, u'\0');
            DWORD type = 0;
            DWORD needed = 0;
            // The last unit stays NUL whatever the spooler wrote.
            const DWORD bytes = static_cast<DWORD>((instanceId.size() - 1) * sizeof(char16_t));
            if (GetPrinterDataExW(printer.Get(), u"PnPData", u"DeviceInstanceId", &type,
                                  reinterpret_cast<BYTE*>(instanceId.data()), bytes, &needed) != ERROR_SUCCESS ||
                type != REG_SZ) {
                return driverKeyName_;
            }
            USB::ScopedDeviceInfoList interfaces(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr,
                                                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
            if (!interfaces.IsValid() ||
                !SetupDiOpenDeviceInfoW(interfaces.Get(), instanceId.data(), nullptr, 0, &printing)) {
                return driverKeyName_;
            }
        }

        // Printer node -> interface function -> the USB device with the key.
        const Tessary::I8NString ownId = USB::USBDevice(printing).GetParentDeviceId();
        DEVINST node = 0;
        if (CM_Locate_DevNodeW(&node, ownId.c_str(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
            return driverKeyName_;
        }
        // Two levels up from the parent of the interface node.
        for (int up = 0; up < 2; ++up) {
            DEVINST parent = 0;
            if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
                return driverKeyName_;
            }
            node = parent;
        }
        ULONG length = 0;
        if (CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS || length == 0) {
            return driverKeyName_;
        }
        // One more unit than the reported size, to hold the terminator.
        std::vector<WCHAR> deviceId(static_cast<std::size_t>(length) + 1, u'\0');
        if (CM_Get_Device_IDW(node, deviceId.data(), length + 1, 0) != CR_SUCCESS) {
            return driverKeyName_;
        }

        USB::ScopedDeviceInfoList devices(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                                               DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!devices.IsValid() || !SetupDiOpenDeviceInfoW(devices.Get(), deviceId.data(), nullptr, 0, &device)) {
            return driverKeyName_;
        }
        std::string key;
        if (ReadDriverKey(devices.Get(), device, key) && !key.empty()) {
            driverKeyName_ = key;
        }
    } catch (...) {
        // Any broken link only means that no printer is known behind the queue.
    }
    return driverKeyName_;
}

// Once a read has succeeded, the result is cached and no further checks run. RetrieveVidPidList
// either fills supportedIds_ or throws, so dereferencing it below is only reached when it is set.
// GetWirelessSettings throws instead of returning false, and its exceptions propagate out of here.
bool CWizardEngine::IsPrinterConnected() {
    if (connected_) {
        return true;
    }
    RetrieveVidPidList();
    const std::string driverKey = FindDriverKeyName();
    if (driverKey.empty()) {
        return false;
    }
    DeviceOnHubMatchedDriverKeyName predicate(driverKey);
    HubEnumSingleResult<PrinterInfoResult> found;
    HubEnumDirector director(&predicate, &found);
    EnumerateHubs(director);
    const PrinterInfoResult printer = found.GetResult();
    if (printer.driverKeyName.empty()) {
        return false;
    }
    // Configuration blocks are for the family's printers only: another
    // maker's device behind the queue could take them for print data.
    if (!supportedIds_->contains({printer.vendorId, printer.productId})) {
        return false;
    }
    // Stored before the settings read, which opens the device using this entry's driver key and
    // packet sizes.
    entry_.printer = printer;
    if (GetWirelessSettings()) {
        connected_ = true;
    }
    return connected_;
}

// Opens the device only when it is not already connected, and switches it into configuration mode.
// It then reads the GUID, the MAC address, the settings and the profiles, in that order. It closes
// the device and clears inConfigMode both on success and on failure. Failures are rethrown after
// the close; an error from the close itself is swallowed so that the first error survives.
bool CWizardEngine::GetWirelessSettings() {
    Win32ConfigAPI& api = GetConfigAPI();
    try {
        if (!api.IsConnected()) {
            api.Close(true);
            api.inConfigMode = false;
            api.OpenByDriverKeyName(entry_.printer.driverKeyName, static_cast<int>(entry_.printer.maxOutPacketSize),
                                    static_cast<int>(entry_.printer.maxInPacketSize));
            api.CheckConnected();
            api.SetConfigMode(true);
        }
        if (!GetPrinterGuid(api, entry_.guid)) {
            TS_THROW(Tessary::TSRuntimeError,
                     "Invalid response received for 'get guid' request in CWizardEngine::GetWirelessSettings");
        }
        std::string mac;
        // Result 0 means the MAC was read. Result 1 puts the resource text IDS_NO_MAC_ADDRESS in
        // its place. Any other result throws.
        switch (::GetMacAddress(api, mac)) {
            case 0:
                break;
            case 1: {
                const StResourceString none(IDS_NO_MAC_ADDRESS);
                mac = Tessary::I8NString(static_cast<const WCHAR*>(none)).ToString();
                break;
            }
            default:
                TS_THROW(Tessary::TSRuntimeError,
                         "Invalid response received for 'get mac address' request in "
                         "CWizardEngine::GetWirelessSettings");
        }
        macAddress_ = mac;
        if (!GetPrinterSettings("dockConfig", api, entry_.settings)) {
            TS_THROW(Tessary::TSRuntimeError,
                     "Invalid response received for 'get printer settings' request in "
                     "CWizardEngine::GetWirelessSettings");
        }
        if (!GetAllProfiles(api, entry_.profiles)) {
            TS_THROW(Tessary::TSRuntimeError,
                     "Invalid response received for 'get all profiles' request in CWizardEngine::GetWirelessSettings");
        }
        api.Close(true);
        api.inConfigMode = false;
        return true;
    } catch (...) {
        // A printer left in configuration mode ignores print data.
        try {
            api.Close(true);
        } catch (...) {
        }
        api.inConfigMode = false;
        throw;
    }
}
