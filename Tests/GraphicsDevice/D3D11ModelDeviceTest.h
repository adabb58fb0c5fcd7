#pragma once
// A Direct3D 11 device over the runtime model at a chosen feature level, for
// device tests: the capability record and the command line are restored
// afterwards, and the model must end with no object left and no error.
//
//   class MyTest : public D3D11ModelDeviceTest { ... };
//   TEST_F(MyTest, X) { StartDevice(D3D_FEATURE_LEVEL_10_0); m_Device->... }

#include "Platform/Direct3D11/D3D11Model.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Tests/GraphicsDevice/GfxDeviceCommandLine.h"

#include <gtest/gtest.h>

class D3D11ModelDeviceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = GetGraphicsCaps();
        D3D11ModelReset();
        UseGfxCommandLine({});
    }
    void TearDown() override
    {
        if (m_Device)
            ReleaseDeviceObjects();
        if (m_Device)
            ZARVO_DELETE(m_Device, kMemGfxDevice);
        m_Device = nullptr;
        DestroyGfxDevice();
        GetGraphicsCaps() = m_SavedCaps;
        UseGfxCommandLine({});
        EXPECT_EQ(D3D11ModelLiveObjects(), 0) << testing::PrintToString(D3D11ModelLiveObjectNames());
        EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
        D3D11ModelReset();
    }
    // What the test made through the device, given back before the device goes.
    virtual void ReleaseDeviceObjects() {}

    // The model's adapter offers at most that level; force asks for a lower
    // one ("-force-feature-level-9-3").
    void StartDevice(D3D_FEATURE_LEVEL level, const char* force = nullptr)
    {
        if (force)
            UseGfxCommandLine({force});
        D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
        adapter.maxFeatureLevel = level;
        D3D11ModelSetAdapter(adapter);
        m_Device = static_cast<GfxDeviceD3D11*>(CreateGfxDeviceD3D11());
        ASSERT_NE(m_Device, nullptr);
    }

    DeviceCapabilities m_SavedCaps;
    GfxDeviceD3D11* m_Device = nullptr;
};
