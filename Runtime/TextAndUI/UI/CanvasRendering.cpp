// How canvases reach the screen: overlays drawn straight onto the frame after
// the cameras, camera and world-space canvases handed to cameras as one-frame
// mesh draws that the cameras sort with the scene.

#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/Meshes/Components/MeshDrawing.h"
#include "Runtime/Meshes/Components/MeshIntermediateRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/TagsAndLayers/TagManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/TextAndUI/UI/Canvas.h"
#include "Runtime/TextAndUI/UI/CanvasManager.h"

namespace
{
constexpr float kZTestAlways = 8.0f;
constexpr float kZTestLessEqual = 4.0f;

// A copy: drawing a canvas may change the list (scripts, nested relinking).
std::vector<Canvas*> CanvasesOfMode(const CanvasManager& manager, int mode)
{
    // The manager's order is kept, so overlays come out by ascending sorting order and camera
    // canvases farthest first.
    std::vector<Canvas*> out;
    for (Canvas* canvas : manager.GetCanvases())
        if (canvas->GetRenderMode() == mode)
            out.push_back(canvas);
    return out;
}

// Walks the batch map: a nested placeholder visits the next nested canvas, any
// other sub-mesh is drawn; without batches every nested canvas is visited.
template <class Nested, class Draw>
void WalkBatches(Canvas& canvas, bool hasBatches, Nested visitNested, Draw draw)
{
    // One position runs through all batch sets, so the nested canvases must be in the same order
    // as their placeholders. With nested canvases A and B and the flags no, yes, no, yes, the walk
    // draws sub-mesh 0, visits A, draws sub-mesh 2 and visits B. That interleaving is what puts a
    // nested canvas between its parent's elements.
    const std::vector<Canvas*> nested = canvas.GetNestedCanvases();
    size_t next = 0;
    if (nested.empty() || hasBatches)
    {
        for (const auto& [index, entry] : canvas.GetBatches())
            for (int i = 0; i < entry.GetSubMeshCount(); ++i)
            {
                if (entry.nestedFlags[i] && next < nested.size())
                    visitNested(*nested[next++]);
                else if (!entry.nestedFlags[i] && !entry.refused)
                    draw(entry, i);
                // A placeholder without its nested canvas (it went since the rebuild) draws nothing.
            }
        return;
    }
    // Without batches there are no placeholders to follow, so the nested canvases are visited in
    // list order.
    for (Canvas* c : nested)
        visitNested(*c);
}
} // namespace

// The value is a global shader property and holds until the next call, so each group of canvases
// sets its own mode before it draws or emits anything.
void SetGUIZTestMode(float mode)
{
    static const FastPropertyName name("zarvo_GUIZTestMode");
    GetGlobalProperties().SetFloat(name, mode);
}

void DrawCanvasBatch(const CanvasBatchSet& entry, int subMesh)
{
    // The sub-mesh number also indexes the materials and property blocks, which run parallel to
    // the mesh's sub-meshes.
    if (subMesh < 0 || subMesh >= int(entry.materials.size()))
        return;
    Material* material = dynamic_object_cast<Material>(Object::IDToPointer(entry.materials[subMesh]));
    Mesh* mesh = entry.GetMesh();
    if (!material || !mesh || !IsGfxDevice())
        return;
    Shader* shader = material->GetShader();
    RuntimeShader* runtime = shader ? shader->GetRuntimeShader() : nullptr;
    const int subShader = shader ? shader->GetActiveSubShaderIndex() : 0;
    if (!runtime || subShader < 0 || subShader >= int(runtime->subShaders.size()))
        return;
    const SubShader& sub = *runtime->subShaders[subShader];
    // The loop ends at the shorter of the material's pass count and the sub-shader's pass list, so
    // the index is valid for both.
    for (int p = 0, passes = material->GetPassCount(); p < passes && p < int(sub.passes.size()); ++p)
    {
        // Lit passes belong to cameras' render loops, never to the canvas's own drawing.
        if (sub.passes[p]->GetLightMode() != kLightModeAlways)
            continue;
        const VertexChannelBinding* channels = material->SetPass(p, subShader);
        if (!channels)
            continue;
        // The block is applied after SetPass and before the draw, so that its values are laid over
        // those of the material for this sub-mesh.
        if (const MaterialPropertyBlock* block = entry.propertyBlocks[subMesh])
            GetGfxDevice().SetMaterialProperties(*block);
        DrawMeshRaw(reinterpret_cast<const ChannelAssignments&>(*channels), *mesh, subMesh);
    }
}

void CanvasManager::RenderOverlays()
{
    // The cameras have rendered before this and may have left a smaller viewport, while overlays
    // cover the whole window.
    if (IsGfxDevice())
        SetViewportFromRect(GetRenderManager().GetWindowRect());
    SetGUIZTestMode(kZTestAlways);
    for (Canvas* canvas : CanvasesOfMode(*this, Canvas::kScreenSpaceOverlay))
        if (Contains(canvas))
            RenderOverlay(*canvas);
}

void CanvasManager::RenderOverlay(Canvas& canvas)
{
    // The batches are brought up to date before the walk reads them. A canvas with nothing of its
    // own to draw still goes on when it has nested canvases.
    const bool hasBatches = canvas.UpdateCanvasBatches();
    if (!hasBatches && canvas.GetNestedCanvases().empty())
        return;
    const bool device = IsGfxDevice();
    if (device)
        GetGfxDevice().SetSRGBWrite(QueryActiveColorSpace() == kLinearColorSpace);
    WalkBatches(
        canvas, hasBatches, [this](Canvas& nested) { RenderOverlay(nested); },
        [&canvas, device](const CanvasBatchSet& entry, int i) {
            if (!device)
                return;
            const ScreenManagerInterface& screen = ScreenManagerInterface::Get();
            Matrix4x4f ortho;
            // One canvas unit is one pixel, with the origin at the lower left. On a 1920 by 1080
            // screen, x = 0 maps to -1, 960 to 0 and 1920 to 1, and y = 540 maps to 0.
            ortho.SetOrtho(0.0f, float(screen.GetWidth()), 0.0f, float(screen.GetHeight()), -1000.0f, 1000.0f);
            const Matrix4x4f projection = ortho * canvas.GetRootLocalToWorld();
            Matrix4x4f identity;
            identity.SetIdentity();
            GfxDevice& gfx = GetGfxDevice();
            // The canvas's placement is already part of the projection, so world and view stay
            // identity. The matrices are set for every draw because a nested canvas visited in
            // between sets its own.
            gfx.SetProjectionMatrix(projection.GetPtr());
            gfx.SetWorldMatrix(identity.GetPtr());
            gfx.SetViewMatrix(identity.GetPtr());
            DrawCanvasBatch(entry, i);
        });
    if (device)
        GetGfxDevice().SetSRGBWrite(false);
}

// Hands a canvas and, recursively, its nested canvases over as mesh draws. The counter is passed
// by reference through the recursion, so it numbers the draws in the order of the walk, across
// parent and nested canvases alike.
void CanvasManager::EmitCanvas(Canvas& canvas, Camera* camera, uint16_t& counter)
{
    const bool hasBatches = canvas.UpdateCanvasBatches();
    if (!hasBatches && canvas.GetNestedCanvases().empty())
        return;
    const int layer = int(canvas.GetGameObject().GetLayer());
    const Matrix4x4f matrix = canvas.GetRootLocalToWorld();
    Canvas* sortingRoot = canvas.GetSortingRoot();
    const int16_t sortingLayerValue =
        int16_t(TagManager::GetSortingLayerValueFromUniqueID(int(canvas.GetRootCanvas()->GetSortingLayerID())));
    const int16_t sortingOrder = int16_t(sortingRoot->GetSortingOrder());
    WalkBatches(
        canvas, hasBatches, [&](Canvas& nested) { EmitCanvas(nested, camera, counter); },
        [&](const CanvasBatchSet& entry, int i) {
            // Counting before use makes the first draw number 1. If a parent draws, visits a
            // nested canvas with two batches and draws again, the numbers are 1, 2 and 3, then 4.
            ++counter;
            Material* material = dynamic_object_cast<Material>(Object::IDToPointer(entry.materials[i]));
            const MinMaxAABB& root = canvas.GetRootCanvasBounds();
            // Every draw of a canvas gets the root canvas's bounds, so the bounds cannot tell the
            // draws apart and the counter has to. Invalid bounds are replaced by a zero-sized box
            // at the origin.
            const AABB bounds = root.IsValid() ? AABB(root) : AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
            MeshIntermediateRenderer* draw = AddMeshIntermediateRendererWithDistanceSortingOrder(
                matrix, entry.GetMesh(), int16_t(counter), bounds, material, layer, false, false, i,
                camera ? &camera->GetIntermediateRenderers() : nullptr);
            // Without a draw object there is nothing to carry the property block or the sort key;
            // the number already taken is not given back.
            if (!draw)
                return;
            if (const MaterialPropertyBlock* block = entry.propertyBlocks[i])
                draw->SetPropertyBlock(*block);
            draw->SetSortKey(sortingLayerValue, sortingOrder);
        });
}

void CanvasManager::EmitWorldSpaceCanvases()
{
    SetGUIZTestMode(kZTestLessEqual);
    // The counter starts anew with each call but runs on from canvas to canvas: after a first
    // canvas with three draws, the next one begins at 4.
    uint16_t counter = 0;
    for (Canvas* canvas : CanvasesOfMode(*this, Canvas::kWorldSpace))
        if (Contains(canvas))
            EmitCanvas(*canvas, nullptr, counter);
}

void CanvasManager::EmitCameraCanvases()
{
    SetGUIZTestMode(kZTestLessEqual);
    uint16_t counter = 0;
    for (Canvas* canvas : CanvasesOfMode(*this, Canvas::kScreenSpaceCamera))
        if (Contains(canvas))
            if (Camera* camera = canvas->GetWorldCamera())
                EmitCanvas(*canvas, camera, counter);
}

void CanvasManager::EmitCanvasesForCamera(Camera& camera)
{
    SetGUIZTestMode(kZTestLessEqual);
    uint16_t counter = 0;
    // The whole list is copied, not one mode at a time, so camera and world-space canvases share
    // one counter in list order. The mode is read only after Contains has confirmed that the
    // canvas is still listed.
    const std::vector<Canvas*> canvases = m_Canvases;
    for (Canvas* canvas : canvases)
    {
        if (!Contains(canvas))
            continue;
        const int mode = canvas->GetRenderMode();
        if (mode == Canvas::kWorldSpace || (mode == Canvas::kScreenSpaceCamera && canvas->GetWorldCamera() == &camera))
            EmitCanvas(*canvas, &camera, counter);
    }
}
