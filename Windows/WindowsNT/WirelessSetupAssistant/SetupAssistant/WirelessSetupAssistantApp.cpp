#include "WirelessSetupAssistantApp.h"

#include "Common/Headers/PrinterDescription.h"
#include "Common/Headers/RodizuzUzezProperties.h"
#include "Common/NetConfig/API/ConfigAPI.h"
#include "Platform/Process.h"
#include "PrinterInstallSteps.h"
#include "SetupAssistantResources.h"
#include "Tessary/i8n/I8NString.h"
#include "Tessary/xml-utilities/XMLUtilities.h"
#include "Windows/Common/CodePage.h"
#include "Windows/Common/FirstInstance.h"
#include "Windows/Common/ResourceDLL.h"

#include <string>

using namespace SetupAssistant;

namespace {

constexpr const char16_t* kInstanceName = u"CWirelessSetupAssistantApp!InitInstance";

// Why the sheet could not be made, in words: its network page needs the
// printer descriptions.
std::string WhySheetFailed() {
    std::vector<PrinterConfig> printers;
    if (!LoadPrinterConfig(GetPrinterConfigPath(), printers)) return WhyDocumentUnusable(GetPrinterConfigPath());
    return "its pages could not be made";
}

// Why the printer behind a queue could not be read, in words, from what the
// exchange with it threw.
std::string WhyPrinterUnread() {
    try {
        throw;
    } catch (const ConfigModeIOException& e) {
        // Malformed status data is an answer; any other failed transfer is none.
        if (e.GetErrorCode() == static_cast<std::int32_t>(ERROR_INVALID_DATA))
            return "its answers cannot be understood";
        return "it does not answer";
    } catch (const RequestFailureException&) {
        return "it refused a request";
    } catch (const char*) {
        // The engine's own words about an answer it could not read.
        return "its answers cannot be understood";
    } catch (...) {
        return "the exchange with it failed";
    }
}

}  // namespace

bool SetupAssistant::VersionAllowsWizard() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(&info)) return false;
    if (info.dwMajorVersion >= 6) return true;
    return info.dwMajorVersion == 5 && info.dwMinorVersion == 1 && info.szCSDVersion[0] != 0;
}

CWirelessSetupAssistantApp::CWirelessSetupAssistantApp() = default;

CWirelessSetupAssistantApp::~CWirelessSetupAssistantApp() {
    sheet_.reset();
    if (instanceEvent_ != nullptr) CloseHandle(instanceEvent_);
}

BOOL CWirelessSetupAssistantApp::InitInstance() {
    refusal_.clear();
    startFailed_ = false;
    bool opened = false;
    try {
        // The named event holds a lock that dies with this process, so two
        // starts at once cannot both pass; the title only finds the window.
        const StResourceString title(IDS_WSA_TITLE);
        instanceEvent_ = CreateEventW(nullptr, TRUE, FALSE, kInstanceName);
        if (instanceEvent_ == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
            refusal_ = BringFirstInstanceForward(title, "the setup assistant");
            return FALSE;
        }
        // The machine's own code page for narrow text.
        UseMachineCodePage();
        ResourceDLLScope resources;

        try {
            sheet_ = std::make_unique<WSAWizardSheet>(IDS_WSA_TITLE, nullptr, kStandAlonePage);
        } catch (...) {
            refusal_ = "the setup assistant could not start: " + WhySheetFailed();
            startFailed_ = true;
            return FALSE;
        }
        if (m_arguments.size() > 1) {
            refusal_ = RefuseQueue(m_arguments[1]);
            if (!refusal_.empty()) {
                startFailed_ = true;
                return FALSE;
            }
            // Only the family's own queue on USB is opened to everyone.
            PrinterInstall::GrantEveryoneFullAccess(m_arguments[1].GetString());
            sheet_->SetActivePage(kPnpWelcomePage);
        }
        m_pMainWnd = sheet_.get();
        opened = true;
        sheet_->DoModal();
        m_pMainWnd = nullptr;
    } catch (...) {
        // Start-up failures end the program quietly, but for the reason: by
        // now the texts it shows are all it needed of the resource library.
        if (!opened) {
            refusal_ = ResourceDLL().Load() ? "the setup assistant could not start"
                                            : "the setup assistant could not start: its resource library ORVRES "
                                              "cannot be loaded";
            startFailed_ = true;
        }
    }
    m_pMainWnd = nullptr;
    return FALSE;
}

std::string CWirelessSetupAssistantApp::RefuseQueue(const CString& queue) {
    // Told as typed, whatever the machine's locale.
    const std::string name = Tessary::ToUtf8String(Tessary::I8NString(queue.GetString()));
    if (name.empty()) return "the print queue's name is empty";
    if (!VersionAllowsWizard()) return "this version of Windows is too old for the wizard";
    {
        RodizuzUzezProperties properties(queue.GetString());
        if (properties.Handle() == nullptr) return "no print queue named \"" + name + "\" can be opened";
        if (properties.IsNetworkPort()) return "the print queue \"" + name + "\" is not on a USB port";
    }
    CWizardEngine& engine = sheet_->Engine();
    if (!engine.SetPrinterName(queue.GetString())) return "the print queue's name is too long";
    try {
        if (!engine.IsPrinterConnected()) return "no printer of the family is connected by USB to \"" + name + "\"";
    } catch (...) {
        return "the printer on \"" + name + "\" cannot be read: " + WhyPrinterUnread();
    }
    // Only a printer with wireless hardware reports a MAC address.
    const std::string& mac = engine.GetMacAddress();
    const StResourceString noMac(IDS_NO_MAC_ADDRESS);
    if (mac.empty() || Tessary::I8NString(mac) == Tessary::I8NString(static_cast<const WCHAR*>(noMac)))
        return "the printer on \"" + name + "\" has no wireless network hardware";
    return {};
}
