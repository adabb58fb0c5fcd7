#pragma once
// What an OpenGL ES device needs before a benchmark makes it, as the player
// has it: the process's heap policy, the texture module, and a hidden window
// of the benchmark's own that the screen manager names (headless, EGL gives
// a pbuffer of its size).
//
//   GLESBenchWindow window(u"MyBenchWindow", 64);
//   GfxDevice* device = CreateGfxDeviceGLES30();
//   ...; window.Close();              // after the device is gone

#include "Platform/Posix/PosixProcess.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Textures/TextureModule.h"

class GLESBenchWindow : public ScreenManagerInterface
{
public:
    GLESBenchWindow(const char16_t* className, int size)
    {
        SetProcessHeapPolicy();
        CreateTextureModule();
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = className;
        RegisterClassExW(&windowClass);
        m_Window = CreateWindowExW(0, className, u"bench", WS_OVERLAPPEDWINDOW, 0, 0, size, size, nullptr, nullptr,
                                   nullptr, nullptr);
        ScreenManagerInterface::Install(this);
    }
    void Close()
    {
        ScreenManagerInterface::Install(nullptr);
        if (m_Window)
            DestroyWindow(m_Window);
        m_Window = nullptr;
        DestroyTextureModule();
    }
    HWND__* GetWindow() const override { return m_Window; }

private:
    HWND__* m_Window = nullptr;
};
