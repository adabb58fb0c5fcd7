#pragma once
// Text typed through an input method: the composition shows inside the game
// (the input manager's composition string), and what the user commits becomes
// typed characters and GUI character events.
//
// The window's input context is an InputContext: a real window under a
// display uses the desktop's input method (through WinImm.h), and a window
// without one (headless, tests) the headless model below.

#include "Platform/Windows/WinUser.h"

#include <string>

class InputContext
{
public:
    virtual ~InputContext() = default;
    virtual bool IsAttached() const = 0;
    virtual void SetAttached(bool attached) = 0;
    virtual std::u16string GetCompositionString() const = 0;
    virtual std::u16string GetResultString() const = 0;
    virtual void SetOpen(bool open) = 0;
    virtual bool IsOpen() const = 0;
    virtual void ClearComposition() = 0;
    // The conversion status is native (the language's own script, not Latin).
    virtual bool IsNativeMode() const = 0;
};

// An input method without a desktop: the composition and result are what the
// caller sets.
class HeadlessInputContext : public InputContext
{
public:
    bool IsAttached() const override { return m_Attached; }
    void SetAttached(bool attached) override { m_Attached = attached; }
    std::u16string GetCompositionString() const override { return m_Composition; }
    std::u16string GetResultString() const override { return m_Result; }
    void SetOpen(bool open) override { m_Open = open; }
    bool IsOpen() const override { return m_Open; }
    void ClearComposition() override { m_Composition.clear(); m_Result.clear(); }
    bool IsNativeMode() const override { return m_Native; }

    void SetComposition(std::u16string text) { m_Composition = std::move(text); }
    void SetResult(std::u16string text) { m_Result = std::move(text); }
    void SetNativeMode(bool native) { m_Native = native; }

private:
    bool m_Attached = false;
    bool m_Open = true;
    bool m_Native = false;
    std::u16string m_Composition;
    std::u16string m_Result;
};

// The input context of the player window (the headless model until the
// desktop's input method installs its own); never null.
InputContext& GetInputContext();
void SetInputContext(InputContext* context);  // null: back to the headless model
// The player window goes: its desktop input method is no longer used.
void ForgetDesktopInputContext();

// True when the message was the input method's to answer; *result is then the window's answer.
bool HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
