// The terminal front end: a script (or a person) runs a dialog with the
// same commands, and what went wrong is said.
#include "TestDialogs.h"

#include "Mfc/Layer.h"

#include <gmock/gmock.h>

#include <pty.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace MfcTest;
using testing::HasSubstr;
using testing::Not;

class Terminal : public ::testing::Test {
protected:
    // Runs dialog 102 (with a filled combo and list) under the front end.
    INT_PTR Run(const std::string& script, bool interactive = false) {
        std::istringstream input(script);
        Mfc::TerminalFrontEnd frontEnd(input, output, interactive);
        TestDialog dialog(102);
        CComboBox combo;
        CListCtrl list;
        dialog.onInit = [&] {
            combo.SubclassDlgItem(40, &dialog);
            for (const auto& item : comboItems) combo.AddString(item.c_str());
            list.SubclassDlgItem(50, &dialog);
            list.InsertColumn(0, u"Device", LVCFMT_LEFT, 120);
            list.InsertColumn(1, u"Owner", LVCFMT_LEFT, 60);
            list.InsertItem(0, u"Phone");
            list.SetItemText(0, 1, u"Ann");
            list.InsertItem(1, u"Tablet");
            list.SetItemText(1, 1, u"Ben");
            // A row that another thread reports a moment later.
            if (lateRow) {
                late = std::thread([window = dialog.m_hWnd] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ::PostMessageW(window, WM_APP, 0, 0);
                });
            }
        };
        dialog.MapMessage(WM_APP, [&](WPARAM, LPARAM) -> LRESULT {
            list.InsertItem(2, u"Laptop");
        list.SetItemText(2, 1, u"Cleo");
            if (lateBox) answer = AfxMessageBox(u"Found it", MB_OKCANCEL);
            return 0;
        });
        dialog.MapCommand(IDOK, [&] {
            checked = dialog.IsDlgButtonChecked(30) == BST_CHECKED;
            radio = dialog.IsDlgButtonChecked(32) == BST_CHECKED;
            comboIndex = combo.GetCurSel();
            row = list.GetNextItem(-1, LVNI_SELECTED);
            CString text;
            dialog.GetDlgItemText(62, text);
            number = text;
            dialog.GetDlgItemText(61, text);
            password = text;
            if (askOnOk) answer = AfxMessageBox(u"Really?", MB_YESNOCANCEL);
            if (answer != IDCANCEL) dialog.EndDialog(IDOK);
        });
        // Leaving with a typed password asks whether to keep it.
        dialog.MapCommand(IDCANCEL, [&] {
            CString typed;
            dialog.GetDlgItemText(61, typed);
            if (askOnCancel && typed.GetLength() > 0) {
                answer = AfxMessageBox(u"Save the changes?", MB_YESNOCANCEL);
                if (answer == IDCANCEL) return;
                if (answer == IDYES) {
                    password = typed;
                    dialog.EndDialog(IDOK);
                    return;
                }
            }
            dialog.EndDialog(IDCANCEL);
        });
        const INT_PTR result = dialog.DoModal();
        if (late.joinable()) late.join();
        failed = frontEnd.Failed();
        return result;
    }

    Platform::ResourceRegistration registration_{
        Platform::RegisterMainResources(Platform::ParseResourceText(kTestResources, "test"))};
    std::ostringstream output;
    bool failed = false;
    std::vector<std::u16string> comboItems{u"Red", u"Green"};
    bool checked = false;
    bool radio = false;
    int comboIndex = -1;
    int row = -1;
    CString number;
    CString password;
    bool askOnOk = false;
    bool askOnCancel = false;
    int answer = 0;
    bool lateRow = false;
    bool lateBox = false;  // the late report opens a message box
    std::thread late;
};

TEST_F(Terminal, AScriptSetsEveryKindOfControlAndPressesOkByCaption) {
    const INT_PTR result =
        Run("# comments and blank lines are skipped\n"
            "\n"
            "check 30\n"
            "check 32 on\n"
            "pick 40 Green\n"
            "pick 50 #1\n"
            "type 62 42\n"
            "type 61 \" two words \"\n"
            "press ok\n");  // captions in any case
    EXPECT_EQ(result, IDOK);
    EXPECT_FALSE(failed) << output.str();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(radio);
    EXPECT_EQ(comboIndex, 1);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(number, CString(u"42"));
    EXPECT_EQ(password, CString(u" two words "));
    // The dialog is shown first and after each change; the commands are echoed.
    EXPECT_THAT(output.str(), HasSubstr("Controls"));
    EXPECT_THAT(output.str(), HasSubstr("> pick 40 Green\n"));
}

TEST_F(Terminal, AScriptWaitsForARowAnotherThreadAdds) {
    lateRow = true;
    EXPECT_EQ(Run("wait 50 Laptop\npick 50 Laptop\npress OK\n"), IDOK);
    EXPECT_FALSE(failed) << output.str();
    EXPECT_EQ(row, 2);
    // A control's own text counts too; a wait for a control the dialog
    // lacks is no wait.
    lateRow = false;
    EXPECT_EQ(Run("wait 62 \"\"\nwait 99 x\npress OK\n"), IDCANCEL);
    EXPECT_THAT(output.str(), HasSubstr("script line 2: the dialog has no control 99"));
}

TEST_F(Terminal, MessageBoxesAreAnsweredByButtonNameAndOthersWait) {
    askOnOk = true;
    EXPECT_EQ(Run("press 1\nanswer cancel\npress 1\nanswer Yes\n"), IDOK);
    EXPECT_FALSE(failed) << output.str();
    EXPECT_EQ(answer, IDYES);
    EXPECT_THAT(output.str(), HasSubstr("Really?\n  answer with: Yes No Cancel"));
}

TEST_F(Terminal, AScriptsAnswerWaitsForTheBoxTheDialogsWorkOpens) {
    lateRow = true;
    lateBox = true;
    EXPECT_EQ(Run("answer OK\npick 50 Laptop\npress OK\n"), IDOK);
    EXPECT_FALSE(failed) << output.str();
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(row, 2);
    EXPECT_THAT(output.str(), HasSubstr("Found it\n  answer with: OK Cancel"));
    // The held answer must fit the box that came.
    output.str("");
    EXPECT_EQ(Run("answer Yes\npress OK\n"), IDCANCEL);
    EXPECT_TRUE(failed);
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_THAT(output.str(), HasSubstr("the message box has no button \"Yes\""));
}

TEST_F(Terminal, AScriptThatGoesWrongCancelsAndSaysWhere) {
    // Each mistake a script can make ends the run on its line.
    const std::pair<std::string, std::string> cases[] = {
        {"check 30\nfrobnicate\n", "script line 2: unknown command \"frobnicate\""},
        {"press 999\n", "script line 1: the dialog has no control 999"},
        {"press Nowhere\n", "the dialog has no control \"Nowhere\""},
        {"press 70\n", "is disabled"},
        {"pick 40 Blue\n", "has no item \"Blue\""},
        {"pick 50 #7\n", "has no row #7"},
        {"pick 30 1\n", "is no combo box or list"},
        {"type x 1\n", "the id is a number"},
        {"check 30 maybe\n", "\"maybe\" is neither"},
        {"check 30\n", "script line 1: the script ended while \"Controls\" was open"},
    };
    for (const auto& [script, message] : cases) {
        output.str("");
        EXPECT_EQ(Run(script), IDCANCEL) << script;
        EXPECT_TRUE(failed) << script;
        EXPECT_THAT(output.str(), HasSubstr(message)) << script;
    }
    askOnOk = true;
    output.str("");
    EXPECT_EQ(Run("press OK\nanswer Maybe\n"), IDCANCEL);
    EXPECT_THAT(output.str(), HasSubstr("the message box has no button \"Maybe\""));
}

TEST_F(Terminal, ACommandTheControlCannotTakeIsRefusedWithTheReason) {
    struct Case {
        std::string commands;
        std::string message;
        int comboIndex = -1;  // what OK finds after the refusal
    };
    const Case cases[] = {
        {"check 40", "combo 40 \"\" is no check box or radio button"},
        {"check 1", "button 1 \"OK\" is no check box or radio button"},
        {"check 32\ncheck 32 off", "radio 32 \"B\" is a radio button: check another of its group"},
        {"type 36 x", "static 36 \"Note\" takes no typing"},
        {"type 62 12a", "edit 62 \"12\" refused 1 key of \"12a\""},
        {"press 36", "static 36 \"Note\" is no button"},
        {"press 70", "button 70 \"Disabled\" is disabled"},
        {"press Hidden", "button 71 \"Hidden\" is hidden"},
        {"pick 40 Green\npick 40 #9", "combo 40 \"Green\" has no item #9 (it has 2 items, #0 to #1)", 1},
        {"pick 40", "pick <id> <text|#n>: which item?"},
        {"pick 50 Nobody", "list 50 \"\" has no row showing \"Nobody\""},
        // Nothing is taken as something else: an id past 16 bits, keys
        // among the text, bytes that are no UTF-8.
        {"press 65537", "the dialog has no control 65537"},
        {"type 61 \"a\tb\"", "the text \"a\\x09b\" holds a control character, which types no text"},
        {"type 61 \"a\x16" "b\"", "the text \"a\\x16b\" holds a control character, which types no text"},
        {"type 61 Caf\xe9", "the text \"Caf\\xe9\" is not UTF-8"},
    };
    for (const auto& c : cases) {
        output.str("");
        EXPECT_EQ(Run(c.commands + "\npress OK\n", true), IDOK) << c.commands;
        EXPECT_THAT(output.str(), HasSubstr("error: " + c.message + "\n")) << c.commands;
        EXPECT_FALSE(checked) << c.commands;
        EXPECT_EQ(comboIndex, c.comboIndex) << c.commands;
        EXPECT_EQ(password, CString()) << c.commands;
    }

    // A row is named by any of its cells, for a wait as for a pick.
    lateRow = true;
    output.str("");
    EXPECT_EQ(Run("wait 50 Cleo\npick 50 Ben\npress OK\n"), IDOK);
    EXPECT_FALSE(failed) << output.str();
    EXPECT_EQ(row, 1);
}

TEST_F(Terminal, AnItemIsPickedByItsTextAndByPositionOnlyWithAHash) {
    // Channels: items that are numbers are picked as they read.
    comboItems = {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11"};
    EXPECT_EQ(Run("pick 40 11\npress OK\n"), IDOK);
    EXPECT_FALSE(failed) << output.str();
    EXPECT_EQ(comboIndex, 10);
    EXPECT_EQ(Run("pick 40 #3\npress OK\n"), IDOK);
    EXPECT_EQ(comboIndex, 3);
    // A number that no item reads is told with the positions there are.
    output.str("");
    EXPECT_EQ(Run("pick 40 12\npick 40 0\npress OK\n", true), IDOK);
    EXPECT_THAT(output.str(), HasSubstr(" has no item \"12\" (it has 11 items, #0 to #10)\n"));
    EXPECT_THAT(output.str(),
                HasSubstr(" has no item \"0\" (#0 names the one at position 0; it has 11 items, #0 to #10)\n"));
    comboItems = {u"office", u"Office"};
    EXPECT_EQ(Run("pick 40 Office\npress OK\n"), IDOK);
    EXPECT_EQ(comboIndex, 1);
}

// A page that asks before its wizard is left.
class AskingPage : public CPropertyPage {
public:
    AskingPage() : CPropertyPage(200) {}
    BOOL OnQueryCancel() override { return AfxMessageBox(u"Leave the wizard?", MB_YESNO) == IDYES; }
};

TEST_F(Terminal, QuitAndTheEndOfInputCloseAsTheCloseBoxDoesWithItsQuestions) {
    askOnCancel = true;
    EXPECT_EQ(Run("type 61 kept\nquit\nanswer Yes\n", true), IDOK);
    EXPECT_EQ(password, CString(u"kept"));
    // Cancel stays; No leaves without the edit.
    password = CString();
    output.str("");
    EXPECT_EQ(Run("type 61 dropped\nquit\nanswer Cancel\ncheck 30\nquit\nanswer No\n", true), IDCANCEL);
    EXPECT_EQ(password, CString());
    EXPECT_THAT(output.str(), HasSubstr("Save the changes?\n  answer with: Yes No Cancel"));
    EXPECT_THAT(output.str(), Not(HasSubstr("error:")));

    // A script that ends on the question can neither keep nor drop the edit
    // unsaid: it fails, saying so.
    output.str("");
    EXPECT_EQ(Run("type 61 typed\n"), IDCANCEL);
    EXPECT_TRUE(failed);
    EXPECT_EQ(password, CString());
    EXPECT_THAT(output.str(), HasSubstr("script line 1: the script ended while \"Controls\" was open\n"
                                        "[MfcTest] Save the changes?\n  answer with: Yes No Cancel\n"
                                        "script line 1: the script ended before the message box \"Save the changes?\" was answered"));

    // A wizard's page is asked the same way.
    AskingPage page;
    CPropertySheet sheet(u"Wizard");
    sheet.AddPage(&page);
    sheet.SetWizardMode();
    std::istringstream input("quit\nanswer No\nquit\nanswer Yes\n");
    output.str("");
    Mfc::TerminalFrontEnd frontEnd(input, output, false);
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_FALSE(frontEnd.Failed()) << output.str();
    EXPECT_THAT(output.str(), HasSubstr("> answer No\n"));
}

TEST_F(Terminal, APersonIsToldOfAMistakeAndAskedAgain) {
    EXPECT_EQ(Run("press 999\ncheck 30\nquit\n", true), IDCANCEL);
    EXPECT_FALSE(failed);
    EXPECT_THAT(output.str(), HasSubstr("error: the dialog has no control 999\n> "));
    EXPECT_THAT(output.str(), Not(HasSubstr("> check 30")));  // a person's commands are not echoed

    // A person answers the box they see, not one to come.
    output.str("");
    EXPECT_EQ(Run("answer OK\nquit\n", true), IDCANCEL);
    EXPECT_THAT(output.str(), HasSubstr("error: no message box is open\n> "));

    askOnOk = true;
    output.str("");
    EXPECT_EQ(Run("press OK\ncheck 30\nanswer No\n", true), IDOK);
    EXPECT_THAT(output.str(), HasSubstr("error: a message box is open: answer it first"));
    EXPECT_EQ(answer, IDNO);
}

// A program installs nothing: its modal loop starts the front end when the
// environment names a script, and a script that went wrong ends it with 2.
void RunProgramWithScript(const std::string& script) {
    // One file per process: other test runs may share the temporary folder.
    const std::string path = testing::TempDir() + "velmo-terminal-script-" + std::to_string(::getpid()) + ".txt";
    std::ofstream(path) << script;
    ::setenv("VELMO_UI_SCRIPT", path.c_str(), 1);
    auto registration = Platform::RegisterMainResources(Platform::ParseResourceText(kTestResources, "test"));
    TestDialog dialog(102);
    const INT_PTR result = dialog.DoModal();
    std::exit(result == IDOK ? 0 : 1);
}

TEST(TerminalStart, AModalLoopWithNoDriverRunsTheScriptTheEnvironmentNames) {
    EXPECT_EXIT(RunProgramWithScript("check 30\npress OK\n"), testing::ExitedWithCode(0), "");
    // What went wrong is said on standard error too.
    EXPECT_EXIT(RunProgramWithScript("press 999\n"), testing::ExitedWithCode(2),
                "^MfcTest: script line 1: the dialog has no control 999\n$");
    EXPECT_EXIT(RunProgramWithScript("press Cancel\n"), testing::ExitedWithCode(1), "");
}

// A person at a terminal: Ctrl-D closes the dialog as its close box does,
// and the question that asks is theirs to answer.
void RunOnATerminal(const std::string& typed) {
    // The whole input waits in the terminal; Ctrl-D at the start of a line
    // ends one read there, and the next read goes on.
    int terminal = -1;
    int side = -1;
    if (::openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0) std::exit(10);
    if (::write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) std::exit(11);
    ::dup2(side, STDIN_FILENO);
    ::unsetenv("VELMO_UI_SCRIPT");
    std::signal(SIGALRM, [](int) {
        static constexpr char kLate[] = "the dialog was still open after 30 seconds\n";
        (void)!::write(STDERR_FILENO, kLate, sizeof kLate - 1);
        std::_Exit(3);
    });
    ::alarm(30);
    auto registration = Platform::RegisterMainResources(Platform::ParseResourceText(kTestResources, "test"));
    TestDialog dialog(102);
    bool kept = false;
    int asked = 0;
    dialog.MapCommand(IDCANCEL, [&] {
        ++asked;
        const int answer = AfxMessageBox(u"Save the changes?", MB_YESNOCANCEL);
        if (answer == IDCANCEL) return;
        kept = answer == IDYES;
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
    std::exit(kept ? 0 : 10 + asked);
}

TEST(TerminalStart, APersonsCtrlDClosesTheDialogWithItsQuestion) {
    EXPECT_EXIT(RunOnATerminal("check 30\n\x04" "answer Yes\n"), testing::ExitedWithCode(0), "");
    // At the question, Ctrl-D is its Cancel: the dialog stays for the next
    // command, and asks again.
    EXPECT_EXIT(RunOnATerminal("\x04\x04quit\nanswer No\n"), testing::ExitedWithCode(12), "");
}

}  // namespace
