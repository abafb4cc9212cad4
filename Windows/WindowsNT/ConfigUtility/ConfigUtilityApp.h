// The configuration utility's application object: one instance per
// machine; a second start brings the first one's window forward and ends.
#pragma once

#include "Mfc/AfxWin.h"

#include <functional>
#include <string>

class CConfigUtilityApp : public CWinApp {
public:
    CConfigUtilityApp();
    ~CConfigUtilityApp() override;
    BOOL InitInstance() override;

    // Why no dialog opened, or why it ended at its start: the first
    // instance was brought forward instead, or the start failed. Empty when
    // the dialog ran.
    const std::string& Refusal() const { return refusal_; }
    // Whether the dialog could not start. Bringing the first instance
    // forward is no failure.
    bool StartFailed() const { return startFailed_; }
    // Whether the dialog closed on a printer whose settings it could not
    // show, whose reason went to the teller as it happened.
    bool PrinterFailed() const { return printerFailed_; }
    // Where the dialog tells why a printer shows no settings.
    void SetTeller(std::function<void(const std::string&)> tell) { tell_ = std::move(tell); }

private:
    HANDLE instanceEvent_ = nullptr;  // held while the program runs
    std::string refusal_;
    bool startFailed_ = false;
    bool printerFailed_ = false;
    std::function<void(const std::string&)> tell_;
};
