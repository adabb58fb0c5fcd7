#include "Platform/Windows/WinDialog.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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
    HICON icon;
};

struct HeadlessDialog
{
    const DialogResource* resource;
    std::vector<std::unique_ptr<HeadlessControl>> controls;
    bool ended = false;
    INT_PTR result = 0;
};

struct DialogState
{
    std::mutex lock;
    std::map<std::pair<HMODULE, WORD>, const DialogResource*> resources;
    // Live dialogs: a handle is only ever dereferenced after it is found here.
    std::set<const void*> dialogs;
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
        if (!EqualsNoCase(control->className, u"Button"))
            continue;
        if ((control->style & 0xF) == BS_DEFPUSHBUTTON)
            return control.get();
        if (!first)
            first = control.get();
    }
    return first;
}

void WriteDialogText(const HeadlessDialog& dialog, const HeadlessControl* button)
{
    const DialogResource& resource = *dialog.resource;
    std::string text = "==== Dialog \"" + ToUtf8(resource.caption ? resource.caption : u"") +
                       "\" (no display: answered with \"" + (button ? ConsoleText(button->text) : "OK") +
                       "\") ====\n";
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
        dialog.controls.push_back(std::unique_ptr<HeadlessControl>(new HeadlessControl{
            item.id, item.className ? item.className : u"", item.text ? item.text : u"", item.style, nullptr}));
    }
    HWND handle = reinterpret_cast<HWND>(&dialog);
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.dialogs.insert(&dialog);
    }

    procedure(handle, WM_INITDIALOG, 0, initParam);
    if (!dialog.ended)
    {
        const HeadlessControl* button = DefaultButton(dialog);
        WriteDialogText(dialog, button);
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
    return TRUE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    HeadlessControl* control = LookupControl(dialog, id);
    if (!control)
        return FALSE;
    control->text = FromUtf8(text);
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
    const size_t count = std::min(control->text.size(), static_cast<size_t>(capacity - 1));
    control->text.copy(buffer, count);
    buffer[count] = 0;
    return static_cast<UINT>(count);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM)
{
    HeadlessControl* control = LookupControl(dialog, id);
    if (!control)
        return 0;
    if (message == STM_SETICON)
    {
        HICON previous = control->icon;
        control->icon = reinterpret_cast<HICON>(wParam);
        return reinterpret_cast<LRESULT>(previous);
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
