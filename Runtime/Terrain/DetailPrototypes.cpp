// The detail prototypes' templates and the detail atlas they are drawn from.

#include "Runtime/Terrain/DetailDatabase.h"

#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureAtlas.h"

#include <vector>

namespace
{
// Side limit handed to PackTextures for the atlas that all prototypes share.
constexpr int kDetailAtlasMaxSize = 2048;

// Empties all five arrays together, so nothing of an earlier build stays behind when a prototype's
// mesh or texture is gone.
void ClearTemplate(DetailPrototype& prototype)
{
    prototype.templateVertices.clear();
    prototype.templateNormals.clear();
    prototype.templateUVs.clear();
    prototype.templateColors.clear();
    prototype.templateTriangles.clear();
}

// The mesh prototype's template from its game object; false (template
// empty) when any part of it is missing. The atlas source is its material's "_MainTex".
bool SetMeshTemplate(DetailPrototype& prototype, Texture2D*& source)
{
    GameObject* object = prototype.prototype;
    if (!object)
        return false;
    Renderer* renderer = object->QueryComponent<Renderer>();
    // Exactly one material is accepted, because a template has a single atlas source and the
    // triangles of all submeshes are merged under it.
    if (!renderer || renderer->GetMaterialCount() != 1)
        return false;
    Material* material = PPtr<Material>::DereferenceChecked(renderer->GetMaterial(0));
    MeshFilter* filter = object->QueryComponent<MeshFilter>();
    Mesh* mesh = filter ? filter->GetSharedMesh() : nullptr;
    if (!material || !mesh)
        return false;
    const uint32_t count = mesh->GetVertexCount();
    const VertexData& data = mesh->GetVertexData();
    // Texture coordinates are required: RemapIntoAtlas has to move them into the prototype's atlas
    // rectangle.
    if (count == 0 || !data.HasChannel(kShaderChannelTexCoord0))
        return false;
    std::vector<uint32_t> indices;
    // The submeshes' triangles are joined into one list; the template keeps no record of where a
    // submesh began.
    for (uint32_t subMesh = 0; subMesh < mesh->GetSubMeshCount(); ++subMesh)
    {
        std::vector<uint32_t> part;
        mesh->GetIndices(part, subMesh);
        indices.insert(indices.end(), part.begin(), part.end());
    }
    // A template of more vertices than one patch mesh holds could never be placed.
    if (indices.empty() || count > uint32_t(kDetailPatchMaxVertices))
        return false;
    // The indices are used on template arrays of exactly count entries, so a single index at or
    // past count rejects the whole mesh.
    for (uint32_t index : indices)
        if (index >= count)
            return false;

    // All checks are done by now, so the prototype is written only when the template can be
    // completed, and each vertex array gets count entries.
    prototype.templateVertices.resize(count);
    mesh->GetVertices(prototype.templateVertices.data());
    prototype.templateUVs.resize(count);
    mesh->CopyUvChannel(0, prototype.templateUVs.data());
    // A mesh without colours gets opaque white for each vertex, and one without normals gets
    // straight up, so the arrays stay parallel to the vertices.
    if (data.HasChannel(kShaderChannelColor))
    {
        prototype.templateColors.resize(count);
        mesh->GetColors32(prototype.templateColors.data());
    }
    else
        prototype.templateColors.assign(count, ColorRGBA32(255, 255, 255, 255));
    if (data.HasChannel(kShaderChannelNormal))
    {
        prototype.templateNormals.resize(count);
        mesh->GetNormals(prototype.templateNormals.data());
    }
    else
        prototype.templateNormals.assign(count, Vector3f(0, 1, 0));
    prototype.templateTriangles.assign(indices.begin(), indices.end());

    // Static, so the name is resolved once. If the cast yields null, the template still counts as
    // built and only its atlas source is missing.
    static const FastPropertyName kMainTex("_MainTex");
    source = dynamic_object_cast<Texture2D>(material->GetTexture(kMainTex));
    return true;
}

// Scales and shifts each UV from the texture's own 0 to 1 range into its rectangle. With rect
// (0.5, 0, 0.25, 0.5), UV (1, 1) becomes (0.75, 0.5). It overwrites the UVs, so it may run only
// once for each template build; a second pass would shrink them again.
void RemapIntoAtlas(DetailPrototype& prototype, const Rectf& rect)
{
    for (Vector2f& uv : prototype.templateUVs)
        uv = Vector2f(rect.x + rect.width * uv.x, rect.y + rect.height * uv.y);
}
} // namespace

// A unit quad standing on the ground, centred on x = 0 and reaching from y 0 to 1. Its corners run
// low left, high left, high right, low right, and the two triangles share the edge from corner 0
// to corner 2.
void DetailDatabase::SetBillboardTemplate(DetailPrototype& prototype)
{
    // The low corners carry alpha 0 (the shader waves by it), the high ones 255.
    prototype.templateVertices = {Vector3f(-0.5f, 0, 0), Vector3f(-0.5f, 1, 0), Vector3f(0.5f, 1, 0),
                                  Vector3f(0.5f, 0, 0)};
    prototype.templateUVs = {Vector2f(0, 0), Vector2f(0, 1), Vector2f(1, 1), Vector2f(1, 0)};
    prototype.templateColors = {ColorRGBA32(160, 160, 160, 0), ColorRGBA32(255, 255, 255, 255),
                                ColorRGBA32(255, 255, 255, 255), ColorRGBA32(160, 160, 160, 0)};
    prototype.templateTriangles = {0, 1, 2, 2, 3, 0};
    // Unlike a mesh template, a billboard has no normals, so code that reads templateNormals must
    // allow for an empty array.
    prototype.templateNormals.clear();
}

// The atlas is created in RefreshPrototypes and held by instance ID, so it has to be destroyed
// here along with the database.
DetailDatabase::~DetailDatabase()
{
    if (m_AtlasID != 0)
        DestroyObjectByInstanceID(m_AtlasID);
}

// Resolves the ID anew on each call. Null means that no atlas was made yet or that the ID no
// longer leads to a texture; RefreshPrototypes then creates one.
Texture2D* DetailDatabase::GetAtlas() const
{
    return m_AtlasID != 0 ? dynamic_object_cast<Texture2D>(Object::IDToPointer(m_AtlasID)) : nullptr;
}

void DetailDatabase::PrepareAtlasOnLoaderThread()
{
    // The packer makes device-sized textures and runs on the main thread: here
    // only the preload list is checked, so that the first refresh can take it.
    m_PreloadResolved = false;
    if (m_PreloadTextureAtlasData.empty())
        return;
    // One entry without an ID, or one that is not a Texture2D, rejects the whole list, since
    // entries are matched to prototypes by position.
    for (const auto& entry : m_PreloadTextureAtlasData)
    {
        Object* object = entry.GetInstanceID() != 0 ? DereferenceInstanceIDThreadSafe(entry.GetInstanceID()) : nullptr;
        if (!dynamic_object_cast<Texture2D>(object))
            return;
    }
    m_PreloadResolved = true;
}

// Builds in two passes: first each prototype's template and source texture, then one packing of
// all sources, whose rectangles move the UVs. Templates are always rebuilt from their mesh or
// texture, so the UVs are unmapped again before the remap. If no atlas can be created, it returns
// early and m_Dirty keeps its value.
void DetailDatabase::RefreshPrototypes()
{
    const size_t count = m_DetailPrototypes.size();
    std::vector<Texture2D*> sources(count, nullptr);
    for (size_t i = 0; i < count; ++i)
    {
        DetailPrototype& prototype = m_DetailPrototypes[i];
        ClearTemplate(prototype);
        if (prototype.usePrototypeMesh != 0)
        {
            if (!SetMeshTemplate(prototype, sources[i]))
                ClearTemplate(prototype);
        }
        else if (Texture2D* texture =
                     dynamic_object_cast<Texture2D>(DereferenceInstanceID(prototype.prototypeTexture.GetInstanceID())))
        {
            SetBillboardTemplate(prototype);
            sources[i] = texture;
        }
    }

    // A preload list of one texture per prototype, in their order, is the
    // atlas the data was saved with; one of another length (a damaged or
    // edited file) would hand prototypes the wrong rectangles, so the
    // prototypes' own textures are packed instead.
    if (m_PreloadResolved && m_PreloadTextureAtlasData.size() == count)
    {
        // PrepareAtlasOnLoaderThread has already dereferenced these entries, so looking the
        // pointers up by ID is enough. They replace the sources gathered above, while the
        // templates stay.
        for (size_t i = 0; i < count; ++i)
            sources[i] = dynamic_object_cast<Texture2D>(
                Object::IDToPointer(m_PreloadTextureAtlasData[i].GetInstanceID()));
    }
    // The preload list serves one refresh only; later ones pack the prototypes' own textures,
    // which may have changed by then.
    m_PreloadResolved = false;

    // An existing atlas is packed into again, so its instance ID stays the same from one refresh
    // to the next.
    Texture2D* atlas = GetAtlas();
    if (!atlas)
    {
        atlas = static_cast<Texture2D*>(
            Object::CreateByClassID(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault));
        if (!atlas)
            return;
        m_AtlasID = atlas->GetInstanceID();
        atlas->Reset();
        atlas->SetHideFlags(kHideAndDontSave);
        atlas->InitTexture(2, 2, kTexFormatARGB32, Texture2D::kMipmapMask);
        atlas->SetWrapMode(kTexWrapClamp);
        atlas->FinishLoading(kDefaultAwakeFromLoad);
    }
    // The atlas has one colour space value for all its sources, so a single source with a nonzero
    // value sets it to 1 for all.
    int colorSpace = 0;
    for (Texture2D* source : sources)
        if (source && source->GetStoredColorSpace() != 0)
            colorSpace = 1;
    atlas->SetStoredColorSpaceNoDirty(colorSpace);

    // Rectangles start at zero size, one for each prototype, and stay parallel to sources. Without
    // prototypes the packing is skipped and the atlas keeps its contents.
    std::vector<Rectf> rects(count, Rectf(0, 0, 0, 0));
    if (count > 0)
        PackTextures(*atlas, kDetailAtlasMaxSize, int(count), sources.data(), rects.data(), 0, true, false);
    for (size_t i = 0; i < count; ++i)
        RemapIntoAtlas(m_DetailPrototypes[i], rects[i]);
    m_Dirty = false;
}

// Cheap to call each frame: DetailPatchRenderer::Render does so before it binds the atlas or
// builds a patch mesh, as both depend on the refreshed templates.
void DetailDatabase::RefreshPrototypesWhenDirty()
{
    if (m_Dirty)
        RefreshPrototypes();
}

// The refresh runs at once, whatever m_Dirty says, and before the owner's users are told, so they
// find the new templates and atlas when they react.
void DetailDatabase::SetDetailPrototypes(const std::vector<DetailPrototype>& prototypes)
{
    m_DetailPrototypes = prototypes;
    RefreshPrototypes();
    m_Owner.UpdateUsers(FullRefresh);
}
