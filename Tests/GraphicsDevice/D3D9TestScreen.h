#pragma once
// A screen manager with a window of its own size for the Direct3D 9 device's
// tests: the device presents to the window the screen manager owns.

#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <cstdint>

class D3D9TestScreen : public ScreenManagerInterface
{
public:
    D3D9TestScreen(int width, int height) : m_Width(width), m_Height(height) { Install(this); }
    ~D3D9TestScreen() override { Install(nullptr); }
    int GetWidth() const override { return m_Width; }
    int GetHeight() const override { return m_Height; }
    // Only compared, never followed: the model takes any window there is.
    HWND__* GetWindow() const override { return reinterpret_cast<HWND__*>(uintptr_t(0x1000)); }

private:
    int m_Width;
    int m_Height;
};
