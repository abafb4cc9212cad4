// Opens the properties of a print queue of the machine kept on disk as the
// printer driver's user interface does: the user-interface plug-in adds its
// pages and a person works them through the terminal front end.
//
//   velmo-printer-properties QUEUE [--document] [--plugin NAME.dll --class {GUID}]
#include "Mfc/DriverSheet.h"

#include "Platform/MachineFile.h"
#include "Platform/PrintMonitor.h"
#include "Tessary/i8n/UTFConversion.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Printed in full after every command-line refusal, and alone for --help; it also lists the exit
// statuses 0, 1 and 2 that main returns.
constexpr const char* kUsage =
    "usage: velmo-printer-properties QUEUE [--document] [--monitor NAME.dll|none]\n"
    "                                [--plugin NAME.dll --class {GUID}]\n"
    "Opens the properties of the print queue QUEUE of the simulated machine\n"
    "($VELMO_MACHINE_ROOT, default ~/.velmo-machine) with the printer driver's\n"
    "user-interface plug-in, and shows the pages it adds: on a terminal you\n"
    "work them with the terminal's commands (help lists them); with\n"
    "VELMO_UI_SCRIPT set they run a script of the same commands (\"-\": read\n"
    "from standard input).\n"
    "  --document   the properties of a document printed on the queue instead\n"
    "               of the printer's own\n"
    "  --monitor    the language monitor that answers the printer's device id\n"
    "               over the queue's port (default Kemblin.dll; none: no\n"
    "               device id but what the queue stores)\n"
    "  --plugin     the plug-in library (default Gorlith.dll) and the class id\n"
    "  --class      of its object (default that of Gorlith.dll)\n"
    "  --help       show this text\n"
    "When the printer behind the queue cannot be read (it does not answer, no\n"
    "dock is on the queue's port, another program is using it), the program\n"
    "says why on standard error and shows the pages all the same.\n"
    "Exit status: 0 when the sheet ended with OK or Cancel, 1 when it could not\n"
    "be opened or the printer could not be read, 2 for a bad command line or a\n"
    "failed script.\n";

// {ABCE80D7-9F46-11D1-882A-00C04FB961EC}
constexpr CLSID kDefaultClass{0xABCE80D7, 0x9F46, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

// Reports a command-line error followed by the usage text and gives status 2 for main to return.
int Refuse(const std::string& reason) {
    std::fprintf(stderr, "velmo-printer-properties: %s\n%s", reason.c_str(), kUsage);
    return 2;
}

// The help scan skips the value of these options, so "--plugin --help" takes "--help" as the
// plug-in name, not as a request for help.
bool TakesValue(const std::string& option) {
    return option == "--monitor" || option == "--plugin" || option == "--class";
}

// Gives 0..15 for a hexadecimal digit in either case and -1 for anything else; ParseGuid relies on
// -1 to reject the text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", braces optional.
std::optional<GUID> ParseGuid(std::string text) {
    // A braced 38-character form is cut to its 36 inner characters; any other length fails at the
    // next check.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    std::string hex;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Dashes must stand at positions 8, 13, 18 and 23 and nowhere else, which leaves exactly
        // 32 hex digits in hex.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) return std::nullopt;
        if (dash) continue;
        if (HexDigit(text[i]) < 0) return std::nullopt;
        hex += text[i];
    }
    // Reads digits hex digits from offset at as a big-endian number; for example, "0A1B" gives
    // 0x0A1B.
    auto number = [&](std::size_t at, std::size_t digits) {
        unsigned long long value = 0;
        for (std::size_t i = 0; i < digits; ++i) value = value * 16 + static_cast<unsigned>(HexDigit(hex[at + i]));
        return value;
    };
    // The first 8 digits fill Data1, the next two groups of 4 fill Data2 and Data3, and the last
    // 16 give Data4's 8 bytes, two digits each, in text order.
    GUID guid{static_cast<DWORD>(number(0, 8)), static_cast<WORD>(number(8, 4)), static_cast<WORD>(number(12, 4)), {}};
    for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<BYTE>(number(16 + 2 * i, 2));
    return guid;
}

// A name typed on the command line, in UTF-8; nullopt when it is not.
std::optional<std::u16string> Widen(const std::string& text) {
    try {
        // A conversion failure arrives as an exception and becomes nullopt, so main can refuse the
        // argument.
        const auto units = Tessary::UTF8ToUTF16Buffer(text.data(), static_cast<int>(text.size()));
        return std::u16string(units.begin(), units.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Used only for messages: a name that cannot be converted shows as "?" rather than ending the
// error report.
std::string Narrow(const std::u16string& text) {
    try {
        return Tessary::UTF16ToUTF8String(text.data(), static_cast<int>(text.size()));
    } catch (const std::exception&) {
        return "?";
    }
}

// The queue's language monitor on its port, as the spooler keeps it: the
// queue's "DEVICE_ID" then comes from the printer. Throws std::runtime_error
// saying, in words, why the printer cannot be reached that way.
class QueueMonitor {
public:
    // Loads the monitor library in the member initialiser, reads the queue's level-2 info for its
    // port, opens that port through the library's OpenPortEx over the USB port monitor, and only
    // then binds the opened port to the queue.
    QueueMonitor(const std::u16string& queue, const std::u16string& library) : monitor_(Load(library)) {
        HANDLE printer = nullptr;
        if (!OpenPrinterW(queue.c_str(), &printer, nullptr)) throw std::runtime_error("the queue cannot be opened");
        DWORD needed = 0;
        // The first call only asks for the size; the extra PRINTER_INFO_2W keeps the buffer at
        // least one record long even when needed stays 0, so level2 can be read.
        GetPrinterW(printer, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed + sizeof(PRINTER_INFO_2W));
        const BOOL read = GetPrinterW(printer, 2, info.data(), static_cast<DWORD>(info.size()), &needed);
        ClosePrinter(printer);
        const auto* level2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
        if (!read || level2->pPortName == nullptr) throw std::runtime_error("the queue has no port");
        // The copies give OpenPortEx writable buffers for the port and queue names.
        std::u16string port = level2->pPortName, name = queue;
        MONITOR portMonitor = Platform::UsbPortMonitor();
        // A library without OpenPortEx loads, but it cannot serve as a language monitor, so it is
        // refused before any port is opened.
        if (monitor_->Table().pfnOpenPortEx == nullptr)
            throw std::runtime_error(Narrow(library) + " is no language monitor");
        if (!monitor_->Table().pfnOpenPortEx(port.data(), name.data(), &port_, &portMonitor)) {
            // The USB port monitor numbers the printers present.
            const DWORD error = GetLastError();
            // Each known error is worded for the person; any other code is reported by its number.
            if (error == ERROR_FILE_NOT_FOUND) throw std::runtime_error("no dock is on its port " + Narrow(port));
            if (error == ERROR_INVALID_PARAMETER)
                throw std::runtime_error("its port " + Narrow(port) + " is no USB port");
            if (error == ERROR_SHARING_VIOLATION) throw std::runtime_error("another program is using it");
            throw std::runtime_error("its port " + Narrow(port) + " cannot be opened (error " + std::to_string(error) +
                                     ")");
        }
        // Made only once the port is open; the destructor drops it before closing the port.
        binding_ = std::make_unique<Platform::LanguageMonitorBinding>(queue, monitor_->Table(), port_);
    }
    // Releases in reverse order: first the binding, which was made with the port, then the port
    // through the monitor's ClosePort; monitor_, declared first, goes last.
    ~QueueMonitor() {
        binding_.reset();
        if (port_ != nullptr && monitor_->Table().pfnClosePort != nullptr) monitor_->Table().pfnClosePort(port_);
    }
    // Not copyable, since each copy's destructor would close the same port.
    QueueMonitor(const QueueMonitor&) = delete;
    QueueMonitor& operator=(const QueueMonitor&) = delete;

private:
    // Rethrows a load failure as a message naming the library, with the loader's own reason in
    // parentheses.
    static std::unique_ptr<Platform::LoadedPrintMonitor> Load(const std::u16string& library) {
        try {
            return std::make_unique<Platform::LoadedPrintMonitor>(library);
        } catch (const std::exception& e) {
            throw std::runtime_error("the language monitor " + Narrow(library) + " cannot be loaded (" + e.what() +
                                     ")");
        }
    }

    std::unique_ptr<Platform::LoadedPrintMonitor> monitor_;
    HANDLE port_ = nullptr;
    std::unique_ptr<Platform::LanguageMonitorBinding> binding_;
};

// Rejects bytes below 0x20 and DEL; bytes of multi-byte UTF-8 characters are 0x80 and up, so they
// pass.
bool HasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Why the printer behind the queue gives no device id, in words; empty when
// it gives one (or the queue keeps one of its own).
std::string WhyDeviceIdUnread(const std::u16string& queue) {
    HANDLE printer = nullptr;
    if (!OpenPrinterW(queue.c_str(), &printer, nullptr)) return "the queue cannot be opened";
    // ERROR_MORE_DATA still means an id is there, so a 1024-byte buffer is enough to decide.
    std::vector<BYTE> id(1024);
    DWORD type = 0, needed = 0;
    const DWORD error =
        GetPrinterDataW(printer, u"DEVICE_ID", &type, id.data(), static_cast<DWORD>(id.size()), &needed);
    ClosePrinter(printer);
    if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) return {};
    // A device that is not connected and a transfer that times out are both worded as the printer
    // not answering.
    if (error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_SEM_TIMEOUT) return "it does not answer";
    return "it gives no device id (error " + std::to_string(error) + ")";
}

// Why the plug-in library could not be loaded as the sheet's plug-in, in
// words; asked right after the load failed.
std::string WhyPluginUnloaded(const std::string& plugin, HRESULT result) {
    // GetLastError is read before any other call can change it; the checks below use it only
    // together with E_FAIL.
    const DWORD error = GetLastError();
    if (result == E_FAIL && error == ERROR_MOD_NOT_FOUND) return "no plug-in " + plugin + " is installed";
    // A library without the plug-ins' exports, or whose object is not the
    // printer interface's plug-in.
    if ((result == E_FAIL && error == ERROR_PROC_NOT_FOUND) || result == E_NOINTERFACE)
        return plugin + " is not a printer plug-in";
    if (result == CLASS_E_CLASSNOTAVAILABLE) return plugin + " has no plug-in of the class given";
    // Any other result is shown as eight hex digits, for example 0x80004005 for E_FAIL with an
    // unexpected error.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    return "the plug-in " + plugin + " did not start (" + code + ")";
}

}  // namespace

// Parses and checks the command line, then confirms the queue exists, tries to read the printer
// through its language monitor, loads the plug-in, asks it for device or document pages and runs
// the sheet modally. A printer that could not be read still gets its pages, but an OK or Cancel
// then ends with status 1.
int main(int argc, char** argv) {
    std::string queue;
    std::string plugin = "Gorlith.dll";
    std::string monitor = "Kemblin.dll";
    std::optional<GUID> clsid;
    bool document = false;
    // Asking for help wins wherever it stands, but as an option's value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Skipping the option's value here keeps it from ever being read as --help.
        if (TakesValue(arg)) ++i;
    }
    // The second pass does the actual parsing; a missing value or an unknown option is refused
    // with status 2 at once.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--document") {
            document = true;
        } else if (arg == "--monitor") {
            if (i + 1 >= argc) return Refuse(arg + " needs a value");
            monitor = argv[++i];
        } else if (arg == "--plugin" || arg == "--class") {
            if (i + 1 >= argc) return Refuse(arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--plugin") {
                plugin = value;
            } else if (!(clsid = ParseGuid(value))) {
                return Refuse("'" + value + "' is not a class id");
            }
        } else if (arg.starts_with("-")) {
            return Refuse("unknown option '" + arg + "'");
        } else if (!queue.empty()) {
            return Refuse("one queue at a time ('" + queue + "', then '" + arg + "')");
        } else {
            queue = arg;
        }
    }
    if (queue.empty()) return Refuse("no queue given");
    const auto wideQueue = Widen(queue), widePlugin = Widen(plugin), wideMonitor = Widen(monitor);
    // The wide forms serve every API call below; the UTF-8 forms appear only in messages.
    if (!wideQueue || !widePlugin || !wideMonitor) return Refuse("names must be UTF-8 text");
    if (HasControlCharacter(queue) || HasControlCharacter(plugin) || HasControlCharacter(monitor))
        return Refuse("names hold no control characters");
    // Only a plug-in named exactly as the default may leave out --class, because kDefaultClass is
    // used in its place.
    if (plugin != "Gorlith.dll" && !clsid) return Refuse("--plugin needs --class");
    try {
        Platform::LoadMachine();
        // Nothing else is worth trying, nor telling, for a queue that is not there.
        HANDLE printer = nullptr;
        if (!OpenPrinterW(wideQueue->c_str(), &printer, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_INVALID_PRINTER_NAME) {
                std::fprintf(stderr, "velmo-printer-properties: no print queue named \"%s\"\n", queue.c_str());
            } else {
                std::fprintf(stderr, "velmo-printer-properties: cannot open the queue \"%s\" (error %u)\n",
                             queue.c_str(), static_cast<unsigned>(error));
            }
            return 1;
        }
        // The handle was needed only to show that the queue exists.
        ClosePrinter(printer);
        // The pages show what they can of a printer that cannot be read; the
        // person hears why at once, and the status tells it at the end.
        std::string unread;
        std::unique_ptr<QueueMonitor> queueMonitor;
        // With "none", no monitor is opened and unread stays empty, so the status depends on the
        // sheet alone.
        if (monitor != "none") {
            try {
                queueMonitor = std::make_unique<QueueMonitor>(*wideQueue, *wideMonitor);
                // The device id is asked for only after the port is bound, so it is read from the
                // printer over the port.
                unread = WhyDeviceIdUnread(*wideQueue);
            } catch (const std::exception& e) {
                // The monitor's failure reasons become text here, and the run goes on to the
                // pages.
                unread = e.what();
            }
            if (!unread.empty())
                std::fprintf(stderr, "velmo-printer-properties: the printer behind \"%s\" could not be read: %s\n",
                             queue.c_str(), unread.c_str());
        }
        Platform::PrinterUiHost host;
        // Without --class, the default class id is used whatever the library.
        HRESULT result = host.Load(*widePlugin, clsid.value_or(kDefaultClass));
        if (FAILED(result)) {
            std::fprintf(stderr, "velmo-printer-properties: %s\n", WhyPluginUnloaded(plugin, result).c_str());
            return 1;
        }
        result = host.Open(*wideQueue);
        if (FAILED(result)) {
            std::fprintf(stderr, "velmo-printer-properties: cannot open the queue \"%s\" (0x%08X, error %u)\n",
                         queue.c_str(), static_cast<unsigned>(result), static_cast<unsigned>(GetLastError()));
            return 1;
        }
        // Even when this call succeeds, a sheet left with no page ends with status 1.
        result = document ? host.DocumentPropertySheets() : host.DevicePropertySheets();
        // For example, the queue "Office" gives the title "Office Document Properties" with
        // --document and "Office Properties" without it.
        Mfc::DriverPropertySheet sheet(host, *wideQueue + (document ? u" Document Properties" : u" Properties"));
        if (FAILED(result) || sheet.PageCount() == 0) {
            std::fprintf(stderr, "velmo-printer-properties: the plug-in added no page (0x%08X)\n",
                         static_cast<unsigned>(result));
            return 1;
        }
        // Any ending other than OK or Cancel counts as the sheet not having been shown.
        const INT_PTR ended = sheet.DoModal();
        if (ended != IDOK && ended != IDCANCEL) {
            std::fprintf(stderr, "velmo-printer-properties: the sheet could not be shown\n");
            return 1;
        }
        // The ending goes to standard output; a printer that could not be read still makes the
        // status 1 after an OK.
        std::printf("%s\n", ended == IDOK ? "OK" : "Cancel");
        return unread.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmo-printer-properties: %s\n", e.what());
        return 1;
    }
}
