#pragma once
// The OpenGL benchmarks' device: a headless llvmpipe context drawing into a
// size x size render surface, with the texture module for uploads.

#include "Platform/Posix/PosixProcess.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/Textures/TextureModule.h"

#include <memory>

struct GLBenchTarget
{
    std::unique_ptr<GfxDeviceGL> device;
    RenderSurfaceHandle color;
    RenderSurfaceHandle depth;

    explicit GLBenchTarget(int size)
    {
        // As the player does before it makes its device.
        SetProcessHeapPolicy();
        CreateTextureModule();
        device.reset(static_cast<GfxDeviceGL*>(CreateGfxDeviceGL()));
        if (!device)
            return;
        color = device->CreateRenderColorSurface(device->CreateTextureID(), size, size, 1, 0, kTexDim2D, 0, 0);
        depth = device->CreateRenderDepthSurface(0, size, size, 1, kTexDim2D, 0, 0);
        device->SetRenderTargets(1, &color, depth, 0, -1);
        device->SetViewport(0, 0, size, size);
    }
    // Before exit: the context must outlive the device's objects.
    void Release()
    {
        if (device)
        {
            RenderSurfaceHandle back = device->GetBackBufferColorSurface();
            device->SetRenderTargets(1, &back, device->GetBackBufferDepthSurface(), 0, -1);
            device->DestroyRenderSurface(color);
            device->DestroyRenderSurface(depth);
        }
        device.reset();
        DestroyTextureModule();
    }
};
