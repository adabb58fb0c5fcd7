/*
 * Runs the fatal error dialog and checks what its controls show, how it ends and how the process
 * exits. Messages logged at startup become the details and the pending message becomes the main
 * text, so both have to be set before the dialog opens. Without a display the dialog is printed to
 * stderr and answered with OK, and the tests read the text back from there. The exit tests run in
 * child processes, because ShowFatalErrorAndExit ends the process it is called in.
 */
#include "Runtime/PlatformServices/Dialogs/FatalErrorDialog.h"

#include "Platform/Windows/WinDialog.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Filled by ObservingProc during WM_INITDIALOG and compared after DialogBoxParamW has returned,
// when the controls are gone.
std::u16string s_Message;
std::u16string s_Details;
HICON s_Icon = nullptr;

std::u16string ControlText(HWND dialog, int id)
{
    char16_t buffer[512];
    GetDlgItemTextW(dialog, id, buffer, 512);
    return buffer;
}

// The dialog's own procedure, with a look at the controls once it has filled them.
intptr_t ObservingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    const intptr_t result = FatalErrorDialogProc(dialog, message, wParam, lParam);
    if (message == WM_INITDIALOG)
    {
        s_Message = ControlText(dialog, kFatalErrorMessageControl);
        s_Details = ControlText(dialog, kFatalErrorDetailsControl);
        // STM_SETICON returns the icon that was set before, so sending a null icon reads the
        // current one and clears it in the same step.
        s_Icon = reinterpret_cast<HICON>(SendDlgItemMessageW(dialog, kFatalErrorIconControl, STM_SETICON, 0, 0));
    }
    return result;
}
} // namespace

TEST(FatalErrorDialog, ShowsTheMessageAndTheCollectedDetails)
{
    SetAppInstance(GetModuleHandleW(nullptr));
    // LogStartupMessage also writes to the console. This capture takes up that text and ends
    // before the stderr capture starts, so the latter holds only the dialog.
    ConsoleCapture capture;
    LogStartupMessage("Could not find \xC3\xA9t\xC3\xA9");
    LogStartupMessage("second line");
    capture.Stop();
    SetPendingFatalErrorMessage("Something failed");

    testing::internal::CaptureStderr();
    const INT_PTR result = DialogBoxParamW(GetAppInstance(), MAKEINTRESOURCEW(kFatalErrorDialogID), nullptr,
                                           ObservingProc, 0);
    const std::string shown = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, 1);  // OK ends it with 1
    EXPECT_EQ(s_Message, u"Something failed");
    // The UTF-8 bytes C3 A9 arrive in the control as U+00E9. The control gets CRLF between
    // messages, while the printed form below has plain line feeds.
    EXPECT_EQ(s_Details, u"Could not find \u00e9t\u00e9\r\nsecond line");
    EXPECT_EQ(s_Icon, LoadIconW(nullptr, IDI_ERROR));
    EXPECT_EQ(shown, "==== Dialog \"Error\" (no display: answered with \"OK\") ====\n"
                     "Something failed\nDetails:\nCould not find \xC3\xA9t\xC3\xA9\nsecond line\n====\n");
}

TEST(FatalErrorDialog, CancelEndsItWithCancel)
{
    // Static, because a lambda converts to DLGPROC only if it captures nothing, and statics need
    // no capture.
    static HWND s_Dialog = nullptr;
    static INT_PTR s_CancelAnswer = 0;
    DLGPROC cancelling = [](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
        const INT_PTR result = FatalErrorDialogProc(dialog, message, wParam, lParam);
        if (message == WM_INITDIALOG)
        {
            s_Dialog = dialog;
            // Cancel is sent while the dialog is still initialising, before it can be answered
            // with OK, so DialogBoxParamW returns IDCANCEL and not 1.
            s_CancelAnswer = FatalErrorDialogProc(dialog, WM_COMMAND, IDCANCEL, 0);
        }
        return result;
    };
    EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kFatalErrorDialogID), nullptr, cancelling, 0),
              IDCANCEL);
    EXPECT_EQ(s_CancelAnswer, TRUE);
    EXPECT_EQ(FatalErrorDialogProc(s_Dialog, WM_COMMAND, 1234, 0), FALSE);
}

TEST(FatalErrorDialogDeathTest, ExitsWithCodeOne)
{
    // The threadsafe style starts the test program afresh for each EXPECT_EXIT and runs this test
    // up to that statement, so the SetAppInstance call below takes effect in the children as well.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    SetAppInstance(GetModuleHandleW(nullptr));
    EXPECT_EXIT(
        {
            LogStartupMessage("details here");
            ShowFatalErrorAndExit("Fatal thing");
        },
        testing::ExitedWithCode(1), "==== Dialog \"Error\".*\nFatal thing\nDetails:\ndetails here\n");

    // With dialogs suppressed, the text goes out after a plain "Error: " prefix. The anchored
    // pattern allows nothing else on stderr, so the frame of a printed dialog would fail it.
    EXPECT_EXIT(
        {
            SetDialogsSuppressed(true);
            LogStartupMessage("details here");
            ShowFatalErrorAndExit("Fatal thing");
        },
        testing::ExitedWithCode(1), "^Error: Fatal thing\nDetails:\ndetails here\n$");

    // Without the instance's resources there is no dialog, and still the exit.
    EXPECT_EXIT(
        {
            SetAppInstance(nullptr);
            ShowFatalErrorAndExit("Fatal thing");
        },
        testing::ExitedWithCode(1), "^$");
}
