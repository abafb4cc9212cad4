/*
 * Runs the wireless configuration wizard frame. The constructor allocates the configuration
 * channel and the regulatory data, builds one pane per screen into a file-wide table and records
 * itself as the current wizard; OnInitDialog then creates the full or the partial state machine.
 * Button commands and Enter go through Fire, which runs one machine event, swallows whatever it
 * throws and afterwards tells the user the event's first noted failure. The machine calls back
 * DisplayScreen, CommitScreen, CommitProfile and the printer methods; TransmitProfileToPrinter
 * opens the channel, sends one profile and closes it, on failure as well. The printer search posts
 * its result to the window, and that result becomes a PrinterFound or PrinterNotFound event.
 */
#include "AssistantDialog.h"

#include "AssistantPanes.h"
#include "ConfigWizardApp.h"
#include "HostId.h"

#include "Common/Headers/PrinterDescription.h"
#include "Common/NetConfig/API/Win32ConfigAPI.h"
#include "Common/NetConfig/Requests.h"
#include "Mfc/Layer.h"
#include "Tessary/TSException.h"
#include "Tessary/i8n/UTFConversion.h"

#include <array>
#include <exception>
#include <new>
#include <optional>
#include <utility>

namespace {

// The regulatory-domain document, looked for in the installation folder.
constexpr const char16_t* kRegDomainFile = u"RegDomainData.xml";

// String id of the question UpdateProfileHostID asks.
constexpr UINT kUpdateHostIdQuestion = 10017;

// Templates of the screens, by screen id.
constexpr UINT kScreenTemplates[kScreenCount] = {10000, 10001, 10002, 10004, 10005, 10006,
                                                 10016, 10007, 10014, 10008, 10009, 10011};

// Each constructor overwrites this and the pane table. Only the destructor of the wizard it points
// to clears them, so an older wizard's destructor leaves a newer wizard's panes alone.
CAssistantDialog* g_currentWizard = nullptr;
// The panes of the current wizard, by screen id.
std::array<std::unique_ptr<CAssistantPane>, kScreenCount> g_screens;

// Screens without a pane class of their own get a plain CAssistantPane on their template.
std::unique_ptr<CAssistantPane> MakePane(int screen, int offset) {
    const UINT id = kScreenTemplates[screen];
    switch (screen) {
        case ProfileSelectionScreen:
            return std::make_unique<CProfileSelectionPane>(id, offset);
        case DockNameScreen:
            return std::make_unique<CDockNamePane>(id, offset);
        case NetworkSelectionScreen:
            return std::make_unique<CFindNetworksPane>(id, offset);
        case SearchingScreen:
            return std::make_unique<CSearchingPane>(id, offset);
        case SecurityScreen:
            return std::make_unique<CSecurityPane>(id, offset);
        case IPAddressingScreen:
            return std::make_unique<CIPAddressingPane>(id, offset);
        default:
            return std::make_unique<CAssistantPane>(id, offset);
    }
}

// The installation folder and the document's name with one separator
// between them.
std::string RegDomainDataPath() {
    // "Install" becomes "Install\RegDomainData.xml"; a path already ending in either slash gets no
    // separator, and an empty path yields the bare name.
    std::u16string path = GetInstallPath();
    if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += u'\\';
    path += kRegDomainFile;
    // Converted to UTF-8 because RegulatoryDomainExpert is given a std::string.
    return Tessary::UTF16ToUTF8String(path.data(), static_cast<int>(path.size()));
}

}  // namespace

// The machine is created in OnInitDialog and is released first in the destructor. The channel and
// regulatory data live from the constructor to the end of the wizard.
struct CAssistantDialog::Data {
    std::unique_ptr<IAssistantStateMachine> machine;
    std::unique_ptr<ConfigAPI> api;
    std::unique_ptr<RegulatoryDomainExpert> regulatoryDomains;
};

CAssistantDialog* CAssistantDialog::CreateAssistantDialog(
    const std::string& driverKeyName, int outPacketSize, int inPacketSize, int vendorId, int productId,
    const std::string& printerGuid, const PrinterSettings& settings, const std::vector<Profile>& profiles,
    int selectedIndex, const std::vector<WiFiSettings>& networks, bool confirmScan, bool fullWizard, CWnd* parent) {
    // AFX_MANAGE_STATE switches MFC to this library's module state for the scope, here and in the
    // other entry points.
    AFX_MANAGE_STATE(ElvintorModuleState());
    return new CAssistantDialog(driverKeyName, outPacketSize, inPacketSize, vendorId, productId, printerGuid, settings,
                                profiles, selectedIndex, networks, confirmScan, fullWizard, parent);
}

CAssistantDialog::CAssistantDialog(const std::string& driverKeyName, int outPacketSize, int inPacketSize, int vendorId,
                                   int productId, const std::string& printerGuid, const PrinterSettings& settings,
                                   const std::vector<Profile>& profiles, int selectedIndex,
                                   const std::vector<WiFiSettings>& networks, bool confirmScan, bool fullWizard,
                                   CWnd* parent)
    : CDialog(IDD, parent),
      m_DriverKeyName(driverKeyName),
      m_OutPacketSize(outPacketSize),
      m_InPacketSize(inPacketSize),
      m_PrinterSettings(settings),
      m_VendorId(vendorId),
      m_ProductId(productId),
      m_FullWizard(fullWizard),
      m_ReceivedProfiles(profiles),
      m_WorkingProfiles(profiles),
      m_SelectedIndex(selectedIndex),
      m_PrinterSearch(vendorId, productId, printerGuid) {
    AFX_MANAGE_STATE(ElvintorModuleState());
    // Commands and the search's message are mapped here, before any window exists.
    MapCommand(kButtonIds[FinishButton], &CAssistantDialog::OnFinish);
    MapCommand(kButtonIds[NextButton], &CAssistantDialog::OnNext);
    MapCommand(kButtonIds[BackButton], &CAssistantDialog::OnBack);
    MapCommand(kButtonIds[TestButton], &CAssistantDialog::OnTest);
    MapCommand(ID_LOCALIZED_NEXT, &CAssistantDialog::OnEnter);
    MapMessage(WM_PRINTER_SEARCH_COMPLETE, &CAssistantDialog::OnPrinterSearchComplete);
    // Allocation failures are rethrown as TSException with a message naming the object.
    try {
        m_Data = std::make_unique<Data>();
    } catch (const std::bad_alloc&) {
        TS_THROW(Tessary::TSException, "Failed to allocate m_Data structure in CAssistantDialog::CAssistantDialog");
    }
    try {
        m_Data->api = std::make_unique<Win32ConfigAPI>();
    } catch (const std::bad_alloc&) {
        TS_THROW(Tessary::TSException, "Failed to allocate config API object in CAssistantDialog::CAssistantDialog");
    }
    const std::string path = RegDomainDataPath();
    try {
        // A read failure is rethrown as TSRuntimeError naming the path. It happens before
        // g_currentWizard and the pane table are touched, so an earlier wizard's panes survive.
        m_Data->regulatoryDomains = std::make_unique<RegulatoryDomainExpert>(path);
    } catch (const Tessary::TSException& e) {
        TS_THROW(Tessary::TSRuntimeError, "Cannot read the regulatory domain data '" + path +
                                              "' in CAssistantDialog::CAssistantDialog: " + e.what());
    }

    // Set before the panes are made; the panes reach the wizard through GetCurrentWizard.
    g_currentWizard = this;
    const int offset = WizardLanguageOffset();
    for (int screen = 0; screen < kScreenCount; ++screen) g_screens[screen] = MakePane(screen, offset);
    // Relies on MakePane having put a CFindNetworksPane in this slot.
    NetworkPane().SetNetworks(networks);
    NetworkPane().SetConfirmScan(confirmScan);
}

CAssistantDialog::~CAssistantDialog() {
    AFX_MANAGE_STATE(ElvintorModuleState());
    // The window goes first, then the machine, then the panes and the search.
    if (m_hWnd != nullptr) DestroyWindow();
    m_Data->machine.reset();
    // Panes work for the current wizard only: they go with it.
    if (g_currentWizard == this) {
        for (auto& pane : g_screens) pane.reset();
        g_currentWizard = nullptr;
    }
    StopSearching();
}

CAssistantDialog* CAssistantDialog::GetCurrentWizard() {
    return g_currentWizard;
}

// The static_cast holds because MakePane built a CFindNetworksPane for this screen; the reference
// is valid only while the table holds this wizard's panes.
CFindNetworksPane& CAssistantDialog::NetworkPane() const {
    return static_cast<CFindNetworksPane&>(*g_screens[NetworkSelectionScreen]);
}

INT_PTR CAssistantDialog::DoModal() {
    AFX_MANAGE_STATE(ElvintorModuleState());
    return CDialog::DoModal();
}

bool CAssistantDialog::StartModal() {
    AFX_MANAGE_STATE(ElvintorModuleState());
    return CDialog::StartModal();
}

LRESULT CAssistantDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    AFX_MANAGE_STATE(ElvintorModuleState());
    return CDialog::WindowProc(message, wParam, lParam);
}

// No control is exchanged through DDX.
void CAssistantDialog::DoDataExchange(CDataExchange*) {}

BOOL CAssistantDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The search's target is set only once the window exists; before that it is null.
    m_SearchTarget = m_hWnd;
    m_CurrentPane = nullptr;
    if (m_FullWizard) {
        // The machine exists only from here on, so no event can fire before the window does.
        m_Data->machine = std::make_unique<StateMachineFull::AssistantStateMachineFull>(*this);
    } else {
        m_Data->machine = std::make_unique<StateMachinePartial::AssistantStateMachinePartial>(*this);
    }
    // The first screen has taken the focus.
    return FALSE;
}

// ----- Controller

namespace {

// Runs a step of an event and passes on what it throws, keeping the event's
// first failure for the user: the step's `message`, and the cause where the
// wizard can put it in plain words.
template <class Failure, class Step>
void Noting(std::optional<Failure>& failure, UINT message, Step step) {
    // The exception is always rethrown so that Fire ends the event; only the first failure is
    // kept. For example, a WizardUserError during a commit is stored as {kCommitFailed, its
    // cause}, and anything else as {kCommitFailed, 0}.
    try {
        step();
    } catch (const WizardUserError& e) {
        if (!failure) failure = Failure{message, e.CauseId()};
        throw;
    } catch (...) {
        if (!failure) failure = Failure{message, 0};
        throw;
    }
}

// The profile at `index`; a wizard without one to work on says so.
template <class Profiles>
auto& ProfileAt(Profiles& profiles, int index) {
    // A negative index or one past the end throws kNoEditableProfile; with an empty list every
    // index does.
    if (index < 0 || static_cast<std::size_t>(index) >= profiles.size()) {
        throw WizardUserError(kNoEditableProfile, "No profile selected in CAssistantDialog::GetProfile", __FILE__,
                              __LINE__);
    }
    return profiles[static_cast<std::size_t>(index)];
}

}  // namespace

void CAssistantDialog::DisplayScreen(StateMachineScreenID screen) {
    // at() throws for an id outside the table. The buttons are enabled before Show, so whatever
    // Show disables stays disabled; if Show throws, SetFocus is skipped.
    m_CurrentPane = g_screens.at(static_cast<std::size_t>(screen)).get();
    EnableAllButtons();
    Noting(m_Failure, kScreenFailed, [this] { m_CurrentPane->Show(); });
    m_CurrentPane->SetFocus();
}

void CAssistantDialog::DisableButton(ButtonID button) {
    // A button missing from the frame is ignored.
    if (CWnd* control = GetDlgItem(kButtonIds[button])) control->EnableWindow(FALSE);
}

void CAssistantDialog::EnableButton(ButtonID button) {
    if (CWnd* control = GetDlgItem(kButtonIds[button])) control->EnableWindow(TRUE);
}

void CAssistantDialog::EnableAllButtons() {
    for (int button = 0; button < kButtonCount; ++button) EnableButton(static_cast<ButtonID>(button));
}

bool CAssistantDialog::CommitScreen() {
    // True while no pane is shown; otherwise the pane's Hide(true) decides whether leaving is
    // allowed.
    return m_CurrentPane == nullptr || m_CurrentPane->Hide(true);
}

void CAssistantDialog::CloseWizard() {
    EndDialog(IDOK);
}

const Profile& CAssistantDialog::GetProfile() const {
    return ProfileAt(m_WorkingProfiles, m_SelectedIndex);
}

Profile& CAssistantDialog::GetProfile() {
    return ProfileAt(m_WorkingProfiles, m_SelectedIndex);
}

void CAssistantDialog::CommitProfile() {
    // If the transmission throws, the next line is skipped and the received copy keeps its old
    // content.
    Noting(m_Failure, kCommitFailed, [this] { TransmitProfileToPrinter(GetProfile(), true); });
    // What the printer holds now: a later test restores this, not what the
    // printer held before the wizard.
    ProfileAt(m_ReceivedProfiles, m_SelectedIndex) = GetProfile();
}

// ----- Accessors

const std::vector<Profile>& CAssistantDialog::GetProfileList() const {
    return m_WorkingProfiles;
}

const PrinterSettings& CAssistantDialog::GetPrinterSettings() const {
    return m_PrinterSettings;
}

PrinterSettings& CAssistantDialog::GetPrinterSettings() {
    return m_PrinterSettings;
}

const std::string& CAssistantDialog::GetMACAddress() const {
    return m_MACAddress;
}

int CAssistantDialog::GetTemplateID() {
    return IDD;
}

ButtonID CAssistantDialog::GetTransitionButton() const {
    return m_TransitionButton;
}

bool CAssistantDialog::ShowingFullWizard() const {
    return m_FullWizard;
}

const std::vector<WiFiSettings>& CAssistantDialog::GetNetworks(bool& scanConfirmed) const {
    // The inverse of the pane's confirm flag.
    scanConfirmed = !NetworkPane().GetConfirmScan();
    return NetworkPane().GetNetworks();
}

void CAssistantDialog::SelectProfile(int id) {
    // When no profile has the id, FindProfileByID throws and the selection stays as it was.
    m_SelectedIndex = FindProfileByID(id);
}

void CAssistantDialog::RenameProfile(int id, const Tessary::I8NString& name) {
    m_WorkingProfiles[static_cast<std::size_t>(FindProfileByID(id))].SetProfileName(name);
}

int CAssistantDialog::FindProfileByID(int id) {
    for (std::size_t i = 0; i < m_WorkingProfiles.size(); ++i) {
        if (m_WorkingProfiles[i].GetId() == id) return static_cast<int>(i);
    }
    // TS_THROW ends the function; no index is returned for an unknown id.
    TS_THROW(Tessary::TSLogicError, "Profile ID not found in CAssistantDialog::FindProfileByID");
}

RegulatoryDomainExpert& CAssistantDialog::GetRegulatoryDomainExpert() {
    return *m_Data->regulatoryDomains;
}

// ----- The printer

ConfigAPI& CAssistantDialog::OpenPrinterCommunication() {
    // Any open channel is closed first and the mode flag is cleared before reopening. The
    // connection is checked before configuration mode is entered.
    ConfigAPI& api = *m_Data->api;
    api.Close(true);
    api.inConfigMode = false;
    api.OpenByDriverKeyName(m_DriverKeyName, m_OutPacketSize, m_InPacketSize);
    api.CheckConnected();
    api.SetConfigMode(true);
    return api;
}

void CAssistantDialog::ClosePrinter() {
    ConfigAPI& api = *m_Data->api;
    // The guard clears inConfigMode even when Close throws.
    struct ClearMode {
        ConfigAPI& api;
        ~ClearMode() { api.inConfigMode = false; }
    } clear{api};
    api.Close(true);
}

void CAssistantDialog::TransmitProfileToPrinter(Profile& profile, bool updateHostId) {
    // The host id question comes before the wait cursor and before the printer is opened.
    if (updateHostId) UpdateProfileHostID(profile);
    CWaitCursor wait;
    // Whatever happens, the printer leaves configuration mode; a failure to
    // leave it does not hide the failure that came first.
    struct CloseOnFailure {
        CAssistantDialog& wizard;
        // Counts exceptions already in flight, so the destructor closes the printer only while a
        // new one is unwinding. On success, the explicit ClosePrinter below does it, and any
        // failure of that close is passed on.
        int failures = std::uncaught_exceptions();
        ~CloseOnFailure() {
            if (std::uncaught_exceptions() == failures) return;
            // A failure while closing is swallowed so the first exception keeps propagating.
            try {
                wizard.ClosePrinter();
            } catch (...) {
            }
        }
    } closing{*this};
    ConfigAPI& api = OpenPrinterCommunication();
    int result = -1;
    // A false return means the response could not be read. A non-zero result is thrown with its
    // code; -1 stays only if no result is written.
    if (!SetProfileData(api, {profile}, result)) {
        TS_THROW(Tessary::TSRuntimeError,
                 "Invalid response received for 'set profile data' request in "
                 "CAssistantDialog::TransmitProfileToPrinter");
    }
    if (result != 0) {
        TS_THROW_CODE(Tessary::TSRuntimeCodeError,
                      "Error code returned for 'set profile data' request in "
                      "CAssistantDialog::TransmitProfileToPrinter",
                      result);
    }
    ClosePrinter();
}

void CAssistantDialog::NoteFailure(UINT message) {
    // Only the first failure of an event is kept, without a cause.
    if (!m_Failure) m_Failure = Failure{message, 0};
}

void CAssistantDialog::UncommitProfile() {
    // The host id is not touched when the received profile is sent back.
    TransmitProfileToPrinter(ProfileAt(m_ReceivedProfiles, m_SelectedIndex), false);
}

void CAssistantDialog::UpdateProfileHostID(Profile& profile) {
    // Nothing is asked when there is no host id or it already equals the profile's; any answer
    // other than No stores it.
    const auto hostId = ReadHostId();
    if (!hostId) return;
    const std::string narrow = Tessary::UTF16ToUTF8String(hostId->data(), static_cast<int>(hostId->size()));
    if (narrow == profile.GetDefaultHostID()) return;
    if (AfxMessageBox(WizardString(kUpdateHostIdQuestion), MB_YESNO | MB_ICONQUESTION) != IDNO) {
        profile.SetDefaultHostID(narrow);
    }
}

// ----- The printer search

void CAssistantDialog::StartSearching() {
    // The static entry is given this wizard as its context pointer.
    m_PrinterSearch.StartSearching(&CAssistantDialog::PrinterSearchCompleteEntry, this);
}

void CAssistantDialog::StopSearching() {
    m_PrinterSearch.StopSearching();
}

void CAssistantDialog::PrinterSearchCompleteEntry(void* dialog, bool found) {
    static_cast<CAssistantDialog*>(dialog)->PrinterSearchComplete(found);
}

// Posting hands the result to the window's thread, where OnPrinterSearchComplete fires the event.
void CAssistantDialog::PrinterSearchComplete(bool found) {
    ::PostMessageW(m_SearchTarget.load(), WM_PRINTER_SEARCH_COMPLETE, found ? 1 : 0, 0);
}

// ----- Handlers

void CAssistantDialog::Fire(ButtonID button, void (IAssistantStateMachine::*event)()) {
    // Recorded first so the machine can read GetTransitionButton during the event; the previous
    // event's failure is dropped.
    m_TransitionButton = button;
    m_Failure.reset();
    // Every exception ends the event here, leaving the machine on whatever screen it reached.
    try {
        (m_Data->machine.get()->*event)();
    } catch (const TransitionNotAllowedException&) {
        // The screen told the user what is wrong with it.
    } catch (const statemap::TransitionUndefinedException&) {
    } catch (const statemap::StateUndefinedException&) {
    } catch (const Tessary::TSException&) {
    } catch (const std::exception&) {
    } catch (...) {
    }
    // The machine is back on a screen that works: now tell why.
    if (m_Failure) {
        // Taken and cleared in one step, so m_Failure is empty while the message is shown.
        const Failure failure = *std::exchange(m_Failure, std::nullopt);
        WizardFailureMessage(failure.message, failure.cause);
    }
}

void CAssistantDialog::OnFinish() {
    Fire(FinishButton, &IAssistantStateMachine::Finish);
}

void CAssistantDialog::OnNext() {
    Fire(NextButton, &IAssistantStateMachine::Next);
}

void CAssistantDialog::OnBack() {
    Fire(BackButton, &IAssistantStateMachine::Back);
}

void CAssistantDialog::OnTest() {
    Fire(TestButton, &IAssistantStateMachine::Test);
}

void CAssistantDialog::OnEnter() {
    CWnd* next = GetDlgItem(kButtonIds[NextButton]);
    // A missing or disabled Next makes Enter beep instead.
    if (next == nullptr || !next->IsWindowEnabled()) {
        MessageBeep(MB_OK);
        return;
    }
    OnNext();
}

LRESULT CAssistantDialog::OnPrinterSearchComplete(WPARAM wParam, LPARAM) {
    // The result is fired with the button that started the search.
    Fire(m_TransitionButton,
         wParam == 0 ? &IAssistantStateMachine::PrinterNotFound : &IAssistantStateMachine::PrinterFound);
    return 0;
}

void CAssistantDialog::OnCancel() {
    // As with the frame's close box: nothing while Cancel is not live (a
    // scan is running).
    CWnd* cancel = GetDlgItem(kButtonIds[CancelButton]);
    // A disabled Cancel only beeps.
    if (cancel != nullptr && !cancel->IsWindowEnabled()) {
        MessageBeep(MB_OK);
        return;
    }
    if (m_CurrentPane != nullptr) {
        try {
            // Hide(false) leaves the pane without keeping its input; its failures do not stop the
            // wizard from closing.
            m_CurrentPane->Hide(false);
        } catch (...) {
            // Cancel always ends the wizard.
        }
    }
    try {
        // The printer is released only when connected; errors are ignored so that the dialog still
        // closes.
        if (m_Data->api->IsConnected()) ClosePrinter();
    } catch (...) {
    }
    CDialog::OnCancel();
}
