// Dialogs on a real display: a virtual X server of the test's own, and keys
// pressed by xdotool as a user would.

#include "Platform/Windows/WinDialog.h"
#include "Tests/TestSupport/GtkLeakSuppressions.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" const char* __lsan_default_suppressions()
{
    return kGtkLeakSuppressions;
}

namespace
{
constexpr int kCheckBox = 10;
constexpr int kApply = 11;

const DialogItemResource kGtkItems[] = {
    {-1, u"Static", u"Pick one", 7, 7, 100, 8, WS_CHILD | WS_VISIBLE, 0},
    {kCheckBox, u"Button", u"Remember", 7, 20, 100, 10, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {kApply, u"Button", u"Apply", 7, 40, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0},
    {IDOK, u"Button", u"OK", 60, 40, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {IDCANCEL, u"Button", u"Cancel", 113, 40, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0},
};
const DialogResource kGtkDialog = {WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 170, 60, u"Dialog Under Test", 8,
                                u"MS Shell Dlg", kGtkItems, 5};

std::vector<int> s_GtkCommands;

// Checks the box at start; OK answers 100 plus the box's state as the user left it.
INT_PTR CheckingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG)
    {
        SendDlgItemMessageW(dialog, kCheckBox, BM_SETCHECK, BST_CHECKED, 0);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    const int id = LOWORD(wParam);
    s_GtkCommands.push_back(id);
    if (id == IDOK)
        EndDialog(dialog, 100 + SendDlgItemMessageW(dialog, kCheckBox, BM_GETCHECK, 0, 0));
    else if (id == IDCANCEL)
        EndDialog(dialog, IDCANCEL);
    return TRUE;
}
} // namespace

TEST(GtkDialog, ShowsOnTheDisplayAndAnswersTheUsersKeys)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.Running());
    HMODULE module = GetModuleHandleW(nullptr);
    ASSERT_TRUE(RegisterDialogResource(module, 300, &kGtkDialog));

    struct Case
    {
        const char* keys;
        INT_PTR result;
        std::vector<int> commands;
    };
    const Case cases[] = {
        // The default button has the focus; setting the box at start is no click.
        {"Return", 101, {IDOK}},
        {"Escape", IDCANCEL, {IDCANCEL}},
        // Back from OK to Apply, press it, then back to the box and clear it.
        {"shift+Tab space shift+Tab space Return", 100, {kApply, kCheckBox, IDOK}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.keys);
        s_GtkCommands.clear();
        int typed = -1;
        std::thread user([&] {
            // Keys go to the focused window (XTEST), as a person's would.
            const std::string command = std::string("timeout 300 xdotool search --sync --onlyvisible --name "
                                                    "'^Dialog Under Test$' windowfocus --sync >/dev/null 2>&1 && "
                                                    "xdotool key --delay 50 ") +
                                        c.keys + " >/dev/null 2>&1";
            typed = system(command.c_str());
            // A dialog nobody could answer would wait for ever; the display
            // goes first, or it would outlive the test and hold its output open.
            if (typed != 0)
            {
                fprintf(stderr, "xdotool could not answer the dialog (%d)\n", typed);
                display.End();
                raise(SIGKILL);
            }
        });
        const INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(300), nullptr, CheckingProc, 0);
        user.join();
        EXPECT_EQ(typed, 0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(s_GtkCommands, c.commands);
    }

    // GTK stays with the thread that started it: another thread's dialog runs
    // headless and takes its default answer.
    s_GtkCommands.clear();
    INT_PTR otherResult = 0;
    testing::internal::CaptureStderr();
    std::thread([&] { otherResult = DialogBoxParamW(module, MAKEINTRESOURCEW(300), nullptr, CheckingProc, 0); }).join();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(no display: answered with \"OK\")"), std::string::npos);
    EXPECT_EQ(otherResult, 101);
    EXPECT_EQ(s_GtkCommands, std::vector<int>{IDOK});
}
