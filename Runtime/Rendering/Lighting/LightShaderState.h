#pragma once
// A renderer's light selection and lightmap turned into device state before
// each pass: the built-in light vectors and matrices of the forward base and
// additive passes, the light and lightmap keywords of the global set, the
// device's fixed-function lights and the built-in lightmap textures. Every
// call overwrites global state; nothing carries over. Main thread only.
//
//   SetupForwardBaseLights(set);                        // base pass: SH, vertex lights, main light
//   SetupForwardAddLight(visible.light, visible.fade);  // one additive pass per pixel light

#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <vector>

class GfxDevice;
class Light;
class Material;
struct ObjectLightSet;
struct VisibleLight;

void SetupForwardBaseLights(const ObjectLightSet& set);
void SetupForwardAddLight(const Light& light, float fade);
// The first count lights (at most the device's) as fixed-function lights, each with its fade.
void SetupVertexLightsForObject(int count, const VisibleLight* const* lights);
// Every non-null light, numbered without gaps, and the level's ambient: the
// scripts' Graphics.SetupVertexLights.
void SetupVertexLights(const std::vector<Light*>& lights);

// The additive pass's scissor: the light's screen rectangle (fractions) in
// the camera's viewport (pixels), offset by the viewport's corner unless asked not to.
void SetLightScissorRect(const Rectf& lightRect, const Rectf& viewport, bool noOffset, GfxDevice& device);
// rect: x, y, width, height in pixels.
void SetScissorState(bool enable, const int rect[4], GfxDevice& device);

// The textures of one stored lightmap.
struct LightmapTextures
{
    InstanceID lightmap = 0;
    InstanceID indirectLightmap = 0;
    InstanceID thirdLightmap = 0;
};

// Binds lightmap index and its "LIGHTMAP_ON" keywords when it exists; else
// "LIGHTMAP_OFF" and "DIRLIGHTMAP_OFF" and false. lightmapsMode 2 is directional.
bool SetupLightmaps(const LightmapTextures* lightmaps, int lightmapCount, int lightmapsMode, int index,
                    const Vector4f& tilingOffset, bool useMatrix);

// The current quality level's soft vegetation.
bool IsSoftVegetationEnabled();
// False only for a pass that requires soft vegetation while it is off.
bool IsPassAllowedByQuality(int passIndex, const Material& material);
