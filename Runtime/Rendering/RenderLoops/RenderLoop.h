#pragma once
// One camera's render loop: the visible renderers become render objects (one
// per material), split at queue 2500 into an opaque and a transparent queue,
// and one frame is drawn in a fixed order: the opaque pass (vertex lit or
// forward), the skybox, the opaque image filters, the transparent pass.
//
//   CameraRenderLoop* loop = CameraRenderLoop::Create(camera);
//   DoRenderLoop(*loop, kRenderingPathForward, results);
//   loop->ReleaseTemporaries();          // after the camera rendered
//   CameraRenderLoop::Destroy(loop);
//
// Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Rendering/ImageFilters/ImageFilters.h"

#include <cstdint>
#include <map>

class Camera;
class CameraRenderable;
class Material;
class RenderTexture;
class Shader;
struct CameraCullResults;
struct VisibleNode;

// Queue bounds: up to 2500 is opaque, from 5000 nothing is drawn.
constexpr int kQueueOpaqueLast = 2500;
constexpr int kQueueTransparentFirst = 2501;
constexpr int kQueueEnd = 5000;

struct RenderObjectData
{
    Material* material = nullptr;
    int16_t queue = 0;
    uint16_t subsetIndex = 0;
    // -1 without a replacement shader: the loops pick the sub-shader.
    int16_t subShaderIndex = -1;
    uint16_t materialIndex = 0;
    uint16_t lightmapIndex = 255;
    int16_t distanceSortingOrder = 0;
    int32_t staticBatchIndex = 0;
    // Larger is nearer.
    float sortDistance = 0.0f;
    float viewDepth = 0.0f;
    const VisibleNode* visibleNode = nullptr;
    Shader* shader = nullptr;
    uint16_t sortingLayer = 0;
    int16_t sortingOrder = 0;
};

// The pass word of a pass-list entry: pass index in bits 0-7, the pass's light
// mode in bits 8-15 (forward only), then a first-pass and a multi-pass flag
// whose bits differ between the forward and the vertex-lit loop.
struct RenderPassEntry
{
    uint32_t objectIndex;
    uint32_t passWord;
};

constexpr uint32_t kForwardFirstPassFlag = 1u << 24;
constexpr uint32_t kForwardMultiPassFlag = 1u << 25;
constexpr uint32_t kVertexLitFirstPassFlag = 1u << 16;
constexpr uint32_t kVertexLitMultiPassFlag = 1u << 17;

inline int PassIndexOf(uint32_t passWord) { return int(passWord & 0xFFu); }
inline int LightModeOf(uint32_t passWord) { return int((passWord >> 8) & 0xFFu); }

class CameraRenderLoop
{
public:
    static constexpr int kMaxTemporaries = 8;

    static CameraRenderLoop* Create(Camera& camera);
    static void Destroy(CameraRenderLoop* loop);

    // Copies what every render reads of the camera and empties the queues.
    void BeginRender();
    // Turns the cull results' nodes into render objects in the two queues.
    void BuildRenderObjects(const CameraCullResults& results);

    void AddTemporary(RenderTexture* texture);
    // Back to the pool, then the shader system's grab textures.
    void ReleaseTemporaries();

    Camera& camera;
    const CameraCullResults* cullResults = nullptr;
    Matrix4x4f worldToCamera;
    Rectf renderRect;
    Vector3f cameraPosition;
    bool orthographicSorting = false;
    int queueFirst = 0;
    int queueEnd = kQueueTransparentFirst;
    dynamic_array<RenderObjectData> opaqueObjects;
    dynamic_array<RenderObjectData> transparentObjects;
    ImageFilters imageFilters;
    RenderTexture* temporaries[kMaxTemporaries] = {};
    int temporaryCount = 0;

private:
    explicit CameraRenderLoop(Camera& owner);
};

// Renders one camera: renderingPath 0 vertex lit, 1 forward, 2 deferred
// (the light pre-pass, with the forward loop for what it cannot draw).
void DoRenderLoop(CameraRenderLoop& loop, int renderingPath, CameraCullResults& results);

// The render manager's renderables of one pass, called as the pass's queue
// advances: everything up to a queue before the first object of that queue,
// the rest of the range after the last object.
class RenderableCaller
{
public:
    RenderableCaller(const CameraCullResults& results, int queueFirst, int queueEnd);
    // Before an object of this queue; true when the queue moved on (the caller flushed first).
    bool Advance(int queue);
    void Finish();

private:
    const std::multimap<int, CameraRenderable*>* m_Table;
    std::multimap<int, CameraRenderable*>::const_iterator m_Next;
    const CameraCullResults& m_Results;
    int m_Current;
    int m_End;
    int m_First;
};

// Keeps the device's wireframe switch and puts it back when the scope ends.
class WireframeScope
{
public:
    explicit WireframeScope(bool value);
    ~WireframeScope();
    WireframeScope(const WireframeScope&) = delete;
    WireframeScope& operator=(const WireframeScope&) = delete;

private:
    bool m_Saved;
};
