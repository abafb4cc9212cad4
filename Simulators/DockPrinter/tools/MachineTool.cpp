// Sets up the simulated machine kept on disk: the documents the programs
// read, the docks plugged into it and the dock simulator that serves them.
#include "Platform/DockLink.h"
#include "Platform/Machine.h"
#include "Platform/MachineFile.h"
#include "Platform/Paths.h"
#include "Platform/Registry.h"
#include "Platform/Spooler.h"
#include "Platform/UsbQueue.h"
#include "Simulators/DockPrinter/DockStateText.h"
#include "Simulators/DockPrinter/DriverPackage.h"
#include "Tessary/i8n/UTFConversion.h"
#include "ToolFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <variant>
#include <vector>

#ifndef VELMO_DATA_DIR
// The folder install copies its documents from when no --from is given; a build may define it
// beforehand to point elsewhere.
#define VELMO_DATA_DIR "data"
#endif

namespace {

namespace fs = std::filesystem;
using namespace Simulators;
namespace Wire = Platform::DockWire;

// CommandUsage cuts this text by its layout: a command's first line starts with exactly two spaces
// and the command's name, and its further lines start with three or more spaces, so a new entry
// must keep that indentation to be found.
constexpr const char* kUsage =
    "usage: velmo-machine [--root DIR] COMMAND [OPTIONS]\n"
    "Sets up the simulated machine in DIR (default: $VELMO_MACHINE_ROOT).\n"
    "\n"
    "commands:\n"
    "  install [--from DIR] [--path WINPATH]\n"
    "        copy the documents (*.xml of DIR, default the source tree's data/)\n"
    "        into the install folder the registry names; when it names none,\n"
    "        record WINPATH (default C:\\Program Files\\Velmo) there first\n"
    "  attach --product ID [--serial S] [--port N] [--pin PIN]\n"
    "         [--bluetooth-name NAME] [--bluetooth on|off] [--profile ID,SSID[,WPAKEY]]...\n"
    "         [--guid XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX] [--mac XX:XX:XX:XX:XX:XX]\n"
    "         [--firmware VERSION]\n"
    "        plug a dock in: model by USB product id (0x410F Glimmer Dock,\n"
    "        0x4104 Glimmer Dock Wireless, 0x410A Glimmer Photo 4, 0x410B\n"
    "        Glimmer Photo 6 Studio); serial GD0001 and the first free port\n"
    "        unless given (serials differ in more than case); its state\n"
    "        starts from the factory's with the settings given, and a GUID\n"
    "        and MAC address that follow from its serial unless given (a\n"
    "        station's: not multicast, broadcast or zero); a PIN is four\n"
    "        digits; a Wi-Fi model (0x4104, 0x410B) given no --profile holds,\n"
    "        besides \"Default\" (id 0), the empty profiles 1 to 3 (\"Profile 1\"\n"
    "        to \"Profile 3\", no SSID) to fill in; each --profile sets one id;\n"
    "        its device id reports firmware VERSION (default 3.01; letters,\n"
    "        digits and marks, no ';' or ':')\n"
    "  install-driver     put the family's driver package into the driver store\n"
    "  usb-queue SERIAL [--name NAME] [--driver DRIVER]\n"
    "        add a print queue on the dock's USB port as plug and play does,\n"
    "        its PnPData naming the dock's printer node; NAME and DRIVER are\n"
    "        \"Velmo <model>\" unless given\n"
    "  detach SERIAL      pull the dock out and forget its state\n"
    "  start              start the dock simulator in the background\n"
    "  stop               stop it (it keeps the docks' state)\n"
    "  list               the docks, their ports and state, and the simulator\n"
    "  state SERIAL       the dock's whole state\n"
    "  network SSID [--channel N] [--adhoc] [--wep KEY [--shared-key] | --wpa PASSPHRASE]\n"
    "        put a network around the machine: an access point, or with\n"
    "        --adhoc the computer's own ad-hoc network; open, WEP (open system,\n"
    "        or shared key with --shared-key) or WPA; channel 6 unless given;\n"
    "        docks whose profile fits join it, also while the simulator runs,\n"
    "        and announce themselves through the Avahi daemon (network --help\n"
    "        tells more)\n"
    "  printers           the machine's ports and print queues\n"
    "-h or --help among a command's arguments shows that command's usage.\n";

// Printed for network -h or --help in place of the network lines of kUsage, since network's
// options need more room than the summary gives them.
constexpr const char* kNetworkUsage =
    "usage: velmo-machine [--root DIR] network SSID [--channel N] [--adhoc]\n"
    "                     [--wep KEY [--shared-key] | --wpa PASSPHRASE]\n"
    "Puts a network around the machine, in machine.txt (a network of the same\n"
    "SSID is replaced). A dock joins it when one of its profiles fits: the\n"
    "same SSID, mode and security with the same key.\n"
    "\n"
    "  --channel N        its channel, 1 to 14 (default 6)\n"
    "  --adhoc            the computer's own ad-hoc (peer-to-peer) network\n"
    "                     instead of an access point; a dock's ad-hoc profile\n"
    "                     meets it only on its channel\n"
    "  --wep KEY          WEP: KEY is 5 or 13 characters, or 10 or 26\n"
    "                     hexadecimal digits (64 or 128 bits); a profile's key\n"
    "                     fits in any of its spellings; open system\n"
    "                     authentication, as most access points take\n"
    "  --shared-key       with --wep: shared key authentication instead\n"
    "  --wpa PASSPHRASE   WPA with a passphrase of 8 to 63 characters (AES)\n"
    "Without --wep or --wpa the network is open.\n";

// The lines of the usage that describe one command; empty for no command.
std::string CommandUsage(const std::string& command) {
    const std::string_view usage = kUsage;
    std::string out;
    bool inside = false;
    // Each pass takes one line and moves start past its newline, so a last line without one still
    // ends the loop at usage.size(); continuation lines are copied only while the last command
    // line matched.
    for (std::size_t start = 0; start < usage.size();) {
        std::size_t end = usage.find('\n', start);
        if (end == std::string_view::npos) end = usage.size();
        const std::string_view line = usage.substr(start, end - start);
        start = end + 1;
        if (inside && line.starts_with("   ")) {
            out.append(line).append("\n");
            continue;
        }
        // A command line matches only when the name is followed by a space or the line's end:
        // "install" picks "  install [--from DIR] ..." because index 9 is ' ', but not "
        // install-driver", whose index 9 is '-'.
        inside =
            line.starts_with("  " + command) && (line.size() == command.size() + 2 || line[command.size() + 2] == ' ');
        // The two leading spaces are dropped and the usage prefix put in front, e.g. "usage:
        // velmo-machine [--root DIR] detach SERIAL      pull the dock out and forget its state".
        if (inside) out.append("usage: velmo-machine [--root DIR] ").append(line.substr(2)).append("\n");
    }
    return out;
}

// A command line that is wrong (status 2, with the hint to the usage). A
// request that cannot be carried out throws std::runtime_error (status 1).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The options that take a value, by command: "-h" or "--help" given as one
// is that value, anywhere else it asks for the command's usage.
constexpr std::pair<std::string_view, std::string_view> kValuedOptions[] = {
    {"install", "--from"},          {"install", "--path"},     {"attach", "--product"},
    {"attach", "--serial"},         {"attach", "--port"},      {"attach", "--pin"},
    {"attach", "--bluetooth-name"}, {"attach", "--bluetooth"}, {"attach", "--profile"},
    {"attach", "--guid"},           {"attach", "--mac"},       {"attach", "--firmware"},
    {"usb-queue", "--name"},        {"usb-queue", "--driver"}, {"network", "--channel"},
    {"network", "--wep"},           {"network", "--wpa"}};

// A value of a listed option is skipped by stepping i past it: for usb-queue GD0001 --name --help,
// "--name" is found in kValuedOptions and i jumps over "--help", so no help is shown and the queue
// is named "--help". Any other argument, a serial in front included, is checked as it comes.
bool AsksForHelp(std::string_view command, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") return true;
        if (std::ranges::find(kValuedOptions, std::pair<std::string_view, std::string_view>(command, args[i])) !=
            std::end(kValuedOptions))
            ++i;
    }
    return false;
}

// The one serial a command takes.
const std::string& SerialOf(const std::string& command, const std::vector<std::string>& args) {
    // Used by detach and state; a second argument is reported rather than ignored.
    if (args.empty()) throw UsageError(command + ": a serial is missing (" + command + " SERIAL)");
    if (args.size() > 1) throw UsageError(command + ": it takes one serial, got also '" + args[1] + "'");
    return args[0];
}

// One dock model: the USB product id attach is given, the name shown and used for default queue
// and driver names, and whether it has Wi-Fi, which decides whether attach adds blank profiles.
struct Model {
    WORD productId;
    const char* name;
    bool wifi;
};
// Attach looks --product up here; an id not listed is refused with a usage error.
constexpr Model kModels[] = {{0x410F, "Glimmer Dock", false},
                             {0x4104, "Glimmer Dock Wireless", true},
                             {0x410A, "Glimmer Photo 4", false},
                             {0x410B, "Glimmer Photo 6 Studio", true}};

// Compares without regard to case; the four-iterator std::equal also requires equal lengths, so
// "GD0001" matches "gd0001" but not "GD00011". Each byte goes through unsigned char because
// std::tolower is undefined for negative values other than EOF.
bool SameSerial(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Takes decimal, or hexadecimal after a 0x or 0X prefix; the whole text must be consumed and the
// value be at most max. "0x410F" gives 16655, "128" against max 127 fails, "12a" fails because ptr
// stops at 'a', and a value beyond unsigned fails through result_out_of_range.
unsigned ParseNumber(const std::string& text, unsigned max, const std::string& what) {
    unsigned value = 0;
    // A prefix needs at least one digit after it: "0x" alone is read as decimal, stops at 'x' and
    // is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value, hex ? 16 : 10);
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || value > max)
        throw UsageError(what + " must be a number up to " + std::to_string(max) + ", got '" + text + "'");
    return value;
}

// Each public method carries out one command and returns the process status; failures are thrown
// for main to turn into status 1 or 2. Every path it uses is derived from root_, the machine
// folder, and the commands that change files there hold that folder's lock around their read and
// write.
class Tool {
public:
    // docksPath_ is fixed from root_ here and names the list of attached docks.
    explicit Tool(std::string root) : root_(std::move(root)), docksPath_(root_ + "/docks.txt") {}

    // A missing docks.txt means no docks yet and gives an empty list; a malformed one makes
    // ParseDocksText throw.
    std::vector<Platform::DockEntry> Docks() const {
        const auto text = Platform::ReadDiskFile(docksPath_);
        return text ? Platform::ParseDocksText(*text, docksPath_) : std::vector<Platform::DockEntry>{};
    }

    // The simulator's process while one runs for the folder, answering or not.
    std::optional<pid_t> Simulator() const { return Tools::SimulatorLock::Holder(root_); }

    // An empty request serves as a ping: a failed connection, no answer or an answer with any
    // error other than ERROR_SUCCESS all count as not answering.
    bool SimulatorAnswers() const {
        const auto answer = Wire::Call(Platform::DockSocketPath(root_), Wire::Request{});
        return answer && answer->error == ERROR_SUCCESS;
    }

    // Options are taken in pairs and the last --from or --path given wins. The documents are
    // listed before the lock is taken, so a bad or empty folder fails without touching the
    // machine.
    int Install(const std::vector<std::string>& args) {
        std::string from = VELMO_DATA_DIR;
        std::u16string fallback = u"C:\\Program Files\\Velmo";
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] != "--from" && args[i] != "--path")
                throw UsageError("install: unknown option '" + args[i] + "'");
            if (i + 1 >= args.size())
                throw UsageError("install: " + args[i] + (args[i] == "--from" ? " needs a folder" : " needs a path"));
            if (args[i] == "--from") {
                from = args[++i];
            } else {
                fallback = Wide(args[++i]);
            }
        }
        std::error_code error;
        // The error_code overloads keep filesystem failures from throwing; a missing folder is a
        // usage error.
        if (!fs::is_directory(from, error)) throw UsageError("install: no folder " + from);
        std::vector<fs::path> documents;
        // Iteration stops at the first error, which is reported below; only entries whose
        // extension is exactly ".xml" are kept, and subfolders are not searched.
        for (fs::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error))
            if (entry->path().extension() == ".xml") documents.push_back(entry->path());
        if (error) throw std::runtime_error("cannot read the folder " + from + ": " + error.message());
        if (documents.empty()) throw UsageError("install: " + from + " holds no documents (*.xml)");
        // The install path read, or recorded, and the documents copied are one change.
        const Platform::MachineFolderLock lock(root_);
        // The registry calls below act on the machine loaded here from root_, while the lock keeps
        // other changes out.
        Platform::LoadMachine(root_);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmo\\HV7300", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open the product's registry key");
        // The buffer holds 260 UTF-16 units and size is given in bytes (520); on success the
        // string is cut at its first NUL, since the stored value carries its terminator and the
        // rest of the buffer stays zeros.
        std::u16string installPath(260, u'\0');
        DWORD size = static_cast<DWORD>(installPath.size() * sizeof(char16_t));
        DWORD type = 0;
        if (RegQueryValueExW(key, u"InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(installPath.data()), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            installPath.resize(std::char_traits<char16_t>::length(installPath.c_str()));
        } else {
            // With no InstallPath, or one not of type REG_SZ, the fallback is recorded; its byte
            // count includes the terminating NUL, e.g. the 24 units of the default path plus one
            // give 50 bytes.
            installPath = fallback;
            const DWORD bytes = static_cast<DWORD>((installPath.size() + 1) * sizeof(char16_t));
            if (RegSetValueExW(key, u"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(installPath.c_str()),
                               bytes) != ERROR_SUCCESS) {
                // The key is closed on this failure path too before throwing.
                RegCloseKey(key);
                throw std::runtime_error("cannot record the install path in the registry");
            }
        }
        RegCloseKey(key);
        // MapPath gives the disk folder that stands for the Windows path; it is made with its
        // parents when missing.
        const fs::path target = Platform::MapPath(installPath.c_str());
        fs::create_directories(target, error);
        if (error) throw std::runtime_error("cannot make the install folder " + target.string() + ": " + error.message());
        for (const auto& document : documents) {
            const auto text = Platform::ReadDiskFile(document.string());
            // A document listed earlier but gone by now is reported rather than skipped.
            if (!text) throw std::runtime_error("cannot read " + document.string() + ": it is gone");
            Tools::WriteTextFile((target / document.filename()).string(), *text);
        }
        std::cout << "installed " << documents.size() << " documents into " << target.string() << "\n";
        return 0;
    }

    // Every attach option takes a value, so options are read in pairs; the state starts as the
    // factory's and each option overrides one setting. The GUID and MAC are settled only after the
    // loop, since their defaults follow from the final --serial.
    int Attach(const std::vector<std::string>& args) {
        Platform::DockEntry entry;
        entry.serial = "GD0001";
        std::optional<unsigned> port;
        auto state = Dock::FactoryState();
        std::optional<std::string> guid;
        std::optional<std::string> mac;
        std::set<int> profiles;
        bool haveProduct = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& option = args[i];
            if (i + 1 >= args.size()) throw UsageError("attach: " + option + " needs a value");
            const std::string value = args[++i];
            if (option == "--product") {
                entry.productId = static_cast<WORD>(ParseNumber(value, 0xFFFF, "the product id"));
                haveProduct = true;
            } else if (option == "--serial") {
                entry.serial = value;
            } else if (option == "--port") {
                // ParseNumber caps the port at 127 and zero is refused next, so a port is 1 to
                // 127, matching the 128 slots of taken below.
                port = ParseNumber(value, 127, "the port");
                if (*port == 0) throw UsageError("ports count from 1");
            } else if (option == "--pin") {
                // As the Bluetooth plug-in and the dock take a PIN.
                if (value.size() != 4 || !std::all_of(value.begin(), value.end(), [](char c) {
                        return c >= '0' && c <= '9';
                    }))
                    throw UsageError("--pin takes four digits (0-9), got '" + value + "'");
                state.pin = value;
            } else if (option == "--bluetooth-name") {
                state.bluetooth.friendlyName = value;
            } else if (option == "--bluetooth") {
                if (value != "on" && value != "off") throw UsageError("--bluetooth is on or off, got '" + value + "'");
                state.bluetooth.enabled = value == "on";
            } else if (option == "--profile") {
                // AddProfile returns the id it filled; the set catches the same id given twice,
                // where the later profile would otherwise replace the earlier one.
                const int id = AddProfile(state, value);
                if (!profiles.insert(id).second)
                    throw UsageError("--profile: profile " + std::to_string(id) + " is given twice");
            } else if (option == "--guid") {
                guid = HexPattern(option, value, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
                // HexPattern returns the canonical form, so an all-zero GUID holds nothing but '0'
                // and '-'.
                if (guid->find_first_not_of("0-") == std::string::npos)
                    throw UsageError("--guid: the all-zero GUID names no dock");
            } else if (option == "--firmware") {
                if (!Dock::IsFirmwareText(value))
                    throw UsageError("--firmware takes 1 to 63 letters, digits and marks, no ';' or ':', got '" +
                                     value + "'");
                state.firmware = value;
            } else if (option == "--mac") {
                mac = HexPattern(option, value, "XX:XX:XX:XX:XX:XX");
                // A dock's own address: a station's, never a group's.
                if (mac->find_first_not_of("0:") == std::string::npos)
                    throw UsageError("--mac: " + *mac + " is no station's address");
                if (*mac == "FF:FF:FF:FF:FF:FF")
                    throw UsageError("--mac: " + *mac + " is the broadcast address, not a dock's");
                // The low bit of the first byte marks a group address: "01:00:5E:00:00:01" has
                // first byte 0x01, odd, and is refused, while "02:00:00:00:00:01" passes.
                if (std::stoi(mac->substr(0, 2), nullptr, 16) & 1)
                    throw UsageError("--mac: " + *mac + " is a multicast address (its first byte is odd), not a dock's");
            } else {
                throw UsageError("attach: unknown option '" + option + "'");
            }
        }
        if (!haveProduct) throw UsageError("attach: --product is required");
        // Only the GUID and MAC of this serial's factory state are used; all other settings come
        // from the state built from the options.
        const auto own = Dock::FactoryState(entry.serial);
        state.guid = guid.value_or(own.guid);
        state.macAddress = mac.value_or(own.macAddress);
        // A Wi-Fi model given no --profile gets the blank profiles; given any --profile, only
        // those are added beside what the factory state holds.
        for (const auto& model : kModels) {
            if (model.productId != entry.productId) continue;
            entry.product = model.name;
            if (model.wifi && profiles.empty()) Dock::AddBlankProfiles(state);
        }
        if (entry.product.empty()) throw UsageError("attach: no model has the product id " + ToHex(entry.productId));
        // Checked as the programs will read it (the serial's characters above all).
        entry.port = port.value_or(1);
        try {
            Platform::ParseDocksText(Platform::FormatDocksText({entry}), docksPath_);
        } catch (const Platform::MachineFileError&) {
            throw UsageError("attach: a serial number has 1 to 64 letters, digits, '-' or '_'");
        }
        // The serial and the port are checked, or chosen, in the change that
        // takes them.
        const Platform::MachineFolderLock lock(root_);
        // From here the list is read, checked and written under one lock, so two attaches cannot
        // take the same serial or port.
        auto docks = Docks();
        // Indexed by port number; slot 0 stays unused since ports count from 1.
        std::vector<bool> taken(128, false);
        for (const auto& dock : docks) {
            // Docks announce themselves by their serials in lower case.
            if (SameSerial(dock.serial, entry.serial))
                throw std::runtime_error("a dock with serial " + dock.serial + " is attached already" +
                                         (dock.serial == entry.serial ? "" : " (serials differ in more than case)"));
            taken[dock.port] = true;
        }
        if (port && taken[*port]) throw std::runtime_error("port " + std::to_string(*port) + " is taken");
        if (!port) {
            // The lowest free port wins: with docks on ports 1 and 3, the search from index 1
            // finds index 2 and the dock goes on port 2.
            const auto free = std::find(taken.begin() + 1, taken.end(), false);
            if (free == taken.end()) throw std::runtime_error("every port (1 to 127) is taken");
            port = static_cast<unsigned>(free - taken.begin());
        }
        entry.port = *port;
        docks.push_back(entry);
        // The state first, so that no dock is listed without it; it goes
        // again when the list cannot be written.
        const auto statePath = Dock::StatePath(root_, entry.serial);
        Tools::WriteTextFile(statePath, Dock::FormatStateText(state));
        try {
            Tools::WriteTextFile(docksPath_, Platform::FormatDocksText(docks));
        } catch (const std::exception&) {
            ::unlink(statePath.c_str());
            throw;
        }
        std::cout << "attached " << entry.product << " " << entry.serial << " on port " << entry.port << "\n";
        return 0;
    }

    // Unlike attach, the serial must match exactly, case included.
    int Detach(const std::vector<std::string>& args) {
        const auto& serial = SerialOf("detach", args);
        const Platform::MachineFolderLock lock(root_);
        auto docks = Docks();
        const auto it = std::find_if(docks.begin(), docks.end(), [&](const auto& d) { return d.serial == serial; });
        if (it == docks.end()) throw std::runtime_error("no dock with serial " + serial + " is attached");
        docks.erase(it);
        // The entry first, so that no dock is listed without its state.
        Tools::WriteTextFile(docksPath_, Platform::FormatDocksText(docks));
        const auto statePath = Dock::StatePath(root_, serial);
        // A dock may have no state file, its state then being the factory's, so ENOENT is not an
        // error; any other failure is reported after the dock is already off the list, as the
        // message says.
        if (::unlink(statePath.c_str()) != 0 && errno != ENOENT)
            throw std::runtime_error("detached " + serial + ", but cannot remove its state " + statePath + ": " +
                                     std::strerror(errno));
        std::cout << "detached " << serial << "\n";
        return 0;
    }

    // The turn lock is held until this returns, so starts and stops in other processes wait. A
    // simulator is spawned here only when none holds the folder; otherwise AwaitAnswer waits for
    // the one there and may spawn one itself if that one ends.
    int Start() {
        std::optional<Platform::MachineFolderLock> turn;
        TakeTurn(turn, "start");
        // A simulator started otherwise races this one; the one that holds
        // its lock serves, the others end.
        Spawned ours;
        if (!Simulator()) ours = Spawn();
        // serving is the process id of the simulator that answered, whichever start spawned it.
        const auto serving = AwaitAnswer(ours);
        if (!serving) {
            if (const auto silent = Simulator())
                throw std::runtime_error("the dock simulator (process " + std::to_string(*silent) +
                                         ") does not answer; velmo-machine stop ends it");
            throw std::runtime_error("the dock simulator did not start: " + ours.Reason());
        }
        // When the answering process is not the one this start spawned, another start's simulator
        // or one already running serves, and this start changed nothing.
        if (!ours.process || *serving != ours.process->Pid()) {
            std::cout << "the dock simulator is running already\n";
            return 0;
        }
        std::cout << "dock simulator started\n";
        // Checked only after a fresh start; the simulator runs without the daemon but cannot
        // announce docks.
        if (!AvahiDaemonRuns())
            std::cerr << "velmo-machine: no Avahi daemon is running, so docks that join a network will not be "
                         "announced\n";
        return 0;
    }

    // Without a machine folder nothing can be running, and returning here takes no lock at all.
    int Stop() {
        std::error_code error;
        if (!fs::is_directory(root_, error)) {
            std::cout << "the dock simulator is not running\n";
            return 0;
        }
        std::optional<Platform::MachineFolderLock> turn;
        TakeTurn(turn, "stop");
        // The simulator is looked up under the turn lock, so no start of this tool can replace it
        // before it is signalled.
        const auto simulator = Simulator();
        if (!simulator) {
            std::cout << "the dock simulator is not running\n";
            return 0;
        }
        // Signals go to that process, never to another given its number later.
        const Process process(*simulator);
        Wire::Request quit;
        quit.op = Wire::kQuit;
        // A successful answer means the simulator accepted the quit; it is then given up to 20 s
        // to let go of the lock before End is used.
        const auto answer = Wire::Call(SocketPath(), quit);
        if (!answer || answer->error != ERROR_SUCCESS) {
            std::cout << "the dock simulator does not answer; ending process " << *simulator << "\n";
            End(process);
        } else if (!AwaitEnd(*simulator)) {
            // Its docks withdraw their announcements first, within seconds.
            std::cout << "the dock simulator did not end; ending process " << *simulator << "\n";
            End(process);
        }
        std::cout << "dock simulator stopped\n";
        // The docks whose state the simulator could not save, a line each
        // ("serial: reason").
        if (answer && answer->error == ERROR_SUCCESS && !answer->data.empty()) {
            std::istringstream lines(std::string(answer->data.begin(), answer->data.end()));
            std::string docks;
            int count = 0;
            for (std::string line; std::getline(lines, line);) {
                const auto colon = line.find(": ");
                if (colon == std::string::npos) continue;
                docks += (count++ == 0 ? "" : ", ") + line.substr(0, colon) + " (" + line.substr(colon + 2) + ")";
            }
            throw std::runtime_error("could not save the state of " + std::string(count == 1 ? "dock " : "docks ") +
                                     docks + "; " + (count == 1 ? "its" : "their") + " last changes are lost");
        }
        return 0;
    }

    // Names as the person typed them, in UTF-8.
    static std::string Narrow(const std::u16string& text) {
        // Used only for output, so text that cannot be converted prints as "?" instead of failing
        // the command.
        try {
            return Tessary::UTF16ToUTF8String(text.data(), static_cast<int>(text.size()));
        } catch (const std::exception&) {
            return "?";
        }
    }

    int InstallDriver() {
        // The family's packages go in as one change.
        const Platform::MachineFolderLock lock(root_);
        // Each package returned by VelmoDriverPackages goes into the loaded machine's driver
        // store, and its description and first hardware id are printed.
        Platform::LoadMachine(root_);
        for (const auto& package : VelmoDriverPackages()) {
            Platform::GetMachine().Drivers().Install(package);
            std::cout << "installed driver \"" << Narrow(package.description) << "\" for "
                      << Narrow(package.hardwareIds.front()) << "\n";
        }
        return 0;
    }

    int UsbQueue(const std::vector<std::string>& args) {
        // The serial must come first; a first argument starting with "--" is taken as a missing
        // serial. The options follow in pairs, the last of each winning.
        if (args.empty() || args[0].starts_with("--"))
            throw UsageError("usb-queue: a serial is missing (usb-queue SERIAL [--name NAME] [--driver DRIVER])");
        const std::string& serial = args[0];
        std::optional<std::string> givenName;
        std::optional<std::string> givenDriver;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] != "--name" && args[i] != "--driver")
                throw UsageError("usb-queue: unknown option '" + args[i] + "'");
            if (i + 1 >= args.size()) throw UsageError("usb-queue: " + args[i] + " needs a value");
            (args[i] == "--name" ? givenName : givenDriver) = args[i + 1];
            ++i;
        }
        // The name is checked before the lock so that bad input fails without touching the
        // machine; the error shows control characters escaped so they stay visible.
        if (givenName && !Platform::IsValidPrinterName(Wide(*givenName)))
            throw UsageError(
                "usb-queue: a queue name has 1 to 220 characters, none of them ',', '\\' or a control "
                "character, got '" +
                Platform::EscapeControlCharacters(*givenName) + "'");
        // Converted only so that a driver name that is not UTF-8 fails here as a usage error; the
        // result is not kept.
        if (givenDriver) Wide(*givenDriver);
        // The dock, the queue's name and its port are checked in the change
        // that adds it.
        const Platform::MachineFolderLock lock(root_);
        const auto docks = Docks();
        const auto dock = std::find_if(docks.begin(), docks.end(), [&](const auto& d) { return d.serial == serial; });
        if (dock == docks.end()) throw std::runtime_error("no dock with serial " + serial + " is attached");
        // Both default to "Velmo " and the model, e.g. "Velmo Glimmer Dock" for 0x410F, so a
        // second queue for the same model meets the FindPrinter check below unless --name is
        // given.
        const std::string name = givenName.value_or("Velmo " + dock->product);
        const std::string driver = givenDriver.value_or("Velmo " + dock->product);
        // The programs see the docks where LoadMachine plugs them in, under
        // the ids the tree gives a device by its serial number.
        Platform::LoadMachine(root_);
        if (Platform::GetMachine().Spooler().FindPrinter(Wide(name)))
            throw std::runtime_error("usb-queue: cannot add \"" + name + "\": a printer of that name exists" +
                                     (givenName ? "" : "; --name gives this dock's queue another name"));
        char vidPid[32];
        // The instance id takes four upper-case hex digits for each id, e.g.
        // "USB\VID_xxxx&PID_410F\" followed by the serial; the 22 characters and the NUL fit
        // vidPid.
        std::snprintf(vidPid, sizeof vidPid, "USB\\VID_%04X&PID_%04X\\", dock->vendorId, dock->productId);
        const std::u16string instanceId = Wide(vidPid + dock->serial);
        DEVINST device = 0;
        // The node is found only when LoadMachine plugged the dock in under that id; otherwise the
        // dock counts as not on the bus.
        if (CM_Locate_DevNodeW(&device, instanceId.c_str(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
            throw std::runtime_error("dock " + serial + " is not on the machine's USB bus");
        std::u16string port;
        try {
            // A std::invalid_argument from AddUsbPrinterQueue is passed on as a runtime_error
            // whose message names the queue; it ends with status 1.
            port = Platform::AddUsbPrinterQueue(Wide(name), Wide(driver), device);
        } catch (const std::invalid_argument& error) {
            throw std::runtime_error("usb-queue: cannot add \"" + name + "\": " + error.what());
        }
        std::cout << "added queue \"" << name << "\" on " << Narrow(port) << " for " << dock->serial << " ("
                  << Narrow(Platform::UsbPrinterInstanceId(device)) << ")\n";
        return 0;
    }

    int List() {
        // The list and the states as one change left them.
        std::vector<Platform::DockEntry> docks;
        // Each slot holds either the parsed state or the message of the error reading it threw, in
        // the same order as docks.
        std::vector<std::variant<Dock::PrinterState, std::string>> states;
        {
            const auto lock = ReadLock();
            docks = Docks();
            for (const auto& dock : docks) {
                try {
                    // Only std::runtime_error is turned into a message; any other exception ends
                    // the command.
                    states.emplace_back(State(dock.serial));
                } catch (const std::runtime_error& error) {
                    states.emplace_back(error.what());
                }
            }
        }
        // One status serves every dock below, so the simulator is asked for it once.
        const auto status = SimulatorStatus();
        std::cout << "dock simulator: " << status << "\n";
        if (docks.empty()) std::cout << "no docks attached\n";
        int result = 0;
        for (std::size_t i = 0; i < docks.size(); ++i) {
            const auto& dock = docks[i];
            std::cout << dock.serial << "  " << ToHex(dock.productId) << " " << dock.product << "  port " << dock.port
                      << "\n";
            if (const auto* damaged = std::get_if<std::string>(&states[i])) {
                // The others are listed still; the status tells of this one.
                std::cout << "  its state cannot be read" << std::endl;
                std::cerr << "velmo-machine: the state of dock " << dock.serial << " cannot be read: " << *damaged
                          << std::endl;
                result = 1;
                continue;
            }
            const auto& state = std::get<Dock::PrinterState>(states[i]);
            std::cout << "  pin \"" << state.pin << "\", bluetooth " << (state.bluetooth.enabled ? "on" : "off")
                      << " \"" << state.bluetooth.friendlyName << "\", " << state.bluetooth.pairedDevices.size()
                      << " paired, " << state.profiles.size() << " profiles\n";
            // Only the exact "running" of SimulatorStatus asks each dock for its network line; a
            // stopped or silent simulator leaves that line out.
            if (status == "running") {
                Wire::Request ask;
                ask.op = Wire::kNetwork;
                ask.serial = dock.serial;
                const auto answer = Wire::Call(SocketPath(), ask);
                if (answer && answer->error == ERROR_SUCCESS && !answer->data.empty())
                    std::cout << "  " << std::string(answer->data.begin(), answer->data.end()) << "\n";
            }
        }
        return result;
    }

    int ShowState(const std::vector<std::string>& args) {
        const auto& serial = SerialOf("state", args);
        // The lambda bounds the read lock to the lookup and the read, so printing happens after it
        // is released; a dock without a state file shows its factory state.
        const auto state = [&] {
            const auto lock = ReadLock();
            const auto docks = Docks();
            if (std::none_of(docks.begin(), docks.end(), [&](const auto& d) { return d.serial == serial; }))
                throw std::runtime_error("no dock with serial " + serial + " is attached");
            return State(serial);
        }();
        std::cout << Dock::FormatStateText(state);
        return 0;
    }

    int Network(const std::vector<std::string>& args) {
        // The SSID is the first argument and 1 to 32 bytes; flags and valued options follow in any
        // order, and a repeated option's last value wins.
        if (args.empty() || args[0].empty() || args[0].size() > 32)
            throw UsageError(
                "network SSID (1 to 32 bytes) [--channel N] [--adhoc] [--wep KEY [--shared-key] | --wpa "
                "PASSPHRASE]");
        if (args[0].starts_with("--"))
            throw UsageError("network: the SSID comes first, then the options (got '" + args[0] + "')");
        Platform::AccessPoint point;
        point.ssid = args[0];
        point.channel = 6;
        bool wep = false;
        bool wpa = false;
        bool sharedKey = false;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& option = args[i];
            if (option == "--adhoc") {
                point.mode = Platform::WifiMode::AdHoc;
                continue;
            }
            if (option == "--shared-key") {
                sharedKey = true;
                continue;
            }
            if (option != "--channel" && option != "--wep" && option != "--wpa")
                throw UsageError("network: unknown option '" + option + "'");
            if (i + 1 >= args.size()) throw UsageError("network: " + option + " needs a value");
            const std::string value = args[++i];
            if (option == "--channel") {
                // ParseNumber caps the channel at 14 and zero is refused next, so a channel is 1
                // to 14.
                point.channel = static_cast<int>(ParseNumber(value, 14, "the channel"));
                if (point.channel == 0) throw UsageError("channels count from 1");
            } else if (option == "--wep") {
                // WepKeyBytes gives the key's bytes from either spelling: 5 bytes (5 characters or
                // 10 hex digits) mean 64-bit WEP, any other accepted length 128-bit; the key is
                // kept as typed.
                const auto bytes = Platform::WepKeyBytes(value);
                if (!bytes) throw UsageError("a WEP key has 5 or 13 characters, or 10 or 26 hexadecimal digits");
                point.encryption =
                    bytes->size() == 5 ? Platform::WifiEncryption::Wep64 : Platform::WifiEncryption::Wep128;
                point.wepKeys[0] = value;
                wep = true;
            } else {
                // The length counts bytes of the UTF-8 text, so a passphrase of 8 multi-byte
                // characters may exceed 8.
                if (value.size() < 8 || value.size() > 63) throw UsageError("a WPA passphrase has 8 to 63 characters");
                point.authentication = Platform::WifiAuthentication::WpaPsk;
                point.encryption = Platform::WifiEncryption::Aes;
                point.wpaKey = value;
                wpa = true;
            }
        }
        // Checked after the loop since options come in any order.
        if (wep && wpa) throw UsageError("network: a network takes --wep or --wpa, not both");
        if (sharedKey && !wep) throw UsageError("network: --shared-key goes with --wep");
        // Only shared key authentication is set here; open-system WEP keeps the authentication the
        // access point starts with.
        if (sharedKey) point.authentication = Platform::WifiAuthentication::Shared;
        const std::string path = root_ + "/machine.txt";
        // A network of that SSID is replaced in the change that adds this one.
        const Platform::MachineFolderLock lock(root_);
        const auto text = Platform::ReadDiskFile(path);
        auto settings = text ? Platform::ParseMachineSettingsText(*text, path) : Platform::MachineSettings{};
        // The settings are read, changed and written under the lock; a network with exactly the
        // same SSID is dropped and the new one appended at the end.
        std::erase_if(settings.networks, [&](const auto& other) { return other.ssid == point.ssid; });
        settings.networks.push_back(point);
        Tools::WriteTextFile(path, Platform::FormatMachineSettingsText(settings));
        // E.g. --wep with --shared-key gives "WEP (shared key)", and neither --wep nor --wpa gives
        // "open".
        const char* security = wpa ? "WPA" : !wep ? "open" : sharedKey ? "WEP (shared key)" : "WEP (open system)";
        std::cout << (point.mode == Platform::WifiMode::AdHoc ? "ad-hoc " : "") << "network \"" << point.ssid
                  << "\" on channel " << point.channel << ", " << security << "\n";
        return 0;
    }

    int Printers() {
        // Reads the spooler of the machine loaded from root_; the folded keys of its maps are not
        // printed, and a port's address and device name appear only when it has an address.
        Platform::LoadMachine(root_);
        const auto spooler = Platform::GetMachine().Spooler().Snapshot();
        if (spooler.ports.empty()) std::cout << "no ports\n";
        for (const auto& [folded, port] : spooler.ports) {
            std::cout << "port " << Narrow(port.name);
            if (!port.address.empty()) std::cout << "  " << Narrow(port.address) << "  " << Narrow(port.deviceName);
            std::cout << "\n";
        }
        if (spooler.printers.empty()) std::cout << "no printers\n";
        for (const auto& [folded, queue] : spooler.printers) {
            std::cout << "printer \"" << Narrow(queue.name) << "\"  port " << Narrow(queue.port) << "  driver \""
                      << Narrow(queue.driver) << "\"\n";
        }
        return 0;
    }

private:
    // Held by a start or a stop from its beginning to its end, so that one
    // given while another is on its way waits for it; the machine folder's
    // own lock stays free for the simulator and the programs meanwhile.
    static constexpr const char* kTurnLock = ".simulator-turn.lock";
    // Longer than a start (30 s for its simulator to answer, after one on
    // its way out ended) or a stop (20 s for the simulator to end, 25 more
    // to end it by force) lasts.
    static constexpr std::chrono::seconds kTurnBound{90};

    void TakeTurn(std::optional<Platform::MachineFolderLock>& turn, const std::string& verb) const {
        try {
            // The first try waits for nothing, so the waiting message is printed only when someone
            // else holds the turn; the lock is put into the caller's optional so it lasts until
            // the caller returns.
            turn.emplace(root_, std::chrono::milliseconds(0), kTurnLock);
            return;
        } catch (const Platform::MachineBusyError&) {
        }
        std::cout << "waiting for " << Platform::MachineFolderLock::Holder(root_, kTurnLock) << " to finish starting or stopping the dock simulator"
                  << std::endl;
        try {
            turn.emplace(root_, kTurnBound, kTurnLock);
        } catch (const Platform::MachineBusyError&) {
            throw std::runtime_error("cannot " + verb + " the dock simulator: " + Platform::MachineFolderLock::Holder(root_, kTurnLock) +
                                     " has been starting or stopping it for longer than " +
                                     std::to_string(kTurnBound.count()) + " s");
        }
    }


    // The machine folder's lock for reading files that one change writes
    // together (the list and the docks' states); none where no folder is,
    // so that a look makes none.
    std::unique_ptr<Platform::MachineFolderLock> ReadLock() const {
        std::error_code error;
        // Without a folder there is nothing to read: Docks and State then give an empty list or
        // factory states, and the null pointer releases nothing.
        if (!fs::is_directory(root_, error)) return nullptr;
        return std::make_unique<Platform::MachineFolderLock>(root_);
    }

    // Returns one of three texts; List compares against "running" exactly.
    std::string SimulatorStatus() const {
        const auto simulator = Simulator();
        if (!simulator) return "stopped";
        if (SimulatorAnswers()) return "running";
        return "not answering (process " + std::to_string(*simulator) + ")";
    }

    // A process held by a pidfd, so a signal reaches it or nothing.
    class Process {
    public:
        // If pidfd_open fails with ESRCH the process had already ended and gone_ records that;
        // after any other failure fd_ is negative, Signal sends nothing and Ended falls back to
        // kill(pid, 0).
        explicit Process(pid_t pid)
            : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))), gone_(fd_ < 0 && errno == ESRCH) {}
        ~Process() {
            if (fd_ >= 0) ::close(fd_);
        }
        Process(const Process&) = delete;
        Process& operator=(const Process&) = delete;
        pid_t Pid() const { return pid_; }
        void Signal(int signal) const {
            if (fd_ >= 0) ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0);
        }
        // Whether it has ended.
        bool Ended() const {
            if (fd_ < 0) return gone_ || (::kill(pid_, 0) != 0 && errno == ESRCH);
            // A pidfd becomes readable once its process ends, so a poll with zero timeout answers
            // without waiting.
            pollfd ended{fd_, POLLIN, 0};
            return ::poll(&ended, 1, 0) > 0;
        }

    private:
        pid_t pid_;
        int fd_;
        bool gone_;
    };

    // A simulator this start spawned, and where its messages begin in the log.
    struct Spawned {
        // process is null when this start spawned nothing; log and logFrom let Reason read only
        // this run's lines.
        std::unique_ptr<Process> process;
        std::string log;
        off_t logFrom = 0;

        // Why it ended: the lines it wrote to the log.
        std::string Reason() const {
            std::string reason;
            try {
                const auto text = Platform::ReadDiskFile(log);
                // Only text from logFrom on belongs to this run; a log shorter than logFrom gives
                // nothing. Lines "velmo-dock-simulator: cannot bind", "" and
                // "velmo-dock-simulator: exiting" give "cannot bind; exiting", and a read error
                // leaves the reason empty.
                std::istringstream lines(text && static_cast<std::size_t>(logFrom) <= text->size()
                                             ? text->substr(static_cast<std::size_t>(logFrom))
                                             : std::string());
                const std::string prefix = "velmo-dock-simulator: ";
                for (std::string line; std::getline(lines, line);) {
                    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
                    if (line.empty()) continue;
                    reason += (reason.empty() ? "" : "; ") + line;
                }
            } catch (const std::exception&) {
            }
            return reason.empty() ? "it gave no reason in " + log : reason;
        }
    };

    // Starts the simulator detached from this process and its terminal,
    // its messages going to the log in the machine folder.
    Spawned Spawn() const {
        // The simulator program is looked for beside this tool, in ProgramDirectory.
        const std::string program = Platform::ProgramDirectory() + "/velmo-dock-simulator";
        Spawned spawned;
        spawned.log = root_ + "/dock-simulator.log";
        std::error_code folderError;
        fs::create_directories(root_, folderError);
        if (folderError)
            throw std::runtime_error("cannot make the machine folder " + root_ + ": " + folderError.message());
        // O_APPEND keeps earlier runs' messages; logFrom records where this run's begin, for
        // Reason.
        const int log = ::open(spawned.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log < 0)
            throw std::runtime_error("cannot start the dock simulator: cannot write its log " + spawned.log + ": " +
                                     std::strerror(errno));
        spawned.logFrom = ::lseek(log, 0, SEEK_END);
        if (spawned.logFrom < 0) spawned.logFrom = 0;
        int told[2];
        // The pipe carries the simulator's process id back from the middle process; O_CLOEXEC
        // keeps its ends out of the program that is run.
        if (::pipe2(told, O_CLOEXEC) != 0) {
            ::close(log);
            throw std::runtime_error(std::string("cannot start the dock simulator: ") + std::strerror(errno));
        }
        const pid_t child = ::fork();
        if (child < 0) {
            const std::string reason = std::strerror(errno);
            ::close(told[0]);
            ::close(told[1]);
            ::close(log);
            throw std::runtime_error("cannot start the dock simulator: " + reason);
        }
        if (child == 0) {
            ::setsid();
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            if (null >= 0) ::dup2(null, STDIN_FILENO);
            // The second fork leaves the simulator a child of neither this tool nor its session:
            // the middle process writes the id and exits at once. If this fork fails, simulator is
            // -1, which is still written and makes the parent report that it could not be forked.
            const pid_t simulator = ::fork();
            if (simulator != 0) {
                const bool sent = ::write(told[1], &simulator, sizeof simulator) == sizeof simulator;
                ::_exit(sent ? 0 : 1);
            }
            ::execl(program.c_str(), program.c_str(), "--root", root_.c_str(), static_cast<char*>(nullptr));
            const std::string failed = "velmo-dock-simulator: cannot run " + program + ": " + std::strerror(errno) + "\n";
            const ssize_t written = ::write(STDERR_FILENO, failed.data(), failed.size());
            ::_exit(written < 0 ? 126 : 127);
        }
        ::close(told[1]);
        ::close(log);
        // Only the middle process is waited for, so it leaves no zombie; its status is not looked
        // at, the id comes from the pipe, written before that process exited.
        int status = 0;
        ::waitpid(child, &status, 0);
        pid_t simulator = -1;
        const bool got = ::read(told[0], &simulator, sizeof simulator) == sizeof simulator;
        ::close(told[0]);
        if (!got || simulator <= 0) throw std::runtime_error("cannot start the dock simulator: it could not be forked");
        spawned.process = std::make_unique<Process>(simulator);
        return spawned;
    }

    // The simulator that holds the lock once it answers; nullopt when none
    // does in time, or the one this start spawned ended without serving.
    // One without its socket is starting or on its way out: it is given
    // longer, and when it ends before this start spawned one, one is
    // spawned then.
    std::optional<pid_t> AwaitAnswer(Spawned& ours) const {
        using Clock = std::chrono::steady_clock;
        // A simulator starting on a busy machine is given long: one that
        // fails ends, and says why.
        auto until = Clock::now() + std::chrono::seconds(ours.process ? 30 : 5);
        // socketless marks when a simulator of another start was first seen without its socket;
        // told keeps the waiting message to one.
        std::optional<Clock::time_point> socketless;
        bool told = false;
        std::error_code error;
        for (;;) {
            // Each 50 ms pass: a simulator holding the lock that answers is returned; with none
            // there and none spawned, one is spawned and given 30 s; with none there and ours
            // ended, the start failed; a socketless one of another start gets 30 s more, once,
            // after a second.
            const auto simulator = Simulator();
            if (simulator && SimulatorAnswers()) return simulator;
            if (!simulator && !ours.process) {
                ours = Spawn();
                until = Clock::now() + std::chrono::seconds(30);
            } else if (!simulator && ours.process->Ended()) {
                return std::nullopt;
            } else if (simulator && !ours.process && !fs::exists(SocketPath(), error)) {
                if (!socketless) socketless = Clock::now();
                if (!told && Clock::now() - *socketless >= std::chrono::seconds(1)) {
                    std::cout << "waiting for the dock simulator (process " << *simulator << ") to end or answer"
                              << std::endl;
                    told = true;
                    until = Clock::now() + std::chrono::seconds(30);
                }
            }
            if (Clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string SocketPath() const { return Platform::DockSocketPath(root_); }

    // Whether that simulator let go of the lock within the given seconds
    // (another may hold it by then).
    bool AwaitEnd(pid_t simulator, int seconds = 20) const {
        // The wait ends as soon as the lock is free or held by another process id, polling every
        // 50 ms.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (Simulator() == simulator) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Whether the process is stopped by a signal (not by a tracer).
    static bool Stopped(pid_t pid) {
        try {
            // /proc/<pid>/stat reads "pid (name) state ..."; the last ')' is taken because the
            // name may itself hold one. 'T' marks a stop by signal, while a tracer's stop shows as
            // 't' and does not match.
            const auto stat = Platform::ReadDiskFile("/proc/" + std::to_string(pid) + "/stat");
            const auto end = stat ? stat->rfind(')') : std::string::npos;
            return end != std::string::npos && stat->compare(end, 3, ") T") == 0;
        } catch (const std::exception&) {
            return false;  // it has ended
        }
    }

    // Ends a simulator that does not answer or does not end: as a stop ends
    // it when it still can, else at once. Each signal goes only while the
    // process still holds the lock.
    void End(const Process& simulator) const {
        // Nothing is sent when the lock is no longer held by this process, e.g. when it ended
        // between the quit and here.
        if (Simulator() != simulator.Pid()) return;
        // A stopped process takes the signal once it is let run again. Only
        // a stopped one is continued: SIGCONT also cancels the stop a tracer
        // asks for, and a process ending under a leak checker would wait for
        // that stop for ever.
        const bool stopped = Stopped(simulator.Pid());
        // SIGTERM lets it end as a stop would; after 20 s comes SIGKILL and 5 s more before giving
        // up.
        simulator.Signal(SIGTERM);
        if (stopped) simulator.Signal(SIGCONT);
        if (AwaitEnd(simulator.Pid())) return;
        simulator.Signal(SIGKILL);
        if (!AwaitEnd(simulator.Pid(), 5))
            throw std::runtime_error("the dock simulator (process " + std::to_string(simulator.Pid()) +
                                     ") did not end");
    }

    // Where the Avahi daemon listens while it runs; avahi-publish needs it.
    static bool AvahiDaemonRuns() {
        // A connection proves that a daemon listens; the socket is closed at once.
        const int fd = Wire::Connect("/run/avahi-daemon/socket");
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }

    Dock::PrinterState State(const std::string& serial) const {
        // A dock without a state file reads as the factory state for its serial; a malformed file
        // throws from ParseStateText.
        const auto path = Dock::StatePath(root_, serial);
        const auto text = Platform::ReadDiskFile(path);
        return text ? Dock::ParseStateText(*text, path) : Dock::FactoryState(serial);
    }

    // Names given on the command line are UTF-8.
    static std::u16string Wide(const std::string& utf8) {
        // A conversion failure becomes a UsageError, so text that is not UTF-8 ends with status 2.
        try {
            const auto units = Tessary::UTF8ToUTF16Buffer(utf8.data(), static_cast<int>(utf8.size()));
            return std::u16string(units.begin(), units.end());
        } catch (const std::exception&) {
            throw UsageError("a name must be UTF-8 text");
        }
    }

    // The value in capitals when it fits the pattern, whose X stand for hex digits.
    static std::string HexPattern(const std::string& option, const std::string& value, std::string_view pattern) {
        // Copies until the first character that breaks the pattern: "aa:bb:cc:dd:ee:0f" gives
        // "AA:BB:CC:DD:EE:0F", while "aa-bb-..." stops at index 2 and leaves out too short.
        std::string out;
        for (std::size_t i = 0; i < value.size() && i < pattern.size(); ++i) {
            const bool hex = std::isxdigit(static_cast<unsigned char>(value[i])) != 0;
            if (pattern[i] == 'X' ? !hex : value[i] != pattern[i]) break;
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(value[i]))));
        }
        // Both lengths are checked: a value longer than the pattern fails on its size even when
        // its start fits.
        if (value.size() != pattern.size() || out.size() != pattern.size())
            throw UsageError(option + " takes " + std::string(pattern) + " (X a hex digit), got '" + value + "'");
        return out;
    }

    static std::string ToHex(WORD value) {
        // E.g. 0x410F gives "0x410F"; the 8-byte buffer fits those 6 characters and the NUL for
        // any WORD.
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", value);
        return text;
    }

    // The id of the profile set.
    static int AddProfile(Dock::PrinterState& state, const std::string& value) {
        std::vector<std::string> parts;
        // Splits at every comma: "1,Home,secret123" gives three parts, "1,Home" two (no key), "1"
        // one and "1,Home,a,b" four, the last two refused below.
        std::size_t start = 0;
        while (true) {
            const auto comma = value.find(',', start);
            // With no comma left, comma - start exceeds the text, so substr takes the rest.
            parts.push_back(value.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (parts.size() < 2 || parts.size() > 3 || parts[1].empty() || parts[1].size() > 32)
            throw UsageError("--profile ID,SSID[,WPAKEY] (an SSID of 1 to 32 bytes), got '" + value + "'");
        // The id is 0 to 255; whether it is already in use is checked by the caller only among the
        // --profile options given.
        const int id = static_cast<int>(ParseNumber(parts[0], 255, "the profile id"));
        Dock::Profile profile;
        profile.id = id;
        // Each profile made here gets country "US", domain "FCC" and its SSID as its name; without
        // a key the wifi mode fields keep Dock::Profile's own values.
        profile.country = "US";
        profile.domain = "FCC";
        profile.profileName = parts[1];
        profile.wifi.ssid = parts[1];
        if (parts.size() == 3) {
            if (parts[2].size() < 8 || parts[2].size() > 63) throw UsageError("a WPA key has 8 to 63 characters");
            profile.wifi.network = Dock::NetworkMode::WpaPsk;
            profile.wifi.data = Dock::DataMode::Aes;
            profile.wifi.keys = Dock::KeyKind::WpaPsk;
            profile.wifi.wpaKey = parts[2];
        }
        // Keyed by id, so an id the factory state already holds is replaced.
        state.profiles[id] = profile;
        return id;
    }

    // The machine folder every path here starts from.
    std::string root_;
    // root_ + "/docks.txt", the list of attached docks.
    std::string docksPath_;
};

}  // namespace

int main(int argc, char** argv) {
    // --root is taken only as the first two arguments; a lone "--root" is a usage error with
    // status 2.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string root;
    if (args.size() == 1 && args[0] == "--root") {
        std::cerr << "velmo-machine: --root needs a folder\n(velmo-machine --help shows the usage)\n";
        return 2;
    }
    if (args.size() >= 2 && args[0] == "--root") {
        root = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << kUsage;
        return 0;
    }
    // Setting the variable makes Platform::MachineRoot return the given folder; without --root it
    // comes from the VELMO_MACHINE_ROOT already set.
    if (!root.empty()) ::setenv("VELMO_MACHINE_ROOT", root.c_str(), 1);
    Tool tool(Platform::MachineRoot());
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Help for an unknown command finds no usage lines and falls through to the dispatch, which
    // reports the unknown command.
    if (AsksForHelp(command, rest)) {
        if (command == "network") {
            std::cout << kNetworkUsage;
            return 0;
        }
        if (const std::string usage = CommandUsage(command); !usage.empty()) {
            std::cout << usage;
            return 0;
        }
    }
    try {
        if (command == "install") return tool.Install(rest);
        if (command == "attach") return tool.Attach(rest);
        if (command == "usb-queue") return tool.UsbQueue(rest);
        if (command == "detach") return tool.Detach(rest);
        if (command == "state") return tool.ShowState(rest);
        if (command == "network") return tool.Network(rest);
        // The commands that take no arguments, in a table: any argument given to one of them is a
        // usage error.
        const std::pair<const char*, int (Tool::*)()> bare[] = {{"install-driver", &Tool::InstallDriver},
                                                                {"start", &Tool::Start},
                                                                {"stop", &Tool::Stop},
                                                                {"list", &Tool::List},
                                                                {"printers", &Tool::Printers}};
        for (const auto& [name, run] : bare) {
            if (command != name) continue;
            if (!rest.empty()) throw UsageError(command + ": it takes no arguments, got '" + rest[0] + "'");
            return (tool.*run)();
        }
        throw UsageError("unknown command '" + command + "'");
    } catch (const UsageError& error) {
        std::cerr << "velmo-machine: " << error.what() << "\n(velmo-machine --help shows the usage)\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "velmo-machine: " << error.what() << "\n";
        return 1;
    }
}
