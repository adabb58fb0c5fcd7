#pragma once
// Camera tests on the real OpenGL device (headless EGL): the device, the
// texture module and the rendering scene made for each test, and the global
// capabilities the device overwrites given back when it goes.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/Rendering/CubeScene.h"
#include "Tests/Rendering/RenderingTestSupport.h"

#include <memory>

class OpenGLCameraTest : public CameraTest
{
protected:
    // False when this machine gives no OpenGL device.
    bool StartOpenGL()
    {
        savedCaps = GetGraphicsCaps();
        savedGLCaps = GetGLCaps();
        CreateTextureModule();
        device.reset(static_cast<GfxDeviceGL*>(CreateGfxDeviceGL()));
        if (!device)
            return false;
        SetGfxDevice(device.get());
        madePool = !IsTemporaryRenderTexturePool();
        StartRenderingScene();
        return true;
    }

    // Before the scene goes: no active target, the pooled ones released.
    void ReleaseRenderTargets()
    {
        if (!device)
            return;
        RenderTexture::SetActive(nullptr);
        GetTemporaryRenderTexturePool().ReleaseAll();
        if (madePool)
            DestroyTemporaryRenderTexturePool();
    }

    void StopOpenGL()
    {
        SetGfxDevice(nullptr);
        device.reset();
        DestroyTextureModule();
        GetGraphicsCaps() = savedCaps;
        GetGLCaps() = savedGLCaps;
    }

    DeviceCapabilities savedCaps;
    GLCapabilities savedGLCaps;
    std::unique_ptr<GfxDeviceGL> device;
    bool madePool = false;
};
