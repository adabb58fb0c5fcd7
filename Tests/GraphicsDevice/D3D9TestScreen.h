#pragma once
// A screen manager with a window of its own size for the Direct3D 9 device's
// tests (the device presents to the window the screen manager owns), and a
// fixture with a device made on the model that checks nothing is left.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// A 320 x 240 device on the default adapter; the process-wide capability
// records are put back afterwards.
class D3D9DeviceFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        D3D9ModelReset();
        m_SavedCaps = GetGraphicsCaps();
        D3D9TestScreen screen(320, 240);
        m_Device = static_cast<GfxDeviceD3D9*>(CreateD3D9GfxDevice(false));
        ASSERT_NE(m_Device, nullptr);
        m_SavedD3DCaps = GetD3D9Caps().d3dCaps;
    }
    void TearDown() override
    {
        ZARVO_DELETE(m_Device, kMemGfxDevice);
        EXPECT_EQ(D3D9ModelLiveObjects(), 0) << "the device leaves nothing referenced";
        const std::vector<std::string> errors = D3D9ModelErrors();
        EXPECT_TRUE(errors.empty()) << errors.front();
        D3D9ModelReset();
        GetGraphicsCaps() = m_SavedCaps;
        GetD3D9Caps().d3dCaps = m_SavedD3DCaps;
    }

    GfxDeviceD3D9* m_Device = nullptr;
    DeviceCapabilities m_SavedCaps;
    D3DCAPS9 m_SavedD3DCaps{};
};
