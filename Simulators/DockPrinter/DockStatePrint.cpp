// Test failures show the dock's values in the words of its state file.
#include "Simulators/DockPrinter/DockState.h"
#include "Simulators/DockPrinter/DockStateText.h"

#include <ostream>

namespace Simulators::Dock {
namespace {

// The state file's lines from `from` on, joined by "; ".
void PrintLines(const std::string& text, std::string_view from, std::ostream* out) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) {
            *out << (first ? "{ " : "; ") << std::string_view(text).substr(at, end - at);
            first = false;
        }
        at = end + 1;
    }
    *out << (first ? "{ }" : " }");
}

}  // namespace

void PrintTo(const Profile& profile, std::ostream* out) {
    PrinterState state;
    state.profiles[profile.id] = profile;
    PrintLines(FormatStateText(state), "[profile", out);
}

void PrintTo(const BluetoothProfile& bluetooth, std::ostream* out) {
    PrinterState state;
    state.bluetooth = bluetooth;
    const std::string text = FormatStateText(state);
    PrintLines(text.substr(0, text.find("\n[profile")), "bluetooth =", out);
}

}  // namespace Simulators::Dock
