/*
 * Implements the wireless configuration pane of a printer config plugin. It reads a printer's
 * Wi-Fi profiles, printer settings and Bluetooth profile into a record (m_record), lets the user
 * edit one entry at a time, and writes the edits back. NewPrinterSelected fills the record and the
 * profile list. SelectEntry copies the chosen entry into m_profile or m_bluetooth and the stored
 * settings into m_settings, and LoadControls shows them. Edits set m_modified; ApplySettings
 * validates, stores the controls and writes. TestConnection writes a trial profile, runs the
 * search dialog and puts back what the printer held. Each printer exchange goes through
 * OpenPrinter and ClosePrinter on the single m_api.
 */
#include "WirelessConfigDlg.h"

#include "AdvancedDialog.h"
#include "FindNetworksDialog.h"
#include "TestProgressDialog.h"
#include "WirelessConfigResources.h"

#include "AssistantDialog.h"
#include "HostId.h"
#include "RenameProfileDialog.h"
#include "WizardValidators.h"

#include "Windows/WindowsNT/ConfigPlugins/PluginSupport.h"

#include "Common/Headers/PrinterDescription.h"
#include "Common/NetConfig/NetConfigXML.h"
#include "Common/NetConfig/Requests.h"
#include "Mfc/Layer.h"
#include "Tessary/TSException.h"
#include "Tessary/i8n/I8NString.h"
#include "Tessary/i8n/UTFConversion.h"
#include "Windows/Common/HelpLauncher.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>

namespace {

// Limit in UTF-16 units for the name, Bluetooth name and SSID edits. It is set with EM_LIMITTEXT
// in OnInitDialog and checked again for the profile name in ValidateControls.
constexpr std::size_t kMaxNameUnits = 32;
// Compared with >=, so a name of 63 UTF-8 bytes passes and one of 64 bytes is refused.
constexpr std::size_t kMaxNameBytes = 64;  // a device name must stay below this in UTF-8
// Compared with >, so an SSID of exactly 32 UTF-8 bytes passes. A 32-unit entry with non-ASCII
// characters can still go over this limit and is refused.
constexpr std::size_t kMaxSsidBytes = 32;
// The Bluetooth name must fit in 32 bytes both in the narrow code-page form and in UTF-8.
constexpr std::size_t kMaxBluetoothNameBytes = 32;
// The PIN is exactly four decimal digits. The edit is limited to this length, pastes of longer
// text are refused, and ValidateControls demands this exact length.
constexpr int kPinLength = 4;
// Item data of the Bluetooth entry in the profile list, with every bit set. Profile entries carry
// their profile id as item data instead.
constexpr DWORD_PTR kBluetoothItem = static_cast<DWORD_PTR>(-1);
// Country passed to the regulatory data for the channel list, the country code and the regulatory
// domain.
constexpr const char* kCountry = "US";

// Help file that ShowHelp asks OpenHelp to show.
constexpr const char16_t* kHelpFile = u"VelmoWirelessPrinter.chm";

// Controls of template 106.
constexpr int kListLabel = 13132;
constexpr int kProfileList = 12004;
constexpr int kRenameButton = 12009;
constexpr int kProfileGroup = 13133;
constexpr int kNameLabel = 11037;
constexpr int kNameEdit = 12005;
constexpr int kSsidLabel = 11032;
constexpr int kSsidEdit = 12024;
constexpr int kFindButton = 12003;
constexpr int kAdHocCheck = 12032;
constexpr int kChannelLabel = 11031;
constexpr int kChannelList = 12025;
constexpr int kAdvancedButton = 12002;
constexpr int kBluetoothCheck = 11035;
constexpr int kBluetoothNameLabel = 11036;
constexpr int kBluetoothNameEdit = 12010;
constexpr int kPinLabel = 11034;
constexpr int kPinEdit = 12023;
constexpr int kTrustedCheck = 12047;

// Strings.
constexpr UINT kUnknownError = 10001;
constexpr UINT kApplyQuestion = 10002;
constexpr UINT kNameEmpty = 10003;
constexpr UINT kNameTooLong = 10004;
constexpr UINT kPinWrongLength = 10005;
constexpr UINT kPinNotDigits = 10006;
constexpr UINT kSsidEmpty = 10007;
constexpr UINT kSsidTooLong = 10008;
constexpr UINT kPrinterFound = 10009;
constexpr UINT kHelpUnavailable = 10150;
constexpr UINT kPrinterNotFound = 10010;
constexpr UINT kWepKeyRule = 10014;
constexpr UINT kHostIdQuestion = 10015;
constexpr UINT kScanWarning = 10030;
constexpr UINT kUnsupportedProfile = 10034;
constexpr UINT kSecureNetworkChosen = 10040;
constexpr UINT kCannotCommunicate = 10041;
constexpr UINT kBluetoothEntry = 10042;
constexpr UINT kRepairQuestion = 10043;
constexpr UINT kFactoryNotTested = 10050;
constexpr UINT kOtherNetworkWarning = 10077;
constexpr UINT kNoWizardProfile = 10116;
constexpr UINT kWizardUnavailable = 10117;
// Shown both when the printer answered a write with an error code (see FailureAfterOpen) and when
// its Bluetooth profile could not be read.
constexpr UINT kRefused = 10118;

using PluginSupport::Narrow;
using PluginSupport::Utf8;
using PluginSupport::Wide;

// Overload for I8NString beside the imported PluginSupport::Wide. It builds the CString from the
// string's c_str.
CString Wide(const Tessary::I8NString& text) {
    return CString(text.c_str());
}

// Passes the length explicitly rather than relying on the terminator of the CString buffer.
Tessary::I8NString I8N(const CString& text) {
    return Tessary::I8NString(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}

// The wizard's rule: the security the pane can edit.
constexpr auto& Supported = IsSupportedSecurity;

// Returns key 1 of the security settings. If GetSecurity or GetKey throws a std::exception, it
// returns an empty string, which ValidateControls treats as no key set.
std::string FirstKey(const WiFiSettings& wifi) {
    try {
        return wifi.GetSecurity().GetKey(1);
    } catch (const std::exception&) {
        return {};
    }
}

// The machine's host id as the printer takes it.
std::optional<std::string> HostIdUtf8() {
    // An unreadable host id, or one that Utf8 cannot convert, gives nullopt. UpdateProfileHostID
    // then asks nothing.
    const auto hostId = ReadHostId();
    if (!hostId) return std::nullopt;
    return Utf8(CString(*hostId));
}

// What the user is told of a failure once the printer was open: that it
// refused (it answered with an error code), else the unknown error. The
// exception's own text is for the log.
UINT FailureAfterOpen(const std::exception& e) {
    // Only a TSRuntimeCodeError counts as a refusal, for example one thrown by WriteProfiles on a
    // non-zero result. A plain TSRuntimeError from an unsound answer, or any other exception,
    // gives kUnknownError.
    return dynamic_cast<const Tessary::TSRuntimeCodeError*>(&e) != nullptr ? kRefused : kUnknownError;
}

// Writes `profiles` to the printer; throws when it answers unsoundly or
// refuses. `caller` names the write in the error.
void WriteProfiles(ConfigAPI& api, const std::vector<Profile>& profiles, const std::string& caller) {
    // Starts at -1 so that it reads as a failure unless SetProfileData sets it. Only 0 is
    // accepted.
    int result = -1;
    if (!SetProfileData(api, profiles, result)) {
        TS_THROW(Tessary::TSRuntimeError, "Invalid response received for 'set profile data' request in " + caller);
    }
    // Any non-zero code, for example 5, throws a TSRuntimeCodeError carrying 5, which callers
    // report to the user as a refusal.
    if (result != 0) {
        TS_THROW_CODE(Tessary::TSRuntimeCodeError, "Error code returned for 'set profile data' request in " + caller,
                      result);
    }
}

// How the network search reaches the printer: through the pane's own
// channel.
class PaneAccess : public CFindNetworksDialog::PrinterAccess {
public:
    // Holds only a reference, so the pane must outlive this object. In OnFindNetworks both live on
    // the stack, with the dialog using the object.
    explicit PaneAccess(CWirelessConfigDlg& pane) : pane_(pane) {}
    // The search reuses the pane's connection, so it shares m_api and its config mode with the
    // pane.
    ConfigAPI& OpenPrinter() override { return pane_.OpenPrinter(); }
    void ClosePrinter() override { pane_.ClosePrinter(); }

private:
    CWirelessConfigDlg& pane_;
};

}  // namespace

// Passes 1000 to Mfc::LanguageOffset. OnInitDialog keeps the result in m_languageOffset, and the
// pane hands it to each secondary dialog.
int WirelessLanguageOffset(LANGID language) {
    return Mfc::LanguageOffset(language, 1000);
}

// A function-local static built on the first call with this library's resource table. It is shared
// by every AFX_MANAGE_STATE in this file and by CreateConfigDialog.
AFX_MODULE_STATE* DessmarModuleState() {
    static AFX_MODULE_STATE state(u"Dessmar.dll", WirelessConfigResources());
    return &state;
}

namespace {
// Registered while the library loads, so the host finds the template.
const bool g_stateMade = (DessmarModuleState(), true);
}  // namespace

// ----- The PIN edit

bool CWirelessConfigDlg::CNumericEdit::ClipboardHoldsPin() {
    // Returns false without reading anything when the clipboard can't be opened. Once it is
    // opened, every path reaches CloseClipboard.
    if (!OpenClipboard(nullptr)) return false;
    bool fits = false;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* text = static_cast<const char16_t*>(GlobalLock(data))) {
            // GlobalSize gives the size of the block, which may be larger than the text. The scan
            // therefore stops at the first null or at the end of the block, whichever comes first.
            const std::size_t units = GlobalSize(data) / sizeof(char16_t);
            std::size_t length = 0;
            fits = true;
            while (length < units && text[length] != 0) {
                // fits stays true only while each unit is '0'..'9'. For example, "12a4" fails at
                // 'a', while "12345" passes this test and then fails the length test below.
                fits = fits && text[length] >= u'0' && text[length] <= u'9';
                ++length;
            }
            // Lengths 0 to 4 pass, so an empty text fits. With no Unicode text on the clipboard,
            // or a failed lock, fits stays false.
            fits = fits && length <= static_cast<std::size_t>(kPinLength);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return fits;
}

// Filters key presses before the edit sees them. Returning TRUE swallows the key with a beep;
// returning FALSE lets it through. Other messages go on to CEdit unchanged.
BOOL CWirelessConfigDlg::CNumericEdit::PreTranslateMessage(MSG* msg) {
    if (msg->message != WM_KEYDOWN) return CEdit::PreTranslateMessage(msg);
    const auto key = static_cast<UINT>(msg->wParam);
    // Digits on the main row and the keypad pass, and so do the function keys. Letters and
    // punctuation start out refused.
    bool pass =
        (key >= '0' && key <= '9') || (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) || (key >= VK_F1 && key <= VK_F24);
    switch (key) {
        case VK_BACK:
        case VK_TAB:
        case VK_RETURN:
        case VK_ESCAPE:
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_INSERT:
        case VK_DELETE:
            pass = true;
            break;
        default:
            break;
    }
    // A negative GetKeyState value means Ctrl is down. Ctrl+C and Ctrl+X pass, and Ctrl+V passes
    // only when the clipboard holds up to four digits. Other Ctrl combinations keep the verdict
    // from the key alone, so Ctrl+A is refused.
    if (GetKeyState(VK_CONTROL) < 0) {
        if (key == 'C' || key == 'X') pass = true;
        if (key == 'V') pass = ClipboardHoldsPin();
    }
    if (pass) return FALSE;
    MessageBeep(MB_ICONEXCLAMATION);
    return TRUE;
}

LRESULT CWirelessConfigDlg::CNumericEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A paste that does not come from the keyboard (a menu) is held to the
    // same rule.
    if (message == WM_PASTE && !ClipboardHoldsPin()) {
        MessageBeep(MB_ICONEXCLAMATION);
        // Returning 0 without calling CEdit drops the paste completely.
        return 0;
    }
    return CEdit::WindowProc(message, wParam, lParam);
}

// ----- The pane

CWirelessConfigDlg::CWirelessConfigDlg() : CBaseConfigDlg(kWirelessConfigTemplate) {
    // m_api is created here, so it exists from construction on. A failed allocation leaves the
    // constructor as a TSRuntimeError.
    try {
        m_api = std::make_unique<Win32ConfigAPI>();
    } catch (const std::bad_alloc&) {
        TS_THROW(Tessary::TSRuntimeError,
                 "Failed to allocate config API object in CWirelessConfigDlg::CWirelessConfigDlg");
    }
    // The name, Bluetooth name and PIN edits, the channel list and the two check boxes only mark
    // the pane modified. The SSID edit, the ad-hoc box, the buttons and the profile list have
    // handlers that do more.
    MapControl(CBN_SELCHANGE, kProfileList, [this] { OnProfileChanged(); });
    for (int id : {kNameEdit, kBluetoothNameEdit, kPinEdit}) MapControl(EN_CHANGE, id, [this] { OnEdited(); });
    MapControl(CBN_SELCHANGE, kChannelList, [this] { OnEdited(); });
    MapCommand(kBluetoothCheck, [this] { OnEdited(); });
    MapCommand(kTrustedCheck, [this] { OnEdited(); });
    MapControl(EN_CHANGE, kSsidEdit, [this] { OnSsidChanged(); });
    MapCommand(kAdHocCheck, [this] { OnAdHocClicked(); });
    MapCommand(kAdvancedButton, [this] { OnAdvanced(); });
    MapCommand(kFindButton, [this] { OnFindNetworks(); });
    MapCommand(kRenameButton, [this] { OnRename(); });
}

CWirelessConfigDlg::~CWirelessConfigDlg() {
    // Releases the printer if the pane still holds it. ClosePrinter returns at once when m_api is
    // null.
    ClosePrinter();
}

BOOL CWirelessConfigDlg::DestroyWindow() {
    AFX_MANAGE_STATE(DessmarModuleState());
    // The connection is released, under this module's state, before the window goes.
    ClosePrinter();
    return CBaseConfigDlg::DestroyWindow();
}

LRESULT CWirelessConfigDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Each message is handled under this module's state, so resource lookups in the handlers reach
    // this library's table.
    AFX_MANAGE_STATE(DessmarModuleState());
    return CBaseConfigDlg::WindowProc(message, wParam, lParam);
}

CString CWirelessConfigDlg::String(UINT id) const {
    // Looks the id up through Mfc::LoadLocalizedString with the offset that OnInitDialog chose
    // from the user's language.
    return Mfc::LoadLocalizedString(id, m_languageOffset);
}

int CWirelessConfigDlg::Message(UINT id, UINT type) {
    // Shows the string with the default caption and returns the button pressed, for example IDYES
    // or IDCANCEL.
    return MessageBox(String(id), nullptr, type);
}

BOOL CWirelessConfigDlg::OnInitDialog() {
    AFX_MANAGE_STATE(DessmarModuleState());
    CBaseConfigDlg::OnInitDialog();
    try {
        // Any std::exception thrown during setup ends the dialog with 0. TRUE is returned in every
        // case.
        m_languageOffset = WirelessLanguageOffset(GetUserDefaultLangID());
        // Each pair is a control id and the string id of its caption. The Bluetooth name label
        // reuses 10081, the caption of the profile name label.
        const std::pair<int, UINT> captions[] = {
            {kListLabel, 10078},      {kRenameButton, 10079},   {kProfileGroup, 10080},       {kNameLabel, 10081},
            {kSsidLabel, 10082},      {kFindButton, 10083},     {kAdHocCheck, 10084},         {kChannelLabel, 10085},
            {kAdvancedButton, 10086}, {kBluetoothCheck, 10087}, {kBluetoothNameLabel, 10081}, {kPinLabel, 10088},
            {kTrustedCheck, 10089},
        };
        for (const auto& [id, stringId] : captions) SetDlgItemText(id, String(stringId));
        // Subclassing attaches the members to the template's controls. Through it the PIN edit
        // gets CNumericEdit's key and paste filtering.
        m_profileList.SubclassDlgItem(kProfileList, this);
        m_channelList.SubclassDlgItem(kChannelList, this);
        m_pinEdit.SubclassDlgItem(kPinEdit, this);

        // The regulatory data file lies in the install directory. Its path is converted to UTF-8
        // for RegulatoryDomainExpert.
        std::u16string path = GetInstallPath() + u"\\RegDomainData.xml";
        m_regulatory = std::make_unique<RegulatoryDomainExpert>(
            Tessary::UTF16ToUTF8String(path.data(), static_cast<int>(path.size())));

        // EM_LIMITTEXT counts UTF-16 units, so each edit takes up to 32 of them. The UTF-8 byte
        // limits are checked later, in ValidateControls.
        for (int id : {kNameEdit, kBluetoothNameEdit, kSsidEdit}) SendDlgItemMessage(id, EM_LIMITTEXT, kMaxNameUnits);
        m_pinEdit.LimitText(kPinLength);
        // Must run after m_regulatory is made; FillChannelList leaves the list empty when
        // m_regulatory is null.
        FillChannelList();
    } catch (const std::exception&) {
        EndDialog(0);
    }
    return TRUE;
}

void CWirelessConfigDlg::FillChannelList() {
    m_channelList.ResetContent();
    if (!m_regulatory) return;
    // Each channel goes in as decimal text. LoadWiFiControls matches that exact text, and
    // StoreControls parses it back with atoi.
    for (unsigned channel : m_regulatory->GetChannelList(kCountry)) {
        CString text;
        text.Format(u"%u", channel);
        m_channelList.AddString(text);
    }
}

CString CWirelessConfigDlg::GetPrinterGuid() {
    // Empty until NewPrinterSelected has made a record. After a failed read the guid may still be
    // empty.
    if (!m_record) return CString();
    return Wide(m_record->guid);
}

int CWirelessConfigDlg::ShowHelp() {
    AFX_MANAGE_STATE(DessmarModuleState());
    // Always returns kConfigSuccess. A help file that can't be opened only brings up an
    // information message.
    if (!OpenHelp(m_hWnd, kHelpFile)) Message(kHelpUnavailable, MB_OK | MB_ICONINFORMATION);
    return kConfigSuccess;
}

// ----- The printer

ConfigAPI& CWirelessConfigDlg::OpenPrinter() {
    // Connects only when not already connected, so a caller that opened the printer and then calls
    // a write shares one connection. ClosePrinter first releases any earlier handle and clears
    // config mode. A throw from ConnectPrinter or SetConfigMode reaches the caller.
    if (!m_api->IsConnected()) {
        CWaitCursor wait;
        ClosePrinter();
        PluginSupport::ConnectPrinter(*m_api, m_printer);
        m_api->SetConfigMode(true);
    }
    return *m_api;
}

void CWirelessConfigDlg::ClosePrinter() noexcept {
    // Returns at once without an API object. Otherwise it releases the printer under a wait cursor
    // and clears inConfigMode directly. It runs after reads and writes and before each reconnect.
    if (!m_api) return;
    {
        CWaitCursor wait;
        PluginSupport::ReleasePrinter(*m_api);
    }
    m_api->inConfigMode = false;
}

int CWirelessConfigDlg::NewPrinterSelected(const PrinterInfoResult& printer, const PrinterConfig& description) {
    AFX_MANAGE_STATE(DessmarModuleState());
    // Cleared before the support check, so an unsupported printer leaves no pending edit to ask
    // about.
    m_modified = false;
    m_printer = printer;
    // m_printer is stored even for an unsupported printer. In that case m_record is left as it
    // was.
    if (!IsPrinterSupported(printer, description)) return kConfigUnsupported;

    CWaitCursor wait;
    // The old record is dropped first, so a failed allocation leaves m_record null, and every
    // check on !m_record then applies.
    m_record.reset();
    try {
        m_record = std::make_unique<PrinterCacheEntry>();
    } catch (const std::bad_alloc&) {
        return kConfigNoMemory;
    }
    int status = kConfigSuccess;
    try {
        // loaded is set before the reads, so a record whose reads failed is still marked loaded;
        // readFailed tells the two apart.
        m_record->loaded = true;
        ConfigAPI& api = OpenPrinter();
        // The global request function, not this class's member of the same name.
        if (!::GetPrinterGuid(api, m_record->guid)) {
            TS_THROW(Tessary::TSRuntimeError,
                     "Invalid response received for 'get guid' request in CConfigUtilityDlg::NewPrinterSelected");
        }
        // The settings land in m_settings. They are copied into the record only once all four
        // reads have succeeded.
        if (!GetPrinterSettings(NetConfigNames::kDockConfig, api, m_settings)) {
            TS_THROW(Tessary::TSRuntimeError,
                     "Invalid response received for 'get printer settings' request in "
                     "CConfigUtilityDlg::NewPrinterSelected");
        }
        if (!GetAllProfiles(api, m_record->profiles)) {
            TS_THROW(Tessary::TSRuntimeError,
                     "Invalid response received for 'get all profiles' request in "
                     "CConfigUtilityDlg::NewPrinterSelected");
        }
        // An error answer carries no Bluetooth settings: that entry alone
        // stays unread (and is never written back); the profiles stand.
        int bluetoothResult = -1;
        if (!GetBluetoothProfile(NetConfigNames::kDockConfig, api, m_record->bluetooth, bluetoothResult)) {
            TS_THROW(Tessary::TSRuntimeError,
                     "Invalid response received for 'get Bluetooth profile' request in "
                     "CConfigUtilityDlg::NewPrinterSelected");
        }
        // Any non-zero result marks the Bluetooth entry unread. ApplySettings then refuses, and
        // UpdateControlStates disables the Bluetooth controls.
        m_record->bluetoothUnread = bluetoothResult != 0;
        m_record->settings = m_settings;
        m_record->printer = printer;
        ClosePrinter();
    } catch (const std::exception&) {
        ClosePrinter();
        // With readFailed set, FillProfileList skips the entries and LoadControls blanks the
        // fields. Readable then reports the failure on each later command.
        m_record->readFailed = true;
        status = kConfigUnreachable;
    }
    // Builds the list and selects an entry, which also loads the controls.
    FillProfileList();
    // Cleared again so that nothing done while filling counts as a user edit.
    m_modified = false;
    // The pane is empty now: the user hears why.
    if (status != kConfigSuccess) Message(kCannotCommunicate, MB_OK | MB_ICONSTOP);
    return status;
}

bool CWirelessConfigDlg::Readable() {
    // Returns false quietly without a record. After a failed read it shows the communication error
    // each time it is asked.
    if (!m_record) return false;
    if (m_record->readFailed) {
        Message(kCannotCommunicate, MB_OK | MB_ICONSTOP);
        return false;
    }
    return true;
}

// ----- The list and the controls

bool CWirelessConfigDlg::BluetoothSelected() const {
    // The Bluetooth entry sits right after the profiles, at index profiles.size(). With 3 profiles
    // it is index 3.
    return m_record && m_record->selected >= 0 && m_record->selected == static_cast<int>(m_record->profiles.size());
}

bool CWirelessConfigDlg::FactorySelected() const {
    // Profile id 0 marks the printer's own profile. The test uses m_profile, the copy that
    // SelectEntry loaded.
    return m_record && m_record->selected >= 0 && !BluetoothSelected() && m_profile.GetId() == 0;
}

bool CWirelessConfigDlg::BluetoothUnread() const {
    // True only while the Bluetooth entry is selected and its read returned an error code.
    return BluetoothSelected() && m_record->bluetoothUnread;
}

void CWirelessConfigDlg::FillProfileList() {
    // Rebuilds the list as the profiles in record order, then the Bluetooth entry. The code uses
    // list indexes as record indexes throughout.
    m_profileList.ResetContent();
    if (!m_record->readFailed) {
        for (const Profile& profile : m_record->profiles) {
            const int index = m_profileList.AddString(Wide(profile.GetProfileName()));
            // A negative index (CB_ERR or CB_ERRSPACE) throws a TSException out of this method.
            if (index < 0) {
                TS_THROW(Tessary::TSException,
                         "Failed to add an item to the profile combo box in CAssistantDialog::InitializePanelControls");
            }
            m_profileList.SetItemData(index, static_cast<DWORD_PTR>(profile.GetId()));
        }
        const int bluetooth = m_profileList.AddString(String(kBluetoothEntry));
        m_profileList.SetItemData(bluetooth, kBluetoothItem);
        // A negative value means no entry has been chosen for this record yet. A record whose
        // entry is already set keeps it.
        if (m_record->selected < 0) {
            // A profile that cannot be edited here is not offered as the
            // first choice.
            for (int i = static_cast<int>(m_record->profiles.size()) - 1; i >= 0; --i) {
                const WiFiSettings& wifi = m_record->profiles[static_cast<std::size_t>(i)].GetWiFiSettings();
                if (!wifi.GetSSID().empty() && Supported(wifi)) {
                    m_record->selected = i;
                    break;
                }
            }
        }
        // Without a configured network there is nothing of Wi-Fi to show:
        // the Bluetooth settings are.
        if (m_record->selected < 0) m_record->selected = bluetooth;
        const int selected = m_record->selected;
        // Cleared before SelectEntry so that it sees a move from no entry. Then no entry's text is
        // reset as a left entry.
        m_record->selected = -1;
        m_profileList.SetCurSel(selected);
        SelectEntry(selected);
    } else {
        // After a failed read only the controls are blanked. The list stays empty and
        // UpdateControlStates disables it.
        LoadControls();
    }
}

void CWirelessConfigDlg::ResetEntryText(int index, const CString& text) {
    // A combo item can't be renamed in place. It is deleted and inserted again at the same index,
    // and its item data and the current selection are put back, since deleting it would lose them.
    const DWORD_PTR data = m_profileList.GetItemData(index);
    const int current = m_profileList.GetCurSel();
    m_profileList.DeleteString(static_cast<UINT>(index));
    m_profileList.InsertString(index, text);
    m_profileList.SetItemData(index, data);
    m_profileList.SetCurSel(current);
}

void CWirelessConfigDlg::OnProfileChanged() {
    if (!m_record) return;
    const int previous = m_record->selected;
    const int index = m_profileList.GetCurSel();
    // Picking the entry already shown does nothing.
    if (index == previous) return;
    // A failed apply leaves the edits with the previous entry: the list must
    // show that entry again, or the next apply would store its profile under
    // the name of the one now shown.
    if (!MayLeaveEntry()) {
        m_profileList.SetCurSel(previous);
        return;
    }
    SelectEntry(index);
}

bool CWirelessConfigDlg::MayLeaveEntry() {
    if (!m_modified) return true;
    // No lets the edits go only once another entry is taken: an entry that
    // is refused leaves them on show, and they stay marked.
    const int answer = Message(kApplyQuestion, MB_YESNOCANCEL | MB_ICONQUESTION);
    // Cancel, closing the box, or an apply that fails all keep the user on the entry. Yes moves on
    // only when ApplySettings returns kConfigSuccess.
    return answer == IDNO || (answer == IDYES && ApplySettings() == kConfigSuccess);
}

void CWirelessConfigDlg::SelectEntry(int index) {
    // The new index is recorded before the range check. An index outside 0..profiles.size(), such
    // as -1, is recorded and the method returns before anything is loaded.
    const int previous = m_record->selected;
    m_record->selected = index;
    const bool bluetooth = index == static_cast<int>(m_record->profiles.size());
    if (index < 0 || index > static_cast<int>(m_record->profiles.size())) return;
    if (!bluetooth) {
        const Profile& profile = m_record->profiles[static_cast<std::size_t>(index)];
        // An unsupported profile is refused. The selection and the list go back to the previous
        // entry, and the pane's edits stay as they were.
        if (!Supported(profile.GetWiFiSettings())) {
            Message(kUnsupportedProfile, MB_OK | MB_ICONEXCLAMATION);
            m_record->selected = previous;
            m_profileList.SetCurSel(previous);
            return;
        }
        // m_profile is a copy. Edits change only the copy, and they reach the record only after a
        // successful write in ApplySettings.
        m_profile = profile;
    } else {
        m_bluetooth = m_record->bluetooth;
    }
    // The PIN is edited on the Bluetooth entry but sent with every apply: a
    // PIN left behind unapplied must not ride along with another entry's.
    m_settings = m_record->settings;
    // A rename that was not applied goes with its edits.
    if (previous >= 0 && previous < static_cast<int>(m_record->profiles.size()) && previous != index) {
        ResetEntryText(previous, Wide(m_record->profiles[static_cast<std::size_t>(previous)].GetProfileName()));
    }
    m_modified = false;
    LoadControls();
}

void CWirelessConfigDlg::LoadWiFiControls() {
    // While m_loading is set, OnEdited and OnSsidChanged ignore the change notifications caused by
    // filling the controls. Loading therefore never marks the pane modified or shows the network
    // warning.
    m_loading = true;
    const WiFiSettings& wifi = m_profile.GetWiFiSettings();
    SetDlgItemText(kSsidEdit, Wide(wifi.GetSSID()));
    CheckDlgButton(kAdHocCheck, wifi.GetMode() == WIFI_MODE_ADHOC ? BST_CHECKED : BST_UNCHECKED);
    CString channel;
    channel.Format(u"%d", wifi.GetChannel());
    // A channel that is not in the list gives CB_ERR, and SetCurSel(CB_ERR) leaves no channel
    // selected.
    m_channelList.SetCurSel(m_channelList.FindStringExact(-1, channel));
    m_loading = false;
}

void CWirelessConfigDlg::LoadControls() {
    m_loading = true;
    // The PIN from m_settings is written on every entry, although its edit shows only on the
    // Bluetooth entry.
    SetDlgItemText(kPinEdit, Wide(m_settings.pin));
    if (BluetoothSelected()) {
        CheckDlgButton(kBluetoothCheck, m_bluetooth.GetEnabled() ? BST_CHECKED : BST_UNCHECKED);
        SetDlgItemText(kBluetoothNameEdit, Wide(m_bluetooth.GetFriendlyName()));
        CheckDlgButton(kTrustedCheck, m_bluetooth.GetRequirePIN() ? BST_CHECKED : BST_UNCHECKED);
    } else if (m_record && !m_record->readFailed) {
        SetDlgItemText(kNameEdit, Wide(m_profile.GetFriendlyName()));
        LoadWiFiControls();
    } else {
        // Nothing was read: nothing of an earlier printer stays on show.
        for (int id : {kNameEdit, kSsidEdit, kPinEdit}) SetDlgItemText(id, u"");
        CheckDlgButton(kAdHocCheck, BST_UNCHECKED);
    }
    m_loading = false;
    // Runs after m_loading is cleared, so the states follow the check boxes just set.
    UpdateControlStates();
}

void CWirelessConfigDlg::UpdateControlStates() {
    // Recomputes visibility and enabled state from the record, the selected entry and the current
    // check boxes. Controls that GetDlgItem can't find are skipped.
    const bool failed = !m_record || m_record->readFailed;
    const bool bluetooth = BluetoothSelected();
    auto set = [this](int id, bool visible, bool enabled) {
        if (CWnd* control = GetDlgItem(id)) {
            control->ShowWindow(visible ? SW_SHOW : SW_HIDE);
            control->EnableWindow(enabled);
        }
    };
    m_profileList.EnableWindow(!failed);
    // Network fields are editable only on a Wi-Fi entry that is not the printer's own profile (id
    // 0). The name fields stay editable on that profile.
    const bool networkEditable = !failed && !bluetooth && m_profile.GetId() != 0;
    const bool adHoc = IsDlgButtonChecked(kAdHocCheck) == BST_CHECKED;
    set(kNameLabel, !bluetooth, !failed);
    set(kNameEdit, !bluetooth, !failed);
    set(kRenameButton, !bluetooth, !failed && !bluetooth);
    for (int id : {kSsidLabel, kSsidEdit, kFindButton, kAdHocCheck, kAdvancedButton}) {
        set(id, !bluetooth, networkEditable);
    }
    set(kChannelLabel, !bluetooth && adHoc, networkEditable);
    set(kChannelList, !bluetooth && adHoc, networkEditable);

    // !failed is evaluated first, so m_record is dereferenced only when it exists and was read.
    const bool bluetoothEditable = !failed && !m_record->bluetoothUnread;
    // The Bluetooth check box gates the name, PIN and trusted controls; unchecking it disables all
    // of them.
    const bool bluetoothOn = bluetoothEditable && IsDlgButtonChecked(kBluetoothCheck) == BST_CHECKED;
    set(kBluetoothCheck, bluetooth, bluetoothEditable);
    for (int id : {kBluetoothNameLabel, kBluetoothNameEdit, kPinLabel, kPinEdit, kTrustedCheck}) {
        set(id, bluetooth, bluetoothOn);
    }
}

void CWirelessConfigDlg::OnEdited() {
    // Ignored while the controls are being filled. Otherwise it marks the edit and refreshes the
    // states, for example enabling the Bluetooth fields once their box is checked.
    if (m_loading) return;
    m_modified = true;
    UpdateControlStates();
}

void CWirelessConfigDlg::OnSsidChanged() {
    if (m_loading) return;
    OnEdited();
    // The warning shows once, and again only after a successful apply clears
    // m_networkWarningShown. It shows only when the profile has a data mode other than none or an
    // IP setting that is not automatic.
    const bool secured = m_profile.GetWiFiSettings().GetDataMode() != DATA_MODE_NONE;
    if (!m_networkWarningShown && (secured || !m_profile.GetIPSettings().GetAutomatic())) {
        Message(kOtherNetworkWarning, MB_OK | MB_ICONINFORMATION);
        m_networkWarningShown = true;
    }
}

void CWirelessConfigDlg::OnAdHocClicked() {
    OnEdited();
    // Checking ad hoc sets automatic IP in m_profile and replaces any fixed address. Unchecking
    // only marks the edit.
    if (IsDlgButtonChecked(kAdHocCheck) != BST_CHECKED) return;
    IPSettings automatic;
    automatic.SetAutomatic(true);
    m_profile.SetIPSettings(automatic);
}

// ----- Validation and storing

void CWirelessConfigDlg::Reject(UINT messageId, int focusId) {
    // After the message, the control that failed gets the focus and all its text is selected.
    Message(messageId, MB_OK | MB_ICONEXCLAMATION);
    if (CWnd* control = GetDlgItem(focusId)) {
        GotoDlgCtrl(control);
        control->SendMessage(EM_SETSEL, 0, -1);
    }
}

bool CWirelessConfigDlg::ValidateControls() {
    // Checks the selected entry's controls without storing them, and returns false once the user
    // has been told why. The Wi-Fi branch checks the name, then the SSID, then that a secured
    // profile has key 1.
    if (!BluetoothSelected()) {
        CString name;
        GetDlgItemText(kNameEdit, name);
        const auto utf8Name = Utf8(name);
        if (name.IsEmpty()) {
            Reject(kNameEmpty, kNameEdit);
            return false;
        }
        // Both limits apply: at most 32 UTF-16 units and fewer than 64 UTF-8 bytes. For example,
        // 30 three-byte characters are 30 units but 90 bytes, so they are refused. A name that
        // Utf8 can't convert is refused too.
        if (static_cast<std::size_t>(name.GetLength()) > kMaxNameUnits || !utf8Name ||
            utf8Name->size() >= kMaxNameBytes) {
            Reject(kNameTooLong, kNameEdit);
            return false;
        }
        // The factory profile's network cannot be edited here: only its
        // names are the user's.
        if (FactorySelected()) return true;
        CString ssid;
        GetDlgItemText(kSsidEdit, ssid);
        const auto utf8Ssid = Utf8(ssid);
        if (ssid.IsEmpty()) {
            Reject(kSsidEmpty, kSsidEdit);
            return false;
        }
        if (!utf8Ssid || utf8Ssid->size() > kMaxSsidBytes) {
            Reject(kSsidTooLong, kSsidEdit);
            return false;
        }
        const WiFiSettings& wifi = m_profile.GetWiFiSettings();
        // A secured profile without key 1 opens the advanced dialog so that the key can be
        // entered. Validation still fails, so the user has to apply again.
        if (wifi.GetDataMode() != DATA_MODE_NONE && FirstKey(wifi).empty()) {
            Message(kWepKeyRule, MB_OK | MB_ICONEXCLAMATION);
            OnAdvanced();
            return false;
        }
        return true;
    }
    // Its controls are disabled and nothing of them is written.
    if (BluetoothUnread()) return true;

    CString name;
    GetDlgItemText(kBluetoothNameEdit, name);
    const auto narrowName = Narrow(name);
    // The printer takes the name as UTF-8, which can be longer than the
    // user's code page.
    const auto utf8Name = Utf8(name);
    if (name.IsEmpty()) {
        Reject(kNameEmpty, kBluetoothNameEdit);
        return false;
    }
    // When Narrow fails, only the UTF-8 size decides. When the UTF-8 conversion fails, the name is
    // refused.
    if ((narrowName && narrowName->size() > kMaxBluetoothNameBytes) || !utf8Name ||
        utf8Name->size() > kMaxBluetoothNameBytes) {
        Reject(kNameTooLong, kBluetoothNameEdit);
        return false;
    }
    CString pin;
    GetDlgItemText(kPinEdit, pin);
    if (pin.GetLength() != kPinLength) {
        Reject(kPinWrongLength, kPinEdit);
        return false;
    }
    // Each unit must be '0'..'9', so "12a4" is refused with kPinNotDigits.
    for (int i = 0; i < pin.GetLength(); ++i) {
        if (pin[i] < u'0' || pin[i] > u'9') {
            Reject(kPinNotDigits, kPinEdit);
            return false;
        }
    }
    // A name or PIN that differs from the stored one asks for confirmation. Cancel fails
    // validation without moving the focus.
    if (*utf8Name != m_bluetooth.GetFriendlyName() || Utf8(pin).value_or(std::string()) != m_settings.pin) {
        if (Message(kRepairQuestion, MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL) return false;
    }
    return true;
}

void CWirelessConfigDlg::StoreControls() {
    // Copies the controls into m_bluetooth and m_settings.pin, or into m_profile, and writes
    // nothing. Each caller validates first, and any conversion that still fails falls back to an
    // empty string.
    if (BluetoothSelected()) {
        CString name;
        CString pin;
        GetDlgItemText(kBluetoothNameEdit, name);
        GetDlgItemText(kPinEdit, pin);
        m_bluetooth.SetEnabled(IsDlgButtonChecked(kBluetoothCheck) == BST_CHECKED);
        m_bluetooth.SetFriendlyName(Utf8(name).value_or(std::string()));
        m_settings.pin = Utf8(pin).value_or(std::string());
        m_bluetooth.SetRequirePIN(IsDlgButtonChecked(kTrustedCheck) == BST_CHECKED);
        return;
    }
    // The record's entry, not whatever the list shows at the moment.
    CString entry;
    // The list text at the record's index becomes the profile name, so a rename shown in the list
    // is stored. With no selected entry the name is empty.
    if (m_record && m_record->selected >= 0) m_profileList.GetLBText(m_record->selected, entry);
    CString name;
    GetDlgItemText(kNameEdit, name);
    m_profile.SetProfileName(I8N(entry));
    m_profile.SetFriendlyName(I8N(name));
    // The rest of the factory profile goes back as the printer holds it.
    if (FactorySelected()) return;
    CString ssid;
    CString channel;
    GetDlgItemText(kSsidEdit, ssid);
    m_channelList.GetWindowText(channel);
    WiFiSettings wifi(m_profile.GetWiFiSettings());
    wifi.SetSSID(I8N(ssid));
    wifi.SetMode(IsDlgButtonChecked(kAdHocCheck) == BST_CHECKED ? WIFI_MODE_ADHOC : WIFI_MODE_INFRASTRUCTURE);
    // The text "6" becomes channel 6, and a failed conversion gives atoi("0"), which is 0. An
    // empty channel box leaves the channel unchanged.
    if (!channel.IsEmpty()) wifi.SetChannel(std::atoi(Utf8(channel).value_or("0").c_str()));
    m_profile.SetWiFiSettings(wifi);
    // The country and domain are set only when the regulatory data was loaded.
    if (m_regulatory) {
        m_profile.SetCountry(m_regulatory->GetCountryCode(kCountry));
        m_profile.SetDomain(m_regulatory->GetRegulatoryDomain(kCountry));
    }
}

void CWirelessConfigDlg::UpdateProfileHostID() {
    const auto hostId = HostIdUtf8();
    // Asks nothing when the host id is unreadable or is already the profile's. Otherwise any
    // answer except No stores it.
    if (!hostId || *hostId == m_profile.GetDefaultHostID()) return;
    if (Message(kHostIdQuestion, MB_YESNO | MB_ICONQUESTION) != IDNO) m_profile.SetDefaultHostID(*hostId);
}

// ----- Writes

void CWirelessConfigDlg::WriteCurrentSettingsToPrinter() {
    // Writes m_settings, including the PIN, and records it as the printer's state only after the
    // write succeeds.
    PluginSupport::WriteSettings(NetConfigNames::kDockConfig, *m_api, m_settings,
                                 "CWirelessConfigDlg::WriteCurrentSettingsToPrinter");
    m_record->settings = m_settings;
}

void CWirelessConfigDlg::WriteCurrentWiFiProfileToPrinter() {
    // Writes only the edited profile, as a list with one element.
    WriteProfiles(*m_api, {m_profile}, "CWirelessConfigDlg::WriteCurrentWiFiProfileToPrinter");
}

void CWirelessConfigDlg::WriteCurrentBluetoothProfileToPrinter() {
    PluginSupport::WriteBluetoothProfile(NetConfigNames::kDockConfig, *m_api, m_bluetooth,
                                         "CWirelessConfigDlg::WriteCurrentBluetoothProfileToPrinter");
}

void CWirelessConfigDlg::RestorePrinterProfiles() {
    // Writes back the record's profiles and settings, which are the last ones read or written
    // successfully. OpenPrinter connects again only when needed.
    ConfigAPI& api = OpenPrinter();
    WriteProfiles(api, m_record->profiles, "CWirelessConfigDlg::RestorePrinterProfiles");
    PluginSupport::WriteSettings(NetConfigNames::kDockConfig, api, m_record->settings,
                                 "CWirelessConfigDlg::RestorePrinterProfiles");
}

int CWirelessConfigDlg::ApplySettings() {
    AFX_MANAGE_STATE(DessmarModuleState());
    // Without what the printer holds there is nothing sound to write back.
    if (!Readable()) return kConfigUnreachable;
    // While the Bluetooth entry is unread, nothing at all is applied.
    if (BluetoothUnread()) {
        Message(kRefused, MB_OK | MB_ICONSTOP);
        return kConfigUnreachable;
    }
    CWaitCursor wait;
    // Validation runs before connecting, so a rejected field costs no printer exchange.
    if (!ValidateControls()) return kConfigInvalid;
    try {
        OpenPrinter();
    } catch (const std::exception&) {
        ClosePrinter();
        Message(kCannotCommunicate, MB_OK | MB_ICONSTOP);
        return kConfigUnreachable;
    }
    try {
        StoreControls();
        // The settings are written on every apply, even one with no edits, and before any profile.
        WriteCurrentSettingsToPrinter();
        if (!BluetoothSelected()) {
            // Asked only of a profile about to be written: an answer to an
            // apply that writes none would be lost.
            if (m_modified) {
                if (!FactorySelected()) UpdateProfileHostID();
                CWaitCursor writing;
                StoreControls();
                WriteCurrentWiFiProfileToPrinter();
                // The record takes the profile only after the write succeeds, so a failed write
                // leaves the record as the printer held it.
                m_record->profiles[static_cast<std::size_t>(m_record->selected)] = m_profile;
            }
        } else if (m_modified) {
            WriteCurrentBluetoothProfileToPrinter();
            // As with the profile, the record takes the Bluetooth settings only once the write
            // succeeded.
            m_record->bluetooth = m_bluetooth;
        }
    } catch (const std::exception& e) {
        // The edit stays on show and marked, so that the next apply (or the
        // host's question) still writes it.
        ClosePrinter();
        Message(FailureAfterOpen(e), MB_OK | MB_ICONSTOP);
        return kConfigUnreachable;
    }
    // On success the edits are settled and the printer released. The other-network warning may
    // show again on the next SSID edit.
    m_modified = false;
    ClosePrinter();
    UpdateControlStates();
    m_networkWarningShown = false;
    return kConfigSuccess;
}

// ----- Commands

void CWirelessConfigDlg::OnAdvanced() {
    try {
        // The ad-hoc state comes from the check box rather than from m_profile. Any exception
        // during the dialog is shown as kUnknownError.
        CAdvancedDialog dialog(m_profile, IsDlgButtonChecked(kAdHocCheck) == BST_CHECKED, m_languageOffset, this);
        if (dialog.DoModal() == IDOK) {
            // Only IDOK marks the pane modified; any other result leaves the mark as it was.
            m_modified = true;
            UpdateControlStates();
        }
    } catch (const std::exception&) {
        Message(kUnknownError, MB_OK | MB_ICONSTOP);
    }
}

void CWirelessConfigDlg::OnFindNetworks() {
    if (!m_record) return;
    // The scan warning is asked once per record. After OK, scanAccepted stays set, and RunWizard
    // passes its inverse to the wizard.
    if (!m_record->scanAccepted) {
        if (Message(kScanWarning, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDCANCEL) return;
    }
    m_record->scanAccepted = true;
    try {
        PaneAccess access(*this);
        const std::vector<unsigned> channels =
            m_regulatory ? m_regulatory->GetChannelList(kCountry) : std::vector<unsigned>();
        CFindNetworksDialog dialog(access, m_record->networks, channels, m_languageOffset, this);
        const INT_PTR result = dialog.DoModal();
        // The networks found are kept in the record even after Cancel, and are handed to the next
        // search and to the wizard.
        m_record->networks = dialog.GetNetworks();
        const WiFiSettings* chosen = dialog.GetChosenNetwork();
        if (result != IDOK || chosen == nullptr) return;
        // The advanced settings know only WEP: they would make an open
        // profile of a WPA network, which could never join it.
        if (!Supported(*chosen)) {
            Message(kUnsupportedProfile, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        // The chosen network replaces the whole Wi-Fi settings; the names are left alone.
        m_profile.SetWiFiSettings(*chosen);
        LoadWiFiControls();
        m_modified = true;
        UpdateControlStates();
        // For a secured network the advanced dialog opens at once so that the key can be entered.
        if (chosen->GetDataMode() != DATA_MODE_NONE) {
            Message(kSecureNetworkChosen, MB_OK | MB_ICONINFORMATION);
            OnAdvanced();
        }
    } catch (const std::exception&) {
        Message(kUnknownError, MB_OK | MB_ICONSTOP);
    }
}

void CWirelessConfigDlg::OnRename() {
    // Does nothing on the Bluetooth entry, without a record, or with no entry selected.
    if (!m_record || BluetoothSelected() || m_record->selected < 0) return;
    try {
        const int index = m_record->selected;
        CString current;
        m_profileList.GetLBText(index, current);
        std::vector<CString> others;
        for (std::size_t i = 0; i < m_record->profiles.size(); ++i) {
            // Every other profile's stored name goes to the dialog; the current entry's own name
            // is left out.
            if (static_cast<int>(i) != index) others.push_back(Wide(m_record->profiles[i].GetProfileName()));
        }
        CRenameProfileDialog dialog(current, others, this);
        if (dialog.DoModal() != IDOK) return;
        const CString name = dialog.GetProfileName();
        // Only m_profile and the list text change. The record keeps the old name until an apply
        // writes it, and SelectEntry puts the old text back if the entry is left unapplied.
        m_profile.SetProfileName(I8N(name));
        ResetEntryText(index, name);
        m_modified = true;
        UpdateControlStates();
    } catch (const std::exception&) {
        Message(kUnknownError, MB_OK | MB_ICONSTOP);
    }
}

int CWirelessConfigDlg::RunWizard() {
    AFX_MANAGE_STATE(DessmarModuleState());
    if (!Readable() || m_record->selected < 0) return kConfigInvalid;
    int selected = m_record->selected;
    // The printer's own profile (id 0) is not the wizard's to change. From
    // it, as from the Bluetooth entry, the wizard sets up another profile
    // (the first unused one the pane can edit, else the first it can edit)
    // and the pane moves there with its result: the edits of the entry left
    // are settled first, as for a change of entry.
    const bool elsewhere = BluetoothSelected() || m_record->profiles[static_cast<std::size_t>(selected)].GetId() == 0;
    if (elsewhere) {
        selected = -1;
        // Two passes: first a supported profile other than id 0 with no SSID, then any supported
        // profile other than id 0. For ids [0, 1 "Home", 2 ""] index 2 is picked; for ids [0, 1
        // "Home"] index 1 is picked.
        for (bool unused : {true, false}) {
            for (std::size_t i = 0; i < m_record->profiles.size() && selected < 0; ++i) {
                const Profile& profile = m_record->profiles[i];
                if (profile.GetId() != 0 && Supported(profile.GetWiFiSettings()) &&
                    (!unused || profile.GetWiFiSettings().GetSSID().empty())) {
                    selected = static_cast<int>(i);
                }
            }
        }
        if (selected < 0) {
            Message(kNoWizardProfile, MB_OK | MB_ICONEXCLAMATION);
            return kConfigInvalid;
        }
        // Pending edits are settled only once a target exists, so the user is never asked when
        // there is nowhere to go.
        if (!MayLeaveEntry()) return kConfigInvalid;
    } else {
        // On the entry itself the edits are validated and stored into m_profile, which the wizard
        // gets in place of the record's copy.
        if (!ValidateControls()) return kConfigInvalid;
        StoreControls();
    }
    // The wizard works on a copy. The record changes only through a later apply.
    std::vector<Profile> profiles = m_record->profiles;
    if (!elsewhere) profiles[static_cast<std::size_t>(selected)] = m_profile;
    std::unique_ptr<CAssistantDialog> wizard;
    try {
        wizard.reset(CAssistantDialog::CreateAssistantDialog(
            m_printer.driverKeyName, static_cast<int>(m_printer.maxOutPacketSize),
            static_cast<int>(m_printer.maxInPacketSize), static_cast<int>(m_printer.vendorId),
            static_cast<int>(m_printer.productId), m_record->guid, m_settings, profiles, selected, m_record->networks,
            !m_record->scanAccepted, false, GetParent()));
    } catch (const std::exception&) {
        wizard.reset();
    }
    // A null result and an exception from CreateAssistantDialog both end here with
    // kWizardUnavailable.
    if (!wizard) {
        Message(kWizardUnavailable, MB_OK | MB_ICONSTOP);
        return kConfigInvalid;
    }
    // On OK the pane first moves to the target entry, then takes the wizard's profile and settings
    // as unapplied edits. Nothing is written to the printer here.
    if (wizard->DoModal() == IDOK) {
        if (elsewhere) {
            m_profileList.SetCurSel(selected);
            SelectEntry(selected);
        }
        m_profile = wizard->GetProfile();
        m_settings = wizard->GetPrinterSettings();
        m_modified = true;
        LoadControls();
    }
    bool scanConfirmed = false;
    // The networks and the scan answer are taken back whatever the wizard's result, which can
    // clear scanAccepted.
    m_record->networks = wizard->GetNetworks(scanConfirmed);
    m_record->scanAccepted = scanConfirmed;
    // Returns success even when the user cancelled the wizard.
    return kConfigSuccess;
}

int CWirelessConfigDlg::TestConnection() {
    AFX_MANAGE_STATE(DessmarModuleState());
    if (!Readable()) return kConfigInvalid;
    // This check comes before validation, so the printer's own profile is never written or
    // searched for.
    if (FactorySelected()) {
        // It joins no network of the user's, so there is nothing to find.
        Message(kFactoryNotTested, MB_OK | MB_ICONINFORMATION);
        return kConfigInvalid;
    }
    if (!ValidateControls()) return kConfigInvalid;
    // Only an edited Wi-Fi profile is tried out on the printer.
    const bool write = m_modified && !BluetoothSelected();
    // An unmodified Wi-Fi entry, or the Bluetooth entry, is searched for as the printer already
    // holds it, with no connection opened.
    if (write) {
        try {
            OpenPrinter();
        } catch (const std::exception&) {
            ClosePrinter();
            Message(kCannotCommunicate, MB_OK | MB_ICONSTOP);
            return kConfigInvalid;
        }
    }
    // Once the trial profile may be on the printer, every way out puts back
    // what the printer held. Only an error code says the printer refused it;
    // after an unreadable answer it may hold it all the same.
    bool written = false;
    try {
        if (write) {
            StoreControls();
            // Set before the write, since an unsound answer may still leave the profile on the
            // printer. Only a TSRuntimeCodeError clears it before being thrown on.
            written = true;
            try {
                WriteCurrentWiFiProfileToPrinter();
            } catch (const Tessary::TSRuntimeCodeError&) {
                written = false;
                throw;
            }
        }
        // Searches for the printer by vendor, product and guid. IDOK means it was found, and any
        // other result means it was not.
        CTestProgressDialog progress(static_cast<int>(m_printer.vendorId), static_cast<int>(m_printer.productId),
                                     m_record->guid, m_languageOffset, this);
        const INT_PTR result = progress.DoModal();
        if (written) {
            // The printer's state is restored before the result is shown. If this throws, written
            // is still true and the handler tries once more.
            RestorePrinterProfiles();
            written = false;
            ClosePrinter();
        }
        Message(result == IDOK ? kPrinterFound : kPrinterNotFound, MB_OK | MB_ICONINFORMATION);
        return kConfigSuccess;
    } catch (const std::exception& e) {
        if (written) {
            try {
                RestorePrinterProfiles();
            } catch (...) {
                // Best effort: the failure that came first is the one told.
            }
        }
        ClosePrinter();
        // After an exception the user is told of a refusal only for a TSRuntimeCodeError, and of
        // the unknown error otherwise.
        Message(FailureAfterOpen(e), MB_OK | MB_ICONSTOP);
        return kConfigInvalid;
    }
}

CONFIG_PLUGIN_EXPORT CBaseConfigDlg* CreateConfigDialog() {
    // Exported factory that the host calls; the pane is built under this module's state.
    return PluginSupport::MakeConfigDialog<CWirelessConfigDlg>(DessmarModuleState());
}
