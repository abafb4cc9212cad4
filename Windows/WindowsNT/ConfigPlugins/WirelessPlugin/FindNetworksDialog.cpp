/*
 * Shows the networks it was given or, when there are none, opens the printer through PrinterAccess
 * and starts an asynchronous scan on the list control, with ScanDone as its completion.
 * m_printerOpen is the shared state that lets ScanDone, Finish, WaitForScan and the destructor
 * close the printer exactly once, whichever runs first. OK and Cancel first wait for the scan
 * thread and then run ScanDone themselves. They then take the list's networks into m_networks, so
 * the owner gets the scan's results on either button. The scanning animation is shown while a scan
 * runs and hidden by Finish.
 */
#include "FindNetworksDialog.h"

#include "Mfc/Layer.h"
#include "Platform/Resource.h"

#include <exception>

namespace {

// Control IDs in the kTemplateId dialog template; the tests repeat the same values to find the
// controls.
constexpr int kNetworkList = 12045;
constexpr int kPicture = 12042;
constexpr int kRescanButton = 12008;
constexpr int kListLabel = 12126;

// The animation is loaded from this resource ID with the resource type "GIF".
constexpr UINT kScanningPicture = 110;
constexpr const char16_t* kPictureType = u"GIF";

// String IDs of the two failure messages, loaded with the language offset.
constexpr UINT kCannotCommunicate = 10041;
constexpr UINT kScanFailed = 10119;

}  // namespace

// The networks and channels are held by value, so the owner's vectors may change or go away while
// the dialog is open.
CFindNetworksDialog::CFindNetworksDialog(PrinterAccess& printer, const std::vector<WiFiSettings>& networks,
                                         const std::vector<unsigned>& channels, int languageOffset, CWnd* parent)
    : CDialog(kTemplateId, parent),
      m_printer(printer),
      m_networks(networks),
      m_channels(channels),
      m_languageOffset(languageOffset) {
    MapCommand(kRescanButton, &CFindNetworksDialog::OnRescan);
    MapNotify(NM_DBLCLK, kNetworkList, &CFindNetworksDialog::OnListDoubleClick);
}

CFindNetworksDialog::~CFindNetworksDialog() {
    // The list's worker must not outlive the channel it reads.
    m_list.WaitForNetworkScan();
    // Covers a dialog destroyed while a scan still held the printer open; after Finish or ScanDone
    // the flag is already false and nothing is closed twice.
    if (m_printerOpen) {
        m_printerOpen = false;
        m_printer.ClosePrinter();
    }
}

const std::vector<WiFiSettings>& CFindNetworksDialog::GetNetworks() const {
    return m_networks;
}

const WiFiSettings* CFindNetworksDialog::GetChosenNetwork() const {
    // Set only by OnOK when a row was selected, so Cancel and an OK with no selection both give
    // null.
    return m_chosen ? &*m_chosen : nullptr;
}

CString CFindNetworksDialog::String(UINT id) const {
    return Mfc::LoadLocalizedString(id, m_languageOffset);
}

BOOL CFindNetworksDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(String(10090));
    const std::pair<int, UINT> captions[] = {
        {IDOK, 10091}, {IDCANCEL, 10092}, {kListLabel, 10093}, {kRescanButton, 10094}};
    for (const auto& [id, stringId] : captions) SetDlgItemText(id, String(stringId));

    m_list.SubclassDlgItem(kNetworkList, this);
    m_list.SetNetworks(m_networks);
    // Centres the picture over the list: a list at left 10 and 300 wide with a 100-wide picture
    // gives x = 10 + (300 - 100) / 2 = 110.
    if (m_picture.SubclassDlgItem(kPicture, this) && m_picture.Load(MAKEINTRESOURCEW(kScanningPicture), kPictureType)) {
        CRect area;
        m_list.GetWindowRect(&area);
        ScreenToClient(&area);
        const SIZE size = m_picture.GetSize();
        m_picture.SetWindowPos(nullptr, area.left + (area.Width() - size.cx) / 2,
                               area.top + (area.Height() - size.cy) / 2, size.cx, size.cy, SWP_NOZORDER);
    }
    // The picture window exists only if subclassing succeeded; it stays hidden until StartScan
    // shows it.
    if (m_picture.m_hWnd != nullptr) m_picture.ShowWindow(SW_HIDE);

    // Also makes the columns of a list that waits for its scan.
    m_list.RefreshList(m_channels, false);
    // A dialog given known networks never opens the printer unless Rescan is pressed.
    if (m_networks.empty()) StartScan();
    return TRUE;
}

bool CFindNetworksDialog::StartScan() {
    // The exception's text is for the log; the user is told what failed.
    UINT failure = kCannotCommunicate;
    try {
        if (m_picture.m_hWnd != nullptr) {
            m_picture.ShowWindow(SW_SHOW);
            m_picture.Draw();
        }
        ConfigAPI& api = m_printer.OpenPrinter();
        m_printerOpen = true;
        failure = kScanFailed;
        m_list.BeginAsyncNetworkScan(api, m_channels, &CFindNetworksDialog::ScanDone, this);
        return true;
    } catch (const std::exception&) {
        // No scan will report: the printer leaves configuration mode now.
        Finish();
        MessageBox(String(failure), nullptr, MB_OK | MB_ICONEXCLAMATION);
    }
    // Reached only after an exception, so a scan that cannot start always ends the dialog with
    // IDCANCEL.
    EndDialog(IDCANCEL);
    return false;
}

void CFindNetworksDialog::ScanDone(void* context) {
    auto* self = static_cast<CFindNetworksDialog*>(context);
    // Only the report of a scan still open here: a wait for the scan may
    // have finished it already.
    const bool reported = self->m_printerOpen;
    self->Finish();
    if (reported && self->m_list.ScanFailed()) {
        self->MessageBox(self->String(kScanFailed), nullptr, MB_OK | MB_ICONEXCLAMATION);
    }
}

void CFindNetworksDialog::Finish() {
    if (m_printerOpen) {
        m_printerOpen = false;
        m_printer.ClosePrinter();
    }
    if (m_picture.m_hWnd != nullptr) {
        m_picture.Stop();
        m_picture.ShowWindow(SW_HIDE);
    }
}

// Clicks during a scan are ignored, so two scans never share the open printer.
void CFindNetworksDialog::OnRescan() {
    if (m_list.IsScanRunning()) return;
    StartScan();
}

void CFindNetworksDialog::OnListDoubleClick(NMHDR*, LRESULT* result) {
    *result = 0;
    OnOK();
}

void CFindNetworksDialog::WaitForScan() {
    m_list.WaitForNetworkScan();
    // The scan's report is still queued and would reach a closed window.
    ScanDone(this);
    // Copies the list's networks after the scan has finished, so an empty rescan also empties what
    // the owner gets back.
    m_networks = m_list.GetNetworks();
}

void CFindNetworksDialog::OnOK() {
    WaitForScan();
    // A negative index means no row is selected, and m_chosen then stays empty.
    const int index = m_list.GetSelectedIndex();
    if (index >= 0) m_chosen = m_list.GetNetwork(index);
    EndDialog(IDOK);
}

void CFindNetworksDialog::OnCancel() {
    WaitForScan();
    EndDialog(IDCANCEL);
}
