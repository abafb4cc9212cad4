// The configuration utility program, on the machine kept under the machine
// root.
#include "ConfigUtilityApp.h"

#include "Platform/MachineFile.h"

#include <cstdio>
#include <string>

namespace {
// The application object that AfxWinMain runs. main gives it the teller before AfxWinMain and
// reads its refusal and failure flags after it returns.
CConfigUtilityApp theApp;

constexpr const char* kUsage =
    "usage: Fandrel\n"
    "The configuration utility: lists the docks of the family attached by USB\n"
    "to the simulated machine ($VELMO_MACHINE_ROOT, default ~/.velmo-machine),\n"
    "identifies the one chosen and shows its settings for editing.\n"
    "On a terminal you work its dialog with the terminal's commands (help\n"
    "lists them); with VELMO_UI_SCRIPT set it runs a script of the same\n"
    "commands (\"-\": read from standard input). When it is open already on\n"
    "the machine, the program brings it forward and says so on standard error.\n"
    "When it could not start, it says why there once its message is answered,\n"
    "and ends with status 1. When the dock chosen does not answer or cannot be\n"
    "configured, it says why there as its message shows, and ends with status\n"
    "1 if it closes while that dock is chosen.\n";
}  // namespace

int main(int argc, char** argv) {
    // A status from StartProgram ends the program with that status before any dialog is made.
    if (const auto status = Platform::StartProgram(argc, argv, "Fandrel", kUsage, 0)) return *status;
    const auto tell = [](const std::string& why) {
        // Control characters in the reason are escaped, so a message stays on one line of standard
        // error.
        std::fprintf(stderr, "Fandrel: %s\n", Platform::EscapeControlCharacters(why).c_str());
    };
    theApp.SetTeller(tell);
    const int status = AfxWinMain(argc, argv);
    // The refusal is told only once AfxWinMain has returned.
    if (!theApp.Refusal().empty()) tell(theApp.Refusal());
    // Status 1 when StartFailed or PrinterFailed is true; otherwise AfxWinMain's own status passes
    // through.
    return theApp.StartFailed() || theApp.PrinterFailed() ? 1 : status;
}
