#include "Platform/Windows/WinDialog.h"
#include "Platform/Windows/WinException.h"
#include "Platform/Windows/WinKernel.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// Binary mode keeps line ends as they are; a file that cannot be opened reads as empty text.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The default button comes last, after Cancel, so the automatic answer has to go by the button
// style and not by position.
const DialogItemResource kItems[] = {
    {10, u"Static", u"Question?", 0, 0, 10, 10, WS_CHILD, 0},
    {11, u"Edit", u"", 0, 0, 10, 10, WS_CHILD | ES_MULTILINE, 0},
    {IDCANCEL, u"Button", u"Cancel", 0, 0, 10, 10, WS_CHILD, 0},
    {IDOK, u"Button", u"Fine", 0, 0, 10, 10, WS_CHILD | BS_DEFPUSHBUTTON, 0},
};
// The final number is the count of items and must change with the array above.
const DialogResource kDialog = {WS_POPUP | WS_CAPTION, 0, 0, 100, 50, u"Test dialog", 8, u"MS Shell Dlg", kItems, 4};

// Not reset between runs: the test expects 1 after its first dialog and still 1 after the failed
// ones.
int s_Commands = 0;
LPARAM s_InitParam = 0;

INT_PTR AnsweringProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        s_InitParam = lParam;
        // The text has a Windows line break and an accented letter, to follow both through to the
        // printed output.
        SetDlgItemTextA(dialog, 11, "line one\r\nline \xC3\xA9");
        EXPECT_FALSE(SetDlgItemTextA(dialog, 99, "no such control"));
        EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
        return TRUE;
    }
    if (message == WM_COMMAND)
    {
        ++s_Commands;
        // The offset of 100 shows that the dialog returns what the procedure passed and not the
        // bare button number: IDOK, which is 1, gives 101.
        EndDialog(dialog, 100 + LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

// For an access violation the first information value is 1 for a write and the second is the
// address touched. The death test matches this line in the child's standard error.
LONG ExitingFilter(EXCEPTION_POINTERS* exception)
{
    fprintf(stderr, "filter saw %08X write=%lu at %p\n", exception->ExceptionRecord->ExceptionCode,
            static_cast<unsigned long>(exception->ExceptionRecord->ExceptionInformation[0]),
            reinterpret_cast<void*>(exception->ExceptionRecord->ExceptionInformation[1]));
    return EXCEPTION_EXECUTE_HANDLER;
}

LONG SearchingFilter(EXCEPTION_POINTERS* exception)
{
    fprintf(stderr, "filter saw %08X\n", exception->ExceptionRecord->ExceptionCode);
    // Hands the exception on, so the signal's usual effect follows.
    return EXCEPTION_CONTINUE_SEARCH;
}

void WriteToAddress16()
{
    // Not null, so the sanitizers' null checks leave it to the hardware. Read
    // from a volatile, the address is no constant the compiler can see is
    // outside every object (-Warray-bounds).
    volatile uintptr_t where = 16;
    *reinterpret_cast<volatile int*>(where) = 1;
}
} // namespace

TEST(Dialogs, RunHeadlessAndAnswerWithTheDefaultButton)
{
    HMODULE module = GetModuleHandleW(nullptr);
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(RegisterDialogResource(module, 200, &kDialog));

    testing::internal::CaptureStderr();
    const INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(200), nullptr, AnsweringProc, 77);
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 100 + IDOK);
    EXPECT_EQ(s_Commands, 1);
    EXPECT_EQ(s_InitParam, 77);
    // The heading names the title and the button that was pressed. Static and edit texts follow in
    // template order, the button captions are left out, and the CR LF inside the edit text prints
    // as a plain line break.
    EXPECT_EQ(shown, "==== Dialog \"Test dialog\" (no display: answered with \"Fine\") ====\n"
                     "Question?\nline one\nline \xC3\xA9\n====\n");

    // Unknown templates and modules fail without calling the procedure.
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(201), nullptr, AnsweringProc, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(200), nullptr, AnsweringProc, 0), -1);
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(200), nullptr, nullptr, 0), -1);
    // The count has not moved, so none of the three failed calls got as far as a button press.
    EXPECT_EQ(s_Commands, 1);
    // A handle that names no dialog is refused.
    EXPECT_FALSE(EndDialog(reinterpret_cast<HWND>(&s_Commands), 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Dialogs, EndedDuringInitialisationShowNothing)
{
    HMODULE module = GetModuleHandleW(nullptr);
    // The same template under a second number; the two registrations do not interfere.
    RegisterDialogResource(module, 202, &kDialog);
    testing::internal::CaptureStderr();
    const INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(202), nullptr,
                                           [](HWND dialog, UINT message, WPARAM, LPARAM) -> INT_PTR {
                                               // Ending the dialog here must stop it before
                                               // anything is printed or a button is pressed, and 5
                                               // must survive as the result.
                                               if (message == WM_INITDIALOG)
                                                   EndDialog(dialog, 5);
                                               return TRUE;
                                           },
                                           0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, 5);
}

TEST(Modules, OnlyTheExecutableExists)
{
    HMODULE module = GetModuleHandleW(nullptr);
    EXPECT_NE(module, nullptr);
    // No library is loaded under a Windows name, so a lookup by name fails even for a system one.
    EXPECT_EQ(GetModuleHandleW(u"user32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    WCHAR byHandle[1040], byNull[1040];
    ASSERT_GT(GetModuleFileNameW(module, byHandle, 1040), 0u);
    ASSERT_GT(GetModuleFileNameW(nullptr, byNull, 1040), 0u);
    // A null module stands for the executable, so both calls give one path.
    EXPECT_EQ(std::u16string(byHandle), std::u16string(byNull));
}

TEST(CopyFile, CopiesAndReplacesOnlyWhenAllowed)
{
    TempFolder scratch("copy");
    const std::string folder = scratch.Path();
    const std::string source = folder + "/source.txt";
    const std::string target = folder + "/target.txt";
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before it is copied.
    std::ofstream(source) << "fresh";
    // Longer than the source on purpose: a copy that overwrote without truncating would leave
    // "freshder and longer text".
    std::ofstream(target) << "an older and longer text";
    // Widening byte by byte is right only while the path is plain ASCII.
    const std::u16string wideSource(source.begin(), source.end());
    const std::u16string wideTarget(target.begin(), target.end());

    // TRUE means fail if the target exists, and the target must then keep its old text.
    EXPECT_FALSE(CopyFileW(wideSource.c_str(), wideTarget.c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadAll(target), "an older and longer text");
    EXPECT_TRUE(CopyFileW(wideSource.c_str(), wideTarget.c_str(), FALSE));
    EXPECT_EQ(ReadAll(target), "fresh");

    const std::u16string missing = wideSource + u".missing";
    EXPECT_FALSE(CopyFileW(missing.c_str(), wideTarget.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    const std::u16string wideFolder(folder.begin(), folder.end());
    // A folder cannot be copied as a file. The refusal has to come before the target is emptied,
    // which the next line checks.
    EXPECT_FALSE(CopyFileW(wideFolder.c_str(), wideTarget.c_str(), FALSE));
    EXPECT_EQ(ReadAll(target), "fresh");
}

// Each EXPECT_EXIT statement runs in a child process, so the filters and faults do not touch the
// test runner. Three outcomes are told apart: a handled fault exits with 128 plus the signal
// number, 139 for SIGSEGV; a filter that searches on lets abort kill the process; and a removed
// filter prints nothing, which the pattern "^$" demands.
TEST(UnhandledExceptionFilterDeathTest, TheFilterSeesTheFaultAndDecides)
{
    // This style starts the test program afresh for each child instead of only forking, which is
    // safer if other threads are running.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Handled: the process ends as a shell reports a death by the signal.
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(ExitingFilter);
            WriteToAddress16();
        },
        testing::ExitedWithCode(128 + SIGSEGV), "filter saw C0000005 write=1 at 0x10");

    // Searching on: the signal's own handling (abort's is death by SIGABRT).
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(SearchingFilter);
            abort();
        },
        testing::KilledBySignal(SIGABRT), "filter saw 40000015");

    // Removed: the filter is not called any more.
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(SearchingFilter);
            EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), SearchingFilter);
            abort();
        },
        testing::KilledBySignal(SIGABRT), "^$");
}

namespace
{
constexpr int kQuality = 20;
constexpr int kWindowed = 21;

// Holds one control of each kind that the scripted user can meet, including a group box. That one
// is a Button by class but cannot be clicked, and its number, -1, is not unique to it by
// convention.
const DialogItemResource kChoiceItems[] = {
    {kQuality, u"ComboBox", u"", 0, 0, 80, 60, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0},
    {kWindowed, u"Button", u"Windowed", 0, 0, 50, 10, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0},
    {-1, u"Button", u"", 0, 0, 90, 40, WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0},
    {IDOK, u"Button", u"Play", 0, 0, 50, 14, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0},
    {IDCANCEL, u"Button", u"Quit", 0, 0, 50, 14, WS_CHILD | WS_VISIBLE, 0},
};
const DialogResource kChoiceDialog = {WS_POPUP | WS_CAPTION, 0, 0, 100, 80, u"Choices", 8, u"MS Shell Dlg",
                                      kChoiceItems, 5};

// Filled in the order of arrival, so a test can compare the whole sequence and not just the
// result.
std::vector<std::pair<int, int>> s_Notes;  // (control, notification)

// Offers three levels with a stored choice past the list; "Play" answers
// 100 * (selection + 1) + the box's state.
INT_PTR ChoiceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG)
    {
        for (const char16_t* level : {u"Low", u"Medium", u"High"})
            SendDlgItemMessageW(dialog, kQuality, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(level));
        // The list has entries 0 to 2, so 5 is refused and nothing is selected. CB_GETCURSEL then
        // answers -1, which the formula for "Play" turns into 100 * 0.
        EXPECT_EQ(SendDlgItemMessageW(dialog, kQuality, CB_SETCURSEL, 5, 0), CB_ERR);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    // Recorded before the button is acted on, so the press that ends the dialog is in the list as
    // well.
    s_Notes.emplace_back(LOWORD(wParam), HIWORD(wParam));
    if (LOWORD(wParam) == IDOK)
        EndDialog(dialog, 100 * (SendDlgItemMessageW(dialog, kQuality, CB_GETCURSEL, 0, 0) + 1) +
                              SendDlgItemMessageW(dialog, kWindowed, BM_GETCHECK, 0, 0));
    else if (LOWORD(wParam) == IDCANCEL)
        EndDialog(dialog, IDCANCEL);
    return TRUE;
}
} // namespace

// Runs the same dialog once per case with a different scripted user, then compares the result and
// the notifications. When the script returns without ending the dialog, the default button is
// pressed for it, which adds an IDOK entry at the end.
TEST(Dialogs, AScriptedUserPicksEntriesChecksBoxesAndPressesButtons)
{
    HMODULE module = GetModuleHandleW(nullptr);
    ASSERT_TRUE(RegisterDialogResource(module, 210, &kChoiceDialog));
    struct Case
    {
        const char* name;
        // A null user means no script, leaving just the default button.
        HeadlessDialogUser user;
        INT_PTR result;
        std::vector<std::pair<int, int>> notes;
    };
    // Entry 2 with the box checked gives 100 * 3 + 1 = 301. Nothing selected and the box clear
    // gives 100 * 0 + 0 = 0, which is also the result of checking the box twice, as the second
    // click clears it.
    const Case cases[] = {
        {"nobody: the default button", nullptr, 0, {{IDOK, BN_CLICKED}}},
        {"picks, checks, plays",
         [](HWND dialog) {
             // Picking and clicking notify the procedure as a real user's action would, unlike the
             // CB_SETCURSEL message it sends itself, which leaves no entry.
             EXPECT_TRUE(PickDialogComboItem(dialog, kQuality, 2));
             EXPECT_TRUE(ClickDialogButton(dialog, kWindowed));
             EXPECT_TRUE(ClickDialogButton(dialog, IDOK));
         },
         301,
         {{kQuality, CBN_SELCHANGE}, {kWindowed, BN_CLICKED}, {IDOK, BN_CLICKED}}},
        {"checks twice, then leaves it to the default",
         [](HWND dialog) {
             ClickDialogButton(dialog, kWindowed);
             ClickDialogButton(dialog, kWindowed);
         },
         0,
         {{kWindowed, BN_CLICKED}, {kWindowed, BN_CLICKED}, {IDOK, BN_CLICKED}}},
        {"what cannot be done sends nothing",
         [](HWND dialog) {
             // The four refusals: an entry past the last, a control that is no combo box, the
             // group box, and a number no control has. None may add a notification, so the Cancel
             // press is the only entry.
             EXPECT_FALSE(PickDialogComboItem(dialog, kQuality, 3));
             EXPECT_FALSE(PickDialogComboItem(dialog, kWindowed, 0));
             EXPECT_FALSE(ClickDialogButton(dialog, -1));
             EXPECT_FALSE(ClickDialogButton(dialog, 99));
             ClickDialogButton(dialog, IDCANCEL);
         },
         IDCANCEL,
         {{IDCANCEL, BN_CLICKED}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Entries of the previous case would otherwise count towards this one.
        s_Notes.clear();
        SetHeadlessDialogUser(c.user);
        // Keeps the printed dialog out of the test log; the text itself is checked elsewhere.
        testing::internal::CaptureStderr();
        EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(210), nullptr, ChoiceProc, 0), c.result);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(s_Notes, c.notes);
    }
    // The user is kept for the whole process, so it is removed to give later dialogs the default
    // answer again.
    SetHeadlessDialogUser(nullptr);
}
