/*
 * Reports a fatal start-up error on the console and, when someone can answer, in a modal dialog,
 * then ends the process with code 1. The dialog template is registered during static
 * initialisation under the ID that ShowFatalErrorAndExit later opens. The message reaches the
 * dialog procedure through a static pointer, while the details are fetched again from the
 * collected start-up messages.
 */
#include "Runtime/PlatformServices/Dialogs/FatalErrorDialog.h"

#include "Platform/Posix/PosixFiles.h"
#include "Platform/Windows/WinDialog.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/PlatformServices/Shell/WindowHelpers.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// Only the pointer is kept, so the text must stay alive until the dialog has read it. It is never
// null.
const char* s_PendingMessage = "";

const DialogItemResource kFatalErrorItems[] = {
    {kFatalErrorIconControl, u"Static", u"", 7, 7, 20, 20, WS_CHILD | WS_VISIBLE | SS_ICON, 0},
    {kFatalErrorMessageControl, u"Static", u"Static", 36, 14, 213, 8, WS_CHILD | WS_VISIBLE, 0},
    {-1, u"Static", u"Details:", 7, 31, 50, 8, WS_CHILD | WS_VISIBLE, 0},
    {kFatalErrorDetailsControl, u"Edit", u"", 7, 40, 242, 53,
     WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
     WS_EX_STATICEDGE},
    {IDOK, u"Button", u"OK", 102, 100, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
};

const DialogResource kFatalErrorDialog = {
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    0,
    0,
    256,
    121,
    u"Error",
    8,
    u"MS Shell Dlg",
    kFatalErrorItems,
    static_cast<int>(sizeof(kFatalErrorItems) / sizeof(kFatalErrorItems[0])),
};

// Linked into the executable's resources, as the resource compiler would.
struct RegisterFatalErrorDialog
{
    // This object is defined after the tables it registers and runs before main, so the template
    // is in place for an error early in start-up.
    RegisterFatalErrorDialog()
    {
        RegisterDialogResource(GetModuleHandleW(nullptr), kFatalErrorDialogID, &kFatalErrorDialog);
    }
} s_RegisterFatalErrorDialog;

} // namespace

void SetPendingFatalErrorMessage(const char* message)
{
    s_PendingMessage = message ? message : "";
}

void ShowFatalErrorAndExit(const char* message)
{
    if (!message)
        message = "";
    const EngineString details = GetStartupMessageDetails();
    PrintConsole("Error: %s\nDetails:\n%s\n", message, details.c_str());

    // Whoever started the player watches the console's standard error, which
    // the log file may have taken over: the text goes there too, unless it
    // already went to that same file above or the dialog writes it there.
    const bool dialog = !AreDialogsSuppressed() && !IsBatchMode();
    const int console = GetConsoleErrorDescriptor();
    // Buffered output would otherwise stay unseen while the modal dialog waits for an answer.
    fflush(stdout);
    // In batch mode with stdout in a log file and the console on a terminal, the files differ and
    // there is no dialog, so the text is written. With a dialog and the console equal to stderr's
    // descriptor, the second test fails and it is skipped.
    if (!DescriptorsShareFile(console, fileno(stdout)) && (!dialog || console != fileno(stderr)))
    {
        EngineString text = "Error: ";
        text += message;
        text += "\nDetails:\n";
        text += details;
        text += "\n";
        WriteToDescriptor(console, text.c_str(), text.size());
    }
    if (!dialog)
        exit(1);

    // Must come before the dialog is created, because WM_INITDIALOG arrives inside DialogBoxParamW
    // and reads the pending message.
    SetPendingFatalErrorMessage(message);
    // Whatever the dialog answers, or when it cannot be shown, the process ends.
    DialogBoxParamW(GetAppInstance(), MAKEINTRESOURCEW(kFatalErrorDialogID), nullptr, FatalErrorDialogProc, 0);
    exit(1);
}

intptr_t FatalErrorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG)
    {
        CenterWindow(dialog);
        SendDlgItemMessageW(dialog, kFatalErrorIconControl, STM_SETICON,
                            reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_ERROR)), 0);
        SetDlgItemTextA(dialog, kFatalErrorMessageControl, s_PendingMessage);
        const EngineString text = GetStartupMessageDetails();
        WideString details;
        // The details are UTF-8 and the call below takes UTF-16. Their CR LF separators are the
        // line breaks a multiline edit control expects.
        ConvertUTF8toUTF16(text.c_str(), static_cast<int>(text.size()), details);
        SetDlgItemTextW(dialog, kFatalErrorDetailsControl, details.c_str());
        return TRUE;
    }
    if (message == WM_COMMAND)
    {
        const int command = LOWORD(wParam);
        if (command == IDOK)
        {
            EndDialog(dialog, 1);
            return TRUE;
        }
        // The template has no Cancel button; the dialog manager sends this command for Escape and
        // the close box.
        if (command == IDCANCEL)
        {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
    }
    // FALSE leaves the message to the default dialog handling.
    return FALSE;
}
