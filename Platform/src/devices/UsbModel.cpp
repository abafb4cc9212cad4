/*
 * Builds simulated USB devices from raw descriptor bytes. The base model refuses every
 * data-channel call with ERROR_INVALID_FUNCTION and lets every claim in. The descriptor builders
 * lay out a printer's device, configuration and string descriptors byte by byte. UsbPrinterModel
 * keeps, under one mutex, a queue of transfers waiting for the host, the bytes the host wrote, the
 * IEEE 1284 id and an attached flag. Write, Read and Control fail with ERROR_DEVICE_NOT_CONNECTED
 * until OnAttached runs, and Deliver and OnDetached wake a Read that is waiting.
 */
#include "Platform/Usb.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Platform {

UsbDeviceModel::UsbDeviceModel(UsbDescriptorSet descriptors) : descriptors_(std::move(descriptors)) {}
UsbDeviceModel::~UsbDeviceModel() = default;

DWORD UsbDeviceModel::Write(const BYTE*, DWORD, DWORD& written) {
    written = 0;
    return ERROR_INVALID_FUNCTION;
}

DWORD UsbDeviceModel::Read(BYTE*, DWORD, DWORD& read) {
    read = 0;
    return ERROR_INVALID_FUNCTION;
}

DWORD UsbDeviceModel::Control(DWORD, const BYTE*, DWORD, BYTE*, DWORD, DWORD& returned) {
    returned = 0;
    return ERROR_INVALID_FUNCTION;
}

// The default holds nothing for other processes, so closing the file gives up nothing.
DWORD UsbDeviceModel::ClaimFor(DWORD, DWORD, std::unique_ptr<Claim>& claim) {
    claim.reset();
    return ERROR_SUCCESS;
}

std::vector<BYTE> MakeStringDescriptor(const std::u16string& text) {
    // At most 126 units, so bLength (2 + 2 × 126 = 252) still fits in one byte; longer text is
    // cut. For example, "HP" gives {6, 3, 'H', 0, 'P', 0}.
    const std::size_t units = std::min<std::size_t>(text.size(), 126);
    std::vector<BYTE> out{static_cast<BYTE>(2 + 2 * units), USB_STRING_DESCRIPTOR_TYPE};
    for (std::size_t i = 0; i < units; ++i) {
        // Each UTF-16 unit goes low byte first.
        out.push_back(static_cast<BYTE>(text[i]));
        out.push_back(static_cast<BYTE>(text[i] >> 8));
    }
    return out;
}

UsbDescriptorSet MakeUsbPrinterDescriptors(const UsbPrinterIdentity& id) {
    auto lo = [](WORD v) { return static_cast<BYTE>(v); };
    auto hi = [](WORD v) { return static_cast<BYTE>(v >> 8); };
    UsbDescriptorSet set;
    // The string indexes are fixed at 1, 2 and 3 even when an earlier text is empty, so the serial
    // number keeps index 3 without a product string.
    const BYTE iManufacturer = id.manufacturer.empty() ? 0 : 1;
    const BYTE iProduct = id.product.empty() ? 0 : 2;
    const BYTE iSerial = id.serialNumber.empty() ? 0 : 3;
    // Multi-byte fields are little-endian: bcdUSB 0x0200 is stored as 0x00, 0x02. Class 0 leaves
    // the class to the interfaces, and there is one configuration.
    set.device = {18,
                  USB_DEVICE_DESCRIPTOR_TYPE,
                  0x00,
                  0x02,
                  0,
                  0,
                  0,
                  64,
                  lo(id.vendorId),
                  hi(id.vendorId),
                  lo(id.productId),
                  hi(id.productId),
                  lo(id.bcdDevice),
                  hi(id.bcdDevice),
                  iManufacturer,
                  iProduct,
                  iSerial,
                  1};

    std::vector<BYTE> endpoints;
    BYTE count = 0;
    // bmAttributes 2 marks a bulk endpoint, and count becomes the interface's bNumEndpoints.
    if (id.outPacketSize != 0) {
        endpoints.insert(endpoints.end(),
                         {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x01, 0x02, lo(id.outPacketSize), hi(id.outPacketSize), 0});
        ++count;
    }
    if (id.inPacketSize != 0) {
        endpoints.insert(endpoints.end(),
                         {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x82, 0x02, lo(id.inPacketSize), hi(id.inPacketSize), 0});
        ++count;
    }
    // Protocol 2 is bidirectional, 1 unidirectional.
    std::vector<BYTE> config{
        9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, static_cast<BYTE>(id.composite ? 2 : 1), 1, 0, 0xC0, 50};
    // The interface protocol is 2 only when there is an IN endpoint.
    config.insert(config.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, count, USB_DEVICE_CLASS_PRINTER, 1,
                                 static_cast<BYTE>(id.inPacketSize != 0 ? 2 : 1), 0});
    config.insert(config.end(), endpoints.begin(), endpoints.end());
    if (id.composite) config.insert(config.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, 1, 0, 0, 0xFF, 0, 0, 0});
    // wTotalLength is patched once every part is appended. With both endpoints and the composite
    // interface it is 9 + 9 + 7 + 7 + 9 = 41.
    config[2] = lo(static_cast<WORD>(config.size()));
    config[3] = hi(static_cast<WORD>(config.size()));
    set.configurations.push_back(std::move(config));

    // Index 0 lists one language id, 0x0409, low byte first.
    set.strings[0] = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
    if (iManufacturer) set.strings[iManufacturer] = MakeStringDescriptor(id.manufacturer);
    if (iProduct) set.strings[iProduct] = MakeStringDescriptor(id.product);
    if (iSerial) set.strings[iSerial] = MakeStringDescriptor(id.serialNumber);
    set.currentConfiguration = 1;
    return set;
}

UsbPrinterModel::UsbPrinterModel(const UsbPrinterIdentity& identity)
    : UsbDeviceModel(MakeUsbPrinterDescriptors(identity)) {}

UsbPrinterModel::UsbPrinterModel(UsbDescriptorSet descriptors) : UsbDeviceModel(std::move(descriptors)) {}

void UsbPrinterModel::Deliver(std::vector<BYTE> transfer) {
    {
        std::lock_guard lock(mutex_);
        toHost_.push_back(std::move(transfer));
    }
    // Notifying after the lock is released lets a woken Read take the mutex at once.
    changed_.notify_all();
}

std::size_t UsbPrinterModel::PendingTransfers() const {
    std::lock_guard lock(mutex_);
    return toHost_.size();
}

void UsbPrinterModel::SetReadTimeout(Milliseconds timeout) {
    std::lock_guard lock(mutex_);
    readTimeout_ = timeout;
}

void UsbPrinterModel::SetDeviceId(std::string raw) {
    std::lock_guard lock(mutex_);
    deviceId_ = std::move(raw);
}

std::vector<BYTE> UsbPrinterModel::TakeReceived() {
    std::lock_guard lock(mutex_);
    return std::exchange(received_, {});
}

bool UsbPrinterModel::IsAttached() const {
    std::lock_guard lock(mutex_);
    return attached_;
}

DWORD UsbPrinterModel::Write(const BYTE* data, DWORD length, DWORD& written) {
    written = 0;
    // IsAttached releases the lock before OnHostWrite, so an override may call Deliver. written is
    // set only once OnHostWrite returns.
    if (!IsAttached()) return ERROR_DEVICE_NOT_CONNECTED;
    OnHostWrite(data, length);
    written = length;
    return ERROR_SUCCESS;
}

void UsbPrinterModel::OnHostWrite(const BYTE* data, DWORD length) {
    std::lock_guard lock(mutex_);
    received_.insert(received_.end(), data, data + length);
}

DWORD UsbPrinterModel::Read(BYTE* buffer, DWORD length, DWORD& read) {
    read = 0;
    std::unique_lock lock(mutex_);
    if (!attached_) return ERROR_DEVICE_NOT_CONNECTED;
    // A zero-length read neither waits nor consumes a transfer.
    if (length == 0) return ERROR_SUCCESS;
    auto& clock = GetClock();
    // The wait runs on the machine's clock. It ends when a transfer is queued, when the device is
    // detached, or when readTimeout_ has passed; a time-out still succeeds, with 0 bytes read.
    clock.WaitUntil(lock, changed_, clock.Now() + readTimeout_, [&] { return !toHost_.empty() || !attached_; });
    if (!attached_) return ERROR_DEVICE_NOT_CONNECTED;
    if (toHost_.empty()) return ERROR_SUCCESS;
    auto& front = toHost_.front();
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(length, front.size()));
    std::memcpy(buffer, front.data(), n);
    // A read never spans two transfers. With length 4 and a 10-byte transfer, 4 bytes are returned
    // and the remaining 6 stay at the front for the next read.
    if (n == front.size())
        toHost_.pop_front();
    else
        front.erase(front.begin(), front.begin() + n);
    read = n;
    return ERROR_SUCCESS;
}

DWORD UsbPrinterModel::Control(DWORD code, const BYTE*, DWORD, BYTE* out, DWORD outLength, DWORD& returned) {
    returned = 0;
    std::lock_guard lock(mutex_);
    if (!attached_) return ERROR_DEVICE_NOT_CONNECTED;
    // A detached device fails before the code is checked, and an empty id answers like an unknown
    // code.
    if (code != IOCTL_USBPRINT_GET_1284_ID || deviceId_.empty()) return ERROR_INVALID_FUNCTION;
    // A buffer shorter than the id gets nothing and no partial copy. The id is copied without a
    // terminator.
    if (out == nullptr || outLength < deviceId_.size()) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, deviceId_.data(), deviceId_.size());
    returned = static_cast<DWORD>(deviceId_.size());
    return ERROR_SUCCESS;
}

void UsbPrinterModel::OnAttached() {
    std::lock_guard lock(mutex_);
    attached_ = true;
}

void UsbPrinterModel::OnDetached() {
    {
        std::lock_guard lock(mutex_);
        attached_ = false;
    }
    // Wakes a blocked Read so that it returns ERROR_DEVICE_NOT_CONNECTED at once instead of
    // waiting out its time-out.
    changed_.notify_all();
}

}  // namespace Platform
