/*
 * Answers culling's questions about the scene from the renderer registry. Each request for lists
 * copies the registry's nodes into arrays owned by one static object and hands out pointers into
 * them, so the lists hold only until the next request. Visibility results travel the other way,
 * back to the registry. With no registry, the lists come out empty and the other calls do nothing
 * to the scene.
 */
#include "Runtime/Rendering/RenderLoops/RegistryCullingAnswers.h"

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Rendering/Core/RendererBase.h"
#include "Runtime/Rendering/Core/SceneCullingServices.h"
#include "Runtime/Rendering/Core/SceneRendererRegistry.h"

namespace
{
class RegistryCullingAnswers : public SceneCullingServices
{
public:
    void RecalculateDirtyBounds() override
    {
        if (SceneRendererRegistry* registry = GetSceneRendererRegistryPtr())
            registry->UpdateDirtyBounds();
    }

    void GetRendererLists(RendererCullingList lists[3]) override
    {
        // Resetting first leaves three empty lists when there is no registry; the occluded list
        // stays empty in either case.
        lists[kCullListOccluded] = RendererCullingList();
        lists[kCullListDynamic] = RendererCullingList();
        lists[kCullListSceneIntermediate] = RendererCullingList();
        SceneRendererRegistry* registry = GetSceneRendererRegistryPtr();
        if (!registry)
            return;
        // The registry keeps its nodes in its own layout; culling reads entries.
        const int count = registry->GetDynamicNodeCount();
        const SceneNode* nodes = registry->GetDynamicNodes();
        // The resize leaves new entries unset, so the loop has to write the fields itself,
        // including the zero flag.
        m_Dynamic.resize_uninitialized(size_t(count));
        for (int i = 0; i < count; ++i)
        {
            m_Dynamic[i].renderer = nodes[i].renderer;
            m_Dynamic[i].layer = nodes[i].layer;
            m_Dynamic[i].sendWillRenderObject = 0;
        }
        // These bounds come straight from the registry, so entry i must stay node i; skipping a
        // node in the loop would pair later entries with the wrong bounds.
        lists[kCullListDynamic].bounds = registry->GetDynamicNodeBounds();
        lists[kCullListDynamic].entries = m_Dynamic.data();
        lists[kCullListDynamic].count = size_t(count);

        const size_t intermediate = registry->GetIntermediateRendererCount();
        m_Intermediate.resize_uninitialized(intermediate);
        m_IntermediateBounds.resize_uninitialized(intermediate);
        for (size_t i = 0; i < intermediate; ++i)
        {
            m_Intermediate[i].renderer = registry->GetIntermediateRenderer(i);
            // A null renderer keeps its slot with layer 0, so entries and bounds still line up by
            // index.
            m_Intermediate[i].layer = m_Intermediate[i].renderer ? m_Intermediate[i].renderer->GetLayer() : 0;
            m_Intermediate[i].sendWillRenderObject = 0;
            m_IntermediateBounds[i] = registry->GetIntermediateBounds(i);
        }
        lists[kCullListSceneIntermediate].bounds = m_IntermediateBounds.data();
        lists[kCullListSceneIntermediate].entries = m_Intermediate.data();
        lists[kCullListSceneIntermediate].count = intermediate;
    }

    void GetOcclusionData(const void*& sceneData, const void*& portalData) override
    {
        sceneData = nullptr;
        portalData = nullptr;
    }

    void NotifyVisible(const int* visibleOccluded, size_t occludedCount, const int* visibleDynamic,
                       size_t dynamicCount) override
    {
        // Entries were copied in node order, so index 5 in the dynamic list is node 5 and needs no
        // translation.
        if (SceneRendererRegistry* registry = GetSceneRendererRegistryPtr())
            registry->NotifyVisibleRenderers(visibleOccluded, occludedCount, visibleDynamic, dynamicCount);
    }

    // The sends are empty, matching the zero sendWillRenderObject in both loops.
    void BeginWillRenderObjectSends() override {}
    void SendWillRenderObject(RendererBase&) override {}
    void EndWillRenderObjectSends() override {}

private:
    dynamic_array<CullingInputEntry> m_Dynamic{kMemRenderer};
    dynamic_array<CullingInputEntry> m_Intermediate{kMemRenderer};
    dynamic_array<AABB> m_IntermediateBounds{kMemRenderer};
};

RegistryCullingAnswers s_Answers;
} // namespace

void InstallRegistryCullingAnswers(bool install)
{
    // Passing false installs null in place of the static object.
    SceneCullingServices::Install(install ? &s_Answers : nullptr);
}
