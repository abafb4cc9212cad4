/*
 * Walks the USB tree from every present host controller interface through its root hub and any
 * downstream hubs, offering each connected device that is not a hub to a HubEnumDirector, which
 * passes it to its result only when its predicate matches, and the walk stops once that result
 * reports itself complete. WalkForFirst pairs a vendor/product (and optional serial) predicate
 * with a single-result collector. A driver key name found that way is then matched against
 * SetupAPI's device lists, either on the USB device itself or on the parent of a USB printing
 * interface, to get a device path that is opened for reading and writing. Variable-size records
 * from the hub driver and SetupAPI are fetched twice, first for their size and then into a buffer
 * capped at kMaxRecordSize.
 */
#include "Windows/Win32-USBUtils/USBUtils.h"

#include "Tessary/i8n/UTFConversion.h"
#include "Windows/Win32-USBUtils/USBDescriptors.h"
#include "Windows/Win32-USBUtils/USBHandles.h"

#include <algorithm>
#include <cstring>
#include <new>

using Tessary::TSInvalidArgument;
using Tessary::TSLogicError;
using Tessary::TSRuntimeError;
using USB::ScopedDeviceInfoList;
using USB::ScopedHandle;

namespace {

// No name or id the hub driver, SetupAPI or the configuration manager
// reports comes near this; a larger size is treated as an allocation that
// cannot be made.
constexpr std::size_t kMaxRecordSize = 0x20000;

// Every count is checked against the byte cap before allocating, and bad_alloc becomes the same
// TSRuntimeError, so callers see a single kind of failure; for WCHAR the cap allows at most
// 0x10000 units.
template <class Unit>
std::vector<Unit> Allocate(std::size_t count, const char* failure) {
    // Dividing the cap rather than multiplying count by sizeof(Unit) keeps a huge callee-reported
    // count from overflowing into a small size.
    if (count > kMaxRecordSize / sizeof(Unit)) TS_THROW(TSRuntimeError, failure);
    try {
        return std::vector<Unit>(count, Unit{});
    } catch (const std::bad_alloc&) {
        TS_THROW(TSRuntimeError, failure);
    }
}

std::vector<BYTE> AllocateRecord(std::size_t size) {
    return Allocate<BYTE>(size, "Allocation failed");
}

// The zero-ended UTF-16 text at offset of a record the callee filled up to
// `filled` bytes.
std::u16string TextAt(const std::vector<BYTE>& record, std::size_t offset, std::size_t filled) {
    std::u16string text;
    const std::size_t end = std::min(filled, record.size());
    // Units are read little-endian two bytes at a time, and the loop ends at a zero unit or when
    // fewer than two bytes remain; end is also clamped to the buffer, so a callee reporting more
    // bytes than it was given cannot cause a read past it. Example: with offset 4 and filled 7,
    // only bytes 4 and 5 are read, and byte 6 is dropped.
    for (std::size_t i = offset; i + 1 < end; i += 2) {
        const auto unit = static_cast<char16_t>(record[i] | (record[i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

std::string ToUtf8(const std::u16string& text) {
    return Tessary::UTF16ToUTF8String(text.data(), static_cast<int>(text.size()));
}

void RequireHub(HANDLE hub) {
    if (hub == nullptr) TS_THROW(TSInvalidArgument, "NULL hub handle");
}

// No sharing is asked for; these handles only serve the walk's IOCTLs.
HANDLE OpenForWalk(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A name record asked twice of the hub driver: first the bare record for
// ActualLength, then a record of that size. ConnectionIndex leads the
// record when there is one.
std::u16string AskName(HANDLE device, DWORD code, const ULONG* connectionIndex, std::size_t recordSize,
                       const char* sizeFailure, const char* failure) {
    // The name is taken to start where the record's one-WCHAR name field begins, and ActualLength
    // to be the ULONG just before it; for a 10-byte record, headSize is 8 and the length is read
    // from bytes 4 to 7.
    const std::size_t headSize = recordSize - sizeof(WCHAR);
    std::vector<BYTE> first(recordSize, 0);
    if (connectionIndex != nullptr) std::memcpy(first.data(), connectionIndex, sizeof(ULONG));
    DWORD returned = 0;
    if (!DeviceIoControl(device, code, first.data(), static_cast<DWORD>(first.size()), first.data(),
                         static_cast<DWORD>(first.size()), &returned, nullptr))
        TS_THROW(TSRuntimeError, sizeFailure);
    ULONG actualLength = 0;
    std::memcpy(&actualLength, first.data() + headSize - sizeof(ULONG), sizeof actualLength);

    // The second record is never smaller than the bare one, so the index and length fields fit
    // even if ActualLength is smaller; a length over the cap throws instead of allocating.
    std::vector<BYTE> record = AllocateRecord(std::max<std::size_t>(actualLength, recordSize));
    if (connectionIndex != nullptr) std::memcpy(record.data(), connectionIndex, sizeof(ULONG));
    if (!DeviceIoControl(device, code, record.data(), static_cast<DWORD>(record.size()), record.data(),
                         static_cast<DWORD>(record.size()), &returned, nullptr))
        TS_THROW(TSRuntimeError, failure);
    // Only the bytes the driver reports returning are read as text, so stale zeros or garbage
    // beyond them are not.
    return TextAt(record, headSize, returned);
}

std::u16string InterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& itf) {
    DWORD size = 0;
    // The sizing call must fail with ERROR_INSUFFICIENT_BUFFER; success with no buffer, or any
    // other error, means no size was learned and is treated as failure.
    if (SetupDiGetDeviceInterfaceDetailW(list, &itf, nullptr, 0, &size, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        TS_THROW(TSRuntimeError, "SetupDiGetDeviceInterfaceDetail failed");
    constexpr std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    // At least the fixed structure is allocated, since cbSize and the start of DevicePath must fit
    // even if the reported size is smaller.
    std::vector<BYTE> record = AllocateRecord(std::max<std::size_t>(size, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)));
    const DWORD cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // cbSize holds the fixed structure's size rather than the buffer's, as SetupAPI expects for
    // this call.
    std::memcpy(record.data(), &cbSize, sizeof cbSize);
    if (!SetupDiGetDeviceInterfaceDetailW(list, &itf,
                                          reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(record.data()),
                                          static_cast<DWORD>(record.size()), nullptr, nullptr))
        TS_THROW(TSRuntimeError, "SetupDiGetDeviceInterfaceDetail failed");
    // The path runs from DevicePath to its terminating zero, bounded by the whole buffer because
    // the second call returns no byte count.
    return TextAt(record, pathOffset, record.size());
}

// Path of the device's interface of that class at index 0.
std::u16string FirstInterfacePath(HDEVINFO list, SP_DEVINFO_DATA& device, const GUID& interfaceClass) {
    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof itf;
    // A device with no interface of that class throws here rather than yielding an empty path.
    if (!SetupDiEnumDeviceInterfaces(list, &device, &interfaceClass, 0, &itf))
        TS_THROW(TSRuntimeError, "SetupDiEnumDeviceInterfaces failed");
    return InterfacePath(list, itf);
}

HDEVINFO PresentInterfaces(const GUID& interfaceClass) {
    // Only present devices are listed; callers wrap the list in ScopedDeviceInfoList so it is
    // destroyed on every exit.
    HDEVINFO list = SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) TS_THROW(TSRuntimeError, "SetupDiGetClassDevs failed");
    return list;
}

// The next device of a list; false at the end of it.
bool NextDevice(HDEVINFO list, DWORD index, SP_DEVINFO_DATA& device) {
    // The record is reset and cbSize restored on each call, so a reused SP_DEVINFO_DATA is always
    // valid input.
    device = SP_DEVINFO_DATA{};
    device.cbSize = sizeof device;
    if (SetupDiEnumDeviceInfo(list, index, &device)) return true;
    if (GetLastError() == ERROR_NO_MORE_ITEMS) return false;
    TS_THROW(TSRuntimeError, "setupDiEnumDeviceInfo failed");
}

HANDLE OpenPath(const std::string& path) {
    // Failed lookups return an empty path, so they reach callers as INVALID_HANDLE_VALUE without a
    // CreateFileW call.
    if (path.empty()) return INVALID_HANDLE_VALUE;
    const std::vector<char16_t> wide = Tessary::ToWideVector(path);
    // With no sharing, a second open of the same device fails while this handle is held.
    return CreateFileW(wide.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Vendor and product alone when no serial number is asked for.
template <class Result>
Result WalkForFirst(std::uint32_t vendorId, std::uint32_t productId, const std::string& serialNumber) {
    HubEnumSingleResult<Result> result;
    DeviceOnHubMatchedVidPid byIds(vendorId, productId);
    DeviceOnHubMatchedVidPidSerialNum bySerial(vendorId, productId, serialNumber);
    // The director keeps pointers to both local predicates and the result, which stay alive
    // because the walk finishes before the function returns.
    HubEnumDirector director(serialNumber.empty() ? static_cast<HubDevicePredicate*>(&byIds) : &bySerial, &result);
    EnumerateHubs(director);
    return result.GetResult();
}

}  // namespace

// The first call only learns the size; any outcome other than ERROR_INSUFFICIENT_BUFFER or
// ERROR_INVALID_DATA throws.
bool ReadDriverKey(HDEVINFO list, SP_DEVINFO_DATA& device, std::string& key) {
    DWORD size = 0;
    if (SetupDiGetDeviceRegistryPropertyW(list, &device, SPDRP_DRIVER, nullptr, nullptr, 0, &size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        // A present device that no driver was installed for has no key; it
        // cannot be the device looked for.
        if (GetLastError() == ERROR_INVALID_DATA) return false;
        TS_THROW(TSRuntimeError, "SetupDiGetDeviceRegistryProperty failed");
    }
    std::vector<BYTE> value = AllocateRecord(size);
    if (!SetupDiGetDeviceRegistryPropertyW(list, &device, SPDRP_DRIVER, nullptr, value.data(), size, &size))
        TS_THROW(TSRuntimeError, "SetupDiGetDeviceRegistryProperty failed");
    // The value's text ends at its zero or at the size SetupAPI reports, whichever comes first.
    key = ToUtf8(TextAt(value, 0, size));
    return true;
}

// ---- Predicates ----

HubDevicePredicate::~HubDevicePredicate() = default;

// Matches every connected device, so the result decides alone what is collected.
bool DeviceOnHubMatched::Matches(HANDLE, ULONG, const USB_NODE_CONNECTION_INFORMATION&) {
    return true;
}

DeviceOnHubMatchedVidPid::DeviceOnHubMatchedVidPid(std::uint32_t vendorId, std::uint32_t productId)
    : vendorId_(vendorId), productId_(productId) {}

bool DeviceOnHubMatchedVidPid::Matches(HANDLE, ULONG, const USB_NODE_CONNECTION_INFORMATION& info) {
    // The descriptor's 16-bit ids are compared with 32-bit values, so a vendorId or productId
    // above 0xFFFF never matches.
    return info.DeviceDescriptor.idVendor == vendorId_ && info.DeviceDescriptor.idProduct == productId_;
}

DeviceOnHubMatchedVidPidSerialNum::DeviceOnHubMatchedVidPidSerialNum(std::uint32_t vendorId, std::uint32_t productId,
                                                                     std::string serialNumber)
    : DeviceOnHubMatchedVidPid(vendorId, productId), serialNumber_(std::move(serialNumber)) {}

bool DeviceOnHubMatchedVidPidSerialNum::Matches(HANDLE hub, ULONG port, const USB_NODE_CONNECTION_INFORMATION& info) {
    if (!DeviceOnHubMatchedVidPid::Matches(hub, port, info)) return false;
    // The serial string is asked of the device only after the ids match, costing two descriptor
    // requests; a device whose descriptor has no serial index never matches.
    const BYTE serialIndex = info.DeviceDescriptor.iSerialNumber;
    return serialIndex != 0 && GetStringDescriptor(hub, port, serialIndex) == serialNumber_;
}

DeviceOnHubMatchedDriverKeyName::DeviceOnHubMatchedDriverKeyName(std::string driverKeyName)
    : driverKeyName_(std::move(driverKeyName)) {}

bool DeviceOnHubMatchedDriverKeyName::Matches(HANDLE hub, ULONG port, const USB_NODE_CONNECTION_INFORMATION&) {
    // An empty name never matches, so devices the hub driver reports no key for cannot match an
    // empty search.
    return !driverKeyName_.empty() && GetDriverKeyName(hub, port) == driverKeyName_;
}

// ---- Result records ----

DriverKeyNameResult::DriverKeyNameResult(HANDLE hub, ULONG port, const USB_NODE_CONNECTION_INFORMATION&)
    : driverKeyName(GetDriverKeyName(hub, port)) {}
DriverKeyNameResult::~DriverKeyNameResult() = default;

PrinterMaxPacketSizeResult::PrinterMaxPacketSizeResult(HANDLE hub, ULONG port,
                                                       const USB_NODE_CONNECTION_INFORMATION& info) {
    // Both sizes stay zero when the device has no active configuration or no matching
    // configuration set.
    GetPrinterMaxPacketSizes(hub, port, info, maxOutPacketSize, maxInPacketSize);
}
PrinterMaxPacketSizeResult::~PrinterMaxPacketSizeResult() = default;

DeviceInfoResult::DeviceInfoResult(HANDLE hub, ULONG port, const USB_NODE_CONNECTION_INFORMATION& info)
    : vendorId(info.DeviceDescriptor.idVendor), productId(info.DeviceDescriptor.idProduct) {
    // Strings are asked only for nonzero descriptor indexes; otherwise product and serialNumber
    // keep their defaults.
    if (info.DeviceDescriptor.iProduct != 0) product = GetStringDescriptor(hub, port, info.DeviceDescriptor.iProduct);
    if (info.DeviceDescriptor.iSerialNumber != 0)
        serialNumber = GetStringDescriptor(hub, port, info.DeviceDescriptor.iSerialNumber);
}
DeviceInfoResult::~DeviceInfoResult() = default;

PrinterConnectionInfoResult::PrinterConnectionInfoResult(HANDLE hub, ULONG port,
                                                         const USB_NODE_CONNECTION_INFORMATION& info)
    : DriverKeyNameResult(hub, port, info), PrinterMaxPacketSizeResult(hub, port, info) {}
PrinterConnectionInfoResult::~PrinterConnectionInfoResult() = default;

PrinterInfoResult::PrinterInfoResult(HANDLE hub, ULONG port, const USB_NODE_CONNECTION_INFORMATION& info)
    : PrinterConnectionInfoResult(hub, port, info), DeviceInfoResult(hub, port, info), hubPort(port) {}
PrinterInfoResult::~PrinterInfoResult() = default;

// ---- Collectors ----

HubEnumResult::~HubEnumResult() = default;
HubEnumDirector::~HubEnumDirector() = default;

bool HubEnumDirector::IsComplete() const {
    // Completion is the result's decision alone; the walk checks it before each controller,
    // interface and port.
    return result_->IsComplete();
}

void HubEnumDirector::ProcessDevice(HANDLE hub, ULONG port, const USB_NODE_CONNECTION_INFORMATION& info) {
    // The result is only constructed from devices that passed the predicate.
    if (predicate_->Matches(hub, port, info)) result_->AddResult(hub, port, info);
}

// ---- The walk ----

void EnumerateHubs(HubEnumDirector& director) {
    ScopedDeviceInfoList list(PresentInterfaces(GUID_DEVINTERFACE_USB_HOST_CONTROLLER));
    SP_DEVINFO_DATA device{};
    // A failure to open or query any controller throws and ends the whole walk, not only that
    // controller.
    for (DWORD index = 0; !director.IsComplete() && NextDevice(list.Get(), index, device); ++index) {
        for (DWORD member = 0; !director.IsComplete(); ++member) {
            SP_DEVICE_INTERFACE_DATA itf{};
            itf.cbSize = sizeof itf;
            if (!SetupDiEnumDeviceInterfaces(list.Get(), &device, &GUID_DEVINTERFACE_USB_HOST_CONTROLLER, member,
                                             &itf)) {
                if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
                TS_THROW(TSRuntimeError, "SetupDiEnumDeviceInterfaces failed");
            }
            // Each host controller interface leads to exactly one root hub.
            EnumerateRootHub(InterfacePath(list.Get(), itf), director);
        }
    }
}

void EnumerateRootHub(const std::u16string& hostControllerPath, HubEnumDirector& director) {
    ScopedHandle controller(OpenForWalk(hostControllerPath));
    if (!controller.IsValid()) TS_THROW(TSRuntimeError, "CreateFile failed");
    const std::u16string rootHub =
        AskName(controller.Get(), IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, sizeof(USB_ROOT_HUB_NAME),
                "DeviceIoControl get root hub name size failed", "DeviceIoControl get root hub name failed");
    EnumerateHub(rootHub, director);
}

void EnumerateHub(const std::u16string& hubName, HubEnumDirector& director) {
    // Hub names from the hub driver are bare, so the device namespace prefix is added to make a
    // path CreateFileW can open.
    ScopedHandle hub(OpenForWalk(u"\\\\.\\" + hubName));
    if (!hub.IsValid()) TS_THROW(TSRuntimeError, "CreateFile failed");

    USB_NODE_INFORMATION node{};
    DWORD returned = 0;
    if (!DeviceIoControl(hub.Get(), IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node, &returned,
                         nullptr))
        TS_THROW(TSRuntimeError, "DeviceIoControl get node info failed");
    // A node reporting any other type means the name did not lead to a hub, so the walk cannot
    // continue.
    if (node.NodeType != UsbHub) TS_THROW(TSLogicError, "Not a USB hub");

    const ULONG ports = node.u.HubInformation.HubDescriptor.bNumberOfPorts;
    // Hub ports are numbered from 1 to bNumberOfPorts inclusive.
    for (ULONG port = 1; port <= ports && !director.IsComplete(); ++port) {
        USB_NODE_CONNECTION_INFORMATION info{};
        info.ConnectionIndex = port;
        if (!DeviceIoControl(hub.Get(), IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, &info, sizeof info, &info,
                             sizeof info, &returned, nullptr))
            TS_THROW(TSRuntimeError, "DeviceIoControl get connection info failed");
        // Empty ports and ports in any failed or non-connected state are skipped without error.
        if (info.ConnectionStatus != DeviceConnected) continue;
        if (info.DeviceIsHub) {
            // The downstream hub's name is asked with this port as its ConnectionIndex; recursion
            // depth follows how deeply hubs are nested.
            const std::u16string downstream = AskName(
                hub.Get(), IOCTL_USB_GET_NODE_CONNECTION_NAME, &port, sizeof(USB_NODE_CONNECTION_NAME),
                "DeviceIoControl get connection name size failed", "DeviceIoControl get connection name failed");
            EnumerateHub(downstream, director);
        } else {
            director.ProcessDevice(hub.Get(), port, info);
        }
    }
}

// ---- Descriptors and names ----

std::uint16_t GetDescriptorLength(HANDLE hub, ULONG port, BYTE type, BYTE index) {
    RequireHub(hub);
    // Two bytes cover bLength and bDescriptorType, enough to learn the descriptor's full length.
    constexpr std::uint16_t kAsked = 2;
    std::vector<BYTE> buffer(sizeof(USB_DESCRIPTOR_REQUEST) + kAsked, 0);
    USB_DESCRIPTOR_REQUEST request{};
    request.ConnectionIndex = port;
    // 0x80 is a standard device-to-host request; wValue carries the type in its high byte and the
    // index in its low byte, so a string descriptor at index 2 gives 0x0302.
    request.SetupPacket = {0x80, USB_REQUEST_GET_DESCRIPTOR, static_cast<USHORT>((type << 8) | index), 0, kAsked};
    std::memcpy(buffer.data(), &request, sizeof request);
    DWORD returned = 0;
    if (!DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer.data(),
                         static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()), &returned,
                         nullptr))
        TS_THROW(TSRuntimeError, "DeviceIoControl get descriptor size failed");
    // The first byte after the request header is bLength; 0 is returned when the device sent
    // nothing back.
    return returned > sizeof request ? buffer[sizeof request] : 0;
}

std::vector<BYTE> GetDescriptor(HANDLE hub, ULONG port, BYTE type, BYTE index, std::uint16_t length) {
    RequireHub(hub);
    // The buffer is the request header plus the asked length, and it throws if that exceeds
    // kMaxRecordSize.
    std::vector<BYTE> buffer = AllocateRecord(sizeof(USB_DESCRIPTOR_REQUEST) + length);
    USB_DESCRIPTOR_REQUEST request{};
    request.ConnectionIndex = port;
    request.SetupPacket = {0x80, USB_REQUEST_GET_DESCRIPTOR, static_cast<USHORT>((type << 8) | index), 0, length};
    std::memcpy(buffer.data(), &request, sizeof request);
    DWORD returned = 0;
    if (!DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer.data(),
                         static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()), &returned,
                         nullptr))
        TS_THROW(TSRuntimeError, "DeviceIoControl get descriptor failed");
    // Only what the device sent back is descriptor.
    const std::size_t end = std::min<std::size_t>(std::max<std::size_t>(returned, sizeof request), buffer.size());
    return std::vector<BYTE>(buffer.begin() + sizeof request, buffer.begin() + end);
}

std::string GetStringDescriptor(HANDLE hub, ULONG port, BYTE index) {
    const std::uint16_t length = GetDescriptorLength(hub, port, USB_STRING_DESCRIPTOR_TYPE, index);
    // Two requests are made per string: one for its length and one for the descriptor itself.
    const std::vector<BYTE> data = GetDescriptor(hub, port, USB_STRING_DESCRIPTOR_TYPE, index, length);
    return ToUtf8(USBDescriptors::ParseStringDescriptor(data.data(), data.size()));
}

std::vector<BYTE> GetConfigurationDescriptor(HANDLE hub, ULONG port, BYTE index) {
    const std::uint16_t length = GetDescriptorLength(hub, port, USB_CONFIGURATION_DESCRIPTOR_TYPE, index);
    // This first request is only for the 9-byte header, from which wTotalLength is read before the
    // whole set is fetched with a third request.
    const std::vector<BYTE> head = GetDescriptor(hub, port, USB_CONFIGURATION_DESCRIPTOR_TYPE, index, length);
    const std::uint16_t total = USBDescriptors::ConfigurationTotalLength(head.data(), head.size());
    return GetDescriptor(hub, port, USB_CONFIGURATION_DESCRIPTOR_TYPE, index, total);
}

void GetPrinterMaxPacketSizes(HANDLE hub, ULONG port, const USB_NODE_CONNECTION_INFORMATION& info,
                              std::uint32_t& outPacketSize, std::uint32_t& inPacketSize) {
    outPacketSize = 0;
    inPacketSize = 0;
    // Descriptor indexes count from 0 while configuration values count from
    // 1, so the active set is the one whose bConfigurationValue is current.
    const BYTE current = info.CurrentConfigurationValue;
    // A value of 0 means the device is not configured, so no set can be active and both sizes stay
    // zero.
    if (current == 0) return;
    for (BYTE index = 0; index < info.DeviceDescriptor.bNumConfigurations; ++index) {
        const std::vector<BYTE> set = GetConfigurationDescriptor(hub, port, index);
        // Byte 5 of a configuration descriptor is bConfigurationValue; sets too short to hold it
        // are skipped, and only the first set that matches is used.
        if (set.size() <= 5 || set[5] != current) continue;
        USBDescriptors::FindPrinterMaxPacketSizes(set.data(), set.size(), outPacketSize, inPacketSize);
        return;
    }
}

std::string GetDriverKeyName(HANDLE hub, ULONG port) {
    RequireHub(hub);
    USB_NODE_CONNECTION_DRIVERKEY_NAME first{};
    first.ConnectionIndex = port;
    DWORD returned = 0;
    // The record is fetched twice, as in AskName, first with the bare structure to learn
    // ActualLength.
    if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, &first, sizeof first, &first, sizeof first,
                         &returned, nullptr)) {
        // The hub driver has no key to report for a device that no driver
        // was installed for.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
        TS_THROW(TSRuntimeError, "DeviceIoControl get driver key name size failed");
    }
    std::vector<BYTE> record =
        AllocateRecord(std::max<std::size_t>(first.ActualLength, sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME)));
    // ConnectionIndex leads the record, so the port is written into its first ULONG before the
    // second request.
    std::memcpy(record.data(), &port, sizeof port);
    if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, record.data(),
                         static_cast<DWORD>(record.size()), record.data(), static_cast<DWORD>(record.size()), &returned,
                         nullptr))
        TS_THROW(TSRuntimeError, "DeviceIoControl get driver key name failed");
    // The text is read from DriverKeyName up to the bytes the driver returned.
    return ToUtf8(TextAt(record, offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName), returned));
}

// ---- Lookups and opens ----

std::string FindDevicePathByDriverKeyName(const std::string& driverKeyName) {
    if (driverKeyName.empty()) return {};
    ScopedDeviceInfoList list(PresentInterfaces(GUID_DEVINTERFACE_USB_DEVICE));
    SP_DEVINFO_DATA device{};
    // Devices are compared in list order, and the first whose driver key equals the name gives its
    // first USB device interface path.
    for (DWORD index = 0; NextDevice(list.Get(), index, device); ++index) {
        std::string key;
        if (!ReadDriverKey(list.Get(), device, key) || key != driverKeyName) continue;
        return ToUtf8(FirstInterfacePath(list.Get(), device, GUID_DEVINTERFACE_USB_DEVICE));
    }
    return {};
}

std::string FindDevicePathByVidPid(std::uint32_t vendorId, std::uint32_t productId, const std::string& serialNumber) {
    // When the walk finds no device or a device without a key, the name is empty and the lookup
    // returns an empty path.
    return FindDevicePathByDriverKeyName(
        WalkForFirst<DriverKeyNameResult>(vendorId, productId, serialNumber).driverKeyName);
}

std::string FindChildDevicePathByDriverKeyName(const std::string& driverKeyName) {
    if (driverKeyName.empty()) return {};
    ScopedDeviceInfoList devices(PresentInterfaces(GUID_DEVINTERFACE_USB_DEVICE));
    ScopedDeviceInfoList printers(PresentInterfaces(GUID_DEVINTERFACE_USBPRINT));
    SP_DEVINFO_DATA printer{};
    for (DWORD index = 0; NextDevice(printers.Get(), index, printer); ++index) {
        DEVINST parent = 0;
        // The printing interface's device is a child of the USB device whose key is compared, so
        // its parent is looked up; a printer without a parent is skipped.
        if (CM_Get_Parent(&parent, printer.DevInst, 0) != CR_SUCCESS) continue;
        ULONG length = 0;
        if (CM_Get_Device_ID_Size(&length, parent, 0) != CR_SUCCESS || length == 0)
            TS_THROW(TSRuntimeError, "CM_Get_Device_ID_Size failed");
        // Counted in size_t: a reported length of 0xFFFFFFFF must not wrap.
        std::vector<WCHAR> id = Allocate<WCHAR>(std::size_t{length} + 1, "allocation failed");
        // The buffer holds one more unit than reported so the terminating zero fits.
        if (CM_Get_Device_IDW(parent, id.data(), static_cast<ULONG>(id.size()), 0) != CR_SUCCESS)
            TS_THROW(TSRuntimeError, "CM_Get_Device_ID failed");
        SP_DEVINFO_DATA parentData{};
        parentData.cbSize = sizeof parentData;
        // Opening the parent adds it to the devices list, so its driver key can be read through
        // that list.
        if (!SetupDiOpenDeviceInfoW(devices.Get(), id.data(), nullptr, 0, &parentData))
            TS_THROW(TSRuntimeError, "SetupDiOpenDeviceInfo failed");
        std::string key;
        if (!ReadDriverKey(devices.Get(), parentData, key) || key != driverKeyName) continue;
        // The path returned is that of the printing interface, not of its parent USB device.
        return ToUtf8(FirstInterfacePath(printers.Get(), printer, GUID_DEVINTERFACE_USBPRINT));
    }
    return {};
}

HANDLE OpenUSBDeviceByDriverKeyName(const std::string& driverKeyName) {
    if (driverKeyName.empty()) return INVALID_HANDLE_VALUE;
    return OpenPath(FindDevicePathByDriverKeyName(driverKeyName));
}

HANDLE OpenUSBDeviceByVidPid(std::uint32_t vendorId, std::uint32_t productId, const std::string& serialNumber) {
    return OpenPath(FindDevicePathByVidPid(vendorId, productId, serialNumber));
}

HANDLE OpenUSBChildDeviceByDriverKeyName(const std::string& driverKeyName) {
    return OpenPath(FindChildDevicePathByDriverKeyName(driverKeyName));
}

// Both packet sizes are written from the walk even when no printing interface is found and
// INVALID_HANDLE_VALUE is returned.
HANDLE OpenUSBPrinter(std::uint32_t vendorId, std::uint32_t productId, const std::string& serialNumber,
                      std::uint32_t& outPacketSize, std::uint32_t& inPacketSize) {
    const PrinterConnectionInfoResult printer =
        WalkForFirst<PrinterConnectionInfoResult>(vendorId, productId, serialNumber);
    outPacketSize = printer.maxOutPacketSize;
    inPacketSize = printer.maxInPacketSize;
    return OpenPath(FindChildDevicePathByDriverKeyName(printer.driverKeyName));
}
