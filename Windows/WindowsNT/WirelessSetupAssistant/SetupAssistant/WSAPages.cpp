/*
 * Wires the wizard pages to the CWizardEngine that the sheet shares with them. Each page's Next or
 * Back handler returns a template id to go to, or it jumps with SetActivePage, which takes a page
 * index. The search page, once active, waits on a timer and then looks for the USB printer. It
 * installs the printer and moves to the page matching the outcome. RunWirelessWizard is shared by
 * both Configure buttons: it opens the wireless wizard from the engine's printer data, then reads
 * the settings back.
 */
#include "WSAPages.h"

#include "AssistantDialog.h"
#include "PrinterInstallRules.h"
#include "SetupAssistantResources.h"
#include "Tessary/i8n/I8NString.h"
#include "Windows/Common/ResourceDLL.h"

#include <memory>

using namespace SetupAssistant;

namespace {

// Resource id and type of the GIF shown by the search page; if it cannot load, the animation
// control keeps its template position.
constexpr WORD kSearchPicture = 111;
constexpr const char16_t* kPictureType = u"GIF";

// Does nothing for a page that is not in a sheet.
void SetButtons(CPropertyPage& page, DWORD flags) {
    if (CPropertySheet* sheet = page.GetSheet()) sheet->SetWizardButtons(flags);
}

// A message of the resource library under the assistant's caption.
void Tell(CWnd* owner, UINT textId) noexcept {
    // Never throws: a missing string, or any other failure while building the message, means no
    // message box is shown.
    try {
        const StResourceString text(textId);
        const StResourceString title(IDS_WSA_TITLE);
        ::MessageBoxW(owner != nullptr ? owner->m_hWnd : nullptr, text, title, MB_OK | MB_ICONSTOP);
    } catch (...) {
        // A resource library without the text has nothing to say it with.
    }
}

}  // namespace

// Runs three guarded stages and returns true only if the wizard closed with IDOK and
// GetWirelessSettings returned true. Failing to build the wizard and failing to read back each
// show one message. A wizard that throws or is cancelled returns false without a message.
bool SetupAssistant::RunWirelessWizard(CWizardEngine& engine, CWnd* parent) {
    std::unique_ptr<CAssistantDialog> wizard;
    try {
        const PrinterCacheEntry entry = engine.GetPrinterInfo();
        // The scan warning follows the entry's flag, as the engine keeps it.
        wizard.reset(CAssistantDialog::CreateAssistantDialog(
            engine.GetDriverKeyName(), static_cast<int>(entry.printer.maxOutPacketSize),
            static_cast<int>(entry.printer.maxInPacketSize), static_cast<int>(entry.printer.vendorId),
            static_cast<int>(entry.printer.productId), entry.guid, entry.settings, entry.profiles, entry.selected,
            entry.networks, entry.scanAccepted, true, parent));
    } catch (...) {
        // The wizard is cleared so that any construction failure ends in the same unavailable
        // message below.
        wizard.reset();
    }
    if (!wizard) {
        Tell(parent, IDS_WIZARD_UNAVAILABLE);
        return false;
    }
    try {
        if (wizard->DoModal() != IDOK) return false;
    } catch (...) {
        // The wizard tells its own failures; the page stays.
        return false;
    }
    try {
        return engine.GetWirelessSettings();
    } catch (...) {
        Tell(parent, IDS_SETTINGS_NOT_READ);
        return false;
    }
}

// ----- WSAButtonsPage

WSAButtonsPage::WSAButtonsPage(UINT templateId, CWizardEngine* engine, DWORD buttons)
    : WSAPageBase(templateId, engine), m_buttons(buttons) {}

// The page's fixed buttons are set every time it becomes active, before the base class runs.
BOOL WSAButtonsPage::OnSetActive() {
    SetButtons(*this, m_buttons);
    return WSAPageBase::OnSetActive();
}

// ----- StandAloneDlg

StandAloneDlg::StandAloneDlg(CWizardEngine* engine) : WSAPageBase(IDD_STANDALONE, engine) {}

// The base runs first so that the engine sees the step. The returned template id, not the page
// order, chooses the list page.
LRESULT StandAloneDlg::OnWizardNext() {
    WSAPageBase::OnWizardNext();
    return IDD_SELECT_WIRELESS_PRINTER;
}

// ----- StandAloneAdded

StandAloneAdded::StandAloneAdded(CWizardEngine* engine) : WSAButtonsPage(IDD_STANDALONE_ADDED, engine, PSWIZB_FINISH) {}

// ----- PNPWelcomePage

PNPWelcomePage::PNPWelcomePage(CWizardEngine* engine) : WSAButtonsPage(IDD_PNP_WELCOME, engine, PSWIZB_NEXT) {
    // Configure calls the same RunWirelessWizard as the not-added page.
    MapCommand(IDC_CONFIGURE_WIRELESS, &PNPWelcomePage::OnConfigure);
}

void PNPWelcomePage::OnConfigure() {
    try {
        // The wizard opens only for a connected printer; an exception from the connection check
        // means no wizard and no message.
        if (m_engine->IsPrinterConnected()) RunWirelessWizard(*m_engine, GetSheet());
    } catch (...) {
        // No printer to configure.
    }
}

// ----- PNPSearchBeginPage

PNPSearchBeginPage::PNPSearchBeginPage(CWizardEngine* engine) : WSAPageBase(IDD_PNP_SEARCH_BEGIN, engine) {
    MapMessage(WM_TIMER, &PNPSearchBeginPage::OnTimer);
}

BOOL PNPSearchBeginPage::OnInitDialog() {
    WSAPageBase::OnInitDialog();
    // Placement happens only if subclassing and loading both succeed; otherwise the control stays
    // where the template put it.
    if (m_animation.SubclassDlgItem(IDC_SEARCH_ANIMATION, this) &&
        m_animation.Load(MAKEINTRESOURCEW(kSearchPicture), kPictureType)) {
        // Centred across the page, a fixed distance below its top.
        RECT top{0, 0, 0, kAnimationTop};
        // Converts the 90 dialog units to pixels; only bottom is used, as the y position.
        MapDialogRect(&top);
        RECT client;
        GetClientRect(&client);
        const SIZE size = m_animation.GetSize();
        // x is half the width left over. For example, a 320-pixel client and the 96-pixel GIF give
        // (320 - 96) / 2 = 112.
        m_animation.SetWindowPos(nullptr, (client.right - client.left - size.cx) / 2, top.bottom, size.cx, size.cy,
                                 SWP_NOZORDER);
    }
    return TRUE;
}

BOOL PNPSearchBeginPage::OnSetActive() {
    // With no buttons the user cannot leave during the search. The timer is restarted on every
    // activation, so coming back through Back waits the full 2000 ms again.
    SetButtons(*this, 0);
    m_animation.Draw();
    SetTimer(kSearchTimerId, kSearchDelayMs);
    return WSAPageBase::OnSetActive();
}

BOOL PNPSearchBeginPage::OnKillActive() {
    // Killing the timer here keeps a pending tick from moving the sheet after the user has left
    // the page.
    KillTimer(kSearchTimerId);
    m_animation.Stop();
    return WSAPageBase::OnKillActive();
}

LRESULT PNPSearchBeginPage::OnTimer(WPARAM id, LPARAM) {
    // Ticks from other timers are ignored.
    if (id != kSearchTimerId) return 0;
    // Killed first, so the search runs once per activation.
    KillTimer(kSearchTimerId);
    const int target = SearchAndInstall();
    // SearchAndInstall returns page indices, which is why SetActivePage is used rather than a
    // template id.
    if (CPropertySheet* sheet = GetSheet()) sheet->SetActivePage(target);
    return 0;
}

int PNPSearchBeginPage::SearchAndInstall() {
    try {
        // No printer gives the not-found page; any exception during the lookup or install gives
        // the PnP not-added page.
        if (!m_engine->IsPrinterConnected()) return kPnpSearchNotFoundPage;
        CWaitCursor wait;
        const PrinterInfoResult printer = m_engine->GetPrinterInfo().printer;
        const Tessary::I8NString serial(printer.serialNumber);
        // The engine's printer record is replaced with the USB port record before InstallPrinter
        // runs, so it stays set even when the install fails.
        m_engine->PrinterRecord() =
            PortMonitorUtilities::UsbPortRecord(printer.vendorId, printer.productId, serial.c_str());
        return m_engine->InstallPrinter(true) ? kStandAloneAddedPage : kPnpPrinterNotAddedPage;
    } catch (...) {
        return kPnpPrinterNotAddedPage;
    }
}

// ----- PNPSearchNotFoundPage

PNPSearchNotFoundPage::PNPSearchNotFoundPage(CWizardEngine* engine)
    : WSAButtonsPage(IDD_PNP_SEARCH_NOT_FOUND, engine, PSWIZB_BACK | PSWIZB_NEXT) {}

// Next from not found always returns to the welcome page.
LRESULT PNPSearchNotFoundPage::OnWizardNext() {
    WSAPageBase::OnWizardNext();
    return IDD_PNP_WELCOME;
}

// Back does not use the page order: it always restarts the search.
LRESULT PNPSearchNotFoundPage::OnWizardBack() {
    return IDD_PNP_SEARCH_BEGIN;
}

// ----- PrinterNotAdded

PrinterNotAdded::PrinterNotAdded(CWizardEngine* engine) : WSAButtonsPage(IDD_PRINTER_NOT_ADDED, engine, PSWIZB_BACK) {}

// ----- PNPPrinterNotAdded

PNPPrinterNotAdded::PNPPrinterNotAdded(CWizardEngine* engine) : WSAPageBase(IDD_PNP_PRINTER_NOT_ADDED, engine) {
    MapCommand(IDC_CONFIGURE_WIRELESS, &PNPPrinterNotAdded::OnConfigure);
}

void PNPPrinterNotAdded::OnConfigure() {
    // A connection check that throws counts as not connected.
    bool connected = false;
    try {
        connected = m_engine->IsPrinterConnected();
    } catch (...) {
    }
    if (connected) {
        RunWirelessWizard(*m_engine, GetSheet());
    } else if (CPropertySheet* sheet = GetSheet()) {
        // Without a printer, Configure jumps to the not-found page instead of opening the wizard.
        sheet->SetActivePage(kPnpSearchNotFoundPage);
    }
}

// ----- PNPPrinterConfigured

PNPPrinterConfigured::PNPPrinterConfigured(CWizardEngine* engine)
    : WSAButtonsPage(IDD_PNP_PRINTER_CONFIGURED, engine, 0) {}
