#pragma once
// The deferred (light pre-pass) loop: a base pass writes normals into a
// screen texture and marks pixels in the stencil buffer, each light adds
// itself into a light buffer over its volume, and a final pass draws the
// objects again with the gathered light. What has no pre-pass sub-shader
// comes back as leftovers for the forward loop.
//
//   dynamic_array<RenderObjectData> leftovers(kMemDynamicArray);
//   PrePassResults out;
//   RenderPrePass(loop, loop.opaqueObjects, leftovers, out, linear);
//
// Main thread only; the textures it makes are the loop's temporaries.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Rendering/RenderLoops/RenderLoop.h"

#include <cstdint>

class Mesh;
class RenderTexture;

// Stencil bits of the base pass: every drawn pixel, pixels lit by neither
// lightmaps nor probes, pixels beyond the shadow distance. The light passes
// mark their volumes with the fourth; the lowest four go to layers that some
// light leaves out.
constexpr int kPrePassStencilDrawn = 0x80;
constexpr int kPrePassStencilUnbaked = 0x40;
constexpr int kPrePassStencilBeyondShadows = 0x20;
constexpr int kPrePassStencilVolume = 0x10;

// The stencil bit of each layer (-1 for none): the layers outside the mask
// that every light lights take 0x08, 0x04, 0x02, 0x01 in layer order while
// bits remain.
struct LayerStencilBits
{
    int bits[32];
    int excludedLayerCount = 0;

    void Build(uint32_t litByEveryLight);
    int BitOf(int layer) const { return layer >= 0 && layer < 32 && bits[layer] > 0 ? bits[layer] : 0; }
    // The bits of the layers this light's culling mask leaves out.
    int ExcludedBits(uint32_t lightCullingMask) const;
};

// The base pass's stencil reference of one object.
int PrePassBaseStencilRef(bool lightmappedOrProbeLit, bool beyondShadowDistance, int layerBit);

// The built-in light volume of a point light: the finer sphere once the light
// covers more than a quarter of the viewport's height.
const char* PointLightVolumeMeshName(float viewportHeightFraction);

struct PrePassResults
{
    // The texture standing for the camera's depth texture (normals until a
    // resolved or separate depth texture was made).
    RenderTexture* depthTexture = nullptr;
    RenderTexture* depthNormals = nullptr;
    RenderTexture* collectedShadows = nullptr;
    bool separateDepth = false;
    // Lights drawn into the light buffer this render.
    int lightsDrawn = 0;
};

// Draws the opaque queue through the light pre-pass. False (and every object
// in the leftovers) when the camera has no render texture to draw into.
bool RenderPrePass(CameraRenderLoop& loop, dynamic_array<RenderObjectData>& queue,
                   dynamic_array<RenderObjectData>& leftovers, PrePassResults& out, bool linearColorSpace);
