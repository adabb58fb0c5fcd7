#pragma once
// Dialog boxes made from dialog resources, and the control calls their dialog
// procedures make.
//
// Resources: the executable has no resource section here, so the module that
// owns a dialog links its template in at start (RegisterDialogResource, from a
// static initialiser), as the resource compiler would have. Templates are found
// by module handle and integer ID.
//
// DialogBoxParamW runs a modal dialog; CreateDialogParamW makes a modeless one
// (a top-level box, or with a dialog as parent a page placed inside it). The
// procedure gets WM_INITDIALOG first. Unless a modal dialog ends there, its
// text (the caption, then the text of every static and edit control in
// template order) goes to standard error, headed by a line that says how it
// was answered.
//
// With a display (DISPLAY names a server GTK can open, and AllowDialogsOnDisplay
// has not forbidden it) a dialog of the thread that showed the first one is a
// real window: static text, bitmap pictures, icons, edits, push buttons,
// check boxes, group boxes, combo boxes, tab controls and report list views at
// the template's places. Pressing a button
// or a check box sends the procedure WM_COMMAND with the control's ID
// (BN_CLICKED); Return presses the focused push button or else the default
// one, Escape and the close box send IDCANCEL; picking a tab sends WM_NOTIFY
// TCN_SELCHANGE, double-clicking a list view's cell NM_DBLCLK with its row and
// column. A modeless top-level box's key presses and mouse buttons also arrive
// as key and button messages (WM_KEYDOWN, WM_LBUTTONDOWN, ...) in the thread's
// queue (window null), for loops that read the keyboard and mouse while it
// shows. DialogBoxParamW returns once the procedure has called EndDialog. The
// head line reads
//     ==== Dialog "<caption>" (shown on the display) ====
//
// Without a display the dialog runs headless: the head line reads
//     ==== Dialog "<caption>" (no display: answered with "<button text>") ====
// and the procedure gets WM_COMMAND for the default push button, as though the
// user had pressed it. DialogBoxParamW returns what the procedure gave
// EndDialog (the button's ID when it never called it).
//
// Dialog and control handles answer the window calls of WinUser.h that
// dialogs use (ShowWindow, GetWindowRect, GetClientRect, SetWindowPos,
// ScreenToClient, Get/SetWindowTextW, Get/SetWindowLongPtrW's user data and
// style, GetParent, GetAncestor, EnableWindow, SetForegroundWindow,
// DestroyWindow for modeless ones, SendMessageW to a control); positions are
// in pixels (a dialog unit across is 1.5 pixels, down 1.625).

#include "Platform/Windows/WinGdi.h"
#include "Platform/Windows/WinUser.h"

struct HICON__;
typedef HICON__* HICON;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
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
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT STM_SETICON = 0x0170;
// STM_SETIMAGE with IMAGE_BITMAP shows a bitmap (WinGdi.h) and returns the one it had.
constexpr UINT STM_SETIMAGE = 0x0172;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

// Styles used by the templates (the window styles are in WinUser.h).
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD SS_BITMAP = 0xE;
constexpr DWORD SS_CENTERIMAGE = 0x200;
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
// An entry's text into the buffer in lParam (large enough: CB_GETLBTEXTLEN + 1); its length, or CB_ERR.
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr LRESULT CB_ERR = -1;
constexpr WORD CBN_SELCHANGE = 1;

// WM_NOTIFY's lParam: the header, and for a list view's NM_DBLCLK the row and column.
struct NMHDR
{
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
struct NMITEMACTIVATE
{
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
};
constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);

// Tab controls ("SysTabControl32"): one item per tab, TCIF_TEXT names it. An
// item is 60 x 28 pixels (TCM_GETITEMRECT). The tab control draws only the
// tabs; what each shows is the owner's business (TabbedDialogPages).
struct TCITEMA
{
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
constexpr UINT TCIF_TEXT = 0x1;
constexpr UINT TCIF_IMAGE = 0x2;
constexpr DWORD TCS_BOTTOM = 0x0002;
constexpr DWORD TCS_VERTICAL = 0x0080;
constexpr UINT TCM_GETITEMCOUNT = 0x1304;
constexpr UINT TCM_INSERTITEMA = 0x1307;
constexpr UINT TCM_GETITEMRECT = 0x130A;
constexpr UINT TCM_GETCURSEL = 0x130B;
constexpr UINT TCM_SETCURSEL = 0x130C;
constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);

// Report list views ("SysListView32"): columns, then rows of cells (texts).
struct LVCOLUMNW
{
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
};
struct LVITEMW
{
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
};
constexpr UINT LVCF_FMT = 0x1;
constexpr UINT LVCF_WIDTH = 0x2;
constexpr UINT LVCF_TEXT = 0x4;
constexpr UINT LVIF_TEXT = 0x1;
constexpr DWORD LVS_REPORT = 0x1;
constexpr DWORD LVS_EX_BORDERSELECT = 0x8000;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;
constexpr UINT LVM_GETITEMCOUNT = 0x1004;
constexpr UINT LVM_DELETEALLITEMS = 0x1009;
constexpr UINT LVM_GETCOLUMNWIDTH = 0x101D;
constexpr UINT LVM_SETITEMCOUNT = 0x102F;
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036;
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = 0x1037;
constexpr UINT LVM_INSERTITEMW = 0x104D;
constexpr UINT LVM_INSERTCOLUMNW = 0x1061;
constexpr UINT LVM_GETITEMTEXTW = 0x1073;
constexpr UINT LVM_SETITEMTEXTW = 0x1074;

// One control of a dialog template (position and size in dialog units). An ID
// of -1 marks a control nobody addresses.
struct DialogItemResource
{
    int id;
    const WCHAR* className;  // u"Static", u"Edit", u"Button", u"ComboBox", u"SysTabControl32", u"SysListView32"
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
    WORD pointSize;  // the font: the system's dialog font is used whatever is named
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
// A modeless dialog, shown when its template has WS_VISIBLE; null with the
// last error set as above, or when the procedure ends it in WM_INITDIALOG.
// With a dialog as parent it is a page (WS_CHILD) at the template's position
// in the parent; else a top-level box. DestroyWindow ends it; pages still
// alive go with their parent.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM initParam);
// A modeless dialog's keyboard: Return and Escape of a key message for the
// dialog (its window or none: its keys arrive without one) press the default
// button or send IDCANCEL, Tab is the dialog's (focus moves on the display);
// TRUE when the message was the dialog's.
BOOL IsDialogMessageW(HWND dialog, MSG* message);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
// The ANSI code page is UTF-8 here.
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
// Copies at most capacity - 1 units and the terminator; returns the units copied.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity);
// STM_SETICON gives the control the icon and returns the one it had;
// BM_GETCHECK and BM_SETCHECK read and set a check box; the CB_, TCM_ and LVM_
// messages above fill and read combo boxes, tab controls and list views;
// every other message returns 0.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// Whether dialogs may use the display at all (batch mode and the "no-dialogs"
// option keep them headless); allowed until told otherwise.
void AllowDialogsOnDisplay(BOOL allow);

// Without a display, the person at a dialog is a stand-in: called once the
// procedure has had WM_INITDIALOG, in place of pressing the default button
// (which is still pressed when a modal dialog has not ended after it); for a
// modeless top-level box it is called once the box is made, and may press
// keys there. Null restores plain default answers. Tests script their users
// with it.
typedef void (*HeadlessDialogUser)(HWND dialog);
void SetHeadlessDialogUser(HeadlessDialogUser user);
// What a user does, as the procedure sees it: a push button sends its
// WM_COMMAND; a check box toggles, then sends it; a combo box's entry is
// selected, then CBN_SELCHANGE is sent. FALSE for a control the dialog lacks,
// one of another kind, or an entry past the list.
BOOL ClickDialogButton(HWND dialog, int id);
BOOL PickDialogComboItem(HWND dialog, int id, int index);
// A tab is selected, then TCN_SELCHANGE is sent; a list view's cell is
// double-clicked (NM_DBLCLK with row and column). FALSE as above.
BOOL PickDialogTab(HWND dialog, int id, int index);
BOOL DoubleClickDialogListCell(HWND dialog, int id, int row, int column);
// A key pressed (WM_KEYDOWN) in a modeless box, as the display would post it.
BOOL PressDialogKey(HWND dialog, WPARAM virtualKey);

// The system's stock icons (instance null, IDI_ERROR); modules hold no icons
// here, so any other request fails with ERROR_RESOURCE_TYPE_NOT_FOUND.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
