// Holds a dock of the machine on disk ($VELMO_MACHINE_ROOT) open, as a
// program that configures it does, for the tests of programs that meet it
// held:
//   dock-holder SERIAL [shared]   opens the dock's printing interface to read
//                                 and write, sharing nothing (or, with
//                                 "shared", reading and writing as a port
//                                 monitor does), says "held" or why not, and
//                                 keeps it until standard input ends
#include "Platform/Files.h"
#include "Platform/Machine.h"
#include "Platform/MachineFile.h"
#include "Platform/SetupApi.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "shared")) {
        std::fputs("usage: dock-holder SERIAL [shared]\n", stderr);
        return 2;
    }
    try {
        Platform::LoadMachine();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dock-holder: %s\n", e.what());
        return 1;
    }
    const std::string serial = argv[1];
    const std::u16string wanted = u"\\" + std::u16string(serial.begin(), serial.end());
    auto& devices = Platform::GetMachine().Devices();
    std::u16string path;
    for (DEVINST node = 1; node < 4096 && path.empty(); ++node)
        if (devices.IsPresent(node) && devices.InstanceId(node).ends_with(wanted))
            path = devices.InterfacePath(devices.PrintingFunction(node), GUID_DEVINTERFACE_USBPRINT);
    if (path.empty()) {
        std::fprintf(stderr, "dock-holder: no dock %s is attached\n", serial.c_str());
        return 1;
    }
    const DWORD share = argc == 3 ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    HANDLE dock = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (dock == INVALID_HANDLE_VALUE) {
        std::printf("refused (error %u)\n", static_cast<unsigned>(GetLastError()));
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    char rest[256];
    while (::read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
    CloseHandle(dock);
    return 0;
}
