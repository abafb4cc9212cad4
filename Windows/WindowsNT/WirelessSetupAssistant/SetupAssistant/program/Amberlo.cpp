// The setup assistant program, on the machine kept under the machine root:
//   Amberlo [queue name]
#include "WirelessSetupAssistantApp.h"

#include "Platform/MachineFile.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
CWirelessSetupAssistantApp theApp;

constexpr const char* kUsage =
    "usage: Amberlo [QUEUE]\n"
    "The setup assistant: a wizard that adds a printer of the family to the\n"
    "simulated machine ($VELMO_MACHINE_ROOT, default ~/.velmo-machine).\n"
    "Without QUEUE it adds a printer that announces itself on the network.\n"
    "With the name of a print queue on a USB port it begins with the wireless\n"
    "dock on that queue: its wireless settings, then its installation. A name\n"
    "that begins with \"-\" follows \"--\"; any other option, or a second name,\n"
    "is refused with status 2.\n"
    "On a terminal you work the wizard with the terminal's commands (help\n"
    "lists them); with VELMO_UI_SCRIPT set it runs a script of the same\n"
    "commands (\"-\": read from standard input). When no wizard opens, the\n"
    "program says why on standard error; it ends with status 1 when the\n"
    "wizard could not start for what it was asked (0 when it brought an open\n"
    "one forward).\n";
}  // namespace

int main(int argc, char** argv) {
    if (const auto status = Platform::StartProgram(argc, argv, "Amberlo", kUsage)) return *status;
    // "--" only ends the options: the queue is the argument after it.
    std::vector<char*> arguments(argv, argv + argc);
    if (arguments.size() > 1 && std::strcmp(arguments[1], "--") == 0) arguments.erase(arguments.begin() + 1);
    const int status = AfxWinMain(static_cast<int>(arguments.size()), arguments.data());
    // The wizard's own start-up ends quietly; whoever started it hears why.
    // The reason may quote the queue name given, whatever it holds.
    if (!theApp.Refusal().empty())
        std::fprintf(stderr, "Amberlo: %s\n", Platform::EscapeControlCharacters(theApp.Refusal()).c_str());
    return theApp.StartFailed() ? 1 : status;
}
