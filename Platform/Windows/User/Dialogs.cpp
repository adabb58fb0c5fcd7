#include "Platform/Windows/WinDialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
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
struct HeadlessControl
{
    int id;
    std::u16string className;
    std::u16string text;
    DWORD style;
    short x, y, width, height;
    HICON icon;
    int checked = BST_UNCHECKED;
    std::vector<std::u16string> items = {};  // a combo box's entries
    int selection = CB_ERR;
    GtkWidget* widget = nullptr;  // with a display only
};

struct HeadlessDialog
{
    const DialogResource* resource;
    std::vector<std::unique_ptr<HeadlessControl>> controls;
    bool ended = false;
    INT_PTR result = 0;
    DLGPROC procedure = nullptr;
    GtkWidget* window = nullptr;  // with a display only
};

struct DialogState
{
    std::mutex lock;
    std::map<std::pair<HMODULE, WORD>, const DialogResource*> resources;
    // Live dialogs: a handle is only ever dereferenced after it is found here.
    std::set<const void*> dialogs;
    HeadlessDialogUser user = nullptr;
};

// Never destroyed: a fatal error may show a dialog while the process is exiting.
DialogState& State()
{
    static DialogState* state = new DialogState();
    return *state;
}

// Stock icon handles: distinct non-null values that are never dereferenced.
char s_ErrorIcon;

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

HeadlessDialog* LookupDialog(HWND dialog)
{
    DialogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.dialogs.count(dialog))
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return reinterpret_cast<HeadlessDialog*>(dialog);
}

HeadlessControl* LookupControl(HWND dialog, int id)
{
    HeadlessDialog* record = LookupDialog(dialog);
    if (!record)
        return nullptr;
    for (const std::unique_ptr<HeadlessControl>& control : record->controls)
        if (control->id == id)
            return control.get();
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

// Line breaks of a control's text as the console writes them.
std::string ConsoleText(const std::u16string& text)
{
    std::string out = ToUtf8(text);
    std::string cleaned;
    cleaned.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i)
    {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')
            continue;
        cleaned.push_back(out[i] == '\r' ? '\n' : out[i]);
    }
    return cleaned;
}

const HeadlessControl* DefaultButton(const HeadlessDialog& dialog)
{
    const HeadlessControl* first = nullptr;
    for (const std::unique_ptr<HeadlessControl>& control : dialog.controls)
    {
        // Check boxes and group boxes are buttons too, but never answer a dialog.
        if (!EqualsNoCase(control->className, u"Button") || (control->style & 0xF) > BS_DEFPUSHBUTTON)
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
void WriteDialogText(const HeadlessDialog& dialog, const HeadlessControl* button, bool shown)
{
    const DialogResource& resource = *dialog.resource;
    std::string text = "==== Dialog \"" + ToUtf8(resource.caption ? resource.caption : u"") + "\" (" +
                       (shown ? std::string("shown on the display")
                              : "no display: answered with \"" + (button ? ConsoleText(button->text) : "OK") + "\"") +
                       ") ====\n";
    for (const std::unique_ptr<HeadlessControl>& control : dialog.controls)
    {
        const bool isStatic = EqualsNoCase(control->className, u"Static");
        const bool isEdit = EqualsNoCase(control->className, u"Edit");
        if ((!isStatic && !isEdit) || (isStatic && (control->style & 0x1F) == SS_ICON) || control->text.empty())
            continue;
        text += ConsoleText(control->text);
        text += '\n';
    }
    text += "====\n";
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

// ---- The real dialog, with a display ----------------------------------------

// Dialog units of the templates' 8-point font: a quarter of the average
// character's width across, an eighth of its height down.
int UnitsToPixelsX(int units)
{
    return units * 6 / 4;
}
int UnitsToPixelsY(int units)
{
    return units * 13 / 8;
}

// Set while the dialog layer itself changes a widget, so that the change is
// not taken for the user's.
bool s_UpdatingWidgets = false;

bool GtkAvailable()
{
    // GTK would switch the process's locale, which decides how the engine
    // reads and prints numbers; it stays as the engine set it.
    static const bool available = [] {
        const char* display = getenv("DISPLAY");
        if (!display || !*display)
            return false;
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    // GTK belongs to the thread that started it; a dialog of another thread
    // runs headless rather than race it.
    static const std::thread::id owner = std::this_thread::get_id();
    return available && owner == std::this_thread::get_id();
}

bool IsPushButton(const HeadlessControl& control)
{
    return EqualsNoCase(control.className, u"Button") && (control.style & 0xF) <= BS_DEFPUSHBUTTON;
}

void SendCommand(HeadlessDialog& dialog, const HeadlessControl* control, int id, WORD code = BN_CLICKED)
{
    if (dialog.ended)
        return;
    dialog.procedure(reinterpret_cast<HWND>(&dialog), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code),
                     reinterpret_cast<LPARAM>(control));
}

struct WidgetSignal
{
    HeadlessDialog* dialog;
    HeadlessControl* control;
};

void OnButtonClicked(GtkButton*, gpointer data)
{
    WidgetSignal* signal = static_cast<WidgetSignal*>(data);
    if (!s_UpdatingWidgets)
        SendCommand(*signal->dialog, signal->control, signal->control->id);
}

void OnComboChanged(GtkComboBox* combo, gpointer data)
{
    WidgetSignal* signal = static_cast<WidgetSignal*>(data);
    signal->control->selection = gtk_combo_box_get_active(combo);
    if (!s_UpdatingWidgets)
        SendCommand(*signal->dialog, signal->control, signal->control->id, CBN_SELCHANGE);
}

void OnCheckToggled(GtkToggleButton* button, gpointer data)
{
    WidgetSignal* signal = static_cast<WidgetSignal*>(data);
    signal->control->checked = gtk_toggle_button_get_active(button) ? BST_CHECKED : BST_UNCHECKED;
    if (!s_UpdatingWidgets)
        SendCommand(*signal->dialog, signal->control, signal->control->id);
}

// Return presses the default button and Escape cancels, as a dialog's keys do
// whatever control has the focus; the close box cancels too.
gboolean OnDialogKey(GtkWidget*, GdkEventKey* event, gpointer data)
{
    HeadlessDialog* dialog = static_cast<HeadlessDialog*>(data);
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter)
    {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog->window));
        for (const std::unique_ptr<HeadlessControl>& control : dialog->controls)
            if (control->widget == focus && IsPushButton(*control))
            {
                SendCommand(*dialog, control.get(), control->id);
                return TRUE;
            }
        const HeadlessControl* button = DefaultButton(*dialog);
        SendCommand(*dialog, button, button ? button->id : IDOK);
        return TRUE;
    }
    if (event->keyval == GDK_KEY_Escape)
    {
        SendCommand(*dialog, nullptr, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

gboolean OnDialogClose(GtkWidget*, GdkEvent*, gpointer data)
{
    SendCommand(*static_cast<HeadlessDialog*>(data), nullptr, IDCANCEL);
    return TRUE;  // the procedure decides whether the dialog ends
}

void FreeSignal(gpointer data, GClosure*)
{
    delete static_cast<WidgetSignal*>(data);
}

void ShowControlText(HeadlessControl& control)
{
    if (!control.widget)
        return;
    const std::string text = ConsoleText(control.text);
    s_UpdatingWidgets = true;
    if (GTK_IS_LABEL(control.widget))
        gtk_label_set_text(GTK_LABEL(control.widget), text.c_str());
    else if (GTK_IS_ENTRY(control.widget))
        gtk_entry_set_text(GTK_ENTRY(control.widget), text.c_str());
    else if (GTK_IS_SCROLLED_WINDOW(control.widget))
    {
        GtkWidget* view = gtk_bin_get_child(GTK_BIN(control.widget));
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    }
    else if (GTK_IS_FRAME(control.widget))
        gtk_frame_set_label(GTK_FRAME(control.widget), text.c_str());
    else if (GTK_IS_BUTTON(control.widget))
        gtk_button_set_label(GTK_BUTTON(control.widget), text.c_str());
    s_UpdatingWidgets = false;
}

// An edit's text as the user left it.
void ReadControlText(HeadlessControl& control)
{
    if (!control.widget)
        return;
    std::string text;
    if (GTK_IS_ENTRY(control.widget))
        text = gtk_entry_get_text(GTK_ENTRY(control.widget));
    else if (GTK_IS_SCROLLED_WINDOW(control.widget))
    {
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

GtkWidget* MakeWidget(HeadlessDialog& dialog, HeadlessControl& control)
{
    const std::string text = ConsoleText(control.text);
    GtkWidget* widget = nullptr;
    if (EqualsNoCase(control.className, u"Static"))
    {
        if ((control.style & 0x1F) == SS_ICON)
            widget = gtk_image_new();
        else
        {
            widget = gtk_label_new(text.c_str());
            const DWORD align = control.style & 0x3;
            gtk_label_set_xalign(GTK_LABEL(widget), align == SS_CENTER ? 0.5f : align == SS_RIGHT ? 1.0f : 0.0f);
            gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
            gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
        }
    }
    else if (EqualsNoCase(control.className, u"Edit"))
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
    else if (EqualsNoCase(control.className, u"Button"))
    {
        const DWORD kind = control.style & 0xF;
        WidgetSignal* signal = new WidgetSignal{&dialog, &control};
        if (kind == BS_GROUPBOX)
        {
            delete signal;
            widget = gtk_frame_new(text.c_str());
        }
        else if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX)
        {
            widget = gtk_check_button_new_with_label(text.c_str());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), control.checked == BST_CHECKED);
            g_signal_connect_data(widget, "toggled", G_CALLBACK(OnCheckToggled), signal, FreeSignal, GConnectFlags(0));
        }
        else
        {
            widget = gtk_button_new_with_label(text.c_str());
            g_signal_connect_data(widget, "clicked", G_CALLBACK(OnButtonClicked), signal, FreeSignal, GConnectFlags(0));
        }
    }
    else if (EqualsNoCase(control.className, u"ComboBox"))
    {
        widget = gtk_combo_box_text_new();
        for (const std::u16string& item : control.items)
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widget), ToUtf8(item).c_str());
        gtk_combo_box_set_active(GTK_COMBO_BOX(widget), control.selection);
        g_signal_connect_data(widget, "changed", G_CALLBACK(OnComboChanged), new WidgetSignal{&dialog, &control},
                              FreeSignal, GConnectFlags(0));
        // The template's height is that of the open list; closed, the box is one line high.
        gtk_widget_set_size_request(widget, UnitsToPixelsX(control.width), -1);
    }
    if (!widget)
        return nullptr;
    if (!GTK_IS_COMBO_BOX(widget))
        gtk_widget_set_size_request(widget, UnitsToPixelsX(control.width), UnitsToPixelsY(control.height));
    if (!(control.style & WS_VISIBLE))
        gtk_widget_set_no_show_all(widget, TRUE);
    if (control.style & WS_DISABLED)
        gtk_widget_set_sensitive(widget, FALSE);
    return widget;
}

void ShowIcon(HeadlessControl& control)
{
    if (!control.widget || !GTK_IS_IMAGE(control.widget))
        return;
    if (control.icon == reinterpret_cast<HICON>(&s_ErrorIcon))
    {
        gtk_image_set_from_icon_name(GTK_IMAGE(control.widget), "dialog-error", GTK_ICON_SIZE_DIALOG);
        // The theme's dialog size would spill over the control's place.
        gtk_image_set_pixel_size(GTK_IMAGE(control.widget),
                                 std::min(UnitsToPixelsX(control.width), UnitsToPixelsY(control.height)));
    }
    else
        gtk_image_clear(GTK_IMAGE(control.widget));
}

LRESULT ComboMessage(HeadlessControl& control, UINT message, WPARAM wParam, LPARAM lParam)
{
    GtkComboBoxText* combo =
        control.widget && GTK_IS_COMBO_BOX_TEXT(control.widget) ? GTK_COMBO_BOX_TEXT(control.widget) : nullptr;
    const int count = static_cast<int>(control.items.size());
    s_UpdatingWidgets = true;
    LRESULT result = 0;
    switch (message)
    {
    case CB_ADDSTRING:
    {
        const char16_t* text = reinterpret_cast<const char16_t*>(lParam);
        control.items.push_back(text ? text : u"");
        if (combo)
            gtk_combo_box_text_append_text(combo, ToUtf8(control.items.back()).c_str());
        result = count;
        break;
    }
    case CB_GETCOUNT:
        result = count;
        break;
    case CB_GETCURSEL:
        result = control.selection;
        break;
    case CB_SETCURSEL:
    {
        // An index past the list clears the selection and answers CB_ERR.
        const intptr_t index = static_cast<intptr_t>(wParam);
        control.selection = index >= 0 && index < count ? static_cast<int>(index) : CB_ERR;
        if (combo)
            gtk_combo_box_set_active(GTK_COMBO_BOX(combo), control.selection);
        result = control.selection;
        break;
    }
    case CB_RESETCONTENT:
        control.items.clear();
        control.selection = CB_ERR;
        if (combo)
            gtk_combo_box_text_remove_all(combo);
        break;
    default:
        break;
    }
    s_UpdatingWidgets = false;
    return result;
}

void CreateDialogWindow(HeadlessDialog& dialog)
{
    const DialogResource& resource = *dialog.resource;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    dialog.window = window;
    gtk_window_set_title(GTK_WINDOW(window), ToUtf8(resource.caption ? resource.caption : u"").c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    GtkWidget* area = gtk_fixed_new();
    gtk_widget_set_size_request(area, UnitsToPixelsX(resource.cx), UnitsToPixelsY(resource.cy));
    gtk_container_add(GTK_CONTAINER(window), area);
    for (std::unique_ptr<HeadlessControl>& control : dialog.controls)
    {
        control->widget = MakeWidget(dialog, *control);
        if (control->widget)
            gtk_fixed_put(GTK_FIXED(area), control->widget, UnitsToPixelsX(control->x), UnitsToPixelsY(control->y));
    }
    g_signal_connect(window, "key-press-event", G_CALLBACK(OnDialogKey), &dialog);
    g_signal_connect(window, "delete-event", G_CALLBACK(OnDialogClose), &dialog);
}

void RunDialogWindow(HeadlessDialog& dialog)
{
    for (std::unique_ptr<HeadlessControl>& control : dialog.controls)
    {
        ShowControlText(*control);
        ShowIcon(*control);
    }
    if (const HeadlessControl* button = DefaultButton(dialog))
        if (button->widget)
            gtk_widget_grab_focus(button->widget);
    gtk_widget_show_all(dialog.window);
    gtk_window_present(GTK_WINDOW(dialog.window));
    while (!dialog.ended)
        gtk_main_iteration_do(TRUE);
    gtk_widget_destroy(dialog.window);
    dialog.window = nullptr;
    for (std::unique_ptr<HeadlessControl>& control : dialog.controls)
        control->widget = nullptr;
    // Lets the server take the window away before the caller goes on.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}
} // namespace

BOOL RegisterDialogResource(HMODULE module, WORD id, const DialogResource* dialog)
{
    if (!dialog)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DialogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.resources[std::make_pair(module, id)] = dialog;
    return TRUE;
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND, DLGPROC procedure, LPARAM initParam)
{
    if (!procedure)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const DialogResource* resource = nullptr;
    DialogState& state = State();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // Only integer IDs name the templates linked in here.
        if (IS_INTRESOURCE(templateName))
        {
            auto found = state.resources.find(std::make_pair(static_cast<HMODULE>(instance),
                                                             static_cast<WORD>(reinterpret_cast<uintptr_t>(templateName))));
            if (found != state.resources.end())
                resource = found->second;
        }
    }
    if (!resource)
    {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }

    HeadlessDialog dialog;
    dialog.resource = resource;
    for (int i = 0; i < resource->itemCount; ++i)
    {
        const DialogItemResource& item = resource->items[i];
        dialog.controls.push_back(std::unique_ptr<HeadlessControl>(
            new HeadlessControl{item.id, item.className ? item.className : u"", item.text ? item.text : u"",
                                item.style, item.x, item.y, item.cx, item.cy, nullptr}));
    }
    dialog.procedure = procedure;
    const bool shown = GtkAvailable();
    if (shown)
        CreateDialogWindow(dialog);
    HWND handle = reinterpret_cast<HWND>(&dialog);
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.dialogs.insert(&dialog);
    }

    procedure(handle, WM_INITDIALOG, 0, initParam);
    if (shown)
    {
        if (!dialog.ended)
        {
            WriteDialogText(dialog, nullptr, true);
            RunDialogWindow(dialog);
        }
        else
            gtk_widget_destroy(dialog.window);
    }
    else if (!dialog.ended)
    {
        HeadlessDialogUser user;
        {
            std::lock_guard<std::mutex> guard(state.lock);
            user = state.user;
        }
        if (user)
            user(handle);
    }
    if (!shown && !dialog.ended)
    {
        const HeadlessControl* button = DefaultButton(dialog);
        WriteDialogText(dialog, button, false);
        const int buttonID = button ? button->id : IDOK;
        procedure(handle, WM_COMMAND, static_cast<WPARAM>(static_cast<WORD>(buttonID)), 0);
        if (!dialog.ended)
        {
            dialog.ended = true;
            dialog.result = buttonID;
        }
    }

    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.dialogs.erase(&dialog);
    }
    return dialog.result;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    HeadlessDialog* record = LookupDialog(dialog);
    if (!record)
        return FALSE;
    record->ended = true;
    record->result = result;
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    return reinterpret_cast<HWND>(LookupControl(dialog, id));
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    HeadlessControl* control = LookupControl(dialog, id);
    if (!control)
        return FALSE;
    control->text = text ? text : u"";
    ShowControlText(*control);
    return TRUE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    HeadlessControl* control = LookupControl(dialog, id);
    if (!control)
        return FALSE;
    control->text = FromUtf8(text);
    ShowControlText(*control);
    return TRUE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity)
{
    HeadlessControl* control = LookupControl(dialog, id);
    if (!control || !buffer || capacity <= 0)
    {
        if (buffer && capacity > 0)
            buffer[0] = 0;
        return 0;
    }
    ReadControlText(*control);
    const size_t count = std::min(control->text.size(), static_cast<size_t>(capacity - 1));
    control->text.copy(buffer, count);
    buffer[count] = 0;
    return static_cast<UINT>(count);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HeadlessControl* control = LookupControl(dialog, id);
    if (!control)
        return 0;
    if (message == STM_SETICON)
    {
        HICON previous = control->icon;
        control->icon = reinterpret_cast<HICON>(wParam);
        ShowIcon(*control);
        return reinterpret_cast<LRESULT>(previous);
    }
    if (message == BM_GETCHECK)
        return control->checked;
    if (message >= CB_ADDSTRING && message <= CB_SETCURSEL)
        return ComboMessage(*control, message, wParam, lParam);
    if (message == BM_SETCHECK)
    {
        control->checked = static_cast<int>(wParam) == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
        if (control->widget && GTK_IS_TOGGLE_BUTTON(control->widget))
        {
            s_UpdatingWidgets = true;
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control->widget), control->checked == BST_CHECKED);
            s_UpdatingWidgets = false;
        }
        return 0;
    }
    return 0;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name)
{
    if (!instance && name == IDI_ERROR)
        return reinterpret_cast<HICON>(&s_ErrorIcon);
    SetLastError(instance ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

void SetHeadlessDialogUser(HeadlessDialogUser user)
{
    DialogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.user = user;
}

BOOL ClickDialogButton(HWND dialog, int id)
{
    HeadlessControl* control = LookupControl(dialog, id);
    if (!control || !EqualsNoCase(control->className, u"Button"))
        return FALSE;
    const DWORD kind = control->style & 0xF;
    if (kind == BS_GROUPBOX)
        return FALSE;
    if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX)
        SendDlgItemMessageW(dialog, id, BM_SETCHECK, control->checked == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
    SendCommand(*reinterpret_cast<HeadlessDialog*>(dialog), control, id);
    return TRUE;
}

BOOL PickDialogComboItem(HWND dialog, int id, int index)
{
    HeadlessControl* control = LookupControl(dialog, id);
    if (!control || !EqualsNoCase(control->className, u"ComboBox") || index < 0 ||
        index >= static_cast<int>(control->items.size()))
        return FALSE;
    SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendCommand(*reinterpret_cast<HeadlessDialog*>(dialog), control, id, CBN_SELCHANGE);
    return TRUE;
}
