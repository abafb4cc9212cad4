/*
 * Tests that top-level windows of the simulated windowing layer are found by title and class,
 * report their last active owned popup, and come back from minimised, both within one process and
 * from a second, forked process. In the cross-process case, a child waits on a pipe until the
 * parent has created a named event and a minimised window whose title carries the parent's process
 * id. The child then checks that the event already exists, finds the window, restores it and
 * brings its popup forward. Meanwhile the parent keeps pumping messages until the child exits or
 * 20 seconds pass.
 */
#include "Mfc/AfxWin.h"
#include "Mfc/Layer.h"
#include "Platform/ScopedMachineFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

TEST(TopLevelWindows, FoundByTitleAndBroughtBackFromMinimised) {
    CWnd main;
    ASSERT_TRUE(main.CreateEx(0, u"#32770", u"Main title", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    CWnd child;
    // The child gets the main window's title so that the title lookup below shows that only
    // top-level windows are searched.
    ASSERT_TRUE(child.CreateEx(0, u"Button", u"Main title", WS_CHILD | WS_VISIBLE, RECT{0, 0, 10, 10}, &main, 5));

    EXPECT_EQ(FindWindowW(nullptr, u"Main title"), main.m_hWnd) << "children are not top-level windows";
    EXPECT_EQ(FindWindowW(u"#32770", nullptr), main.m_hWnd);
    EXPECT_EQ(FindWindowW(nullptr, u"Other"), nullptr);
    // Class and title must both match, and the only "Button" window is a child, so no top-level
    // window matches.
    EXPECT_EQ(FindWindowW(u"Button", u"Main title"), nullptr);

    // A popup owned by the main window, and one owned by that.
    EXPECT_EQ(GetLastActivePopup(main.m_hWnd), main.m_hWnd);
    CWnd popup;
    ASSERT_TRUE(popup.CreateEx(0, u"#32770", u"Popup", WS_POPUP | WS_VISIBLE, RECT{0, 0, 50, 50}, &main, 0));
    CWnd inner;
    ASSERT_TRUE(inner.CreateEx(0, u"#32770", u"Inner", WS_POPUP | WS_VISIBLE, RECT{0, 0, 20, 20}, &popup, 0));
    // Inner is owned by popup, which is owned by main, so it counts as main's last active popup;
    // once it is hidden, the answer falls back to popup.
    EXPECT_EQ(GetLastActivePopup(main.m_hWnd), inner.m_hWnd);
    inner.ShowWindow(SW_HIDE);
    EXPECT_EQ(GetLastActivePopup(main.m_hWnd), popup.m_hWnd);

    EXPECT_FALSE(IsIconic(main.m_hWnd));
    main.ShowWindow(SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(main.m_hWnd));
    // Restoring clears the minimised state and leaves the window visible.
    main.ShowWindow(SW_RESTORE);
    EXPECT_FALSE(IsIconic(main.m_hWnd));
    EXPECT_TRUE(main.IsWindowVisible());

    // Owned windows go before their owners; afterwards the title search finds nothing, which shows
    // that the main window left the top-level list.
    inner.DestroyWindow();
    popup.DestroyWindow();
    main.DestroyWindow();
    EXPECT_EQ(FindWindowW(nullptr, u"Main title"), nullptr);
}

// A second process, started before this one has its event or window, finds
// the window by its title through the event's holder and brings it back from
// minimised.
void ASecondProcessBringsTheWindowForward() {
    // Named objects and windows reach other processes of the same machine.
    Platform::Testing::ScopedMachineFolder machine;
    // The process id makes the event name and the window title differ between test processes
    // sharing a machine.
    const std::string id = std::to_string(::getpid());
    const std::u16string eventName = u"velmo-test-forward-" + std::u16string(id.begin(), id.end());
    const std::u16string title = u"First instance " + std::u16string(id.begin(), id.end());
    int go[2];
    // The pipe holds the child back until the event and the minimised window exist; without it,
    // the child could search before they are there.
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char c;
        // A pipe closed without a byte means the parent stopped early; exit code 1 reports it.
        if (::read(go[0], &c, 1) != 1) _exit(1);
        CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
        // ERROR_ALREADY_EXISTS proves that the child sees the parent's named event; each failed
        // check exits with its own code from 2 to 6.
        if (GetLastError() != ERROR_ALREADY_EXISTS) _exit(2);
        HWND first = FindWindowW(nullptr, title.c_str());
        if (first == nullptr) _exit(3);
        HWND popup = GetLastActivePopup(first);
        if (popup == nullptr) _exit(4);
        if (!IsIconic(first)) _exit(5);
        ShowWindow(first, SW_RESTORE);
        if (!SetForegroundWindow(popup)) _exit(6);
        // _exit skips the test framework's and static destructors inherited through fork.
        _exit(0);
    }
    ::close(go[0]);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    // ERROR_SUCCESS shows the event is new here, so the child's ERROR_ALREADY_EXISTS can only come
    // from this one.
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    CWnd main;
    ASSERT_TRUE(main.CreateEx(0, u"#32770", title.c_str(), WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    main.ShowWindow(SW_MINIMIZE);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);

    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // If the deadline passes first, status keeps -1, which WIFEXITED rejects, and the test fails.
    while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        while (Mfc::PumpMessage()) {
        }
        Mfc::WaitForPostedMessage(10);
    }
    // A last pump handles anything still queued when the child exited.
    while (Mfc::PumpMessage()) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(IsIconic(main.m_hWnd));
    main.DestroyWindow();
    CloseHandle(event);
}

TEST(TopLevelWindows, ASecondProcessBringsTheFirstOnesWindowForward) {
    ASecondProcessBringsTheWindowForward();
}

TEST(TopLevelWindows, AProcessOnItsNextMachineFolderIsReachedThere) {
    // Each test has a scratch machine of its own: the process answers on the
    // one it holds its names in now.
    ASecondProcessBringsTheWindowForward();
    // The second run gets a fresh machine folder and must reach the window there too, not only on
    // the first folder.
    ASecondProcessBringsTheWindowForward();
}

}  // namespace
