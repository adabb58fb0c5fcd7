/*
 * Reads finished frames back from the graphics device for the screenshot code, and renders the
 * on-screen cameras again for each tile of a super-sized capture. A plain capture needs only
 * GetWindowRect and ReadFrame. A super-sized one puts its RenderTile and ReadFrame pairs between
 * BeginSuperSampling and EndSuperSampling, which share the saved cameras, mip biases and
 * anisotropic limits in the members. One static instance becomes the capture source at runtime
 * initialisation and is withdrawn at clean-up.
 */
#include "Runtime/PlayerShell/Screenshots/RenderedFrameCapture.h"

#include <cstring>

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/PlayerShell/Engine/PendingSubsystems.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/PlayerShell/Screenshots/ScreenshotImage.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Textures/GLTextureSettings.h"
#include "Runtime/Textures/Texture.h"

bool RenderedFrameCapture::GetWindowRect(int& x, int& y, int& width, int& height)
{
    const RenderManager* manager = GetRenderManagerPtr();
    if (!manager)
        return false;
    const Rectf& window = manager->GetWindowRect();
    x = static_cast<int>(window.x);
    y = static_cast<int>(window.y);
    width = static_cast<int>(window.width);
    height = static_cast<int>(window.height);
    return true;
}

bool RenderedFrameCapture::ReadFrame(int x, int y, int width, int height, ScreenshotImage& image)
{
    // The image must already have exactly the requested size, since the row copies below trust
    // width and height and would otherwise run past its memory.
    if (!IsGfxDevice() || image.GetWidth() != width || image.GetHeight() != height)
        return false;
    // The cast comes first so that the product is computed in size_t rather than int; 1920 x 1080
    // x 4 takes 8294400 bytes.
    dynamic_array<uint8_t> pixels(static_cast<size_t>(width) * height * 4, kMemTempAlloc);
    if (!GetGfxDevice().CaptureScreenshot(x, y, width, height, pixels.data()))
        return false;
    // The device reads the bottom row first, which is the image's row 0 too
    // (the PNG writer turns it the right way up).
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int row = 0; row < height; ++row)
        std::memcpy(image.GetRow(row), pixels.data() + row * rowBytes, rowBytes);
    return true;
}

void RenderedFrameCapture::BeginSuperSampling(float mipBiasOffset)
{
    // The implicit flag is kept beside the matrix because EndSuperSampling undoes the two cases
    // differently.
    m_Cameras.clear();
    if (const RenderManager* manager = GetRenderManagerPtr())
        for (const PPtr<Camera>& reference : manager->GetOnscreenCameras())
            if (Camera* camera = reference.Get())
                m_Cameras.push_back({reference, camera->GetProjectionMatrix(), camera->IsImplicitProjectionMatrix()});

    // The limits have to be read before the next line overwrites them, or there would be nothing
    // to restore.
    GetGlobalAnisoLimits(m_AnisoMinimum, m_AnisoMaximum);
    SetGlobalAnisoLimits(16, 16);

    m_Biases.clear();
    dynamic_array<Object*> textures(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Texture), &textures, false);
    for (Object* object : textures)
    {
        Texture* texture = static_cast<Texture*>(object);
        // The bias is recorded before it is changed. Textures without mip maps are recorded too,
        // and for them the restore writes back the same value.
        m_Biases.push_back({PPtr<Texture>(texture), texture->GetMipMapBias()});
        if (texture->HasMipMap())
            texture->SetMipMapBias(texture->GetMipMapBias() + mipBiasOffset);
    }
}

void RenderedFrameCapture::RenderTile(int row, int column, int factor)
{
    for (const SavedCamera& saved : m_Cameras)
    {
        Camera* camera = saved.camera.Get();
        if (!camera)
            continue;
        const Rectf viewport = camera->GetScreenViewportRect(false);
        // Starting from the saved projection, not the camera's current one, keeps the steps of
        // earlier tiles from adding up.
        Matrix4x4f projection = saved.projection;
        OffsetProjectionForTile(projection, camera->GetOrthographic(), viewport.width, viewport.height, row, column,
                                factor);
        camera->SetProjectionMatrix(projection);
    }
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->RenderCameras();
    RepaintGUI();
    if (PlayerLoopHook overlays = GetPlayerLoopHooks().CanvasRenderOverlays)
        overlays();
}

void RenderedFrameCapture::EndSuperSampling()
{
    SetGlobalAnisoLimits(m_AnisoMinimum, m_AnisoMaximum);
    // A texture destroyed since BeginSuperSampling resolves to null and is skipped.
    for (const SavedBias& saved : m_Biases)
        if (Texture* texture = saved.texture.Get())
            texture->SetMipMapBias(saved.bias);
    m_Biases.clear();
    for (const SavedCamera& saved : m_Cameras)
    {
        Camera* camera = saved.camera.Get();
        if (!camera)
            continue;
        // A camera that worked out its own projection goes back to doing so; setting the saved
        // matrix would leave it with a fixed one.
        if (saved.implicit)
            camera->ResetProjectionMatrix();
        else
            camera->SetProjectionMatrix(saved.projection);
    }
    m_Cameras.clear();
}

namespace
{
RenderedFrameCapture s_Capture;

void InstallFrameCapture()
{
    SetScreenCaptureSource(&s_Capture);
}

void RemoveFrameCapture()
{
    // Withdraws only this source, so one installed later by other code stays in place.
    if (GetScreenCaptureSource() == &s_Capture)
        SetScreenCaptureSource(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_FrameCaptureInitializer(InstallFrameCapture, RemoveFrameCapture);
} // namespace
