#include "Runtime/PlayerShell/Engine/PlayerGraphicsDevice.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Modules/TerrainInterface.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11SwapChain.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/GLES/GLES30Context.h"
#include "Runtime/GraphicsDevice/GLES/GLESProgramServices.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Runtime/Scene/Settings/ApplicationFolders.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Settings/Services/GraphicsDeviceServices.h"
#include "Runtime/GraphicsDevice/GraphicsHelper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderText/ShaderTextParser.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture.h"

namespace
{
class PlayerGraphicsDeviceServices : public GraphicsDeviceServices
{
public:
    bool IsGfxDevice() const override { return ::IsGfxDevice(); }
    bool HasSRGBReadWrite() const override { return GetGraphicsCaps().hasSRGBReadWrite; }
};

PlayerGraphicsDeviceServices s_Services;

// After a device reset or a lost context the device asks for its resources again.
class PlayerGfxResourceServices : public GfxResourceServices
{
public:
    void ReloadAllTextures() override { Texture::ReloadAllTextures(true, true, false); }
    void ReloadAllShaders() override { ::ReloadAllShaders(); }
    void ReleaseAllRenderTextures() override { RenderTexture::ReleaseAll(); }
    void UnloadTerrainBuffers() override { GetTerrainInterface().UnloadTerrainsFromGfxDevice(); }
};

PlayerGfxResourceServices s_Resources;

// The OpenGL ES programs name the shader being built and cache their binaries
// in the game's temporary folder.
class PlayerGLESProgramServices : public GLESProgramServices
{
public:
    EngineString GetCurrentShaderName() override { return ::GetCurrentShaderName(); }
    EngineString GetTemporaryCachePath() override { return ::GetTemporaryCachePath(); }
};

PlayerGLESProgramServices s_GLESPrograms;

// Installed from the start: the settings load before the device exists, and
// then "no device" is the true answer rather than a missing subsystem.
void InstallServices()
{
    GraphicsDeviceServices::Install(&s_Services);
    GfxResourceServices::Install(&s_Resources);
    GLESProgramServices::Install(&s_GLESPrograms);
}

void RemoveServices()
{
    GraphicsDeviceServices::Install(nullptr);
    GfxResourceServices::Install(nullptr);
    GLESProgramServices::Install(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_ServicesInitializer(InstallServices, RemoveServices);

// The screen manager's mode changes reset the Direct3D 9 device in place,
// with the current quality level's vertical sync and anti-aliasing.
bool ResetD3D9ForResolution(const ResolutionAttempt& attempt)
{
    GfxDeviceD3D9* device = GetD3D9GfxDevice();
    if (!device)
        return false;
    const QualitySettings* quality = GetQualitySettings();
    const int vsyncCount = quality ? quality->GetCurrent().vSyncCount : 0;
    const int samples = quality ? quality->GetCurrent().antiAliasing : 0;
    int* outputs = attempt.outputs;
    return InitD3DDevice(device, attempt.window, attempt.width, attempt.height, attempt.backBufferWidth,
                         attempt.backBufferHeight, attempt.refreshRate, attempt.exclusive, vsyncCount, samples,
                         outputs[0], outputs[1], outputs[2], outputs[3]);
}

// The Direct3D 11 swap chain follows the screen manager's switches and the
// window's size; the screen manager holds the real device's thread meanwhile.
void InstallDirect3D11ScreenHooks()
{
    if (!IsScreenManager() || !IsGfxDevice() || GetGfxDevice().GetRenderer() != kGfxRendererD3D11)
        return;
    ScreenManagerWin& screen = GetScreenManager();
    screen.SetDeviceReset([](const ResolutionAttempt& attempt) {
        const QualitySettings* quality = GetQualitySettings();
        const int antiAliasing = quality ? quality->GetCurrent().antiAliasing : 1;
        const int windowWidth = attempt.backBufferWidth > 0 ? attempt.backBufferWidth : attempt.width;
        const int windowHeight = attempt.backBufferHeight > 0 ? attempt.backBufferHeight : attempt.height;
        return SetScreenModeD3D11(static_cast<GfxDeviceD3D11&>(GetRealGfxDevice()), attempt.window, windowWidth,
                                  windowHeight, attempt.width, attempt.height, attempt.refreshRate, attempt.fullScreen,
                                  attempt.stereo, GetScreenManager().GetVSyncCount(), antiAliasing, attempt.outputs);
    });
    screen.SetDeviceResize([](HWND__* window, int width, int height) {
        ResizeSwapChainD3D11(static_cast<GfxDeviceD3D11&>(GetRealGfxDevice()), window, width, height);
    });
}
} // namespace

bool CreatePlayerGfxDevice()
{
    // The OpenGL ES 3.0 context's configuration carries the quality level's samples.
    const QualitySettings* quality = GetQualitySettings();
    SetGLES30RequestedSamples(quality ? quality->GetCurrent().antiAliasing : 0);
    if (!InitializeGfxDevice())
    {
        // A run asking for the reference device is for that device alone.
        if (IsGfxReferenceRasterizerForced())
            return false;
        // This player has no device that draws yet: rather than stop, the game
        // runs on the null device, as in batch mode.
        PrintConsole("No graphics device could be started; running on the null device, nothing is drawn.\n");
        GfxDevice* device = CreateGfxDevice(kGfxRendererNull, false);
        if (!device)
            return false;
        SetGfxDevice(device);
        GetGraphicsCaps().SetupDerivedCaps();
    }
    if (IsScreenManager())
        GetScreenManager().SetDeviceReset(GetD3D9GfxDevice() ? DeviceResetFunction(ResetD3D9ForResolution) : nullptr);
    InstallDirect3D11ScreenHooks();
    return true;
}

void DestroyPlayerGfxDevice()
{
    if (!IsGfxDevice())
        return;
    // The screen's framebuffer lives in a context that goes with the device.
    if (IsScreenManager())
    {
        GetScreenManager().ReleaseOffscreenBackBuffer();
        GetScreenManager().SetDeviceReset(nullptr);
        GetScreenManager().SetDeviceResize(nullptr);
    }
    DestroyGfxDevice();
}
