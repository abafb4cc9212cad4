/*
 * The wizard page that lists wireless printers found by DNS-SD browsing and installs the one the
 * user picks. A background browser turns resolved and removed services into heap-allocated
 * reports. It posts each report's pointer to the page window and keeps ownership in a map until
 * the page claims it, or until Stop drops whatever is still unclaimed. The subclassed list view
 * owns one port record per row through the row's item data. It frees the records on delete, on
 * delete-all and on detach, and keeps a selection when the selected row goes. TearDown stops the
 * browser before detaching the list.
 */
#include "SelectWirelessPrinter.h"

#include "Common/Headers/PrinterDescription.h"
#include "PortMonitorException.h"
#include "PrinterInstallRules.h"
#include "SetupAssistantResources.h"
#include "Tessary/StrToL.h"
#include "Tessary/TSException.h"
#include "Tessary/i8n/I8NString.h"
#include "Windows/Common/HelpLauncher.h"
#include "Windows/Common/ResourceDLL.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <string_view>

using PortMonitorUtilities::PortMonitorException;

namespace {

constexpr std::uint32_t kGenFailure = 31;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr DWORD kWizBack = 0x1;
constexpr DWORD kWizBackNext = 0x3;

// Counts records made by NewRecord that RecordDeleter has not yet deleted.
std::atomic<long> gLiveRecords{0};

std::u16string Widen(const std::string& utf8) {
    return std::u16string(Tessary::I8NString(utf8).c_str());
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The instance name of a resolved service: its full name cut at the last
// "._ptp._tcp.local.", with the DNS-SD escapes undone so that it matches
// the plain name a removal carries.
std::string InstanceName(std::string_view fullName) {
    // rfind takes the last suffix, so an instance name that itself contains the suffix text is
    // kept whole.
    const std::size_t cut = fullName.rfind(Bonjour::PtpFullNameSuffix);
    if (cut != std::string_view::npos) fullName = fullName.substr(0, cut);
    return Bonjour::ServiceLocator::UnescapeName(std::string(fullName));
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

void SelectWirelessPrinter::RecordDeleter::operator()(XcvPortRecord* record) const {
    // The null check keeps the count unchanged for an empty pointer.
    if (record == nullptr) return;
    delete record;
    --gLiveRecords;
}

SelectWirelessPrinter::RecordPtr SelectWirelessPrinter::NewRecord(const XcvPortRecord& record) {
    RecordPtr copy(new XcvPortRecord(record));
    ++gLiveRecords;
    return copy;
}

long SelectWirelessPrinter::LiveRecords() {
    return gLiveRecords.load();
}

// ---------------------------------------------------------------------------
// The browser

SelectWirelessPrinter::InternalImplementation::InternalImplementation()
    : ServiceLocator(Bonjour::PtpServiceType, false) {
    if (!LoadPrinterConfig(GetPrinterConfigPath(), printers_)) {
        TS_THROW(Tessary::TSException,
                 "LoadPrinterConfig returned failure in SelectWirelessPrinter::InternalImplementation");
    }
}

SelectWirelessPrinter::InternalImplementation::~InternalImplementation() {
    Stop();
}

// The page is updated on every call, but browsing starts only if it is not already running; the
// result is whether it is running.
bool SelectWirelessPrinter::InternalImplementation::Start(HWND page) {
    {
        std::lock_guard lock(mutex_);
        page_ = page;
    }
    if (!browsing_) browsing_ = StartBrowsing(Bonjour::PtpServiceType, Bonjour::LocalDomain);
    return browsing_;
}

// StopBrowsing comes first, and page_ is cleared under the lock so that a later Post drops its
// report. The unclaimed reports are swapped into a local map and destroyed when it goes out of
// scope, after the lock is released.
void SelectWirelessPrinter::InternalImplementation::Stop() {
    // The pump has ended when StopBrowsing returns, so nothing is posted
    // after the reports below are freed.
    StopBrowsing();
    browsing_ = false;
    std::map<const PrinterReport*, std::unique_ptr<PrinterReport>> unclaimed;
    {
        std::lock_guard lock(mutex_);
        page_ = nullptr;
        unclaimed.swap(unclaimed_);
    }
}

// The LPARAM is used only as a map key and is never dereferenced. A post already claimed, or
// dropped by Stop, yields null.
std::unique_ptr<SelectWirelessPrinter::PrinterReport> SelectWirelessPrinter::InternalImplementation::Claim(
    LPARAM post) {
    std::lock_guard lock(mutex_);
    const auto found = unclaimed_.find(reinterpret_cast<const PrinterReport*>(post));
    if (found == unclaimed_.end()) return nullptr;
    auto report = std::move(found->second);
    unclaimed_.erase(found);
    return report;
}

// With no page, the report is dropped. The report is put into the map before posting so that the
// page can claim it as soon as the message arrives. `refused` is declared before the lock, so a
// report the window refused is destroyed after the lock is released.
void SelectWirelessPrinter::InternalImplementation::Post(std::unique_ptr<PrinterReport> report) {
    std::unique_ptr<PrinterReport> refused;
    std::lock_guard lock(mutex_);
    if (page_ == nullptr) return;
    const PrinterReport* key = report.get();
    unclaimed_.emplace(key, std::move(report));
    if (!::PostMessageW(page_, kPrinterReport, 0, reinterpret_cast<LPARAM>(key))) {
        // Freed once the lock is let go.
        const auto found = unclaimed_.find(key);
        refused = std::move(found->second);
        unclaimed_.erase(found);
    }
}

// Empty for a vendor and product pair not in the configuration, or when the name resource cannot
// be loaded.
std::u16string SelectWirelessPrinter::InternalImplementation::ModelName(std::uint32_t vendorId,
                                                                        std::uint32_t productId) const {
    const auto model = std::find_if(printers_.begin(), printers_.end(), [&](const PrinterConfig& p) {
        return static_cast<std::uint32_t>(p.vendorId) == vendorId &&
               static_cast<std::uint32_t>(p.productId) == productId;
    });
    if (model == printers_.end()) return {};
    try {
        const StResourceString name(static_cast<unsigned>(model->longNameResourceId));
        return std::u16string(static_cast<const WCHAR*>(name));
    } catch (const Tessary::TSException&) {
        return {};
    }
}

void SelectWirelessPrinter::InternalImplementation::ServiceAdded(std::uint32_t interfaceIndex, const char* serviceName,
                                                                 const char* serviceType, const char* domain) {
    // Null strings are passed on as empty, so the resolver never receives a null.
    ResolveService(interfaceIndex, serviceName ? serviceName : "", serviceType ? serviceType : "",
                   domain ? domain : "");
}

void SelectWirelessPrinter::InternalImplementation::ServiceRemoved(std::uint32_t, const char* serviceName, const char*,
                                                                   const char*) {
    // A report with no record means a removal; the page deletes the row that has this instance
    // name.
    if (serviceName == nullptr || *serviceName == 0) return;
    auto report = std::make_unique<PrinterReport>();
    report->instance = Widen(serviceName);
    Post(std::move(report));
}

void SelectWirelessPrinter::InternalImplementation::ServiceResolved(std::uint32_t, const char* fullName,
                                                                    const char* hostTarget, std::uint16_t port,
                                                                    std::uint16_t txtLength,
                                                                    const unsigned char* txtRecord) {
    // TXT keys for vendor and product are parsed as hexadecimal; a key that is absent leaves 0 or
    // an empty GUID. When NetworkPortRecord gives no record, nothing is posted. The instance name
    // is checked before NewRecord runs, so a dropped report never raises the live-record count.
    if (fullName == nullptr || hostTarget == nullptr || *hostTarget == 0) return;
    std::list<std::string> entries;
    if (txtRecord != nullptr) {
        SplitTxtRecord(std::string(reinterpret_cast<const char*>(txtRecord), txtLength), entries);
    }
    std::uint32_t vendorId = 0;
    std::uint32_t productId = 0;
    std::string guid;
    for (const std::string& entry : entries) {
        if (StartsWith(entry, Bonjour::TxtKeyUsbVid)) {
            vendorId = static_cast<std::uint32_t>(
                Tessary::StrToL(std::string_view(entry).substr(Bonjour::TxtKeyUsbVid.size()), nullptr, 16));
        } else if (StartsWith(entry, Bonjour::TxtKeyPid)) {
            productId = static_cast<std::uint32_t>(
                Tessary::StrToL(std::string_view(entry).substr(Bonjour::TxtKeyPid.size()), nullptr, 16));
        } else if (StartsWith(entry, Bonjour::TxtKeyGuid)) {
            guid = entry.substr(Bonjour::TxtKeyGuid.size());
        }
    }
    const auto record =
        PortMonitorUtilities::NetworkPortRecord(vendorId, productId, Widen(guid), Widen(hostTarget), port);
    if (!record) return;
    auto report = std::make_unique<PrinterReport>();
    report->instance = Widen(InstanceName(fullName));
    if (report->instance.empty()) return;
    report->record = NewRecord(*record);
    Post(std::move(report));
}

// ---------------------------------------------------------------------------
// The list

SelectWirelessPrinter::PrinterList::~PrinterList() {
    Detach();
}

void SelectWirelessPrinter::PrinterList::Attach(HWND list) {
    // Only a live list-view window is accepted. SetLastError(0) below lets a subclass failure that
    // sets no error code be reported as kGenFailure.
    if (list == nullptr || !::IsWindow(list)) throw PortMonitorException(kInvalidParameter);
    WCHAR className[64] = {};
    if (::GetClassNameW(list, className, 64) == 0 || !PortMonitorUtilities::EqualsNoCase(className, WC_LISTVIEW)) {
        throw PortMonitorException(kGenFailure);
    }
    ::SetLastError(0);
    if (!SubclassWindow(list)) {
        const DWORD error = ::GetLastError();
        throw PortMonitorException(error != 0 ? error : kGenFailure);
    }
    ModifyStyle(0, LVS_SINGLESEL);
    SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    ::SetPropW(list, kInstanceProperty, reinterpret_cast<HANDLE>(this));
}

void SelectWirelessPrinter::PrinterList::Detach() {
    // Records are freed from the last row to the first before the window is given back.
    if (!IsAttached()) return;
    for (int row = GetItemCount() - 1; row >= 0; --row) FreeRecord(row);
    ::RemovePropW(m_hWnd, kInstanceProperty);
    UnsubclassWindow();
}

// Null for a detached list, a row out of range or a failed lookup; the record stays owned by the
// row.
const XcvPortRecord* SelectWirelessPrinter::PrinterList::RecordOf(int row) const {
    if (!IsAttached() || row < 0 || row >= GetItemCount()) return nullptr;
    LVITEMW item;
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!::SendMessageW(m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
    return reinterpret_cast<const XcvPortRecord*>(item.lParam);
}

// Exact comparison against column 0, the instance name; gives -1 when no row matches.
int SelectWirelessPrinter::PrinterList::FindRow(std::u16string_view text) const {
    const int count = GetItemCount();
    for (int row = 0; row < count; ++row) {
        if (std::u16string_view(GetItemText(row, 0)) == text) return row;
    }
    return -1;
}

// The old record is freed first. If the new data cannot be set, `record` still owns the new record
// and deletes it on return.
void SelectWirelessPrinter::PrinterList::ReplaceRecord(int row, RecordPtr record) {
    FreeRecord(row);
    if (SetItemData(row, reinterpret_cast<DWORD_PTR>(record.get()))) record.release();
}

// Takes ownership of the row's pointer. The row is zeroed first, and the record is deleted when
// `record` leaves scope.
void SelectWirelessPrinter::PrinterList::FreeRecord(int row) {
    RecordPtr record(reinterpret_cast<XcvPortRecord*>(GetItemData(row)));
    // Zeroed first: nothing may reach a freed record through the row.
    if (record) SetItemData(row, 0);
}

LRESULT SelectWirelessPrinter::PrinterList::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_KILLFOCUS:
            // The selection stays highlighted while another control has the
            // focus.
            return 1;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        // Focus is taken for every click, but a click that hits no row is swallowed.
        case WM_RBUTTONDBLCLK: {
            SetFocus();
            LVHITTESTINFO hit;
            hit.pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // A click on no row would clear the selection.
            if (HitTest(&hit) < 0) return 0;
            break;
        }
        // Frees the record before the control removes the row. When the deleted row is selected,
        // the selection moves to the next row, or to the previous one for the last row; for
        // example, deleting selected row 2 of 3 selects row 1. A lone row leaves nothing to
        // select.
        case LVM_DELETEITEM: {
            const int row = static_cast<int>(static_cast<std::intptr_t>(wParam));
            const int count = GetItemCount();
            if (row < 0 || row >= count) break;
            FreeRecord(row);
            if (count >= 2 && (GetItemState(row, LVIS_SELECTED) & LVIS_SELECTED) != 0) {
                const int next = row + 1 < count ? row + 1 : row - 1;
                SetItemState(next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            }
            break;
        }
        case LVM_DELETEALLITEMS:
            for (int row = GetItemCount() - 1; row >= 0; --row) FreeRecord(row);
            break;
        default:
            break;
    }
    return CListCtrl::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// The page

SelectWirelessPrinter::SelectWirelessPrinter(CWizardEngine* engine)
    : WSAPageBase(IDD, engine), browser_(std::make_unique<InternalImplementation>()) {
    // Each selection change decides whether Next is enabled.
    MapNotify(LVN_ITEMCHANGED, kPrinterList, [this](NMHDR*, LRESULT*) { UpdateWizardButtons(); });
    MapCommand(kHelpButton, [this] {
        if (OpenHelp(m_hWnd, u"VelmoWirelessPrinter.chm")) return;
        const StResourceString text(SetupAssistant::IDS_HELP_UNAVAILABLE);
        const StResourceString title(SetupAssistant::IDS_WSA_TITLE);
        ::MessageBoxW(m_hWnd, text, title, MB_OK | MB_ICONINFORMATION);
    });
    MapMessage(kPrinterReport, &SelectWirelessPrinter::OnPrinterReport);
}

SelectWirelessPrinter::~SelectWirelessPrinter() {
    TearDown();
}

BOOL SelectWirelessPrinter::OnInitDialog() {
    WSAPageBase::OnInitDialog();
    if (!browser_) throw PortMonitorException(kGenFailure);
    list_.Attach(::GetDlgItem(m_hWnd, kPrinterList));
    const StResourceString heading(kColumnHeading);
    // Both columns are inserted at index 0, so the 125-wide column ends up first, holding the
    // instance name, and the 290-wide one second, holding the model name. If the first insert
    // fails, the second is not tried.
    if (list_.InsertColumn(0, heading, LVCFMT_LEFT, 290) < 0 || list_.InsertColumn(0, heading, LVCFMT_LEFT, 125) < 0) {
        throw PortMonitorException(kGenFailure);
    }
    browser_->Start(m_hWnd);
    return TRUE;
}

BOOL SelectWirelessPrinter::OnSetActive() {
    UpdateWizardButtons();
    return WSAPageBase::OnSetActive();
}

// Any failure, thrown or returned, maps to kPrinterNotAdded, and the wizard still moves on. Only
// having no selection keeps the page.
LRESULT SelectWirelessPrinter::OnWizardNext() {
    const int row = list_.IsAttached() ? list_.GetNextItem(-1, LVNI_SELECTED) : -1;
    // Staying: nothing goes onto the history.
    if (row < 0) return -1;
    bool installed = false;
    try {
        const XcvPortRecord* record = list_.RecordOf(row);
        if (record == nullptr) throw PortMonitorException(kGenFailure);
        m_engine->PrinterRecord() = *record;
        installed = m_engine->InstallPrinter(false);
    } catch (...) {
        installed = false;
    }
    WSAPageBase::OnWizardNext();
    return installed ? kStandAloneAdded : kPrinterNotAdded;
}

LRESULT SelectWirelessPrinter::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The list is torn down with the window; a second TearDown from the destructor finds the list
    // detached and the browser already stopped.
    if (message == WM_DESTROY) TearDown();
    return WSAPageBase::WindowProc(message, wParam, lParam);
}

void SelectWirelessPrinter::TearDown() {
    // The browser's thread ends before the list lets go of its records.
    if (browser_) browser_->Stop();
    list_.Detach();
}

void SelectWirelessPrinter::UpdateWizardButtons() {
    // The list goes on hearing of printers once the wizard has moved on; the
    // buttons are then another page's.
    const CPropertySheet* sheet = GetSheet();
    // Nothing is changed unless this page is the sheet's active page.
    if (sheet == nullptr || sheet->GetActivePage() != this) return;
    const bool selected = list_.IsAttached() && list_.GetSelectedCount() > 0;
    if (HWND sheet = ::GetParent(m_hWnd)) {
        ::PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(selected ? kWizBackNext : kWizBack));
    }
}

// Reports posted before Stop, or after the list was detached, are claimed and freed here without
// effect.
LRESULT SelectWirelessPrinter::OnPrinterReport(WPARAM, LPARAM post) {
    auto report = browser_ ? browser_->Claim(post) : nullptr;
    if (!report || !list_.IsAttached()) return 0;
    if (report->record) {
        AddOrUpdateRow(*report);
    } else if (const int row = list_.FindRow(report->instance); row >= 0) {
        list_.DeleteItem(row);
        // A deleted row reports no change of its own: the last selected row
        // going would leave Next on.
        UpdateWizardButtons();
    }
    return 0;
}

// The instance name is the row key. A new row takes ownership of the record only when the insert
// succeeds; otherwise `report` still holds it and frees it. The first row added is selected, so
// Next becomes available without a click.
void SelectWirelessPrinter::AddOrUpdateRow(PrinterReport& report) {
    const std::u16string model = browser_->ModelName(report.record->vendorId, report.record->productId);
    // A service is heard of again on another interface or when it
    // announces itself anew: one row, brought up to date.
    if (const int row = list_.FindRow(report.instance); row >= 0) {
        list_.ReplaceRecord(row, std::move(report.record));
        list_.SetItemText(row, 1, model.c_str());
        return;
    }
    LVITEMW item;
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = list_.GetItemCount();
    item.pszText = report.instance.data();
    item.lParam = reinterpret_cast<LPARAM>(report.record.get());
    const int row = list_.InsertItem(&item);
    if (row < 0) return;
    report.record.release();
    list_.SetItemText(row, 1, model.c_str());
    if (list_.GetItemCount() == 1) list_.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}
