/*
 * Runs the configuration utility as one modal dialog per machine. InitInstance claims a named
 * event, runs the dialog with the teller, and then records in refusal_, startFailed_ and
 * printerFailed_ why it stopped. It returns FALSE on every path, so no message loop follows.
 */
#include "ConfigUtilityApp.h"

#include "ConfigUtilityDlg.h"

#include "Windows/Common/CodePage.h"
#include "Windows/Common/FirstInstance.h"
#include "Windows/Common/ResourceDLL.h"


CConfigUtilityApp::CConfigUtilityApp() = default;

CConfigUtilityApp::~CConfigUtilityApp() {
    if (instanceEvent_ != nullptr) CloseHandle(instanceEvent_);
}

BOOL CConfigUtilityApp::InitInstance() {
    refusal_.clear();
    startFailed_ = false;
    printerFailed_ = false;
    instanceEvent_ = CreateEventW(nullptr, TRUE, FALSE, u"CConfigUtilityApp!InitInstance");
    // A second process that opens the same name gets the existing event and ERROR_ALREADY_EXISTS.
    // Keeping the handle open until the destructor keeps the name claimed.
    if (instanceEvent_ == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        StResourceString title(IDS_APP_TITLE);
        refusal_ = BringFirstInstanceForward(title, "the configuration utility");
        return FALSE;
    }
    // The machine's own code page for narrow text.
    UseMachineCodePage();
    CConfigUtilityDlg dialog;
    dialog.SetTeller(tell_);
    m_pMainWnd = &dialog;
    const INT_PTR ended = dialog.DoModal();
    m_pMainWnd = nullptr;
    printerFailed_ = !dialog.PrinterFailure().empty();
    if (ended == -1) {
        // Its template is the resource library's.
        refusal_ =
            "the configuration utility could not start: its dialog cannot be made from the resource library "
            "ORVRES";
        startFailed_ = true;
    } else if (!dialog.StartFailure().empty()) {
        refusal_ = "the configuration utility could not start: " + dialog.StartFailure();
        startFailed_ = true;
    }
    return FALSE;
}
