/*
 * Shows the wireless networks the printer reports in a four-column list view, filled by a
 * background scan. BeginAsyncNetworkScan records the scan under scanMutex_ and starts a suspended
 * worker thread. The worker fills networks_, clears the thread record, and posts
 * kScanCompleteMessage carrying a tag. OnScanComplete then runs on the window's thread, drops
 * stale tags, builds the rows if none exist and calls the caller's callback. Each row keeps its
 * networks_ index as item data. Code that reads networks_ first calls WaitForNetworkScan, because
 * the worker writes networks_ without the lock.
 */
#include "NetworksListCtrl.h"

#include "ConfigWizardApp.h"
#include "FindNetworks.h"

#include "Mfc/Layer.h"
#include "Tessary/TSException.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The captions are four consecutive ids, 10022 to 10025, read as kColumnCaptions + i.
constexpr UINT kColumnCaptions = 10022;  // four, in column order
constexpr UINT kInfrastructureText = 10026;
constexpr UINT kAdHocText = 10027;
constexpr UINT kOpenText = 10038;
constexpr UINT kSecureText = 10039;
// Per cent of the width left beside a vertical scroll bar.
constexpr std::array<int, 4> kColumnShares{24, 30, 20, 26};

// A negative channel never matches. An empty channel list hides every network.
bool OnChannel(const WiFiSettings& network, const std::vector<unsigned>& channels) {
    const int channel = network.GetChannel();
    return channel >= 0 &&
           std::find(channels.begin(), channels.end(), static_cast<unsigned>(channel)) != channels.end();
}

// Key 1 exists only in WEP key sets; a scanned network carries no keys.
const WepSecurity* WepKeys(const WiFiSettings& settings) {
    // Returns null for any security that is not a WEP key set, and IsSameNetwork then skips the
    // key comparison.
    return dynamic_cast<const WepSecurity*>(&settings.GetSecurity());
}

}  // namespace

CNetworksListCtrl::CNetworksListCtrl() {
    MapNotifyReflect(LVN_ITEMCHANGING, &CNetworksListCtrl::OnItemChanging);
    MapMessage(kScanCompleteMessage, &CNetworksListCtrl::OnScanComplete);
}

CNetworksListCtrl::~CNetworksListCtrl() {
    // The worker uses this object until it has cleared its record.
    WaitForNetworkScan();
}

void CNetworksListCtrl::SetNetworks(const std::vector<WiFiSettings>& networks) {
    networks_ = networks;
}

// A negative index turns into a huge size_t after the cast, so at() throws rather than reading out
// of range.
WiFiSettings& CNetworksListCtrl::GetNetwork(int index) {
    return networks_.at(static_cast<std::size_t>(index));
}

const WiFiSettings& CNetworksListCtrl::GetNetwork(int index) const {
    return networks_.at(static_cast<std::size_t>(index));
}

// This stays true from BeginAsyncNetworkScan until the worker clears the record, which can be
// before OnScanComplete arrives.
bool CNetworksListCtrl::IsScanRunning() {
    std::lock_guard lock(scanMutex_);
    return scanThread_ != nullptr;
}

bool CNetworksListCtrl::ScanFailed() const {
    std::lock_guard lock(scanMutex_);
    return scanFailed_;
}

// The shared_ptr is copied under the lock, but the wait happens outside it, because the worker
// needs the mutex to finish. The copy also keeps the CWinThread, and so its handle, alive while
// the worker drops its own reference.
void CNetworksListCtrl::WaitForNetworkScan() const {
    std::shared_ptr<CWinThread> running;
    {
        std::lock_guard lock(scanMutex_);
        running = scanThread_;
    }
    if (running) WaitForSingleObject(running->m_hThread, INFINITE);
}

void CNetworksListCtrl::SetRequestedSelection(const WiFiSettings& settings) {
    requestedSelection_ = settings;
}

void CNetworksListCtrl::BeginAsyncNetworkScan(ConfigAPI& api, const std::vector<unsigned>& channels,
                                              void (*done)(void*), void* context) {
    if (IsScanRunning()) {
        TS_THROW(Tessary::TSLogicError,
                 "CNetworksListCtrl::BeginAsyncNetworkScan called when a scan is already running");
    }
    api_ = &api;
    channels_ = channels;
    done_ = done;
    doneContext_ = context;
    // With no request set, the current selection becomes the request before the rows are deleted.
    // The refill can then select the same network again.
    if (requestedSelection_.GetSSID().empty()) {
        const int selected = GetSelectedIndex();
        requestedSelection_ = selected >= 0 ? GetNetwork(selected) : WiFiSettings();
    }
    // With no rows left, OnScanComplete or FillIfEmpty rebuilds the list from the new results.
    DeleteAllItems();

    // Held until it is recorded: the worker clears the record when it ends.
    std::shared_ptr<CWinThread> thread(
        AfxBeginThread(&NetworkScanThreadProcEntry, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED));
    if (!thread) TS_THROW(Tessary::TSRuntimeError, "The network scan thread could not be started");
    // The CWinThread object must outlive the thread, because the shared_ptrs still refer to it.
    // The last of them deletes it.
    thread->m_bAutoDelete = FALSE;
    {
        std::lock_guard lock(scanMutex_);
        scanThread_ = thread;
        // A new tag makes OnScanComplete ignore a completion posted by an earlier worker.
        ++scanTag_;
        // The handle is captured here so that the worker can post its message without touching
        // this object.
        scanWindow_ = m_hWnd;
        scanFailed_ = false;
    }
    // The thread is resumed only after the record is stored. Otherwise the worker could move out a
    // still-empty scanThread_, and IsScanRunning would stay true for good.
    thread->ResumeThread();
}

unsigned CNetworksListCtrl::NetworkScanThreadProcEntry(void* list) {
    static_cast<CNetworksListCtrl*>(list)->NetworkScanThreadProc();
    return 0;
}

void CNetworksListCtrl::NetworkScanThreadProc() {
    networks_.clear();
    // A failed scan (the channel's error or an unreadable answer) finds
    // nothing, and completes like any other; the caller tells it.
    const bool answered = Tessary::CatchAtBorder<bool>([&] { return FindNetworks(*api_, networks_); },
                                                       [](const char*) { return false; });

    std::shared_ptr<CWinThread> self;
    HWND window;
    WPARAM tag;
    {
        std::lock_guard lock(scanMutex_);
        scanFailed_ = !answered;
        // Moving the record out makes IsScanRunning false, while self keeps the CWinThread alive
        // until this function returns.
        self = std::move(scanThread_);
        window = scanWindow_;
        tag = scanTag_;
    }
    // From here on this object may be gone; only the copies above are used.
    PostMessageW(window, kScanCompleteMessage, tag, 0);
}

LRESULT CNetworksListCtrl::OnScanComplete(WPARAM tag, LPARAM) {
    // The report of an earlier scan that a new one has overtaken: its
    // caller's channel now serves the new worker.
    if (tag != scanTag_ || IsScanRunning()) return 0;
    // Exchanging done_ for null means each scan's callback runs at most once.
    const auto done = std::exchange(done_, nullptr);
    void* const context = doneContext_;
    try {
        // The rows may already exist if GetSelectedIndex or FindNetwork filled them through
        // FillIfEmpty after the worker ended.
        if (GetItemCount() == 0) RefreshList(channels_, false);
    } catch (...) {
        // Even when the fill throws, the caller's callback still runs and the request is cleared
        // before the exception propagates.
        requestedSelection_ = WiFiSettings();
        if (done) done(context);
        throw;
    }
    if (done) done(context);
    // A request applies to one fill only. A later scan with an empty request falls back to the
    // current selection.
    requestedSelection_ = WiFiSettings();
    return 0;
}

void CNetworksListCtrl::MakeColumns(int languageOffset) {
    CRect client;
    GetClientRect(&client);
    // For example, a client width of 400 and a 17-pixel scroll bar give 383. The shares of 24, 30,
    // 20 and 26 per cent then become 91, 114, 76 and 99 pixels after integer division.
    const int width = client.Width() - GetSystemMetrics(SM_CXVSCROLL);
    for (std::size_t i = 0; i < kColumnShares.size(); ++i) {
        const CString caption = Mfc::LoadLocalizedString(kColumnCaptions + static_cast<UINT>(i), languageOffset);
        InsertColumn(static_cast<int>(i), caption, LVCFMT_LEFT, width * kColumnShares[i] / 100);
    }
    SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT);
}

void CNetworksListCtrl::RefreshList(const std::vector<unsigned>& channels, bool selectFirst) {
    // The strings are loaded from this module's resources, whichever module is calling.
    AFX_MANAGE_STATE(ElvintorModuleState());
    const int offset = Mfc::LanguageOffset(GetUserDefaultLangID());
    const CHeaderCtrl* header = GetHeaderCtrl();
    // The columns are built only once, when the header has none.
    if (header == nullptr || header->GetItemCount() == 0) MakeColumns(offset);

    const CString infrastructure = Mfc::LoadLocalizedString(kInfrastructureText, offset);
    const CString adHoc = Mfc::LoadLocalizedString(kAdHocText, offset);
    const CString open = Mfc::LoadLocalizedString(kOpenText, offset);
    const CString secure = Mfc::LoadLocalizedString(kSecureText, offset);

    bool selected = false;
    for (std::size_t index = 0; index < networks_.size(); ++index) {
        const WiFiSettings& network = networks_[index];
        // A skipped network keeps its index, so row numbers and networks_ indices can differ. That
        // is why the index goes into the item data.
        if (!OnChannel(network, channels)) continue;
        const int row =
            InsertItem(GetItemCount(), network.GetMode() == WIFI_MODE_INFRASTRUCTURE ? infrastructure : adHoc);
        if (row < 0) continue;
        SetItemText(row, 1, network.GetSSID().c_str());
        CString channelText;
        channelText.Format(u"%d", network.GetChannel());
        SetItemText(row, 2, channelText);
        SetItemText(row, 3, network.GetDataMode() == DATA_MODE_NONE ? open : secure);
        SetItemData(row, index);

        // Only the first matching row is selected. listSelecting_ makes the resulting notification
        // report kSelectedByList.
        if (!selected && !requestedSelection_.GetSSID().empty() && IsSameNetwork(network, requestedSelection_)) {
            listSelecting_ = true;
            selected = SetItemState(row, LVIS_SELECTED, LVIS_SELECTED) != FALSE;
            listSelecting_ = false;
        }
    }
    if (!selected && selectFirst && GetItemCount() > 0) {
        listSelecting_ = true;
        SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
        listSelecting_ = false;
    }
}

void CNetworksListCtrl::ShowSelection(const WiFiSettings& settings) {
    int wanted = -1;
    for (int row = 0; row < GetItemCount() && wanted < 0; ++row) {
        const auto index = static_cast<std::size_t>(GetItemData(row));
        if (index < networks_.size() && IsSameNetwork(networks_[index], settings)) wanted = row;
    }
    listSelecting_ = true;
    if (wanted >= 0) {
        SetItemState(wanted, LVIS_SELECTED, LVIS_SELECTED);
    } else {
        // The search restarts from -1 after each deselection. The break stops the loop if a row
        // refuses to change, which would otherwise repeat forever.
        for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(-1, LVNI_SELECTED)) {
            if (!SetItemState(row, 0, LVIS_SELECTED)) break;
        }
    }
    listSelecting_ = false;
}

void CNetworksListCtrl::FillIfEmpty() {
    if (GetItemCount() == 0 && !networks_.empty()) RefreshList(channels_, false);
}

int CNetworksListCtrl::GetSelectedIndex() {
    WaitForNetworkScan();
    FillIfEmpty();
    const int row = GetNextItem(-1, LVNI_SELECTED);
    // Returns the networks_ index held in the item data, not the row number.
    return row < 0 ? -1 : static_cast<int>(GetItemData(row));
}

// Searches networks_ itself, filtered by the channels of the last scan, rather than searching the
// rows.
int CNetworksListCtrl::FindNetwork(const WiFiSettings& settings) const {
    WaitForNetworkScan();
    // The rows are the window's, not part of what this object answers.
    const_cast<CNetworksListCtrl*>(this)->FillIfEmpty();
    for (std::size_t index = 0; index < networks_.size(); ++index) {
        if (OnChannel(networks_[index], channels_) && IsSameNetwork(networks_[index], settings))
            return static_cast<int>(index);
    }
    return -1;
}

// Infrastructure networks match on any channel, while ad-hoc ones need the same channel. Key 1 is
// compared only when both sides hold WEP key sets.
bool CNetworksListCtrl::IsSameNetwork(const WiFiSettings& a, const WiFiSettings& b) {
    if (a.GetSSID() != b.GetSSID() || a.GetMode() != b.GetMode()) return false;
    if (a.GetMode() != WIFI_MODE_INFRASTRUCTURE && a.GetChannel() != b.GetChannel()) return false;
    if (a.GetNetworkMode() != b.GetNetworkMode() || a.GetDataMode() != b.GetDataMode()) return false;
    if (a.GetDataMode() != DATA_MODE_NONE) {
        const WepSecurity* keysA = WepKeys(a);
        const WepSecurity* keysB = WepKeys(b);
        if (keysA != nullptr && keysB != nullptr && keysA->GetKey(1) != keysB->GetKey(1)) return false;
    }
    return true;
}

// A result of TRUE vetoes the pending change.
void CNetworksListCtrl::OnItemChanging(NMHDR* header, LRESULT* result) {
    const auto& change = *reinterpret_cast<const NMLISTVIEW*>(header);
    *result = FALSE;
    if ((change.uChanged & LVIF_STATE) == 0) return;
    const bool was = (change.uOldState & LVIS_SELECTED) != 0;
    const bool will = (change.uNewState & LVIS_SELECTED) != 0;
    if (was && !will) {
        // Clicking empty space never leaves the list without a selection;
        // the list itself may.
        POINT point = GetCurrentMessage()->pt;
        ScreenToClient(&point);
        // Only a user deselection, where the click lands on no item, is blocked. Changes made by
        // the list itself always pass.
        if (!listSelecting_ && HitTest(point) < 0) *result = TRUE;
    } else if (!was && will) {
        // The message is posted, so the parent handles it after the state change has finished.
        // wParam tells whether the list or the user made the selection.
        if (CWnd* parent = GetParent()) {
            parent->PostMessage(kNetworkSelectedMessage, listSelecting_ ? kSelectedByList : kSelectedByUser,
                                reinterpret_cast<LPARAM>(m_hWnd));
        }
    }
}
