/*
 * Draws objects with one substitute shader, through each object's own material. Both entry points
 * take the current camera's view matrix, collect one entry per object and material in
 * ReplacementEntries, set that matrix on the device and then draw. Collecting settles which
 * sub-shader an object uses or leaves it out, and drawing sorts the entries before it sets passes.
 * The entries hold pointers to the caller's nodes, so the lists passed in must stay unchanged
 * until the draw has finished.
 */
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"
#include "Runtime/Rendering/RenderLoops/RenderObjectSorter.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>

namespace
{
struct ReplacementRenderEntry
{
    ReplacementSortKey key;
    Material* material;
    const VisibleNode* node;
    int materialIndex;
};

class ReplacementEntries
{
public:
    ReplacementEntries(Shader& shader, const EngineString& tag)
        : m_Shader(shader), m_HasTag(!tag.empty()), m_Tag(m_HasTag ? GetShaderTagID(tag.c_str()) : -1)
    {
    }

    void Add(const VisibleNode& node, int materialIndex, float distance)
    {
        RendererBase& renderer = *node.renderer;
        Material* material = PPtr<Material>::DereferenceChecked(renderer.GetMaterial(materialIndex));
        // An empty material slot draws with the default material; the slot is dropped only when
        // that is missing too.
        if (!material)
            material = Material::GetDefaultMaterial();
        if (!material)
            return;
        // Without a tag, sub-shader 0 serves every object. With one, the object's own shader
        // supplies a value for the tag and the substitute must have a sub-shader with the same
        // value. If the object's value is 7 and sub-shader 2 carries 7, the object draws with 2;
        // if no value or no match is found, it is not drawn.
        int subShader = 0;
        if (m_HasTag)
        {
            Shader* own = material->GetShader();
            RuntimeShader* runtime = own ? own->GetRuntimeShader() : nullptr;
            const ShaderTagID value = runtime ? runtime->GetTag(m_Tag, true) : -1;
            if (value == -1)
                return;
            subShader = m_Shader.GetSubShaderWithTagValue(m_Tag, value);
            if (subShader == -1)
                return;
        }
        ReplacementRenderEntry entry;
        entry.key = ReplacementSortKey{renderer.GetSortKey(), subShader, distance, renderer.GetDistanceSortingOrder()};
        entry.material = material;
        entry.node = &node;
        entry.materialIndex = materialIndex;
        m_Entries.push_back(entry);
    }

    void Draw()
    {
        // A stable sort keeps entries with equal keys in the order they were added, so a
        // renderer's materials that share a sub-shader draw in material order.
        std::stable_sort(m_Entries.begin(), m_Entries.end(),
                         [](const ReplacementRenderEntry& a, const ReplacementRenderEntry& b) {
                             return ReplacementOrderLess(a.key, b.key);
                         });
        RuntimeShader* runtime = m_Shader.GetRuntimeShader();
        if (!runtime)
            return;
        GfxDevice& device = GetGfxDevice();
        for (const ReplacementRenderEntry& entry : m_Entries)
        {
            const int subShader = entry.key.subShaderIndex;
            // Sub-shader 0 is chosen untested when there is no tag, so a shader without
            // sub-shaders is caught here.
            if (subShader < 0 || subShader >= int(runtime->subShaders.size()))
                continue;
            RendererBase& renderer = *entry.node->renderer;
            device.SetInverseScale(1.0f);
            if (const MaterialPropertyBlock* block = renderer.GetCustomProperties())
                entry.material->ApplyCustomProperties(*block, m_Shader, subShader);
            const int passCount = int(runtime->subShaders[subShader]->passes.size());
            for (int pass = 0; pass < passCount; ++pass)
                if (const VertexChannelBinding* channels = entry.material->SetPassWithShader(&m_Shader, pass, subShader))
                    DrawObjectNow(*entry.node, renderer.GetSubsetIndex(entry.materialIndex), *channels);
        }
    }

private:
    Shader& m_Shader;
    // Must stay declared before m_Tag, whose initializer reads it: members are initialized in
    // declaration order.
    bool m_HasTag;
    ShaderTagID m_Tag;
    dynamic_array<ReplacementRenderEntry> m_Entries{kMemTempAlloc};
};

// Falls back to identity when there is no manager or current camera; distances are then plain
// world z.
Matrix4x4f CurrentViewMatrix()
{
    RenderManager* manager = GetRenderManagerPtr();
    Camera* camera = manager ? manager->GetCurrentCameraPtr() : nullptr;
    return camera ? camera->GetWorldToCameraMatrix() : Matrix4x4f::identity;
}
} // namespace

void RenderNodesWithReplacement(const dynamic_array<VisibleNode>& nodes, Shader& shader, const EngineString& tag)
{
    const Matrix4x4f view = CurrentViewMatrix();
    ReplacementEntries entries(shader, tag);
    for (const VisibleNode& node : nodes)
    {
        if (!node.renderer)
            continue;
        const Vector3f center = node.transformInfo.worldAABB.GetCenter();
        // View-space z of the bounds' centre, the third matrix row times the point. With an
        // identity view, centres at z -5 and -20 give -5 and -20; the larger, -5, is the nearer.
        const float distance = view.Get(2, 0) * center.x + view.Get(2, 1) * center.y + view.Get(2, 2) * center.z +
                               view.Get(2, 3);
        const int count = node.renderer->GetMaterialCount();
        for (int i = 0; i < count; ++i)
            entries.Add(node, i, distance);
    }
    GetGfxDevice().SetViewMatrix(view.GetPtr());
    entries.Draw();
}

void RenderObjectsWithReplacement(const dynamic_array<RenderObjectData>& objects, Shader& shader,
                                  const EngineString& tag)
{
    const Matrix4x4f view = CurrentViewMatrix();
    ReplacementEntries entries(shader, tag);
    // The distance was already worked out for these objects, and each one names a single material,
    // so nothing is computed or expanded here.
    for (const RenderObjectData& object : objects)
        entries.Add(*object.visibleNode, object.materialIndex, object.sortDistance);
    GetGfxDevice().SetViewMatrix(view.GetPtr());
    entries.Draw();
}
