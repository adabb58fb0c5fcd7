/*
 * Shows the input axes as rows of a list and lets the user rebind them. CountInputRows and
 * GetInputRowAxis share one numbering of rows, which FillInputList uses to build the list and
 * OnInputCellActivated to find the clicked binding. A click runs CaptureInputBinding, a modal loop
 * that polls for a key or a joystick movement; the result goes into the axis, the cell and the
 * player preferences. LoadInputPrefs reads the same preference names back into the axes.
 */
#include "Runtime/PlayerShell/Dialogs/InputConfiguration.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"
#include "Runtime/Scene/Input/InputManager.h"

#include <cmath>

namespace
{
// The order must match KeyButtons, as both are used with the same index. The texts are part of the
// stored preference names, so changing one loses the bindings users have saved.
constexpr const char* kKeyPrefSuffixes[4] = {"__Input Key Pos", "__Input Key Neg", "__Input Key Alt Pos",
                                             "__Input Key Alt Neg"};
constexpr const char* kJoystickNumberSuffix = "__Input Joystick Number ";
constexpr const char* kJoystickAxisSuffix = "__Input Joystick Axis ";
constexpr float kJoystickCaptureThreshold = 0.3f;
constexpr int kEscapeKeyCode = 27;
constexpr int kLeftMouseKeyCode = 323;

const DialogItemResource kInputPageItems[] = {
    {-1, u"Static", u"Double-click an entry to change it", 0, 71, 108, 8, 0x50020000, 0x20},
    {kInputListControl, u"SysListView32", u"", 0, 0, 281, 69, 0x50018805, 0x200},
};
// The closing 2 is the number of entries in kInputPageItems and has to change with it.
const DialogResource kInputPage = {0x40080448, 0, 0, 283, 79, u"", 8, u"MS Shell Dlg", kInputPageItems, 2};

const DialogItemResource kCaptureItems[] = {
    {kInputCapturePromptControl, u"Static", u"???", 7, 7, 125, 19, 0x50020000, 0},
};
const DialogResource kCaptureDialog = {0x90C000C8, 0, 0, 139, 33, u"Input Configuration", 8, u"MS Shell Dlg",
                                       kCaptureItems, 1};

// Linked into the executable's resources, as the resource compiler would.
struct RegisterInputDialogs
{
    // Runs during static initialization through s_RegisterInputDialogs, so the capture box can
    // later be created by its ID.
    RegisterInputDialogs()
    {
        RegisterDialogResource(GetModuleHandleW(nullptr), kInputPageDialogID, &kInputPage);
        RegisterDialogResource(GetModuleHandleW(nullptr), kInputCaptureDialogID, &kCaptureDialog);
    }
} s_RegisterInputDialogs;

// Axes of other types take no row. The counting and the lookup must both use this test, or row
// numbers would point to the wrong axis.
bool HasRows(const InputAxis& axis)
{
    return axis.type == InputAxis::kKeyOrMouseButton || axis.type == InputAxis::kJoystickAxis;
}

// Index 0 is positive, 1 negative, 2 alternative positive and 3 alternative negative. The pointer
// leads into the axis itself, so writing through it changes the live binding.
int* KeyButtons(InputAxis& axis, int index)
{
    int* buttons[4] = {&axis.positiveButton, &axis.negativeButton, &axis.altPositiveButton, &axis.altNegativeButton};
    return buttons[index];
}

EngineString JoystickCellText(int joystick, int axis)
{
    return Format("Joystick %d axis %d", joystick, axis);
}

void SetCell(HWND list, int row, int column, const EngineString& text)
{
    WideString wide;
    ConvertUTF8toUTF16(text.c_str(), static_cast<int>(text.size()), wide);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = const_cast<LPWSTR>(wide.c_str());
    // SendMessageW returns only after the list has handled the message, so the local string lives
    // long enough.
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Stores all four bindings even if one changed. The const_cast only satisfies KeyButtons; nothing
// is written through it.
void StoreKeyPrefs(const InputAxis& axis)
{
    InputAxis& mutableAxis = const_cast<InputAxis&>(axis);
    for (int i = 0; i < 4; ++i)
        PlayerPrefs::SetString(axis.m_Name + kKeyPrefSuffixes[i], KeyCodeToString(*KeyButtons(mutableAxis, i)));
}
} // namespace

// Accepts an optional sign, digits and at most one '.' or ',', and drops the fraction without
// rounding: "-1,9" gives -1 and ".5" gives 0. An empty text, a lone sign, a second separator or
// any other character returns false and leaves *value unchanged.
bool ParseInputPrefNumber(const EngineString& text, int* value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long number = 0;
    int digits = 0, separators = 0;
    bool leading = true;
    for (; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c >= '0' && c <= '9')
        {
            // Digits after the separator count here too, so ".5" is a number although it adds
            // nothing to the value.
            ++digits;
            if (leading && number < 1000000000)
                number = number * 10 + (c - '0');
        }
        else if ((c == '.' || c == ',') && ++separators == 1)
            leading = false;
        else
            return false;
    }
    if (digits == 0)
        return false;
    *value = static_cast<int>(negative ? -number : number);
    return true;
}

void LoadInputPrefs()
{
    InputManager* input = GetInputManager();
    if (!input)
        return;
    for (InputAxis& axis : input->GetAxes())
    {
        if (axis.type == InputAxis::kKeyOrMouseButton)
        {
            for (int i = 0; i < 4; ++i)
            {
                const int code = StringToKeyCode(PlayerPrefs::GetString(axis.m_Name + kKeyPrefSuffixes[i], "").c_str());
                // Text that yields no key code leaves the axis with the binding it already has.
                if (code != kNoKeyCode)
                    *KeyButtons(axis, i) = code;
            }
        }
        else if (axis.type == InputAxis::kJoystickAxis)
        {
            // Shared by both reads; it is used only after a successful parse, so the joystick
            // number cannot leak into the axis.
            int value = 0;
            if (ParseInputPrefNumber(PlayerPrefs::GetString(axis.m_Name + kJoystickNumberSuffix, ""), &value))
                axis.joyNum = value;
            if (ParseInputPrefNumber(PlayerPrefs::GetString(axis.m_Name + kJoystickAxisSuffix, ""), &value))
                axis.axis = value;
        }
    }
}

int CountInputRows()
{
    InputManager* input = GetInputManager();
    if (!input)
        return 0;
    int rows = 0;
    // An axis with a negative button takes two rows, positive then negative; one without takes a
    // single row.
    for (const InputAxis& axis : input->GetAxes())
        if (HasRows(axis))
            rows += axis.negativeButton != kNoKeyCode ? 2 : 1;
    return rows;
}

// Walks the axes and subtracts the rows each one takes. If the first axis has two rows and the
// second one, row 2 becomes 0 after the first axis and finds the second with *negative false.
// Returns null for a negative row, a row past the end or a missing input manager; negative may be
// null.
InputAxis* GetInputRowAxis(int row, bool* negative)
{
    InputManager* input = GetInputManager();
    if (!input || row < 0)
        return nullptr;
    for (InputAxis& axis : input->GetAxes())
    {
        if (!HasRows(axis))
            continue;
        if (row == 0 || (row == 1 && axis.negativeButton != kNoKeyCode))
        {
            if (negative)
                *negative = row == 1;
            return &axis;
        }
        row -= axis.negativeButton != kNoKeyCode ? 2 : 1;
    }
    return nullptr;
}

// For display only; StoreKeyPrefs saves the KeyCodeToString name, so these labels do not reach the
// preferences.
EngineString KeyDisplayName(int keyCode)
{
    switch (keyCode)
    {
    case 323: return "Left Mouse";
    case 324: return "Right Mouse";
    case 325: return "Middle Mouse";
    default: return KeyCodeToString(keyCode);
    }
}

void FillInputList(HWND list)
{
    // A mask of 0 in wParam makes the list take over all extended styles as given.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_BORDERSELECT);
    RECT client{};
    GetClientRect(list, &client);
    const char16_t* titles[3] = {u"Control", u"Primary", u"Secondary"};
    for (int i = 0; i < 3; ++i)
    {
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        // Keeps 20 pixels free and divides the rest: a client width of 320 gives columns of 100.
        column.cx = (client.right - client.left - 20) / 3;
        column.pszText = const_cast<LPWSTR>(titles[i]);
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
    const int rows = CountInputRows();
    // Only lets the list reserve memory; the rows themselves are inserted below.
    SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(rows), 0);
    for (int row = 0; row < rows; ++row)
    {
        bool negative = false;
        // Not null here, because row is below the count made by the same rules.
        InputAxis* axis = GetInputRowAxis(row, &negative);
        const EngineString name = axis->GetDescriptiveName(negative);
        WideString wide;
        ConvertUTF8toUTF16(name.c_str(), static_cast<int>(name.size()), wide);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = const_cast<LPWSTR>(wide.c_str());
        // The row has to exist before SetCell can fill its other columns.
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        if (axis->type == InputAxis::kKeyOrMouseButton)
        {
            SetCell(list, row, kInputPrimaryColumn, KeyDisplayName(negative ? axis->negativeButton : axis->positiveButton));
            SetCell(list, row, kInputSecondaryColumn,
                    KeyDisplayName(negative ? axis->altNegativeButton : axis->altPositiveButton));
        }
        else
            SetCell(list, row, kInputPrimaryColumn, JoystickCellText(axis->joyNum, axis->axis));
    }
}

// Rebinds one cell. Joystick rows have no secondary binding, so their third column does nothing.
void OnInputCellActivated(HWND window, HWND list, int row, bool secondary)
{
    bool negative = false;
    InputAxis* axis = GetInputRowAxis(row, &negative);
    if (!axis || !HasRows(*axis) || (axis->type == InputAxis::kJoystickAxis && secondary))
        return;
    int keyCode = -1, joystick = -1, joystickAxis = -1;
    // The return value is true only for a joystick movement. A captured key also returns false and
    // shows as a keyCode of 0 or more, which is why the two kinds are tested differently below.
    const bool captured = CaptureInputBinding(window, row, &keyCode, &joystick, &joystickAxis);
    if (axis->type == InputAxis::kJoystickAxis)
    {
        if (!captured)
            return;
        axis->joyNum = joystick;
        axis->axis = joystickAxis;
        SetCell(list, row, kInputPrimaryColumn, JoystickCellText(joystick, joystickAxis));
        PlayerPrefs::SetString(axis->m_Name + kJoystickNumberSuffix, Format("%d", joystick));
        PlayerPrefs::SetString(axis->m_Name + kJoystickAxisSuffix, Format("%d", joystickAxis));
        return;
    }
    // No box, no key: the binding the user had stays, rather than becoming none.
    if (keyCode < 0)
        return;
    // A reference to the one binding of four that the cell shows; it must be written before
    // StoreKeyPrefs reads the axis.
    int& button = secondary ? (negative ? axis->altNegativeButton : axis->altPositiveButton)
                            : (negative ? axis->negativeButton : axis->positiveButton);
    button = keyCode;
    SetCell(list, row, secondary ? kInputSecondaryColumn : kInputPrimaryColumn, KeyDisplayName(keyCode));
    StoreKeyPrefs(*axis);
}

// The size is fixed, so two snapshots can be compared entry by entry; without an input manager all
// values are 0.
JoystickAxisSnapshot TakeJoystickAxisSnapshot()
{
    JoystickAxisSnapshot snapshot(kJoystickRowCount, std::vector<float>(kJoystickAxisCount, 0.0f));
    if (InputManager* input = GetInputManager())
        for (int row = 0; row < kJoystickRowCount; ++row)
            for (int axis = 0; axis < kJoystickAxisCount; ++axis)
                snapshot[row][axis] = input->GetJoystickAxisValue(row, axis);
    return snapshot;
}

// Picks the axis that changed most, provided it moved by at least the threshold. Changes of 0.4 on
// joystick 1 and 0.7 on joystick 2 choose joystick 2; on a tie the first found stays. The outputs
// are untouched when nothing moved far enough.
bool FindMovedJoystickAxis(const JoystickAxisSnapshot& before, const JoystickAxisSnapshot& now, int* joystick,
                           int* axis)
{
    float largest = 0.0f;
    bool found = false;
    const size_t rows = std::min(before.size(), now.size());
    // Starts at 1, so row 0 is not compared and a reported joystick number is at least 1.
    for (size_t row = 1; row < rows; ++row)
    {
        const size_t axes = std::min(before[row].size(), now[row].size());
        for (size_t index = 0; index < axes; ++index)
        {
            const float change = std::fabs(now[row][index] - before[row][index]);
            if (change >= kJoystickCaptureThreshold && (!found || change > largest))
            {
                found = true;
                largest = change;
                *joystick = static_cast<int>(row);
                *axis = static_cast<int>(index);
            }
        }
    }
    return found;
}

INT_PTR CaptureDialogProc(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    if (message != WM_INITDIALOG)
        return FALSE;
    // lParam is the prompt that CaptureInputBinding passed to CreateDialogParamW. It is read while
    // that call is still running, so the caller's local string is valid.
    SetDlgItemTextW(dialog, kInputCapturePromptControl, reinterpret_cast<LPCWSTR>(lParam));
    return TRUE;
}

// Shows a prompt box and runs its own message loop until input arrives, the user cancels or the
// window is asked to close. All outputs start at -1, and those not captured stay so.
bool CaptureInputBinding(HWND window, int row, int* keyCode, int* joystick, int* axis)
{
    *keyCode = *joystick = *axis = -1;
    HWND owner = GetAncestor(window, GA_ROOT);
    bool negative = false;
    InputAxis* inputAxis = GetInputRowAxis(row, &negative);
    if (!inputAxis)
        return false;
    const bool joystickCapture = inputAxis->type == InputAxis::kJoystickAxis;
    const EngineString name = inputAxis->GetDescriptiveName(negative);
    const EngineString prompt = joystickCapture ? "Move the joystick axis for:\r\n" + name + " or press escape"
                                                : "Press a button or key for:\r\n" + name;
    WideString widePrompt;
    ConvertUTF8toUTF16(prompt.c_str(), static_cast<int>(prompt.size()), widePrompt);
    if (widePrompt.empty())
        return false;
    // A modeless box, because a modal one would run its own loop and leave no place to poll the
    // input.
    HWND box = CreateDialogParamW(GetAppInstance(), MAKEINTRESOURCEW(kInputCaptureDialogID), owner, CaptureDialogProc,
                                  reinterpret_cast<LPARAM>(widePrompt.c_str()));
    if (!box)
        return false;
    ShowWindow(box, SW_SHOWNORMAL);
    // Input is tied to the box for the capture, and the owner is disabled so that it takes no
    // clicks. Any exit added after this point must pass through the cleanup at the end.
    SetInputWindow(box);
    ActivateInput();
    EnableWindow(owner, FALSE);

    bool captured = false;
    bool closing = false;
    JoystickAxisSnapshot snapshot;
    // The first pass only records where the joystick axes rest. Keys are not checked in it, so a
    // press seen in that pass does not become the binding.
    for (bool first = true; !closing; first = false)
    {
        MSG message;
        while (!closing && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            // Asked to end (the process is being closed): no capture, and the
            // selector gets the request once the box is gone.
            if (message.message == WM_CLOSE && (message.hwnd == box || message.hwnd == owner))
            {
                closing = true;
                PostMessageW(owner, WM_CLOSE, 0, 0);
                break;
            }
            if (!IsDialogMessageW(box, &message))
            {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            // Called even for messages the dialog consumed, so that keys such as Tab or Enter,
            // which move within or close dialogs, also reach the input system.
            ProcessInputMessage(message.hwnd, message.message, message.wParam, message.lParam, nullptr);
        }
        if (closing)
            break;
        // Must come after the messages are pumped and before the snapshot or key tests, which read
        // the input state.
        ProcessInput();
        InputManager* input = GetInputManager();
        if (!input)
            break;
        if (first)
            snapshot = TakeJoystickAxisSnapshot();
        else if (!joystickCapture)
        {
            int pressed = 0;
            if (input->GetFirstPressedKey(&pressed))
            {
                *keyCode = pressed;
                break;
            }
        }
        else
        {
            // Compares with the resting position from the first pass, not the previous one, so a
            // slow movement adds up. A stick resting at 0.5 is not taken at 0.7, but is at 0.85.
            if (FindMovedJoystickAxis(snapshot, TakeJoystickAxisSnapshot(), joystick, axis))
            {
                captured = true;
                break;
            }
            // These cancel a joystick capture only; when a key is being captured, Escape and the
            // left button can be bound like others.
            if (input->GetKey(kEscapeKeyCode) || input->GetKey(kLeftMouseKeyCode))
                break;
        }
        // Waits for a message, but at most 20 milliseconds, so joystick movements that send no
        // message are still noticed without a busy loop.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }

    // The owner is enabled before the box is destroyed; Windows would otherwise activate some
    // other window, since a disabled one cannot take over.
    EnableWindow(owner, TRUE);
    DeactivateInput();
    SetInputWindow(owner);
    DestroyWindow(box);
    return captured;
}
