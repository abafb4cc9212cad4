/*
 * Implements the Win32 file calls for device paths. CreateFileW accepts only "\\?\" or "\\.\"
 * names, looks them up in the machine's device tree and stores a DeviceFile in the handle table.
 * ReadFile, WriteFile and DeviceIoControl look the handle up and forward to the object. DeviceFile
 * checks that the device is attached, the channel and the access rights before passing work to the
 * USB model or to hub control. Each call reports through Finish, which sets the last error only on
 * failure.
 */
#include "Platform/Files.h"

#include "DeviceState.h"
#include "Platform/Machine.h"

using namespace Platform;
using namespace Platform::detail;

namespace {

// Number of DeviceFile objects constructed and not yet destroyed; being atomic, it stays exact
// whichever threads create and destroy them.
std::atomic<std::size_t> g_liveDeviceFiles{0};

// Stores the count even on failure. The last error is set only when `error` is not ERROR_SUCCESS,
// so a successful call leaves it untouched.
BOOL Finish(DWORD error, DWORD count, LPDWORD countOut) {
    if (countOut != nullptr) *countOut = count;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

namespace Platform::detail {

// The claim, when one was taken, is held for as long as the file object lives.
DeviceFile::DeviceFile(std::shared_ptr<Node> node, std::shared_ptr<Attachment> attachment,
                       std::shared_ptr<UsbDeviceModel> model, Channel channel, DWORD access,
                       std::unique_ptr<UsbDeviceModel::Claim> claim)
    : node_(std::move(node)),
      attachment_(std::move(attachment)),
      model_(std::move(model)),
      channel_(channel),
      access_(access),
      claim_(std::move(claim)) {
    ++g_liveDeviceFiles;
}

DeviceFile::~DeviceFile() {
    --g_liveDeviceFiles;
}

std::size_t DeviceFile::LiveCount() {
    return g_liveDeviceFiles.load();
}

// The checks run in order: attachment, channel, read access. For example, a hub handle opened with
// GENERIC_READ still gets ERROR_INVALID_FUNCTION.
DWORD DeviceFile::Read(BYTE* buffer, DWORD length, DWORD& read) {
    read = 0;
    if (!attachment_->connected) return ERROR_DEVICE_NOT_CONNECTED;
    if (channel_ != Channel::Printer) return ERROR_INVALID_FUNCTION;
    if (!(access_ & GENERIC_READ)) return ERROR_ACCESS_DENIED;
    const DWORD error = model_->Read(buffer, length, read);
    // Pulled while the read waited.
    if (!attachment_->connected) {
        // Any bytes the model delivered are reported as none.
        read = 0;
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    return error;
}

DWORD DeviceFile::Write(const BYTE* data, DWORD length, DWORD& written) {
    written = 0;
    if (!attachment_->connected) return ERROR_DEVICE_NOT_CONNECTED;
    if (channel_ != Channel::Printer) return ERROR_INVALID_FUNCTION;
    if (!(access_ & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
    return model_->Write(data, length, written);
}

// Control codes need no read or write access. Host controller and hub handles go to the hub tree's
// handler, and printer handles go to the model.
DWORD DeviceFile::IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& returned) {
    returned = 0;
    if (!attachment_->connected) return ERROR_DEVICE_NOT_CONNECTED;
    switch (channel_) {
        case Channel::HostController:
        case Channel::Hub:
            return HubIoControl(node_, channel_, code, in, inSize, out, outSize, returned);
        case Channel::Printer:
            return model_->Control(code, in, inSize, out, outSize, returned);
        case Channel::None:
            break;
    }
    return ERROR_INVALID_FUNCTION;
}

// The tree lookup happens under the tree's mutex, and shared pointers to the node, its attachment
// and its model are copied out so they stay valid after the lock is released. A missing or
// unplugged device reports ERROR_FILE_NOT_FOUND before a bad disposition is checked. A claim is
// taken only when read or write access is asked for, so zero-access opens never take one.
HANDLE OpenDevicePath(const std::u16string& name, DWORD access, DWORD shareMode, DWORD disposition) {
    auto& s = GetMachine().Devices().State();
    std::shared_ptr<Node> node;
    std::shared_ptr<Attachment> attachment;
    std::shared_ptr<UsbDeviceModel> model;
    Channel channel = Channel::None;
    {
        std::lock_guard lock(s.mutex);
        const DeviceInterface* itf = nullptr;
        node = s.FindInterface(name, &itf);
        if (!node || !node->present || !node->attachment->connected) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        if (node->faults.openError != ERROR_SUCCESS) {
            SetLastError(node->faults.openError);
            return INVALID_HANDLE_VALUE;
        }
        attachment = node->attachment;
        model = node->model;
        channel = itf->channel;
    }
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Outside the tree's lock: a claim may take a lock file.
    std::unique_ptr<UsbDeviceModel::Claim> claim;
    if (model && (access & (GENERIC_READ | GENERIC_WRITE)) != 0) {
        if (const DWORD refused = model->ClaimFor(access, shareMode, claim); refused != ERROR_SUCCESS) {
            SetLastError(refused);
            return INVALID_HANDLE_VALUE;
        }
    }
    // A successful open sets the last error to ERROR_SUCCESS.
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<DeviceFile>(std::move(node), std::move(attachment), std::move(model), channel,
                                                     access, std::move(claim)));
}

}  // namespace Platform::detail

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void*, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Overlapped handles are refused before the path is examined.
    if (flagsAndAttributes & FILE_FLAG_OVERLAPPED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string text(path);
    if (text.starts_with(u"\\\\?\\") || text.starts_with(u"\\\\.\\"))
        return OpenDevicePath(text.substr(4), access, shareMode, creationDisposition);
    // The machine has no file system yet: only device paths exist.
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// Refusals come in order: overlapped I/O, an unknown handle, then a missing count pointer or a
// null buffer with a nonzero length. A zero-length read with a null buffer is allowed.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read != nullptr) *read = 0;
    if (overlapped != nullptr) return Finish(ERROR_NOT_SUPPORTED, 0, read);
    auto object = LookupHandleAs<FileObject>(file);
    if (!object) return Finish(ERROR_INVALID_HANDLE, 0, read);
    if (read == nullptr || (buffer == nullptr && toRead != 0)) return Finish(ERROR_INVALID_PARAMETER, 0, read);
    DWORD count = 0;
    const DWORD error = object->Read(static_cast<BYTE*>(buffer), toRead, count);
    return Finish(error, count, read);
}

// The same order of checks as ReadFile, for writes.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
    if (written != nullptr) *written = 0;
    if (overlapped != nullptr) return Finish(ERROR_NOT_SUPPORTED, 0, written);
    auto object = LookupHandleAs<FileObject>(file);
    if (!object) return Finish(ERROR_INVALID_HANDLE, 0, written);
    if (written == nullptr || (buffer == nullptr && toWrite != 0)) return Finish(ERROR_INVALID_PARAMETER, 0, written);
    DWORD count = 0;
    const DWORD error = object->Write(static_cast<const BYTE*>(buffer), toWrite, count);
    return Finish(error, count, written);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED overlapped) {
    if (returned != nullptr) *returned = 0;
    if (overlapped != nullptr) return Finish(ERROR_NOT_SUPPORTED, 0, returned);
    auto object = LookupHandleAs<FileObject>(device);
    if (!object) return Finish(ERROR_INVALID_HANDLE, 0, returned);
    // Each buffer may be null only when its size is zero.
    if (returned == nullptr || (in == nullptr && inSize != 0) || (out == nullptr && outSize != 0))
        return Finish(ERROR_INVALID_PARAMETER, 0, returned);
    DWORD count = 0;
    const DWORD error =
        object->IoControl(code, static_cast<const BYTE*>(in), inSize, static_cast<BYTE*>(out), outSize, count);
    return Finish(error, count, returned);
}
