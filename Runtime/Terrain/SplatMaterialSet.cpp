/*
 * Builds and refills the materials that draw a terrain's splat layers and its base map. Both
 * acquire calls start in ChooseShaders, which picks three shaders from the template or by name and
 * keeps them while the template pointer stays the same. Materials are created lazily from those
 * shaders, cached in the set, and given their properties and textures again on later requests. A
 * different template destroys them all, since each is bound to the shader it was made with.
 * AcquirePassMaterials walks the layers in order and hands each one to AssignLayer, which fills
 * one slot of the current pass.
 */
#include "Runtime/Terrain/SplatMaterialSet.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>

namespace
{
// Null both when there is no script mapper and when the mapper finds nothing; ChooseShaders tests
// for null to move on to its next fallback.
Shader* FindShaderByName(const char* name)
{
    ScriptMapper* mapper = GetScriptMapper();
    return mapper ? mapper->FindShader(name) : nullptr;
}

// Array index is the channel inside a pass, so splat[2] and normal[2] belong to the same layer.
struct SplatPropertyNames
{
    FastPropertyName mainTex{"_MainTex"};
    FastPropertyName control{"_Control"};
    FastPropertyName splat[SplatMaterialSet::kLayersPerPass] = {
        FastPropertyName("_Splat0"), FastPropertyName("_Splat1"), FastPropertyName("_Splat2"),
        FastPropertyName("_Splat3")};
    FastPropertyName normal[SplatMaterialSet::kLayersPerPass] = {
        FastPropertyName("_Normal0"), FastPropertyName("_Normal1"), FastPropertyName("_Normal2"),
        FastPropertyName("_Normal3")};
};

// The names are built on the first call, not during static initialization, and then shared by
// every set.
const SplatPropertyNames& SplatNames()
{
    static const SplatPropertyNames names;
    return names;
}

Texture2D* LayerTexture(InstanceID id)
{
    return dynamic_object_cast<Texture2D>(DereferenceInstanceID(id));
}

// Overwrites what the material held, so callers set the terrain's own textures after it, never
// before.
void CopyTemplate(Material& material, Material& templateMaterial)
{
    material.CopyPropertiesFromMaterial(templateMaterial);
    material.SetShaderKeywords(templateMaterial.GetShaderKeywords());
}

void SetBaseMapIfPresent(Material& material, Texture2D* baseMap)
{
    if (material.HasProperty(SplatNames().mainTex))
        material.SetTexture(SplatNames().mainTex, baseMap);
}
} // namespace

SplatMaterialSet::SplatMaterialSet(TerrainData& data) : m_Data(data) {}

SplatMaterialSet::~SplatMaterialSet() { DestroyMaterials(); }

// Clearing the shaders as well as the materials makes the next ChooseShaders call choose afresh,
// even for the same template. Pointers handed out earlier by the acquire calls are dead after
// this.
void SplatMaterialSet::DestroyMaterials()
{
    m_BaseMapShader = m_FirstPassShader = m_AddPassShader = nullptr;
    for (Material*& pass : m_Passes)
    {
        if (pass)
            DestroyOneObject(pass);
        pass = nullptr;
    }
    if (m_BaseMapMaterial)
        DestroyOneObject(m_BaseMapMaterial);
    m_BaseMapMaterial = nullptr;
    m_Template = nullptr;
}

void SplatMaterialSet::ChooseShaders(Material* templateMaterial)
{
    // The base-map shader doubles as the "already chosen" mark: while it is null, the lookups run
    // again on each request.
    if (m_BaseMapShader && templateMaterial == m_Template)
        return;
    if (templateMaterial != m_Template)
    {
        // DestroyMaterials also nulls m_Template, so the new template has to be stored after it.
        DestroyMaterials();
        m_Template = templateMaterial;
    }
    if (templateMaterial)
    {
        m_FirstPassShader = templateMaterial->GetShader();
        if (m_FirstPassShader)
        {
            m_AddPassShader = m_FirstPassShader->GetDependency("AddPassShader");
            m_BaseMapShader = m_FirstPassShader->GetDependency("BaseMapShader");
        }
    }
    // Each shader falls back separately: a template that names no add-pass shader keeps its own
    // first pass and gets the built-in add pass.
    if (!m_BaseMapShader)
        m_BaseMapShader = FindShaderByName("Diffuse");
    if (!m_FirstPassShader)
        m_FirstPassShader = FindShaderByName("Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass");
    if (!m_AddPassShader)
        m_AddPassShader = FindShaderByName("Hidden/TerrainEngine/Splatmap/Lightmap-AddPass");
    if (!m_FirstPassShader || !m_AddPassShader)
    {
        Shader* diffuse = FindShaderByName("Diffuse");
        if (!m_FirstPassShader)
            m_FirstPassShader = diffuse;
        if (!m_AddPassShader)
            m_AddPassShader = diffuse;
        // Static, so the error appears once per process, not once per set.
        static bool logged = false;
        if (!logged)
        {
            logged = true;
            ErrorString("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse "
                        "shader in Graphics settings.");
        }
    }
}

Material* SplatMaterialSet::AcquireBaseMapMaterial(Material* templateMaterial)
{
    ChooseShaders(templateMaterial);
    Texture2D* baseMap = m_Data.GetSplatDatabase().GetBaseMap();
    const SplatPropertyNames& names = SplatNames();
    // A base map replaced or lost since leaves the material without one: make it again.
    if (m_BaseMapMaterial && !m_BaseMapMaterial->GetTexture(names.mainTex))
    {
        DestroyOneObject(m_BaseMapMaterial);
        m_BaseMapMaterial = nullptr;
    }
    if (!m_BaseMapMaterial)
    {
        m_BaseMapMaterial = Material::CreateMaterial(m_BaseMapShader, kHideAndDontSave);
        m_BaseMapMaterial->SetTexture(names.mainTex, baseMap);
    }
    if (templateMaterial)
    {
        // The copy can replace the main texture with the template's, so the base map is set again
        // afterwards.
        CopyTemplate(*m_BaseMapMaterial, *templateMaterial);
        m_BaseMapMaterial->SetTexture(names.mainTex, baseMap);
    }
    return m_BaseMapMaterial;
}

// The result points at the set's own array. Only the first passCount entries are meant to be
// drawn: later ones may be null, or left from a time with more layers.
Material* const* SplatMaterialSet::AcquirePassMaterials(Material* templateMaterial, int* passCount)
{
    ChooseShaders(templateMaterial);
    SplatDatabase& splats = m_Data.GetSplatDatabase();
    const SplatPropertyNames& names = SplatNames();
    Texture2D* baseMap = splats.GetBaseMap();
    const int layers = int(splats.GetSplatPrototypes().size());
    const int maxLayers = kMaxPasses * kLayersPerPass;
    if (layers > maxLayers && !m_WarnedTooManyLayers)
    {
        m_WarnedTooManyLayers = true;
        WarningStringObject(Format("Terrain has %d splat layers: only the first %d are drawn.", layers, maxLayers)
                                .c_str(),
                            m_Data.GetInstanceID());
    }
    // At least one round runs, so a terrain without layers still gets a first pass, with its
    // control texture and first slot cleared. Ten layers give passes 0, 1 and 2, the last with two
    // slots filled.
    const int drawn = std::min(std::max(layers, 1), maxLayers);
    int pass = -1;
    for (int i = 0; i < drawn; ++i)
    {
        if (i / kLayersPerPass != pass)
        {
            pass = i / kLayersPerPass;
            Material*& material = m_Passes[pass];
            if (!material)
            {
                material = Material::CreateMaterial(pass == 0 ? m_FirstPassShader : m_AddPassShader, kHideAndDontSave);
                // Each pass is queued its index above its shader's own queue, so that later passes
                // draw after the earlier ones they add to.
                material->SetCustomRenderQueue(material->GetActualRenderQueue() + pass);
            }
            if (templateMaterial)
                CopyTemplate(*material, *templateMaterial);
            SetBaseMapIfPresent(*material, baseMap);
            // A shader not tagged for four splats gets no control texture or layers here. The loop
            // ends, but this pass still counts: stopping at pass 0 gives a passCount of 1.
            if (material->GetTag("SplatCount", false, std::string()) != "4")
                break;
        }
        Material& material = *m_Passes[pass];
        material.SetTexture(names.control, pass < layers ? splats.GetAlphamapTexture(pass) : nullptr);
        // Layer 6 lands in pass 1, channel 6 - 1 * 4 = 2.
        AssignLayer(material, i - pass * kLayersPerPass, i, true);
    }
    *passCount = pass + 1;
    return m_Passes;
}

// Slots the shader doesn't declare are skipped. Without withNormalMaps the normal slot is left as
// it was, not cleared.
void SplatMaterialSet::AssignLayer(Material& material, int channel, int layer, bool withNormalMaps)
{
    const SplatPropertyNames& names = SplatNames();
    const bool hasSplat = material.HasProperty(names.splat[channel]);
    const bool hasNormal = withNormalMaps && material.HasProperty(names.normal[channel]);
    const std::vector<SplatPrototype>& prototypes = m_Data.GetSplatDatabase().GetSplatPrototypes();
    if (layer < int(prototypes.size()))
    {
        const SplatPrototype& prototype = prototypes[layer];
        const Vector3f size = m_Data.GetHeightmap().GetSize();
        // Scale is the number of repeats across the terrain, and the offset is counted in tiles. A
        // terrain 1000 wide with tiles of 10 and an offset of 5 gives a scale of 100 and an offset
        // of 5 / 1000 * 100 = 0.5. The tile's y runs along the terrain's z.
        const Vector2f scale(size.x / prototype.tileSize.x, size.z / prototype.tileSize.y);
        const Vector2f offset(prototype.tileOffset.x / size.x * scale.x, prototype.tileOffset.y / size.z * scale.y);
        if (hasSplat)
        {
            material.SetTexture(names.splat[channel], LayerTexture(prototype.texture.GetInstanceID()));
            material.SetTextureScale(names.splat[channel], scale);
            material.SetTextureOffset(names.splat[channel], offset);
        }
        if (hasNormal)
            material.SetTexture(names.normal[channel], LayerTexture(prototype.normalMap.GetInstanceID()));
    }
    else
    {
        // A layer index past the list empties the slot, so no texture from an earlier request
        // stays in it.
        if (hasSplat)
            material.SetTexture(names.splat[channel], nullptr);
        if (hasNormal)
            material.SetTexture(names.normal[channel], nullptr);
    }
}
