#pragma once
// One-frame renderers without a game object (the scripts' Graphics.DrawMesh,
// terrain and UI draws): a list of scene records and their world bounds that
// culling walks like the scene's own nodes. The scene keeps one list for the
// frame's cameras, every camera one of its own; clearing destroys the
// renderers (they belong to the list).
//
//   IntermediateRenderers& list = camera.GetIntermediateRenderers();
//   list.Add(renderer, layer);
//   ... cull and draw ...
//   list.Clear(0);
//
// Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"

class RendererBase;

class IntermediateRenderers
{
public:
    IntermediateRenderers();
    ~IntermediateRenderers() { Clear(0); }
    IntermediateRenderers(const IntermediateRenderers&) = delete;
    IntermediateRenderers& operator=(const IntermediateRenderers&) = delete;

    // Takes the renderer over; returns its world bounds as stored.
    const AABB& Add(RendererBase* renderer, int layer);
    // Destroys the renderers from first on and shrinks the list to it.
    void Clear(size_t first);

    size_t Size() const { return m_Nodes.size(); }
    const SceneNode* GetNodes() const { return m_Nodes.data(); }
    const AABB* GetBounds() const { return m_Bounds.data(); }
    RendererBase* GetRenderer(size_t index) const { return m_Nodes[index].renderer; }
    const AABB& GetBounds(size_t index) const { return m_Bounds[index]; }

private:
    dynamic_array<SceneNode> m_Nodes;
    dynamic_array<AABB> m_Bounds;
};
