/*
 * Turns a USB device into a print queue: it finds the device's present printing function, derives
 * a port name of the form USB plus three digits from that function's position among present USB
 * printing interfaces, and takes the instance ID of its USBPRINT child node. Each lookup throws
 * std::invalid_argument instead of returning an empty result. AddUsbPrinterQueue runs both lookups
 * before it builds anything, so a failed lookup leaves the spooler untouched.
 */
#include "Platform/UsbQueue.h"

#include "Platform/Machine.h"
#include "Platform/Spooler.h"
#include "Platform/Usb.h"

#include <stdexcept>

namespace Platform {

namespace {

// Shared by both lookups, so a device with no present printing function is rejected the same way
// by each.
DEVINST PrintingFunctionOf(DEVINST device) {
    const DEVINST function = GetMachine().Devices().PrintingFunction(device);
    if (function == 0 || !GetMachine().Devices().IsPresent(function))
        throw std::invalid_argument("the device has no present printing function");
    return function;
}

}  // namespace

std::u16string UsbPrinterPortName(DEVINST device) {
    const DEVINST function = PrintingFunctionOf(device);
    // Counted the way the print monitor finds the port's interface again.
    HDEVINFO list =
        SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) throw std::invalid_argument("the printing interfaces cannot be listed");
    unsigned number = 0;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    // The enumeration index is zero-based, so the number is i + 1 and 0 still means not found; a
    // function at index 4 becomes number 5 and port USB005.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &data); ++i) {
        if (data.DevInst == function) {
            number = i + 1;
            break;
        }
    }
    // The list is freed before the range check, so the throws below cannot leak it.
    SetupDiDestroyDeviceInfoList(list);
    // Numbers above 999 would not fit the three-digit name and are rejected.
    if (number == 0 || number > 999) throw std::invalid_argument("the printing interface is not listed");
    std::u16string digits;
    // Digits are inserted at the front from least significant up, so 42 gives "2", then "42", and
    // the padding below makes "042".
    for (unsigned n = number; n > 0; n /= 10) digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
    while (digits.size() < 3) digits.insert(digits.begin(), u'0');
    return u"USB" + digits;
}

std::u16string UsbPrinterInstanceId(DEVINST device) {
    auto& devices = GetMachine().Devices();
    for (const DEVINST child : devices.Children(PrintingFunctionOf(device))) {
        const std::u16string id = devices.InstanceId(child);
        if (id.starts_with(u"USBPRINT\\") && devices.IsPresent(child)) return id;
    }
    throw std::invalid_argument("the device has no printer node");
}

std::u16string AddUsbPrinterQueue(std::u16string_view name, std::u16string_view driver, DEVINST device) {
    const std::u16string port = UsbPrinterPortName(device);
    const std::u16string instanceId = UsbPrinterInstanceId(device);
    // The queue comes with its value in one change: no program sees it
    // without, and a queue refused is refused whole.
    PrinterQueue queue;
    queue.name = name;
    queue.port = port;
    queue.driver = driver;
    constexpr std::u16string_view key = u"PnPData", value = u"DeviceInstanceId";
    // The key is case-folded, while the stored name keeps its own spelling.
    auto& values = queue.data[FoldName(key)];
    values.name = key;
    values.values.emplace(FoldName(value), NamedValue{std::u16string(value), RegValue::String(instanceId)});
    GetMachine().Spooler().AddPrinter(std::move(queue));
    return port;
}

}  // namespace Platform
