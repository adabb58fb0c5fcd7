/*
 * Appends each renderer's scene record and its world bounds to two arrays in step, so one index
 * serves both.
 */
#include "Runtime/RenderingCore/IntermediateRenderers.h"

#include "Runtime/RenderingCore/RendererBase.h"

IntermediateRenderers::IntermediateRenderers() : m_Nodes(kMemDynamicArray), m_Bounds(kMemDynamicArray)
{
}

const AABB& IntermediateRenderers::Add(RendererBase* renderer, int layer)
{
    SceneNode node;
    node.renderer = renderer;
    node.layer = layer;
    m_Nodes.push_back(node);
    m_Bounds.push_back(renderer->GetWorldAABB());
    // The reference points into the array, so a later Add or Clear can leave it dangling.
    return m_Bounds.back();
}

void IntermediateRenderers::Clear(size_t first)
{
    if (first >= m_Nodes.size())
        return;
    for (size_t i = first; i < m_Nodes.size(); ++i)
        delete m_Nodes[i].renderer;
    m_Nodes.resize_uninitialized(first);
    m_Bounds.resize_uninitialized(first);
}
