/*
 * Implements Win32-style dialog boxes from registered templates, drawn with GTK where a display
 * can be used and otherwise kept as plain records that a callback or a default answer drives. A
 * window handle is the address of a dialog or control record, resolved through one shared state.
 * Messages and window calls change the record and copy the change to its widget; GTK signal
 * handlers copy the user's changes back and call the dialog's procedure. A modal box is built,
 * sent WM_INITDIALOG, run until EndDialog marks it, and deleted within one call, while modeless
 * boxes and pages last until they are destroyed. Templates must be registered before a box can be
 * made from them, and GTK work stays on one thread.
 */
#include "Platform/Windows/WinDialog.h"

#include "Platform/Windows/User/DialogWindows.h"
#include "Platform/Windows/User/X11Windows.h"

#include <gtk/gtk.h>
// After GTK's own header: its functions are called through the table loaded on first use.
#include "Platform/Windows/User/GtkFunctions.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
struct Dialog;

// What a control's handle points to. NewDialog fills the first eight fields by position, so their
// order must match its initializer; the later fields start from the defaults given here.
struct Control
{
    Dialog* dialog;
    int id;
    std::u16string className;
    std::u16string text;
    DWORD style;
    RECT rect;  // pixels, in the dialog's client area
    bool visible;
    bool enabled;
    HICON icon = nullptr;
    HBITMAP bitmap = nullptr;
    // Kept equal to the check button's state by OnCheckToggled and BM_SETCHECK, so BM_GETCHECK can
    // answer from the record without asking GTK.
    int checked = BST_UNCHECKED;
    std::vector<std::u16string> items = {};  // a combo box's entries, a tab control's tabs
    // Index into items. CB_ERR means nothing is selected, for a tab control as well as for a combo
    // box.
    int selection = CB_ERR;
    LONG_PTR userData = 0;
    // A list view's columns and rows of cells.
    std::vector<std::u16string> columns = {};
    // Runs parallel to columns: LVM_INSERTCOLUMNW inserts into both at the same index, and
    // SyncListView reads both with one index.
    std::vector<int> columnWidths = {};
    // A row can hold fewer or more cells than there are columns, so code that reads a cell checks
    // the row's own size first.
    std::vector<std::vector<std::u16string>> rows = {};
    DWORD listExStyle = 0;
    // Null when the dialog has no widgets or the class has no matching one, which is why users of
    // it test it first. GTK owns the widget; ForgetWidgets clears the pointer before the widget is
    // destroyed.
    GtkWidget* widget = nullptr;  // with a display only
    GtkWidget* inner = nullptr;   // a list view's tree view
};

// What a dialog's handle points to, for top-level boxes and for pages inside them. It is allocated
// by NewDialog and freed by DeleteDialog.
struct Dialog
{
    const DialogResource* resource = nullptr;
    std::u16string caption;
    DWORD style = 0;
    std::vector<std::unique_ptr<Control>> controls;
    // Decides who ends the box: a modal one is deleted by DialogBoxParamW after EndDialog, and
    // dialogs::Destroy refuses it; a modeless one is deleted by dialogs::Destroy.
    bool modal = false;
    // Set by EndDialog without freeing the record. It stops the modal loop and makes SendCommand
    // drop later commands, so code further up the stack can still use the dialog.
    bool ended = false;
    INT_PTR result = 0;
    DLGPROC procedure = nullptr;
    Dialog* parent = nullptr;  // a page's dialog
    HWND owner = nullptr;      // a top-level box's owner
    // Not owning in the smart-pointer sense, but DeleteDialog deletes these pages before their
    // parent, and a page takes itself out of the list as it goes.
    std::vector<Dialog*> children;
    RECT rect{};  // pixels: a top-level dialog's on the screen, a page's in its parent's client area
    bool visible = false;
    bool enabled = true;
    LONG_PTR userData = 0;
    // Set right after the widgets are made and before WM_INITDIALOG, so a page created by the
    // procedure at that moment finds its parent on the display.
    bool onDisplay = false;
    DWORD thread = 0;
    GtkWidget* window = nullptr;  // a top-level dialog's, with a display
    GtkWidget* area = nullptr;    // where its controls are placed, with a display
};

// The lock is not recursive. Functions that take it release it before a dialog procedure or a
// headless user runs, so that these may call back into the dialog functions.
struct DialogState
{
    std::mutex lock;
    // Holds the pointer it was given, not a copy, so a registered template has to stay alive for
    // as long as it can be looked up.
    std::map<std::pair<HMODULE, WORD>, const DialogResource*> resources;
    // Live dialogs and controls: a handle is only ever dereferenced after it is found here.
    std::set<const void*> dialogs;
    std::set<const void*> controls;
    HeadlessDialogUser user = nullptr;
    // Pages count too: CreateDialogWidgets adds one for each dialog it builds and
    // DestroyDialogWidgets takes one away. Pump uses it to skip GTK when nothing is displayed.
    int displayed = 0;  // dialogs on the display
};

// Never destroyed: a fatal error may show a dialog while the process is exiting.
DialogState& TheDialogState()
{
    static DialogState* state = new DialogState();
    return *state;
}

// Stock icon handles: distinct non-null values that are never dereferenced.
char s_ErrorIcon;

// Used for the answer to TCM_GETITEMRECT alone, which is computed rather than measured from the
// notebook: tab 2 gets left 120 and right 180, with a height of 28.
constexpr int kTabWidth = 60;
constexpr int kTabHeight = 28;

// Folds only A to Z, which is enough for class names. The loop stops at the end of the shorter
// string, so the last line must check that both ended: "Edit" against "Editor" stops at 4 with an
// 'o' left over and is unequal.
bool EqualsNoCase(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
    {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y)
            return false;
    }
    return i == a.size() && b[i] == 0;
}

bool IsClass(const Control& control, const char16_t* name)
{
    return EqualsNoCase(control.className, name);
}

// Converts in two passes, first asking for the size and then filling the string. The length is
// passed explicitly, so no terminator is counted; a failed conversion gives an empty string.
std::string ToUtf8(const std::u16string& text)
{
    if (text.empty())
        return std::string();
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, out.data(), size, nullptr, nullptr);
    return out;
}

// The length of -1 makes the reported size include the terminator, which the final resize drops:
// "ab" reports 3 and ends up with 2 characters. On failure the string starts with one character,
// so the same resize leaves it empty instead of underflowing.
std::u16string FromUtf8(const char* text)
{
    if (!text || !*text)
        return std::u16string();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::u16string out(static_cast<size_t>(size > 0 ? size : 1), u'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

// Compares the handle as a bare address and casts it only after a match. It sets no error, for
// callers that go on to try something else. The lock is gone on return, so the pointer is good
// only until that dialog is deleted.
Dialog* FindDialog(HWND handle)
{
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.dialogs.count(handle) ? reinterpret_cast<Dialog*>(handle) : nullptr;
}

Control* FindControl(HWND handle)
{
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.controls.count(handle) ? reinterpret_cast<Control*>(handle) : nullptr;
}

// FindDialog for calls that must report a bad handle: it sets the last error, so use it once no
// other kind of handle remains to be tried.
Dialog* LookupDialog(HWND dialog)
{
    Dialog* record = FindDialog(dialog);
    if (!record)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return record;
}

// Searches the dialog's own controls and not those of its pages. Where several controls share an
// id, the first in template order is returned.
Control* LookupControl(HWND dialog, int id)
{
    Dialog* record = LookupDialog(dialog);
    if (!record)
        return nullptr;
    for (const std::unique_ptr<Control>& control : record->controls)
        if (control->id == id)
            return control.get();
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

// The record's address is the handle. Dialogs and controls go into separate sets, and the set in
// which a handle is found decides the type it is cast back to.
HWND Handle(Dialog* dialog)
{
    return reinterpret_cast<HWND>(dialog);
}
HWND Handle(Control* control)
{
    return reinterpret_cast<HWND>(control);
}

// Line breaks of a control's text as the console writes them.
std::string ConsoleText(const std::u16string& text)
{
    std::string out = ToUtf8(text);
    std::string cleaned;
    cleaned.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i)
    {
        // Drops the CR of a CR LF pair, so the LF after it makes the break; a lone CR turns into
        // LF below. "a\r\nb\rc" becomes "a\nb\nc".
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')
            continue;
        cleaned.push_back(out[i] == '\r' ? '\n' : out[i]);
    }
    return cleaned;
}

// The low four bits of the style hold the button's type, and plain and default push buttons have
// the two lowest values. Check boxes and group boxes lie above them.
bool IsPushButton(const Control& control)
{
    return IsClass(control, u"Button") && (control.style & 0xF) <= BS_DEFPUSHBUTTON;
}

// Returns the first button styled as the default, or else the first push button in template order.
// It returns null when there is none, and callers then fall back to IDOK.
const Control* DefaultButton(const Dialog& dialog)
{
    const Control* first = nullptr;
    for (const std::unique_ptr<Control>& control : dialog.controls)
    {
        // Check boxes and group boxes are buttons too, but never answer a dialog.
        if (!IsPushButton(*control))
            continue;
        if ((control->style & 0xF) == BS_DEFPUSHBUTTON)
            return control.get();
        if (!first)
            first = control.get();
    }
    return first;
}

// Whoever started the program sees on the console what the dialog says, with
// a display or without; without one the text also says how it was answered.
void WriteDialogText(const Dialog& dialog, const Control* button, bool shown)
{
    // The whole text is gathered in one string and written with a single call, so a dialog's lines
    // go out together; the flush matters if the process ends soon after.
    std::string text = "==== Dialog \"" + ToUtf8(dialog.caption) + "\" (" +
                       (shown ? std::string("shown on the display")
                              : "no display: answered with \"" + (button ? ConsoleText(button->text) : "OK") + "\"") +
                       ") ====\n";
    for (const std::unique_ptr<Control>& control : dialog.controls)
    {
        const bool isStatic = IsClass(*control, u"Static");
        const bool isEdit = IsClass(*control, u"Edit");
        // For a static control these bits tell pictures from text. The test below lets through
        // edits and non-picture statics that have text, so button labels are left out, apart from
        // the answering one in the heading.
        const DWORD kind = control->style & 0x1F;
        if ((!isStatic && !isEdit) || (isStatic && (kind == SS_ICON || kind == SS_BITMAP)) || control->text.empty())
            continue;
        text += ConsoleText(control->text);
        text += '\n';
    }
    text += "====\n";
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

// Dialog units of the templates' 8-point font: a quarter of the average
// character's width across, an eighth of its height down.
int UnitsToPixelsX(int units)
{
    // Multiplies before dividing to lose as little as possible: 200 units give 300 pixels, and 5
    // units give 7, with the half cut off.
    return units * 6 / 4;
}
int UnitsToPixelsY(int units)
{
    // 14 units give 182 / 8 = 22 pixels, the remainder being cut off.
    return units * 13 / 8;
}

// Adds up the offsets from a page to its top-level dialog, since a page's rectangle is relative to
// its parent. A page at left 12 in a dialog at left 100 has its origin at 112.
POINT ClientOrigin(const Dialog& dialog)
{
    POINT origin{dialog.rect.left, dialog.rect.top};
    if (dialog.parent)
    {
        const POINT parent = ClientOrigin(*dialog.parent);
        origin.x += parent.x;
        origin.y += parent.y;
    }
    return origin;
}

// Follows parent and not owner, so a box owned by another dialog is its own root.
Dialog* RootOf(Dialog* dialog)
{
    while (dialog->parent)
        dialog = dialog->parent;
    return dialog;
}

// ---- The real dialog, with a display ----------------------------------------

// Set while the dialog layer itself changes a widget, so that the change is
// not taken for the user's.
bool s_UpdatingWidgets = false;

// Marks a stretch of code as changing widgets itself. The old value is saved before the
// constructor's body sets the flag and is put back at the end, so a nested guard does not clear
// the flag of the one around it.
struct UpdatingWidgets
{
    bool previous = s_UpdatingWidgets;
    UpdatingWidgets() { s_UpdatingWidgets = true; }
    ~UpdatingWidgets() { s_UpdatingWidgets = previous; }
};

// Checked before GTK is probed, so a program that forbids the display before its first dialog
// keeps GTK from being loaded or started by GtkAvailable.
bool s_DisplayAllowed = true;

// The first call that gets past the flag does the probing, and its result is kept for the rest of
// the process. That call also fixes the GTK thread, so the thread that asks first is the one whose
// dialogs can appear; other threads get false.
bool GtkAvailable()
{
    if (!s_DisplayAllowed)
        return false;
    // GTK would switch the process's locale, which decides how the engine
    // reads and prints numbers; it stays as the engine set it.
    static const bool available = [] {
        const char* display = getenv("DISPLAY");
        // An unset or empty DISPLAY settles the matter before the library is opened.
        if (!display || !*display || !OpenGtkLibrary())
            return false;
        // Has to come before gtk_init_check, because GTK sets the locale while it initializes.
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    // GTK belongs to the thread that started it; a dialog of another thread
    // runs headless rather than race it.
    static const std::thread::id owner = std::this_thread::get_id();
    return available && owner == std::this_thread::get_id();
}

// Delivers WM_COMMAND as a control would: the id in the low word, the notification code in the
// high word and the control's handle in lParam. Id 1005 with CBN_SELCHANGE, which is 1, gives
// 0x000103ED. The control is null for commands from a key or the close box. The procedure may
// destroy a modeless dialog during the call, so callers must not touch the record afterwards.
void SendCommand(Dialog& dialog, const Control* control, int id, WORD code = BN_CLICKED)
{
    if (dialog.ended)
        return;
    dialog.procedure(Handle(&dialog), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code),
                     reinterpret_cast<LPARAM>(control));
}

// Tells the procedure through WM_NOTIFY that the selected tab changed. The header lives on this
// stack frame, so the procedure may read it during the call but not keep its address.
void SendTabChange(Control& control)
{
    Dialog& dialog = *control.dialog;
    NMHDR header{Handle(&control), static_cast<UINT_PTR>(control.id), TCN_SELCHANGE};
    dialog.procedure(Handle(&dialog), WM_NOTIFY, static_cast<WPARAM>(control.id), reinterpret_cast<LPARAM>(&header));
}

// NMITEMACTIVATE begins with its NMHDR, so a procedure can read lParam as the plain header first
// and look at row and column once it has recognized the code.
void SendCellDoubleClick(Control& control, int row, int column)
{
    Dialog& dialog = *control.dialog;
    NMITEMACTIVATE activate{};
    activate.hdr = NMHDR{Handle(&control), static_cast<UINT_PTR>(control.id), NM_DBLCLK};
    activate.iItem = row;
    activate.iSubItem = column;
    dialog.procedure(Handle(&dialog), WM_NOTIFY, static_cast<WPARAM>(control.id), reinterpret_cast<LPARAM>(&activate));
}

// The signal's data is a bare pointer to the control record. That holds because DeleteDialog
// destroys the widgets, and their signal connections with them, before it frees the records.
void OnButtonClicked(GtkButton*, gpointer data)
{
    Control* control = static_cast<Control*>(data);
    if (!s_UpdatingWidgets)
        SendCommand(*control->dialog, control, control->id);
}

// The record follows the widget even when the change came from ComboMessage; only the command is
// held back then. GTK reports -1 for no active entry, the same value as CB_ERR.
void OnComboChanged(GtkComboBox* combo, gpointer data)
{
    Control* control = static_cast<Control*>(data);
    control->selection = gtk_combo_box_get_active(combo);
    if (!s_UpdatingWidgets)
        SendCommand(*control->dialog, control, control->id, CBN_SELCHANGE);
}

// GTK has already flipped the button when this runs. The record is updated before the command goes
// out, so a procedure that asks with BM_GETCHECK sees the new state.
void OnCheckToggled(GtkToggleButton* button, gpointer data)
{
    Control* control = static_cast<Control*>(data);
    control->checked = gtk_toggle_button_get_active(button) ? BST_CHECKED : BST_UNCHECKED;
    if (!s_UpdatingWidgets)
        SendCommand(*control->dialog, control, control->id);
}

// Takes the new page from the signal's argument instead of asking the notebook, because the
// default handler that carries out the switch runs after this one.
void OnTabSwitched(GtkNotebook*, GtkWidget*, guint page, gpointer data)
{
    Control* control = static_cast<Control*>(data);
    control->selection = static_cast<int>(page);
    if (!s_UpdatingWidgets)
        SendTabChange(*control);
}

// Carries the control's handle and not its pointer, since the dialog may be deleted between the
// double-click and its delivery.
struct PendingCellDoubleClick
{
    HWND control;
    int row;
    int column;
};

// The double-click reaches the procedure once the display's event is done
// with: a procedure that runs a loop of its own there (a capture box) needs
// the display's events to keep coming, which they cannot from inside one.
gboolean DeliverCellDoubleClick(gpointer data)
{
    const PendingCellDoubleClick* pending = static_cast<const PendingCellDoubleClick*>(data);
    // Looks the handle up again at delivery. If the control has gone in the meantime, the
    // double-click is dropped.
    if (Control* control = FindControl(pending->control))
        SendCellDoubleClick(*control, pending->row, pending->column);
    // Makes the delivery happen once; GLib then frees the pending record through the function
    // given with it.
    return G_SOURCE_REMOVE;
}

// The path's first index is the row, as the model is a flat list.
void OnRowActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn* column, gpointer data)
{
    Control* control = static_cast<Control*>(data);
    const gint* indices = gtk_tree_path_get_indices(path);
    if (!indices || s_UpdatingWidgets)
        return;
    // The number was attached to the column by SyncListView under the same key, so the two strings
    // must stay alike. With no column given, the click counts for column 0.
    const int index = column ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), "zarvo-column")) : 0;
    // The last argument frees the pending record whenever GLib drops the source, so
    // DeliverCellDoubleClick must not delete it itself.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, DeliverCellDoubleClick,
                    new PendingCellDoubleClick{Handle(control), indices[0], index},
                    [](gpointer pending) { delete static_cast<PendingCellDoubleClick*>(pending); });
}

// Return presses the default button and Escape cancels, as a dialog's keys do
// whatever control has the focus; the close box cancels too. A modeless box's
// keys also become key messages of the thread, for loops that read the
// keyboard while it shows (its procedure sees them through IsDialogMessageW).
gboolean OnDialogKey(GtkWidget*, GdkEventKey* event, gpointer data)
{
    Dialog* dialog = static_cast<Dialog*>(data);
    // A modeless box's key takes the long way round: it is posted to the thread's queue with no
    // window, and the program's own loop passes it to IsDialogMessageW, which acts on Return and
    // Escape. Returning TRUE keeps GTK from handling the key as well.
    if (!dialog->modal)
    {
        const bool down = event->type == GDK_KEY_PRESS;
        const WPARAM key = x11::VirtualKeyOf(event->keyval, event->hardware_keycode);
        PostMessageW(nullptr, down ? WM_KEYDOWN : WM_KEYUP, key,
                     x11::KeyBitsOf(event->keyval, event->hardware_keycode, down));
        return TRUE;
    }
    // Both press and release arrive here; a modal box ignores the release so that one keystroke
    // gives one command.
    if (event->type != GDK_KEY_PRESS)
        return FALSE;
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter)
    {
        // A focused push button takes Return before the default button does. In other controls
        // Return goes to the default button, so in a modal box it adds no line to a multi-line
        // edit.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog->window));
        for (const std::unique_ptr<Control>& control : dialog->controls)
            if (control->widget == focus && IsPushButton(*control))
            {
                SendCommand(*dialog, control.get(), control->id);
                return TRUE;
            }
        const Control* button = DefaultButton(*dialog);
        SendCommand(*dialog, button, button ? button->id : IDOK);
        return TRUE;
    }
    if (event->keyval == GDK_KEY_Escape)
    {
        SendCommand(*dialog, nullptr, IDCANCEL);
        return TRUE;
    }
    // Lets GTK have the remaining keys, which typing in an edit and moving the focus depend on.
    return FALSE;
}

// A modeless box's mouse buttons, likewise.
gboolean OnDialogButton(GtkWidget*, GdkEventButton* event, gpointer data)
{
    Dialog* dialog = static_cast<Dialog*>(data);
    // Double and triple clicks have event types of their own and are passed over, because GDK also
    // reports the plain press for each of those clicks.
    if (dialog->modal || (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE))
        return FALSE;
    const bool down = event->type == GDK_BUTTON_PRESS;
    UINT message = 0;
    if (event->button == 1)
        message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    else if (event->button == 2)
        message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    else if (event->button == 3)
        message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    // Positions are cut to 16 bits by way of short, so a negative one keeps its sign for a reader
    // that sign-extends it: -3 is stored as 0xFFFD. Other mouse buttons leave the message at 0 and
    // go on to GTK.
    if (message)
        PostMessageW(nullptr, message, 0,
                     MAKELPARAM(static_cast<WORD>(static_cast<short>(event->x)),
                                static_cast<WORD>(static_cast<short>(event->y))));
    return message != 0;
}

gboolean OnDialogClose(GtkWidget*, GdkEvent*, gpointer data)
{
    SendCommand(*static_cast<Dialog*>(data), nullptr, IDCANCEL);
    return TRUE;  // the procedure decides whether the dialog ends
}

// Copies the record's text to the widget and picks the GTK call by the widget's type. A scrolled
// window stands for a multi-line edit or a list view, so its child is checked too. Combo boxes,
// tab controls, list views and pictures match no branch, and their text stays in the record alone.
void ShowControlText(Control& control)
{
    if (!control.widget)
        return;
    const std::string text = ConsoleText(control.text);
    UpdatingWidgets updating;
    if (GTK_IS_LABEL(control.widget))
        gtk_label_set_text(GTK_LABEL(control.widget), text.c_str());
    else if (GTK_IS_ENTRY(control.widget))
        gtk_entry_set_text(GTK_ENTRY(control.widget), text.c_str());
    else if (GTK_IS_SCROLLED_WINDOW(control.widget) && GTK_IS_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(control.widget))))
    {
        GtkWidget* view = gtk_bin_get_child(GTK_BIN(control.widget));
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    }
    else if (GTK_IS_FRAME(control.widget))
        gtk_frame_set_label(GTK_FRAME(control.widget), text.empty() ? nullptr : text.c_str());
    else if (GTK_IS_BUTTON(control.widget))
        gtk_button_set_label(GTK_BUTTON(control.widget), text.c_str());
}

// An edit's text as the user left it.
void ReadControlText(Control& control)
{
    // Without a widget the record's text is already current, so the caller reads that unchanged.
    if (!control.widget)
        return;
    std::string text;
    if (GTK_IS_ENTRY(control.widget))
        text = gtk_entry_get_text(GTK_ENTRY(control.widget));
    else if (GTK_IS_SCROLLED_WINDOW(control.widget) && GTK_IS_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(control.widget))))
    {
        // The text view sits inside the scrolled window that MakeWidget stored as the control's
        // widget, so it is reached through that window's child.
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(control.widget))));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* contents = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        text = contents;
        // Not g_free: in the player that name is the scripting runtime's entry
        // point; GLib's blocks come from malloc.
        free(contents);
        // The dialog's own line breaks are CR LF.
        std::string crlf;
        // Reverses what ConsoleText did on the way to the widget: "a\nb" is stored as "a\r\nb".
        for (char c : text)
        {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        text.swap(crlf);
    }
    else
        return;
    control.text = FromUtf8(text.c_str());
}

// A list view's cells as the tree view shows them; small lists, so the model is rebuilt.
void SyncListView(Control& control)
{
    // No tree view means no display, or a widget not built yet; the record is complete without it.
    if (!control.inner)
        return;
    GtkTreeView* view = GTK_TREE_VIEW(control.inner);
    UpdatingWidgets updating;
    // A list store needs at least one column, so a list that has none yet still gets a model with
    // one.
    const int columnCount = std::max<int>(1, static_cast<int>(control.columns.size()));
    // The view's columns are rebuilt when their number differs. Columns are added here but not
    // renamed or resized, so the number is enough to notice a change; code that alters an existing
    // column would have to force the rebuild.
    if (static_cast<int>(gtk_tree_view_get_n_columns(view)) != static_cast<int>(control.columns.size()))
    {
        while (GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0))
            gtk_tree_view_remove_column(view, column);
        for (size_t i = 0; i < control.columns.size(); ++i)
        {
            GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
                ToUtf8(control.columns[i]).c_str(), gtk_cell_renderer_text_new(), "text", static_cast<int>(i), nullptr);
            // Remembers the column's index for OnRowActivated, which is handed the column object
            // and not its number.
            g_object_set_data(G_OBJECT(column), "zarvo-column", GINT_TO_POINTER(static_cast<int>(i)));
            gtk_tree_view_column_set_fixed_width(column, std::max(1, control.columnWidths[i]));
            gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
            gtk_tree_view_append_column(view, column);
        }
    }
    std::vector<GType> types(static_cast<size_t>(columnCount), G_TYPE_STRING);
    GtkListStore* store = gtk_list_store_newv(columnCount, types.data());
    for (const std::vector<std::u16string>& row : control.rows)
    {
        GtkTreeIter iterator;
        gtk_list_store_append(store, &iterator);
        // Stops at whichever ends first, the model's columns or the row's cells. Cells past the
        // last column are kept in the record and not drawn.
        for (int i = 0; i < columnCount && i < static_cast<int>(row.size()); ++i)
            gtk_list_store_set(store, &iterator, i, ToUtf8(row[static_cast<size_t>(i)]).c_str(), -1);
    }
    gtk_tree_view_set_model(view, GTK_TREE_MODEL(store));
    // The view holds its own reference after gtk_tree_view_set_model. Giving up this one lets the
    // store go when the next rebuild replaces it.
    g_object_unref(store);
}

// Returns a new pixbuf that the caller must unref, or null for a missing bitmap, one that is not
// 32 bits per pixel, or a failed allocation.
GdkPixbuf* PixbufFromBitmap(HBITMAP bitmap)
{
    BITMAP description{};
    if (!bitmap || !GetObjectA(bitmap, sizeof(description), &description) || description.bmBitsPixel != 32)
        return nullptr;
    const int width = description.bmWidth, height = description.bmHeight;
    std::vector<uint8_t> bgra(static_cast<size_t>(description.bmWidthBytes) * static_cast<size_t>(height));
    GetBitmapBits(bitmap, static_cast<LONG>(bgra.size()), bgra.data());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    if (!pixbuf)
        return nullptr;
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Source and target each use their own row length, since either may pad its rows;
            // stepping by width * 4 from one row to the next could slant the picture.
            const uint8_t* in = bgra.data() + static_cast<size_t>(y) * description.bmWidthBytes + x * 4;
            guchar* out = pixels + static_cast<size_t>(y) * stride + x * 4;
            // Swaps the first and third bytes, because the bitmap stores blue first and the pixbuf
            // red first. The bytes 255, 0, 0, 255, an opaque blue, become 0, 0, 255, 255.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
    return pixbuf;
}

// The stock error icon is recognized by its address and wins over a bitmap. Another icon handle is
// not drawn: the bitmap is shown if there is one, and otherwise the picture is cleared.
void ShowImage(Control& control)
{
    if (!control.widget || !GTK_IS_IMAGE(control.widget))
        return;
    if (control.icon == reinterpret_cast<HICON>(&s_ErrorIcon))
    {
        gtk_image_set_from_icon_name(GTK_IMAGE(control.widget), "dialog-error", GTK_ICON_SIZE_DIALOG);
        // The theme's dialog size would spill over the control's place.
        const int width = control.rect.right - control.rect.left, height = control.rect.bottom - control.rect.top;
        gtk_image_set_pixel_size(GTK_IMAGE(control.widget), std::min(width, height));
    }
    else if (GdkPixbuf* pixbuf = PixbufFromBitmap(control.bitmap))
    {
        gtk_image_set_from_pixbuf(GTK_IMAGE(control.widget), pixbuf);
        g_object_unref(pixbuf);
    }
    else
        gtk_image_clear(GTK_IMAGE(control.widget));
}

// The size is a minimum that GTK may exceed if the widget needs more room. It is held to at least
// 1 because -1 means "no request" to GTK, which is just what oneLine uses to get the natural
// height.
void PlaceWidget(GtkWidget* widget, const RECT& rect, bool oneLine)
{
    gtk_widget_set_size_request(widget, std::max<int>(1, rect.right - rect.left),
                                oneLine ? -1 : std::max<int>(1, rect.bottom - rect.top));
}

// Builds the widget for a control's class and returns null for a class it does not know, leaving
// that control as a record alone. Starting state is set before signals are connected, so building
// a dialog sends its procedure no commands.
GtkWidget* MakeWidget(Control& control)
{
    const std::string text = ConsoleText(control.text);
    GtkWidget* widget = nullptr;
    bool oneLine = false;
    if (IsClass(control, u"Static"))
    {
        const DWORD kind = control.style & 0x1F;
        if (kind == SS_ICON || kind == SS_BITMAP)
            widget = gtk_image_new();
        else
        {
            widget = gtk_label_new(text.c_str());
            // The low two bits choose left, centre or right. GTK expects the share of free space
            // to put before the text, hence 0, 0.5 and 1.
            const DWORD align = control.style & 0x3;
            gtk_label_set_xalign(GTK_LABEL(widget), align == SS_CENTER ? 0.5f : align == SS_RIGHT ? 1.0f : 0.0f);
            // Text starts at the top of its place. Whether it may wrap is judged by height:
            // UnitsToPixelsY(12) is 19 pixels, so a label 13 pixels high keeps to one line and one
            // 39 pixels high wraps.
            gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
            // A one-line label keeps its line even where the theme's font is wider than the template's.
            gtk_label_set_line_wrap(GTK_LABEL(widget), control.rect.bottom - control.rect.top > UnitsToPixelsY(12));
        }
    }
    else if (IsClass(control, u"Edit"))
    {
        const bool readOnly = (control.style & ES_READONLY) != 0;
        if (control.style & ES_MULTILINE)
        {
            GtkWidget* view = gtk_text_view_new();
            gtk_text_view_set_editable(GTK_TEXT_VIEW(view), !readOnly);
            gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
            widget = gtk_scrolled_window_new(nullptr, nullptr);
            gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget), GTK_SHADOW_IN);
            gtk_container_add(GTK_CONTAINER(widget), view);
        }
        else
        {
            widget = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
            gtk_editable_set_editable(GTK_EDITABLE(widget), !readOnly);
        }
    }
    else if (IsClass(control, u"Button"))
    {
        // Types other than group box and the two check boxes fall through to an ordinary push
        // button.
        const DWORD kind = control.style & 0xF;
        if (kind == BS_GROUPBOX)
            widget = gtk_frame_new(text.empty() ? nullptr : text.c_str());
        else if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX)
        {
            widget = gtk_check_button_new_with_label(text.c_str());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), control.checked == BST_CHECKED);
            // The address given to GTK stays good because the dialog holds its controls through
            // unique_ptr, so growth of the vector does not move them.
            g_signal_connect(widget, "toggled", G_CALLBACK(OnCheckToggled), &control);
        }
        else
        {
            widget = gtk_button_new_with_label(text.c_str());
            g_signal_connect(widget, "clicked", G_CALLBACK(OnButtonClicked), &control);
        }
    }
    else if (IsClass(control, u"ComboBox"))
    {
        widget = gtk_combo_box_text_new();
        for (const std::u16string& item : control.items)
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widget), ToUtf8(item).c_str());
        gtk_combo_box_set_active(GTK_COMBO_BOX(widget), control.selection);
        g_signal_connect(widget, "changed", G_CALLBACK(OnComboChanged), &control);
        // The template's height is that of the open list; closed, the box is one line high.
        oneLine = true;
    }
    else if (IsClass(control, u"SysTabControl32"))
    {
        // Only the tabs: what a tab shows is placed over the control by its owner.
        widget = gtk_notebook_new();
        if (control.style & TCS_BOTTOM)
            gtk_notebook_set_tab_pos(GTK_NOTEBOOK(widget), GTK_POS_BOTTOM);
        for (const std::u16string& item : control.items)
            gtk_notebook_append_page(GTK_NOTEBOOK(widget), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0),
                                     gtk_label_new(ToUtf8(item).c_str()));
        g_signal_connect(widget, "switch-page", G_CALLBACK(OnTabSwitched), &control);
    }
    else if (IsClass(control, u"SysListView32"))
    {
        // The tree view is kept apart from the scrolled window around it, which is what gets
        // placed and shown. It must be set before SyncListView, which does nothing without it.
        control.inner = gtk_tree_view_new();
        g_signal_connect(control.inner, "row-activated", G_CALLBACK(OnRowActivated), &control);
        widget = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget), GTK_SHADOW_IN);
        gtk_container_add(GTK_CONTAINER(widget), control.inner);
        SyncListView(control);
    }
    if (!widget)
        return nullptr;
    PlaceWidget(widget, control.rect, oneLine);
    if (!control.enabled)
        gtk_widget_set_sensitive(widget, FALSE);
    return widget;
}

// Accepts null, so callers need not ask whether the dialog is on the display.
void ShowWidget(GtkWidget* widget, bool visible)
{
    if (!widget)
        return;
    if (!visible)
    {
        gtk_widget_hide(widget);
        return;
    }
    // Its own parts (a frame's label, a scrolled view's contents) show with it;
    // a page's controls show or hide by themselves.
    if (GTK_IS_FIXED(widget))
        gtk_widget_show(widget);
    else
        gtk_widget_show_all(widget);
}

// The templates' places are made for a small dialog font: the theme's larger
// font and padding would not fit them.
void ApplyDialogStyle(GtkWidget* window)
{
    // Added once per process, and to the whole screen, so windows made later get the style without
    // another call.
    static GtkCssProvider* provider = nullptr;
    if (provider)
        return;
    provider = [] {
        GtkCssProvider* made = gtk_css_provider_new();
        gtk_css_provider_load_from_data(made,
                                        "* { font-size: 8pt; }\n"
                                        "button, combobox button, entry { min-height: 0; padding-top: 1px; "
                                        "padding-bottom: 1px; }\n"
                                        "notebook tab { min-height: 0; padding-top: 2px; padding-bottom: 2px; }\n",
                                        -1, nullptr);
        return made;
    }();
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The dialog's widgets: a window of its own for a top-level dialog, a place in
// its parent's area for a page.
void CreateDialogWidgets(Dialog& dialog)
{
    // The area holds this dialog's controls and, for a parent, the areas of its pages. A page
    // needs its parent's area to exist already, which OnDisplayFor ensures by following the
    // parent's onDisplay.
    dialog.area = gtk_fixed_new();
    const int width = dialog.rect.right - dialog.rect.left, height = dialog.rect.bottom - dialog.rect.top;
    gtk_widget_set_size_request(dialog.area, width, height);
    if (dialog.parent)
        gtk_fixed_put(GTK_FIXED(dialog.parent->area), dialog.area, dialog.rect.left, dialog.rect.top);
    else
    {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        dialog.window = window;
        gtk_window_set_title(GTK_WINDOW(window), ToUtf8(dialog.caption).c_str());
        gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_modal(GTK_WINDOW(window), dialog.modal ? TRUE : FALSE);
        ApplyDialogStyle(window);
        // The owner may be named by a control or a page, and only a top-level dialog has a window,
        // so its root is looked up. An owner that is not one of these dialogs yields null, and the
        // box stays centred on the screen.
        if (Dialog* owner = dialog.owner ? FindDialog(dialogs::Root(dialog.owner)) : nullptr)
            if (owner->window)
            {
                gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner->window));
                gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
            }
        gtk_container_add(GTK_CONTAINER(window), dialog.area);
        g_signal_connect(window, "key-press-event", G_CALLBACK(OnDialogKey), &dialog);
        // Releases go to the same handler as presses: a modeless box needs both to post WM_KEYDOWN
        // and WM_KEYUP.
        g_signal_connect(window, "key-release-event", G_CALLBACK(OnDialogKey), &dialog);
        if (!dialog.modal)
        {
            gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
            g_signal_connect(window, "button-press-event", G_CALLBACK(OnDialogButton), &dialog);
            g_signal_connect(window, "button-release-event", G_CALLBACK(OnDialogButton), &dialog);
        }
        g_signal_connect(window, "delete-event", G_CALLBACK(OnDialogClose), &dialog);
    }
    for (std::unique_ptr<Control>& control : dialog.controls)
    {
        control->widget = MakeWidget(*control);
        if (!control->widget)
            continue;
        gtk_fixed_put(GTK_FIXED(dialog.area), control->widget, control->rect.left, control->rect.top);
        // Controls get their own visibility now, while the area and the window stay hidden until
        // dialogs::Show or RunDialogWindow shows them.
        ShowWidget(control->widget, control->visible);
    }
    TheDialogState().displayed++;
}

// Goes into the pages as well, since their widgets lie inside this dialog's area and are destroyed
// along with it.
void ForgetWidgets(Dialog& dialog)
{
    dialog.window = nullptr;
    dialog.area = nullptr;
    for (std::unique_ptr<Control>& control : dialog.controls)
        control->widget = control->inner = nullptr;
    for (Dialog* child : dialog.children)
        ForgetWidgets(*child);
}

void DestroyDialogWidgets(Dialog& dialog)
{
    if (!dialog.onDisplay)
        return;
    // Read before ForgetWidgets clears both pointers. Destroying the window takes the area and
    // controls with it; a page has no window, so its area is destroyed and the parent's stays.
    GtkWidget* top = dialog.window ? dialog.window : dialog.area;
    // Clears the pointers before GTK destroys the widgets, so code run by a signal during the
    // destruction finds null and not a dying widget.
    ForgetWidgets(dialog);
    if (top)
        gtk_widget_destroy(top);
    TheDialogState().displayed--;
    dialog.onDisplay = false;
    // Lets the server take a window away before the caller goes on.
    if (!dialog.parent)
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
}

// Runs a modal box until its procedure calls EndDialog. It expects the widgets to exist and
// WM_INITDIALOG to have been handled, so the user first sees the dialog with what the procedure
// put into it.
void RunDialogWindow(Dialog& dialog)
{
    for (std::unique_ptr<Control>& control : dialog.controls)
    {
        ShowControlText(*control);
        ShowImage(*control);
    }
    // Starts the focus on the button that Return would press anyway.
    if (const Control* button = DefaultButton(dialog))
        if (button->widget)
            gtk_widget_grab_focus(button->widget);
    gtk_widget_show(dialog.area);
    gtk_widget_show(dialog.window);
    gtk_window_present(GTK_WINDOW(dialog.window));
    // The thread's queue is looked at now and then: a request to end the
    // process arrives there as WM_CLOSE, which cancels the dialog.
    const guint wake = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!dialog.ended)
    {
        // Blocks until something happens. The 50 ms timer set above guarantees that something
        // does, so the queue is looked at even when the user does nothing.
        gtk_main_iteration_do(TRUE);
        MSG message;
        // Checks ended again because the step before may have run EndDialog. The filter takes
        // WM_CLOSE alone and leaves other messages in the queue for their own readers.
        if (!dialog.ended && PeekMessageW(&message, Handle(&dialog), WM_CLOSE, WM_CLOSE, PM_REMOVE))
            SendCommand(dialog, nullptr, IDCANCEL);
    }
    // The timer's callback asks to be kept, so it would go on firing after the dialog had it not
    // been removed here.
    g_source_remove(wake);
}

// Answers the combo messages from the record and repeats changes on the widget. The guard covers
// the whole call, so a selection made by message sends the procedure no CBN_SELCHANGE, as Win32
// does it.
LRESULT ComboMessage(Control& control, UINT message, WPARAM wParam, LPARAM lParam)
{
    GtkComboBoxText* combo =
        control.widget && GTK_IS_COMBO_BOX_TEXT(control.widget) ? GTK_COMBO_BOX_TEXT(control.widget) : nullptr;
    const int count = static_cast<int>(control.items.size());
    UpdatingWidgets updating;
    switch (message)
    {
    case CB_ADDSTRING:
    {
        const char16_t* text = reinterpret_cast<const char16_t*>(lParam);
        control.items.push_back(text ? text : u"");
        if (combo)
            gtk_combo_box_text_append_text(combo, ToUtf8(control.items.back()).c_str());
        // The count was taken before the entry was added, so it is the new entry's index: the
        // first one answers 0, the fourth 3.
        return count;
    }
    case CB_GETCOUNT: return count;
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN:
    {
        const intptr_t index = static_cast<intptr_t>(wParam);
        if (index < 0 || index >= count)
            return CB_ERR;
        const std::u16string& item = control.items[static_cast<size_t>(index)];
        if (message == CB_GETLBTEXT && lParam)
        {
            // The message carries no buffer size. The caller must provide room for the text and
            // its terminator, which CB_GETLBTEXTLEN plus one gives.
            item.copy(reinterpret_cast<char16_t*>(lParam), item.size());
            reinterpret_cast<char16_t*>(lParam)[item.size()] = 0;
        }
        return static_cast<LRESULT>(item.size());
    }
    case CB_GETCURSEL: return control.selection;
    case CB_SETCURSEL:
    {
        // An index past the list clears the selection and answers CB_ERR.
        const intptr_t index = static_cast<intptr_t>(wParam);
        control.selection = index >= 0 && index < count ? static_cast<int>(index) : CB_ERR;
        if (combo)
            gtk_combo_box_set_active(GTK_COMBO_BOX(combo), control.selection);
        return control.selection;
    }
    case CB_RESETCONTENT:
        control.items.clear();
        control.selection = CB_ERR;
        if (combo)
            gtk_combo_box_text_remove_all(combo);
        return 0;
    default: return 0;
    }
}

LRESULT TabMessage(Control& control, UINT message, WPARAM wParam, LPARAM lParam)
{
    GtkNotebook* notebook = control.widget && GTK_IS_NOTEBOOK(control.widget) ? GTK_NOTEBOOK(control.widget) : nullptr;
    const int count = static_cast<int>(control.items.size());
    UpdatingWidgets updating;
    switch (message)
    {
    case TCM_GETITEMCOUNT: return count;
    case TCM_INSERTITEMA:
    {
        const TCITEMA* item = reinterpret_cast<const TCITEMA*>(lParam);
        if (!item)
            return -1;
        // An index outside the list is moved to the nearest end, so a large one appends; the index
        // really used is what the caller gets back.
        const int index = std::clamp(static_cast<int>(static_cast<intptr_t>(wParam)), 0, count);
        const std::u16string text = (item->mask & TCIF_TEXT) && item->pszText ? FromUtf8(item->pszText) : u"";
        control.items.insert(control.items.begin() + index, text);
        if (notebook)
        {
            // The page is an empty box, there because a notebook needs a child for each tab. It
            // and its label are shown explicitly, since widgets added after the notebook was shown
            // start hidden.
            GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            gtk_notebook_insert_page(notebook, page, gtk_label_new(ToUtf8(text).c_str()), index);
            gtk_widget_show_all(page);
            gtk_widget_show_all(gtk_notebook_get_tab_label(notebook, page));
        }
        // The first tab is selected as it arrives; a later one moves the selection along.
        if (control.selection == CB_ERR)
            control.selection = 0;
        else if (index <= control.selection)
            ++control.selection;
        if (notebook)
            gtk_notebook_set_current_page(notebook, control.selection);
        return index;
    }
    case TCM_GETITEMRECT:
    {
        RECT* rect = reinterpret_cast<RECT*>(lParam);
        const int index = static_cast<int>(static_cast<intptr_t>(wParam));
        if (!rect || index < 0 || index >= count)
            return FALSE;
        *rect = RECT{index * kTabWidth, 0, (index + 1) * kTabWidth, kTabHeight};
        return TRUE;
    }
    case TCM_GETCURSEL: return control.selection;
    case TCM_SETCURSEL:
    {
        const int index = static_cast<int>(static_cast<intptr_t>(wParam));
        // Unlike CB_SETCURSEL, an index out of range leaves the selection as it was and answers
        // -1.
        if (index < 0 || index >= count)
            return -1;
        const int previous = control.selection;
        control.selection = index;
        if (notebook)
            gtk_notebook_set_current_page(notebook, index);
        return previous;
    }
    default: return 0;
    }
}

// Copies at most capacity - 1 characters, adds the terminator and returns the count without it:
// "Hello" into a buffer of 4 gives "Hel" and 3. With no buffer or no room nothing is written and 0
// comes back.
size_t CopyText(const std::u16string& text, LPWSTR buffer, int capacity)
{
    if (!buffer || capacity <= 0)
        return 0;
    const size_t count = std::min(text.size(), static_cast<size_t>(capacity - 1));
    text.copy(buffer, count);
    buffer[count] = 0;
    return count;
}

LRESULT ListMessage(Control& control, UINT message, WPARAM wParam, LPARAM lParam)
{
    const int rowCount = static_cast<int>(control.rows.size());
    // For most of the messages below wParam names a row; for the two column messages the same
    // value is a column index.
    const int row = static_cast<int>(static_cast<intptr_t>(wParam));
    LRESULT result = 0;
    bool changed = false;
    switch (message)
    {
    case LVM_GETITEMCOUNT: return rowCount;
    // Only reserves memory for rows to come; LVM_GETITEMCOUNT does not change.
    case LVM_SETITEMCOUNT: control.rows.reserve(static_cast<size_t>(std::max(0, row))); return TRUE;
    case LVM_DELETEALLITEMS:
        control.rows.clear();
        changed = true;
        result = TRUE;
        break;
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
    {
        // A mask of 0 stands for all bits. Otherwise the masked bits alone are replaced: from
        // 0x21, mask 0x20 and value 0 leave 0x01.
        const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
        result = control.listExStyle;
        control.listExStyle = (control.listExStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
        return result;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return control.listExStyle;
    case LVM_INSERTCOLUMNW:
    {
        const LVCOLUMNW* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
        if (!column)
            return -1;
        const int index = std::clamp(row, 0, static_cast<int>(control.columns.size()));
        control.columns.insert(control.columns.begin() + index,
                               (column->mask & LVCF_TEXT) && column->pszText ? column->pszText : u"");
        control.columnWidths.insert(control.columnWidths.begin() + index, (column->mask & LVCF_WIDTH) ? column->cx : 50);
        // Gives existing rows an empty cell at the new column, so later cells stay under their
        // headings: {a, b} with a column put in at 1 becomes {a, "", b}. Rows that end before the
        // index need nothing.
        for (std::vector<std::u16string>& cells : control.rows)
            if (static_cast<int>(cells.size()) > index)
                cells.insert(cells.begin() + index, std::u16string());
        changed = true;
        result = index;
        break;
    }
    case LVM_GETCOLUMNWIDTH:
        return row >= 0 && row < static_cast<int>(control.columnWidths.size()) ? control.columnWidths[row] : 0;
    case LVM_INSERTITEMW:
    {
        const LVITEMW* item = reinterpret_cast<const LVITEMW*>(lParam);
        // Inserting creates a whole row, so an item that names a later column is refused; those
        // cells are filled with LVM_SETITEMTEXTW.
        if (!item || item->iSubItem != 0)
            return -1;
        // A position past the end appends, and the row's real index is returned for the
        // LVM_SETITEMTEXTW calls that follow.
        const int index = std::clamp(item->iItem, 0, rowCount);
        std::vector<std::u16string> cells(std::max<size_t>(1, control.columns.size()));
        if ((item->mask & LVIF_TEXT) && item->pszText)
            cells[0] = item->pszText;
        control.rows.insert(control.rows.begin() + index, std::move(cells));
        changed = true;
        result = index;
        break;
    }
    case LVM_SETITEMTEXTW:
    case LVM_GETITEMTEXTW:
    {
        LVITEMW* item = reinterpret_cast<LVITEMW*>(lParam);
        if (!item || row < 0 || row >= rowCount || item->iSubItem < 0)
            return message == LVM_SETITEMTEXTW ? FALSE : 0;
        std::vector<std::u16string>& cells = control.rows[static_cast<size_t>(row)];
        const size_t column = static_cast<size_t>(item->iSubItem);
        if (message == LVM_GETITEMTEXTW)
            return static_cast<LRESULT>(CopyText(column < cells.size() ? cells[column] : u"", item->pszText,
                                                 item->cchTextMax));
        // Rows grow on demand, so a cell can be set before its column exists. Reading a cell the
        // row does not have gives an empty text instead.
        if (cells.size() <= column)
            cells.resize(column + 1);
        cells[column] = item->pszText ? item->pszText : u"";
        changed = true;
        result = TRUE;
        break;
    }
    default: return 0;
    }
    // Messages that changed cells or columns reach this point, while those that only read have
    // returned above, so the model is not rebuilt for a query.
    if (changed)
        SyncListView(control);
    return result;
}

// Where control messages are answered, both for dialogs::Send and for the calls that name a
// control by id. The combo, tab and list ranges count only for a control of the matching class;
// whatever is not handled answers 0.
LRESULT ControlMessage(Control& control, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == STM_SETICON)
    {
        // Hands back the handle that was set before. The record does not own icons or bitmaps, and
        // replacing one or deleting the dialog frees none, so that remains the caller's job.
        HICON previous = control.icon;
        control.icon = reinterpret_cast<HICON>(wParam);
        ShowImage(control);
        return reinterpret_cast<LRESULT>(previous);
    }
    if (message == STM_SETIMAGE)
    {
        if (wParam != IMAGE_BITMAP)
            return 0;
        HBITMAP previous = control.bitmap;
        control.bitmap = reinterpret_cast<HBITMAP>(lParam);
        ShowImage(control);
        return reinterpret_cast<LRESULT>(previous);
    }
    if (message == BM_GETCHECK)
        return control.checked;
    if (message == BM_SETCHECK)
    {
        // A value other than BST_CHECKED is stored as unchecked; there is no third state here.
        control.checked = static_cast<int>(wParam) == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
        if (control.widget && GTK_IS_TOGGLE_BUTTON(control.widget))
        {
            // Without the guard, OnCheckToggled would take this for a click and send the procedure
            // a WM_COMMAND.
            UpdatingWidgets updating;
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control.widget), control.checked == BST_CHECKED);
        }
        return 0;
    }
    if (message >= CB_ADDSTRING && message <= CB_SETCURSEL && IsClass(control, u"ComboBox"))
        return ComboMessage(control, message, wParam, lParam);
    if (message >= 0x1300 && message < 0x1400 && IsClass(control, u"SysTabControl32"))
        return TabMessage(control, message, wParam, lParam);
    if (message >= 0x1000 && message < 0x1100 && IsClass(control, u"SysListView32"))
        return ListMessage(control, message, wParam, lParam);
    return 0;
}

const DialogResource* FindResource(HINSTANCE instance, LPCWSTR templateName)
{
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Only integer IDs name the templates linked in here.
    if (!IS_INTRESOURCE(templateName))
        return nullptr;
    // The key is the module and the number carried in the name pointer, so the instance passed in
    // must be the same value the template was registered with.
    auto found = state.resources.find(std::make_pair(static_cast<HMODULE>(instance),
                                                     static_cast<WORD>(reinterpret_cast<uintptr_t>(templateName))));
    return found != state.resources.end() ? found->second : nullptr;
}

// The dialog record and its controls from the template, registered as live handles.
Dialog* NewDialog(const DialogResource* resource, DLGPROC procedure, bool modal, Dialog* parent, HWND owner)
{
    Dialog* dialog = new Dialog();
    dialog->resource = resource;
    dialog->caption = resource->caption ? resource->caption : u"";
    dialog->style = resource->style;
    dialog->modal = modal;
    dialog->procedure = procedure;
    dialog->parent = parent;
    dialog->owner = owner;
    dialog->thread = GetCurrentThreadId();
    // Template positions are used for pages only. A top-level dialog starts at 0, 0 in the
    // records, and on a display GTK centres its window.
    const int x = parent ? UnitsToPixelsX(resource->x) : 0, y = parent ? UnitsToPixelsY(resource->y) : 0;
    // A template of 186 by 95 units becomes 279 by 154 pixels.
    dialog->rect = RECT{x, y, x + UnitsToPixelsX(resource->cx), y + UnitsToPixelsY(resource->cy)};
    // A modal box counts as visible whatever its template says, while a modeless one follows
    // WS_VISIBLE.
    dialog->visible = modal || (resource->style & WS_VISIBLE) != 0;
    for (int i = 0; i < resource->itemCount; ++i)
    {
        const DialogItemResource& item = resource->items[i];
        // Converts both edges, not the position and the width apart, so neighbours that touch in
        // units touch in pixels too. For x 5 and width 5 the right edge is 15; converting each and
        // adding would give 7 + 7 = 14.
        const RECT rect{UnitsToPixelsX(item.x), UnitsToPixelsY(item.y), UnitsToPixelsX(item.x + item.cx),
                        UnitsToPixelsY(item.y + item.cy)};
        dialog->controls.push_back(std::unique_ptr<Control>(
            new Control{dialog, item.id, item.className ? item.className : u"", item.text ? item.text : u"",
                        item.style, rect, (item.style & WS_VISIBLE) != 0, (item.style & WS_DISABLED) == 0}));
    }
    if (parent)
        parent->children.push_back(dialog);
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Registered last, once the records are filled in, so a lookup from another thread cannot find
    // a half-built dialog.
    state.dialogs.insert(dialog);
    for (std::unique_ptr<Control>& control : dialog->controls)
        state.controls.insert(control.get());
    return dialog;
}

// Pages first; the handles die before the records, so nothing reaches a freed one.
void DeleteDialog(Dialog* dialog)
{
    // The loop ends because each nested call takes its page out of this list.
    while (!dialog->children.empty())
        DeleteDialog(dialog->children.back());
    if (dialog->parent)
    {
        std::vector<Dialog*>& siblings = dialog->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), dialog), siblings.end());
    }
    // Both values are read now because DestroyDialogWidgets clears the window pointer, and the
    // owner is needed after it.
    const bool hadWindow = dialog->window != nullptr;
    HWND owner = dialog->owner;
    // Comes before the records are unregistered and freed, since signal handlers still hold
    // pointers to them while the widgets exist.
    DestroyDialogWidgets(*dialog);
    // The owner has the keyboard again once its box is gone.
    if (Dialog* ownerDialog = hadWindow && owner ? FindDialog(dialogs::Root(owner)) : nullptr)
        if (ownerDialog->window && gtk_widget_get_visible(ownerDialog->window))
            gtk_window_present(GTK_WINDOW(ownerDialog->window));
    {
        DialogState& state = TheDialogState();
        // The block ends before the delete, so the lock is held just long enough to take the
        // handles out of the sets.
        std::lock_guard<std::mutex> guard(state.lock);
        state.dialogs.erase(dialog);
        for (std::unique_ptr<Control>& control : dialog->controls)
            state.controls.erase(control.get());
    }
    delete dialog;
}

// Copies the callback under the lock and lets the caller run it after release; it will call dialog
// functions that take the same lock.
HeadlessDialogUser CurrentUser()
{
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.user;
}

// A page goes where its parent is and does not ask GtkAvailable again: a page of a headless dialog
// has no area to be put in, even if the display has been allowed since.
bool OnDisplayFor(const Dialog* parent)
{
    if (parent)
        return parent->onDisplay;
    return GtkAvailable();
}
} // namespace

// ---- The window calls on dialog and control handles -------------------------

namespace dialogs
{
bool Owns(HWND handle)
{
    if (!handle)
        return false;
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.dialogs.count(handle) || state.controls.count(handle);
}

// Reads the record while holding the lock. DeleteDialog needs the same lock before it frees a
// record, so this may be asked from another thread. An unknown handle gives 0.
DWORD OwnerThread(HWND handle)
{
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.dialogs.count(handle))
        return reinterpret_cast<const Dialog*>(handle)->thread;
    if (state.controls.count(handle))
        return reinterpret_cast<const Control*>(handle)->dialog->thread;
    return 0;
}

// Returns whether it was visible before, as ShowWindow does, not whether the call worked. A show
// command other than SW_HIDE simply shows. A control's own flag is untouched when its dialog is
// hidden, so its state returns with the dialog.
BOOL Show(HWND handle, int showCommand)
{
    const bool visible = showCommand != SW_HIDE;
    if (Control* control = FindControl(handle))
    {
        const bool was = control->visible;
        control->visible = visible;
        ShowWidget(control->widget, visible);
        return was ? TRUE : FALSE;
    }
    Dialog* dialog = LookupDialog(handle);
    if (!dialog)
        return FALSE;
    const bool was = dialog->visible;
    dialog->visible = visible;
    if (dialog->onDisplay)
    {
        ShowWidget(dialog->area, visible);
        if (dialog->window)
        {
            if (visible)
            {
                gtk_widget_show(dialog->window);
                gtk_window_present(GTK_WINDOW(dialog->window));
            }
            else
                gtk_widget_hide(dialog->window);
        }
    }
    return was ? TRUE : FALSE;
}

BOOL IsVisible(HWND handle)
{
    if (Control* control = FindControl(handle))
        return control->visible && control->dialog->visible ? TRUE : FALSE;
    Dialog* dialog = FindDialog(handle);
    // A page can be seen only while the dialogs above it can, so one hidden ancestor is enough to
    // answer no.
    for (Dialog* current = dialog; current; current = current->parent)
        if (!current->visible)
            return FALSE;
    return dialog ? TRUE : FALSE;
}

// Gives the rectangle in screen terms by adding the origin of the dialog around it: a control at
// left 30, in a page at 12, in a dialog at 0, is reported at 42. It comes from the records, so it
// works without a display.
BOOL GetRect(HWND handle, RECT* rect)
{
    if (!rect)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (Control* control = FindControl(handle))
    {
        const POINT origin = ClientOrigin(*control->dialog);
        *rect = RECT{origin.x + control->rect.left, origin.y + control->rect.top, origin.x + control->rect.right,
                     origin.y + control->rect.bottom};
        return TRUE;
    }
    Dialog* dialog = LookupDialog(handle);
    if (!dialog)
        return FALSE;
    const POINT origin = ClientOrigin(*dialog);
    *rect = RECT{origin.x, origin.y, origin.x + dialog->rect.right - dialog->rect.left,
                 origin.y + dialog->rect.bottom - dialog->rect.top};
    return TRUE;
}

BOOL SetPos(HWND handle, int x, int y, int width, int height, UINT flags)
{
    auto apply = [&](RECT& rect) {
        if (!(flags & SWP_NOMOVE))
        {
            // The far edges move by the same distance first, while the old left and top are still
            // there to measure from; otherwise the size would change. Moving 10..60 to x 25 makes
            // right 60 + 15 = 75 and then left 25.
            rect.right += x - rect.left;
            rect.bottom += y - rect.top;
            rect.left = x;
            rect.top = y;
        }
        if (!(flags & SWP_NOSIZE))
        {
            // Works from the new corner, so a call that both moves and resizes comes out right.
            // Negative sizes become 0.
            rect.right = rect.left + std::max(0, width);
            rect.bottom = rect.top + std::max(0, height);
        }
    };
    if (Control* control = FindControl(handle))
    {
        apply(control->rect);
        if (control->widget && control->dialog->area)
        {
            gtk_fixed_move(GTK_FIXED(control->dialog->area), control->widget, control->rect.left, control->rect.top);
            // A combo box keeps its natural one-line height, as in MakeWidget, because the given
            // height is that of its open list.
            PlaceWidget(control->widget, control->rect, IsClass(*control, u"ComboBox"));
        }
    }
    else if (Dialog* dialog = LookupDialog(handle))
    {
        apply(dialog->rect);
        if (dialog->area)
            gtk_widget_set_size_request(dialog->area, dialog->rect.right - dialog->rect.left,
                                        dialog->rect.bottom - dialog->rect.top);
        if (dialog->parent && dialog->parent->area && dialog->area)
            gtk_fixed_move(GTK_FIXED(dialog->parent->area), dialog->area, dialog->rect.left, dialog->rect.top);
        // A top-level dialog on the display stays where the desktop centred it:
        // the records' desktop is not the display's.
    }
    else
        return FALSE;
    // With both flags set, showing wins. Going through Show keeps the record, the widget and the
    // window in step.
    if (flags & SWP_SHOWWINDOW)
        Show(handle, SW_SHOW);
    else if (flags & SWP_HIDEWINDOW)
        Show(handle, SW_HIDE);
    return TRUE;
}

// Subtracts the screen position of the handle's rectangle. The point must not be null, and it is
// left alone when the handle is unknown.
BOOL ScreenToClient(HWND handle, POINT* point)
{
    RECT rect;
    if (!GetRect(handle, &rect))
        return FALSE;
    point->x -= rect.left;
    point->y -= rect.top;
    return TRUE;
}

BOOL SetText(HWND handle, LPCWSTR text)
{
    if (Control* control = FindControl(handle))
    {
        // A null text is stored as an empty one. The record is set first because ShowControlText
        // copies from it.
        control->text = text ? text : u"";
        ShowControlText(*control);
        return TRUE;
    }
    Dialog* dialog = LookupDialog(handle);
    if (!dialog)
        return FALSE;
    dialog->caption = text ? text : u"";
    if (dialog->window)
        gtk_window_set_title(GTK_WINDOW(dialog->window), ToUtf8(dialog->caption).c_str());
    return TRUE;
}

int GetText(HWND handle, LPWSTR buffer, int capacity)
{
    std::u16string text;
    if (Control* control = FindControl(handle))
    {
        // Fetches what the user has typed into an edit before the record is read. For other
        // controls this changes nothing and the stored text is used.
        ReadControlText(*control);
        text = control->text;
    }
    else if (Dialog* dialog = LookupDialog(handle))
        text = dialog->caption;
    else
        return 0;
    return static_cast<int>(CopyText(text, buffer, capacity));
}

// Serves both reading and writing a window long. The old value goes to read in either case, so
// read must not be null; a null write means just look. A new style is stored in the record, and an
// existing widget is not rebuilt for it.
bool AccessLong(HWND handle, int index, LONG_PTR* read, const LONG_PTR* write)
{
    LONG_PTR* userData = nullptr;
    DWORD* style = nullptr;
    if (Control* control = FindControl(handle))
        userData = &control->userData, style = &control->style;
    else if (Dialog* dialog = LookupDialog(handle))
        userData = &dialog->userData, style = &dialog->style;
    else
        return false;
    if (index == GWLP_USERDATA)
    {
        *read = *userData;
        if (write)
            *userData = *write;
        return true;
    }
    if (index == GWL_STYLE)
    {
        *read = static_cast<LONG_PTR>(*style);
        if (write)
            *style = static_cast<DWORD>(*write);
        return true;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

HWND Parent(HWND handle)
{
    if (Control* control = FindControl(handle))
        return Handle(control->dialog);
    Dialog* dialog = LookupDialog(handle);
    if (!dialog)
        return nullptr;
    // A null result is ambiguous: a bad handle, or a box with neither parent nor owner.
    // LookupDialog has set the error in the first case, and clearing it here lets the caller
    // recognize the second.
    SetLastError(ERROR_SUCCESS);
    return dialog->parent ? Handle(dialog->parent) : dialog->owner;
}

// Leads from a control or page to its top-level dialog, and does not go on to the owner. A handle
// that is not one of these gives null.
HWND Root(HWND handle)
{
    if (Control* control = FindControl(handle))
        return Handle(RootOf(control->dialog));
    Dialog* dialog = LookupDialog(handle);
    return dialog ? Handle(RootOf(dialog)) : nullptr;
}

BOOL Enable(HWND handle, BOOL enable)
{
    bool* enabled = nullptr;
    GtkWidget* widget = nullptr;
    if (Control* control = FindControl(handle))
        enabled = &control->enabled, widget = control->widget;
    else if (Dialog* dialog = LookupDialog(handle))
        enabled = &dialog->enabled, widget = dialog->window ? dialog->window : dialog->area;
    else
        return FALSE;
    // The result tells whether it was disabled before the call, as with EnableWindow. Callers can
    // use it to put the state back.
    const bool wasDisabled = !*enabled;
    *enabled = enable != FALSE;
    if (widget)
        gtk_widget_set_sensitive(widget, *enabled);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsEnabled(HWND handle)
{
    if (Control* control = FindControl(handle))
        return control->enabled ? TRUE : FALSE;
    Dialog* dialog = LookupDialog(handle);
    return dialog && dialog->enabled ? TRUE : FALSE;
}

BOOL Destroy(HWND handle)
{
    // Uses FindDialog because the error depends on the case below: a modal dialog is refused with
    // access denied, while a control or unknown handle counts as invalid.
    Dialog* dialog = FindDialog(handle);
    // A modal dialog ends through EndDialog; controls go with their dialog.
    if (!dialog || dialog->modal)
    {
        SetLastError(dialog ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Frees the record, its controls and its pages at once, even when called from the dialog's own
    // procedure. Code that called the procedure has to look the handle up again before using it.
    DeleteDialog(dialog);
    return TRUE;
}

BOOL Activate(HWND handle)
{
    // A control or page brings its whole top-level window to the front. If Root finds nothing, the
    // lookup of null fails and sets the error.
    Dialog* dialog = LookupDialog(Root(handle));
    if (!dialog)
        return FALSE;
    // A dialog not on the screen yet comes to the front as it shows.
    if (dialog->window && gtk_widget_get_visible(dialog->window))
        gtk_window_present(GTK_WINDOW(dialog->window));
    return TRUE;
}

// Runs at once on the calling thread, without the message queue. A control's message is answered
// from its record; a dialog's goes straight to its procedure, whose result is returned.
LRESULT Send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (Control* control = FindControl(handle))
    {
        if (message == WM_SETTEXT)
            return SetText(handle, reinterpret_cast<LPCWSTR>(lParam));
        return ControlMessage(*control, message, wParam, lParam);
    }
    Dialog* dialog = LookupDialog(handle);
    return dialog ? dialog->procedure(handle, message, wParam, lParam) : 0;
}

// A snapshot taken under the lock, so a caller can go through it while dialogs come and go,
// checking each handle as it is used. It includes hidden dialogs, and its order follows addresses,
// not age or stacking.
std::vector<HWND> TopLevel()
{
    std::vector<HWND> found;
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> guard(state.lock);
    for (const void* handle : state.dialogs)
        if (!static_cast<const Dialog*>(handle)->parent)
            found.push_back(reinterpret_cast<HWND>(const_cast<void*>(handle)));
    return found;
}

// Handles waiting display events without blocking and tells whether it could. The count is tested
// before GtkAvailable, whose first call would start GTK, so pumping in a program without dialogs
// does not bring it up.
bool Pump()
{
    if (TheDialogState().displayed <= 0 || !GtkAvailable())
        return false;
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    return true;
}
} // namespace dialogs

BOOL RegisterDialogResource(HMODULE module, WORD id, const DialogResource* dialog)
{
    if (!dialog)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Registering the same module and id again replaces the earlier template. Dialogs already made
    // keep theirs.
    state.resources[std::make_pair(module, id)] = dialog;
    return TRUE;
}

// Returns the value given to EndDialog, or -1 when the box could not be made. The pointer stays
// good through the calls to the procedure because dialogs::Destroy refuses a modal dialog; it is
// deleted at the end of this function.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam)
{
    if (!procedure)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const DialogResource* resource = FindResource(instance, templateName);
    if (!resource)
    {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }

    Dialog* dialog = NewDialog(resource, procedure, true, nullptr, owner);
    const bool shown = GtkAvailable();
    if (shown)
    {
        CreateDialogWidgets(*dialog);
        // Must be set before WM_INITDIALOG: pages that the procedure creates there ask the
        // parent's flag, and would get no widgets if it were still false.
        dialog->onDisplay = true;
    }
    HWND handle = Handle(dialog);

    // The procedure may call EndDialog already here. Then neither the window, the console text nor
    // the headless user comes into play, and its result is returned directly.
    procedure(handle, WM_INITDIALOG, 0, initParam);
    if (shown)
    {
        if (!dialog->ended)
        {
            WriteDialogText(*dialog, nullptr, true);
            RunDialogWindow(*dialog);
        }
    }
    else if (!dialog->ended)
    {
        // Without a display the registered user goes first and may work the controls with
        // ClickDialogButton and the like. If it ends the dialog, the default answer below is
        // skipped.
        if (HeadlessDialogUser user = CurrentUser())
            user(handle);
    }
    if (!shown && !dialog->ended)
    {
        const Control* button = DefaultButton(*dialog);
        WriteDialogText(*dialog, button, false);
        const int buttonID = button ? button->id : IDOK;
        // Reports the default button as clicked: the high word is 0, which is BN_CLICKED, and no
        // control handle is passed.
        procedure(handle, WM_COMMAND, static_cast<WPARAM>(static_cast<WORD>(buttonID)), 0);
        // A procedure that ignores the click would leave nobody to end the box, so it is ended
        // here with the button's id as its result, IDOK if it has no push button.
        if (!dialog->ended)
        {
            dialog->ended = true;
            dialog->result = buttonID;
        }
    }
    // Copied out first, as the record is gone after the next line.
    const INT_PTR result = dialog->result;
    DeleteDialog(dialog);
    return result;
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM initParam)
{
    if (!procedure)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DialogResource* resource = FindResource(instance, templateName);
    if (!resource)
    {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A page lives inside a dialog; any other parent (a window, none) owns a top-level box.
    Dialog* parentDialog = (resource->style & WS_CHILD) ? FindDialog(parent) : nullptr;
    if ((resource->style & WS_CHILD) && !parentDialog)
    {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    // A dialog gets a parent or an owner, not both: a page belongs to its parent dialog, and a
    // top-level box remembers the window that was passed.
    Dialog* dialog = NewDialog(resource, procedure, false, parentDialog, parentDialog ? nullptr : parent);
    if (OnDisplayFor(parentDialog))
    {
        CreateDialogWidgets(*dialog);
        dialog->onDisplay = true;
        for (std::unique_ptr<Control>& control : dialog->controls)
        {
            ShowControlText(*control);
            ShowImage(*control);
        }
    }
    HWND handle = Handle(dialog);
    // From here on the record may be gone, so the code asks FindDialog about the handle before it
    // uses the pointer again.
    procedure(handle, WM_INITDIALOG, 0, initParam);
    if (!FindDialog(handle))
        return nullptr;  // destroyed by its own procedure
    // Modeless boxes appear only if the template has WS_VISIBLE or the procedure showed them;
    // otherwise the program calls dialogs::Show later.
    if (dialog->visible)
        dialogs::Show(handle, SW_SHOW);
    // A headless top-level box is offered to the user as it is created, and gets no default answer
    // if the user leaves it open. Pages are left out, being part of their parent.
    if (!parentDialog && !dialog->onDisplay)
        if (HeadlessDialogUser user = CurrentUser())
            user(handle);
    // The user may have closed and destroyed the box meanwhile, in which case the caller must not
    // receive its handle.
    return FindDialog(handle) ? handle : nullptr;
}

BOOL IsDialogMessageW(HWND dialog, MSG* message)
{
    Dialog* record = FindDialog(dialog);
    if (!record || !message)
        return FALSE;
    // A message without a window is accepted, because that is how OnDialogKey and PressDialogKey
    // post their keys. One with a window must belong to the same top-level dialog.
    if (message->hwnd && message->hwnd != dialog && !(dialogs::Owns(message->hwnd) &&
                                                      dialogs::Root(message->hwnd) == dialogs::Root(dialog)))
        return FALSE;
    // Key messages that get past here are reported as handled even if nothing was done, so the
    // calling loop does not dispatch them a second time.
    if (message->message != WM_KEYDOWN && message->message != WM_KEYUP && message->message != WM_CHAR)
        return FALSE;
    if (message->message == WM_KEYDOWN && message->wParam == VK_RETURN)
    {
        const Control* button = DefaultButton(*record);
        SendCommand(*record, button, button ? button->id : IDOK);
    }
    else if (message->message == WM_KEYDOWN && message->wParam == VK_ESCAPE)
        SendCommand(*record, nullptr, IDCANCEL);
    return TRUE;
}

// Marks the dialog and stores the result without freeing anything, so a procedure can call it and
// carry on. A modal box is deleted once its loop notices; a modeless one is just hidden, gets no
// more commands and still has to be destroyed.
BOOL EndDialog(HWND dialog, INT_PTR result)
{
    Dialog* record = LookupDialog(dialog);
    if (!record)
        return FALSE;
    record->ended = true;
    record->result = result;
    if (!record->modal)
        dialogs::Show(dialog, SW_HIDE);
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    return reinterpret_cast<HWND>(LookupControl(dialog, id));
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    Control* control = LookupControl(dialog, id);
    return control ? dialogs::SetText(Handle(control), text) : FALSE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    Control* control = LookupControl(dialog, id);
    if (!control)
        return FALSE;
    // The bytes are read as UTF-8, and null gives an empty text.
    const std::u16string wide = FromUtf8(text);
    return dialogs::SetText(Handle(control), wide.c_str());
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity)
{
    Control* control = LookupControl(dialog, id);
    if (!control || !buffer || capacity <= 0)
    {
        // Empties the caller's buffer on failure, so a missing control reads as an empty text and
        // not as leftover contents.
        if (buffer && capacity > 0)
            buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(dialogs::GetText(Handle(control), buffer, capacity));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    Control* control = LookupControl(dialog, id);
    return control ? ControlMessage(*control, message, wParam, lParam) : 0;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name)
{
    // The handle is the address of a marker that ShowImage compares with, so it must not be read
    // as an icon. Other names are not found, with an error that depends on whether a module was
    // given.
    if (!instance && name == IDI_ERROR)
        return reinterpret_cast<HICON>(&s_ErrorIcon);
    SetLastError(instance ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// Takes effect at the next GtkAvailable. Calling it with FALSE before the first dialog keeps GTK
// from being started at all.
void AllowDialogsOnDisplay(BOOL allow)
{
    s_DisplayAllowed = allow != FALSE;
}

void SetHeadlessDialogUser(HeadlessDialogUser user)
{
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.user = user;
}

// Does what a user's click would: a check box changes state first, then one command is sent.
// BM_SETCHECK itself sends none, so the procedure is told exactly once and already sees the new
// state. Group boxes cannot be clicked.
BOOL ClickDialogButton(HWND dialog, int id)
{
    Control* control = LookupControl(dialog, id);
    if (!control || !IsClass(*control, u"Button"))
        return FALSE;
    const DWORD kind = control->style & 0xF;
    if (kind == BS_GROUPBOX)
        return FALSE;
    if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX)
        ControlMessage(*control, BM_SETCHECK, control->checked == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
    SendCommand(*control->dialog, control, id);
    return TRUE;
}

BOOL PickDialogComboItem(HWND dialog, int id, int index)
{
    Control* control = LookupControl(dialog, id);
    if (!control || !IsClass(*control, u"ComboBox") || index < 0 || index >= static_cast<int>(control->items.size()))
        return FALSE;
    // Selecting by message is silent, so the notification a user's choice would cause is sent
    // separately on the next line.
    ControlMessage(*control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendCommand(*control->dialog, control, id, CBN_SELCHANGE);
    return TRUE;
}

BOOL PickDialogTab(HWND dialog, int id, int index)
{
    Control* control = LookupControl(dialog, id);
    if (!control || !IsClass(*control, u"SysTabControl32") || index < 0 ||
        index >= static_cast<int>(control->items.size()))
        return FALSE;
    // The same pattern as for a combo box: the silent selection first, then the notice, so that
    // TCM_GETCURSEL gives the new tab inside the procedure.
    ControlMessage(*control, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendTabChange(*control);
    return TRUE;
}

// Notifies the procedure directly, without the idle step a real double-click goes through, so it
// has run by the time this returns. In a list without columns, column 0 is accepted.
BOOL DoubleClickDialogListCell(HWND dialog, int id, int row, int column)
{
    Control* control = LookupControl(dialog, id);
    if (!control || !IsClass(*control, u"SysListView32") || row < 0 ||
        row >= static_cast<int>(control->rows.size()) || column < 0 ||
        column >= static_cast<int>(std::max<size_t>(1, control->columns.size())))
        return FALSE;
    SendCellDoubleClick(*control, row, column);
    return TRUE;
}

// Meant for modeless top-level boxes, whose keys travel through the thread's queue. It only posts
// the key to the calling thread; the effect comes when that thread's loop hands the message to
// IsDialogMessageW.
BOOL PressDialogKey(HWND dialog, WPARAM virtualKey)
{
    Dialog* record = LookupDialog(dialog);
    if (!record || record->modal || record->parent)
        return FALSE;
    return PostMessageW(nullptr, WM_KEYDOWN, virtualKey, 1);
}
