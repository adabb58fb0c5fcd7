#pragma once
// The materials a terrain draws with: up to 32 splat passes (each blending
// four layers under one alpha texture) and the base-map material for the far
// terrain, made for a game's own material template (or none) and refilled
// from the splat database on every request, so that changes of the template,
// the layers or the alpha maps show on the next frame. One set belongs to each
// terrain renderer; the materials are the set's own (hide flags 13).
//
//   SplatMaterialSet set(*data);
//   int passes = 0;
//   Material* const* materials = set.AcquirePassMaterials(nullptr, &passes);

class Material;
class Shader;
class TerrainData;

class SplatMaterialSet
{
public:
    // Four layers a pass: 32 passes draw 128 layers.
    static constexpr int kMaxPasses = 32;
    static constexpr int kLayersPerPass = 4;

    explicit SplatMaterialSet(TerrainData& data);
    ~SplatMaterialSet();
    SplatMaterialSet(const SplatMaterialSet&) = delete;
    SplatMaterialSet& operator=(const SplatMaterialSet&) = delete;

    // Forgets the shaders and the template and destroys every material.
    void DestroyMaterials();
    void ChooseShaders(Material* templateMaterial);
    Material* AcquireBaseMapMaterial(Material* templateMaterial);
    // The pass materials; passCount gets how many to draw. Layers past the
    // 128 the passes hold are left out, with one warning.
    Material* const* AcquirePassMaterials(Material* templateMaterial, int* passCount);
    // Layer layer's texture, tiling and normal map into slot channel (0..3).
    void AssignLayer(Material& material, int channel, int layer, bool withNormalMaps);

    Shader* GetFirstPassShader() const { return m_FirstPassShader; }
    Shader* GetAddPassShader() const { return m_AddPassShader; }
    Shader* GetBaseMapShader() const { return m_BaseMapShader; }

private:
    TerrainData& m_Data;
    Shader* m_BaseMapShader = nullptr;
    Shader* m_FirstPassShader = nullptr;
    Shader* m_AddPassShader = nullptr;
    Material* m_Passes[kMaxPasses] = {};
    Material* m_BaseMapMaterial = nullptr;
    // Compared, never dereferenced: only its identity picks the shaders.
    Material* m_Template = nullptr;
    bool m_WarnedTooManyLayers = false;
};
