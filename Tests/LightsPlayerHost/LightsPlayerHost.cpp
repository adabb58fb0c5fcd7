// The player as ZarvoPlayer starts it, with a stand-in for the camera render
// loop that is still to come: after the first frame's cameras it hands the
// level's ambient colour to the device, as each camera's render does, and
// reports what the device then holds (the fog vectors, the fixed-function
// ambient it was given, read back from OpenGL when that is the device) and
// the lights the light manager holds.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/PlayerShell/Startup/PlayerMain.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Shaders/ShaderPassApply.h"

#include "Platform/Windows/WinKernel.h"

#include <string>

namespace
{
void ReportLighting()
{
    static bool reported = false;
    if (reported || !IsGfxDevice())
        return;
    reported = true;
    RenderSettings* settings = GetRenderSettings();
    LightManager* lights = GetLightManagerPtr();
    if (!settings || !lights)
    {
        PrintConsole("Lights host: no render settings or light manager\n");
        return;
    }
    settings->SetupAmbient();
    GfxDevice& device = GetGfxDevice();
    const BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    float ambient[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    if (device.GetRenderer() == kGfxRendererOpenGL)
    {
        // Behind the threaded client the worker has the context current and
        // may not have run SetAmbient yet: taking the device waits for both.
        device.AcquireThreadOwnership();
        g_GL.GetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
        device.ReleaseThreadOwnership();
    }
    int counts[4] = {};
    std::string cookie = "none";
    for (LightListNode* node = lights->Begin(); node != lights->End(); node = node->next)
    {
        const Light& light = *node->light;
        if (light.GetType() >= 0 && light.GetType() < 4)
            ++counts[light.GetType()];
        if (light.GetType() == kLightSpot)
            if (Object* texture = DereferenceInstanceID(light.GetCookieTextureID()))
                cookie = texture->GetName();
    }
    const Vector4f& color = values.GetVectorParam(kShaderVecFogColor);
    PrintConsole("Lights host: %d directional, %d point, %d spot (cookie %s); fog mode %d start %g end %g density %g "
                 "colour %g %g %g %g; device ambient %g %g %g %g\n",
                 counts[kLightDirectional], counts[kLightPoint], counts[kLightSpot], cookie.c_str(), GetDefaultFogMode(),
                 values.GetVectorParam(kShaderVecFogStart).x, values.GetVectorParam(kShaderVecFogEnd).x,
                 values.GetVectorParam(kShaderVecFogDensity).x, color.x, color.y, color.z, color.w, ambient[0],
                 ambient[1], ambient[2], ambient[3]);
}

// The report rides on the overlay slot after the cameras. The canvases take
// that slot when their class starts, after this program's statics ran, so the
// report joins it once the device is up and runs after the canvases' pass.
PlayerLoopHook s_CanvasOverlays = nullptr;

void OverlaysThenReport()
{
    if (s_CanvasOverlays)
        s_CanvasOverlays();
    ReportLighting();
}

void JoinOverlaySlot()
{
    PlayerLoopHook& slot = GetPlayerLoopHooks().CanvasRenderOverlays;
    if (slot == OverlaysThenReport)
        return;
    s_CanvasOverlays = slot;
    slot = OverlaysThenReport;
}

struct InstallReport
{
    InstallReport() { GetGlobalCallbacks().graphicsInitialized.Register(&JoinOverlaySlot); }
} s_InstallReport;
} // namespace

int main(int argc, char** argv)
{
    return PlayerMain(GetModuleHandleW(nullptr), argc, argv, 10);
}
