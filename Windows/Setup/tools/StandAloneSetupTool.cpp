// velmo-standalone-setup: runs the setup library's StandAloneSetup on the
// machine kept on disk, as the product's installer would, says which queue
// it added (or why it added none) and shows the print queues afterwards.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Istrova.h"
#include "Platform/DriverStore.h"
#include "Platform/Machine.h"
#include "Platform/MachineFile.h"
#include "Platform/Spooler.h"
#include "PortMonitorException.h"
#include "PrinterInstallSteps.h"
#include "Tessary/i8n/UTFConversion.h"

namespace {

using PortMonitorUtilities::PortMonitorException;

struct Queue {
    std::string name, port, driver;
};

std::string Narrow(std::u16string_view text) {
    return Tessary::UTF16ToUTF8String(text.data(), static_cast<int>(text.size()));
}

std::string Narrow(LPCWSTR text) {
    return text == nullptr ? std::string() : Narrow(std::u16string_view(text));
}

std::vector<Queue> Queues() {
    DWORD needed = 0, returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, buffer.data(), needed, &needed, &returned)) return {};
    std::vector<Queue> queues;
    for (DWORD i = 0; i < returned; ++i) {
        PRINTER_INFO_4W info;
        std::memcpy(&info, buffer.data() + i * sizeof(info), sizeof(info));
        Queue queue{Narrow(info.pPrinterName), {}, {}};
        HANDLE printer = nullptr;
        if (OpenPrinterW(info.pPrinterName, &printer, nullptr)) {
            DWORD size = 0;
            GetPrinterW(printer, 2, nullptr, 0, &size);
            std::vector<BYTE> details(size);
            if (size != 0 && GetPrinterW(printer, 2, details.data(), size, &size)) {
                PRINTER_INFO_2W two;
                std::memcpy(&two, details.data(), sizeof(two));
                queue.port = Narrow(two.pPortName);
                queue.driver = Narrow(two.pDriverName);
            }
            ClosePrinter(printer);
        }
        queues.push_back(std::move(queue));
    }
    return queues;
}

// The system's error behind a failed step, in words.
std::string Reason(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return "the user is not allowed to";
        case ERROR_CANTWRITE:
            return "the machine's files cannot be written";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "out of memory";
        case ERROR_PRINTER_ALREADY_EXISTS:
            return "other programs took each free name first";
        case ERROR_UNKNOWN_PRINTER_DRIVER:
            return "the driver is not installed";
        default:
            return "error " + std::to_string(error);
    }
}

// Why no queue was added, from the step that stopped and what it threw.
std::string WhyNoQueue(Istrova::StandAloneStep step, const PortMonitorException* failure) {
    using Istrova::StandAloneStep;
    const std::string why = failure != nullptr ? " (" + Reason(failure->Cause()) + ")" : "";
    switch (step) {
        case StandAloneStep::Driver:
            // The library finds no driver and a failing search alike.
            try {
                if (Platform::GetMachine().Drivers().Compatible({Istrova::StandAloneHardwareId()}).empty())
                    return "the driver package is not installed (velmo-machine install-driver puts it in)";
            } catch (const std::exception&) {
                // The store cannot be read: the step's own failure says so.
            }
            return "the driver could not be selected" + why;
        case StandAloneStep::ColourProfiles:
            return "the driver package's files could not be listed" + why;
        case StandAloneStep::Port:
            return "the port monitor made no port" + why;
        case StandAloneStep::PrinterName:
            return "the printer's name could not be read from the printer description" + why;
        case StandAloneStep::Queue:
            return "the spooler did not add the queue" + why;
    }
    return "the setup failed" + why;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: velmo-standalone-setup\n"
        "Installs the family's USB printer queue on the machine in $VELMO_MACHINE_ROOT\n"
        "as the product's installer does, through the setup library libIstrova.so,\n"
        "says which queue it added and lists the print queues.\n";
    if (const auto status = Platform::StartProgram(argc, argv, "velmo-standalone-setup", kUsage, 0))
        return *status;
    // The product's installer puts the port monitor in before it calls the
    // library; a monitor that is there already stays.
    try {
        PrinterInstall::InstallPortMonitor();
    } catch (const PortMonitorException& e) {
        std::fprintf(stderr, "velmo-standalone-setup: the port monitor cannot be installed (%s)\n",
                     Reason(e.Code()).c_str());
        return 1;
    } catch (const std::exception&) {
        std::fputs("velmo-standalone-setup: the port monitor cannot be installed\n", stderr);
        return 1;
    }
    // The steps StandAloneSetup takes, which tell what they added: the
    // queues listed afterwards may hold others' too.
    Istrova::StandAloneStep reached{};
    std::string failure;
    Istrova::StandAloneQueue added;
    try {
        added = Istrova::InstallStandAlonePrinter(reached);
    } catch (const PortMonitorException& e) {
        failure = WhyNoQueue(reached, &e);
    } catch (const std::exception&) {
        failure = WhyNoQueue(reached, nullptr);
    }
    if (failure.empty())
        std::printf("added queue \"%s\" on %s\n", Narrow(added.name).c_str(), Narrow(added.port).c_str());
    for (const Queue& queue : Queues()) {
        std::printf("queue \"%s\"  port %s  driver \"%s\"\n", queue.name.c_str(), queue.port.c_str(),
                    queue.driver.c_str());
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "velmo-standalone-setup: no queue was added: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
