/*
 * Routes input method messages of the player window to one of three contexts: an installed one,
 * the desktop's, or the headless model. HandleImeMessage picks the context, brings its attachment
 * in line with the input manager's wish, and only then looks at the message. Text being composed
 * goes to the input manager's composition string, while finished text passes through Commit, which
 * feeds both the GUI events and the input string. The chosen desktop window is remembered in
 * file-level state until ForgetDesktopInputContext clears it.
 */
#include "Runtime/PlayerShell/Input/ImeComposition.h"

#include "Platform/Windows/WinImm.h"
#include "Runtime/PlayerShell/Input/GUIInputEvents.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Scene/Input/InputManager.h"

namespace
{
// The desktop's input method for one real window, through the window's input context.
class DesktopInputContext : public InputContext
{
public:
    HWND GetWindow() const { return m_Window; }
    void SetWindow(HWND window) { m_Window = window; }

    bool IsAttached() const override { return Context() != nullptr; }
    void SetAttached(bool attached) override
    {
        // IACE_DEFAULT gives the window its default context back; associating a null context takes
        // it away, after which IsAttached reads false.
        if (attached)
            ImmAssociateContextEx(m_Window, nullptr, IACE_DEFAULT);
        else
            ImmAssociateContext(m_Window, nullptr);
    }
    std::u16string GetCompositionString() const override { return Text(GCS_COMPSTR); }
    std::u16string GetResultString() const override { return Text(GCS_RESULTSTR); }
    void SetOpen(bool open) override { ImmSetOpenStatus(Context(), open ? TRUE : FALSE); }
    bool IsOpen() const override { return ImmGetOpenStatus(Context()) != FALSE; }
    void ClearComposition() override { ImmSetCompositionStringW(Context(), SCS_SETSTR, u"", 0, u"", 0); }
    bool IsNativeMode() const override
    {
        DWORD conversion = 0, sentence = 0;
        return ImmGetConversionStatus(Context(), &conversion, &sentence) && (conversion & IME_CMODE_NATIVE);
    }

private:
    HIMC Context() const { return m_Window ? ImmGetContext(m_Window) : nullptr; }
    // Asks twice: first for the length in bytes, then for the text itself. Six bytes make a string
    // of three UTF-16 units. Zero means no text and a negative value is an error; both give an
    // empty string.
    std::u16string Text(LPARAM which) const
    {
        const HIMC context = Context();
        const LONG bytes = ImmGetCompositionStringW(context, static_cast<DWORD>(which), nullptr, 0);
        if (bytes <= 0)
            return std::u16string();
        std::u16string text(static_cast<size_t>(bytes) / sizeof(char16_t), u'\0');
        const LONG read = ImmGetCompositionStringW(context, static_cast<DWORD>(which), text.data(),
                                                   static_cast<DWORD>(bytes));
        // The second call can return less than the first promised, or fail, so the string is cut
        // to what was really copied.
        text.resize(read > 0 ? static_cast<size_t>(read) / sizeof(char16_t) : 0);
        return text;
    }

    HWND m_Window = nullptr;
};

HeadlessInputContext s_Headless;
DesktopInputContext s_Desktop;
InputContext* s_Context = nullptr;

// An installed context first; then the desktop's input method where the window
// has one (a real window under a display); else the headless model.
InputContext& ContextFor(HWND window, bool wanted)
{
    if (s_Context)
        return *s_Context;
    if (window && s_Desktop.GetWindow() == window)
        return s_Desktop;
    // Attaching the default context doubles as the test for a usable input method. It is tried
    // only when input is wanted; a success makes this window the desktop one, so later calls stop
    // at the check above.
    if (window && wanted && ImmAssociateContextEx(window, nullptr, IACE_DEFAULT))
    {
        s_Desktop.SetWindow(window);
        return s_Desktop;
    }
    return s_Headless;
}

void Commit(HWND window, const std::u16string& text)
{
    // The GUI gets one character event per UTF-16 unit, but the input string gets the text in one
    // piece: converted unit by unit, both halves of a surrogate pair would be dropped as lone
    // surrogates.
    for (char16_t unit : text)
        QueueGUIEventFromMessage(window, WM_CHAR, unit, 0);
    AppendUtf16ToInputString(text.data(), text.size());
}
} // namespace

InputContext& GetInputContext()
{
    // Same order of choice as ContextFor, but without attaching anything or changing the
    // remembered window.
    if (s_Context)
        return *s_Context;
    return s_Desktop.GetWindow() ? static_cast<InputContext&>(s_Desktop) : s_Headless;
}
void SetInputContext(InputContext* context) { s_Context = context; }
void ForgetDesktopInputContext() { s_Desktop.SetWindow(nullptr); }

bool HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    InputManager* input = GetInputManager();
    if (!input)
        return false;
    const bool wanted = input->IsIMEEnabled();
    InputContext& context = ContextFor(window, wanted);
    // Checked on each message, so a change of the input manager's wish takes effect with the next
    // message, whichever it is.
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
        // An empty composition leaves the shown string alone; WM_IME_ENDCOMPOSITION is what clears
        // it.
        if (!composition.empty())
            input->SetCompositionString(Utf16ToUtf8(composition.data(), composition.size()));
        // One message can carry both new composition text and a finished result, so this is tested
        // apart from the composition above.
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
        // The click itself is not consumed, so it still reaches the game as a mouse button.
        return false;
    }
    case WM_IME_NOTIFY:
        if (wParam == IMN_SETCONVERSIONMODE)
            input->SetIMEIsSelected(context.IsNativeMode());
        // In full screen the candidate list notices are answered here, so the caller does not pass
        // them on; in a window they go on as unhandled.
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
            // The cursor position is relative to the window, so the window's corner is added, and
            // 30 pixels more downwards. With the window at (100, 50) and the cursor at (200, 300)
            // the answer is (300, 380).
            const Vector2f cursor = input->GetCompositionCursorPos();
            position->pt.x = static_cast<int>(cursor.x) + rect.left;
            position->pt.y = static_cast<int>(cursor.y) + rect.top + 30;
        }
        *result = 1;
        return true;
    default: return false;
    }
}
