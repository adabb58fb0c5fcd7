#pragma once
// Modal dialog boxes made from dialog resources, and the few control calls
// their dialog procedures make.
//
// Resources: the executable has no resource section here, so the module that
// owns a dialog links its template in at start (RegisterDialogResource, from a
// static initialiser), as the resource compiler would have. Templates are found
// by module handle and integer ID.
//
// The dialog and its controls are made from the template and the procedure
// gets WM_INITDIALOG. Unless it ends the dialog there, the dialog's text (its
// caption, then the text of every static and edit control in template order)
// goes to standard error, headed by a line that says how it was answered.
//
// With a display (DISPLAY names a server GTK can open) a dialog of the thread
// that showed the first one is a real window: static text, icons, edits, push buttons, check boxes and group boxes
// at the template's places. Pressing a button or a check box sends the
// procedure WM_COMMAND with the control's ID (BN_CLICKED); Return presses the
// focused push button or else the default one, Escape and the close box send
// IDCANCEL. The call returns once the procedure has called EndDialog. The head
// line reads
//     ==== Dialog "<caption>" (shown on the display) ====
//
// Without a display the dialog runs headless: the head line reads
//     ==== Dialog "<caption>" (no display: answered with "<button text>") ====
// and the procedure gets WM_COMMAND for the default push button, as though the
// user had pressed it. DialogBoxParamW returns what the procedure gave
// EndDialog (the button's ID when it never called it). Dialog and control
// handles are valid only for the dialog calls below; the window calls of
// WinUser.h answer for them as for a handle that names no window.

#include "Platform/Windows/WinUser.h"

struct HICON__;
typedef HICON__* HICON;
typedef intptr_t INT_PTR;
typedef INT_PTR (*DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

inline LPCWSTR MAKEINTRESOURCEW(WORD id)
{
    return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR name)
{
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}
#define IDI_ERROR MAKEINTRESOURCEW(32513)

constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT STM_SETICON = 0x0170;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

// Styles used by the templates (the window styles are in WinUser.h).
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD ES_MULTILINE = 0x4;
constexpr DWORD ES_AUTOVSCROLL = 0x40;
constexpr DWORD ES_READONLY = 0x800;
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD WS_DISABLED = 0x08000000u;

constexpr WORD BN_CLICKED = 0;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

// Drop-down combo boxes ("ComboBox"): CB_ADDSTRING takes the entry's text
// (LPCWSTR in lParam) and answers its index; CB_SETCURSEL with an index past
// the list clears the selection and answers CB_ERR. A user's pick reaches the
// procedure as WM_COMMAND with CBN_SELCHANGE.
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr LRESULT CB_ERR = -1;
constexpr WORD CBN_SELCHANGE = 1;

// One control of a dialog template (position and size in dialog units). An ID
// of -1 marks a control nobody addresses.
struct DialogItemResource
{
    int id;
    const WCHAR* className;  // u"Static", u"Edit" or u"Button"
    const WCHAR* text;
    short x, y, cx, cy;
    DWORD style;
    DWORD exStyle;
};

struct DialogResource
{
    DWORD style;
    short x, y, cx, cy;
    const WCHAR* caption;
    WORD pointSize;
    const WCHAR* fontName;
    const DialogItemResource* items;
    int itemCount;
};

// Links the template (which must outlive the process's dialogs) into the module's
// resources under the ID, replacing an earlier one. FALSE for a null template.
BOOL RegisterDialogResource(HMODULE module, WORD id, const DialogResource* dialog);

// -1 with the last error set when the template is not found (ERROR_RESOURCE_NAME_NOT_FOUND)
// or the procedure is null (ERROR_INVALID_PARAMETER).
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
// The ANSI code page is UTF-8 here.
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
// Copies at most capacity - 1 units and the terminator; returns the units copied.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity);
// STM_SETICON gives the control the icon and returns the one it had;
// BM_GETCHECK and BM_SETCHECK read and set a check box; the CB_ messages above
// fill and read a combo box; every other message returns 0.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// Without a display, the person at a dialog is a stand-in: called once the
// procedure has had WM_INITDIALOG, in place of pressing the default button
// (which is still pressed when the dialog has not ended after it). Null
// restores plain default answers. Tests script their users with it.
typedef void (*HeadlessDialogUser)(HWND dialog);
void SetHeadlessDialogUser(HeadlessDialogUser user);
// What a user does, as the procedure sees it: a push button sends its
// WM_COMMAND; a check box toggles, then sends it; a combo box's entry is
// selected, then CBN_SELCHANGE is sent. FALSE for a control the dialog lacks,
// one of another kind, or an entry past the list.
BOOL ClickDialogButton(HWND dialog, int id);
BOOL PickDialogComboItem(HWND dialog, int id, int index);

// The system's stock icons (instance null, IDI_ERROR); modules hold no icons
// here, so any other request fails with ERROR_RESOURCE_TYPE_NOT_FOUND.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
