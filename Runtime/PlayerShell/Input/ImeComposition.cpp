#include "Runtime/PlayerShell/Input/ImeComposition.h"

#include "Runtime/PlayerShell/Input/GUIInputEvents.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlayerShell/Services/Screen/ScreenManagerInterface.h"
#include "Runtime/Scene/Input/InputManager.h"

namespace
{
HeadlessInputContext s_Headless;
InputContext* s_Context = nullptr;

void Commit(HWND window, const std::u16string& text)
{
    for (char16_t unit : text)
        QueueGUIEventFromMessage(window, WM_CHAR, unit, 0);
    AppendUtf16ToInputString(text.data(), text.size());
}
} // namespace

InputContext& GetInputContext() { return s_Context ? *s_Context : s_Headless; }
void SetInputContext(InputContext* context) { s_Context = context; }

bool HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    InputManager* input = GetInputManager();
    if (!input)
        return false;
    InputContext& context = GetInputContext();
    const bool wanted = input->IsIMEEnabled();
    if (wanted != context.IsAttached())
        context.SetAttached(wanted);
    switch (message)
    {
    case WM_IME_STARTCOMPOSITION:
        // The game draws the composition; the system's window never shows.
        *result = 0;
        return true;
    case WM_IME_ENDCOMPOSITION: input->SetCompositionString(""); return false;
    case WM_IME_COMPOSITION:
    {
        if (!context.IsAttached())
            return false;
        const std::u16string composition = context.GetCompositionString();
        if (!composition.empty())
            input->SetCompositionString(Utf16ToUtf8(composition.data(), composition.size()));
        if (lParam & GCS_RESULTSTR)
            Commit(window, context.GetResultString());
        *result = 0;
        return true;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    {
        // A click ends the composition with what the user typed so far.
        const std::u16string pending = context.IsAttached() ? context.GetCompositionString() : std::u16string();
        if (!pending.empty())
        {
            Commit(window, pending);
            context.SetOpen(false);
            context.ClearComposition();
            input->SetCompositionString("");
        }
        return false;
    }
    case WM_IME_NOTIFY:
        if (wParam == IMN_SETCONVERSIONMODE)
            input->SetIMEIsSelected(context.IsNativeMode());
        if (ScreenManagerInterface::IsInstalled() && ScreenManagerInterface::Get().IsFullScreen() &&
            (wParam == IMN_CHANGECANDIDATE || wParam == IMN_CLOSECANDIDATE || wParam == IMN_OPENCANDIDATE))
        {
            *result = 0;
            return true;
        }
        return false;
    case WM_IME_REQUEST:
        if (wParam != IMR_QUERYCHARPOSITION)
            return false;
        {
            RECT rect = {};
            GetWindowRect(window, &rect);
            auto* position = reinterpret_cast<IMECHARPOSITION*>(lParam);
            const Vector2f cursor = input->GetCompositionCursorPos();
            position->pt.x = static_cast<int>(cursor.x) + rect.left;
            position->pt.y = static_cast<int>(cursor.y) + rect.top + 30;
        }
        *result = 1;
        return true;
    default: return false;
    }
}
