#pragma once
// Material: a shader and the values of its properties. The values are kept
// twice: the saved properties that are stored with the asset (gamma-space
// colours, texture references with scale and offset, floats) and the runtime
// sheet built from the shader's declared defaults and those saved values,
// which passes read when they are applied.
//
//   Material* material = Material::CreateMaterial(shader, kHideAndDontSave);
//   material->SetColor(FastPropertyName("_Color"), ColorRGBAf(1, 0, 0, 1));
//   const VertexChannelBinding* channels = material->SetPass(0, material->GetShader()->GetActiveSubShaderIndex());
//
// Main thread only. When neither the shader nor the error shader has a
// runtime form there is no sheet: getters answer 0, (0, 0, 0, 0) or false,
// setters keep the saved values only, and passes draw nothing.

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class GfxDisplayList;
class MaterialPropertyBlock;
class PropertySheet;
class Shader;
class ShaderPass;
class Texture;
class VertexChannelBinding;

// A saved texture property.
struct ZarvoTexEnv
{
    Vector2f m_Scale = Vector2f(1.0f, 1.0f);
    Vector2f m_Offset = Vector2f(0.0f, 0.0f);
    PPtr<Texture> m_Texture;

    static const char* GetTypeString() { return "ZarvoTexEnv"; }
    static constexpr bool MightContainPPtr() { return true; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 20; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Texture, "m_Texture");
        transfer.Transfer(m_Scale, "m_Scale");
        transfer.Transfer(m_Offset, "m_Offset");
    }
};

// The stored property values of a material.
struct ZarvoPropertySheet
{
    std::map<FastPropertyName, ZarvoTexEnv> m_TexEnvs;
    std::map<FastPropertyName, float> m_Floats;
    std::map<FastPropertyName, ColorRGBAf> m_Colors;

    static const char* GetTypeString() { return "ZarvoPropertySheet"; }
    static constexpr bool MightContainPPtr() { return true; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_TexEnvs, "m_TexEnvs");
        transfer.Transfer(m_Floats, "m_Floats");
        transfer.Transfer(m_Colors, "m_Colors");
    }
};

class Material;

// Copies of procedural materials (class 185) for renderers. The procedural
// materials' library (a higher one) installs it; without, such a material
// cannot exist, and a renderer would get a plain copy.
class ProceduralMaterialService : public Service<ProceduralMaterialService>
{
public:
    static constexpr const char* kServiceName = "Procedural materials";
    static constexpr const char* kMissingText =
        "Procedural materials are not built into this player: renderers get plain copies of them";
    virtual ~ProceduralMaterialService();
    // A new procedural material with the source's procedural state; its
    // material part is copied by the caller.
    virtual Material* CloneForRenderer(Material& source)
    {
        (void)source;
        ReportMissing("CloneForRenderer");
        return nullptr;
    }
};

class Material : public NamedObject
{
    REGISTER_DERIVED_CLASS(Material, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
    friend void ApplyDirtyMaterials();
public:
    Material(MemoryLabel label, ObjectCreationMode mode);

    void FinishLoading(ObjectLoadMode loadMode) override;
    void Reset() override;
    int GetMemorySizeEstimate() override;

    // ---- Creation.
    static Material* CreateMaterial(Shader* shader, HideFlags hideFlags);
    // The source's name, shader and saved properties; not its keywords or render queue.
    static Material* CreateMaterialCopy(const Material& source, HideFlags hideFlags);
    // A new shader object from the text (with the hide flags) and a material for it.
    static Material* CreateMaterialFromShaderText(const char* text, HideFlags hideFlags);
    // The "Diffuse" shader's material (the error shader's without one), made on first use.
    static Material* GetDefaultMaterial();
    // The renderer's own copy of material (the default material for null):
    // material itself when it already is that renderer's instance.
    static Material* GetInstantiatedMaterial(Material* material, Object* renderer, bool allowedInEditMode);

    // ---- Shader, queue, keywords.
    // The shader, or the error shader when none resolves (null when neither exists).
    Shader* GetShader() const;
    Shader* GetShaderReference() const { return m_Shader; }
    // Null only forgets the shader: the sheet stays as it is.
    void SetShader(Shader* shader);
    int GetCustomRenderQueue() const { return m_CustomRenderQueue; }
    void SetCustomRenderQueue(int queue) { m_CustomRenderQueue = queue; }
    int GetActualRenderQueue() const;
    int GetPassCount() const;
    // The text of the tag's value, or fallback.
    std::string GetTag(const char* tag, bool activeOnly, const std::string& fallback) const;
    void EnableKeyword(const std::string& keyword);
    void DisableKeyword(const std::string& keyword);
    void SetShaderKeywords(const std::vector<std::string>& keywords);
    const std::vector<std::string>& GetShaderKeywords() const { return m_ShaderKeywords; }
    uint64_t GetKeywordMask() const { return m_KeywordSet.GetMask(); }

    // ---- Properties (the sheet is built first when missing).
    void SetColor(FastPropertyName name, const ColorRGBAf& color);
    void SetColorComponent(FastPropertyName name, int component, float value);
    ColorRGBAf GetColor(FastPropertyName name);
    void SetFloat(FastPropertyName name, float value);
    float GetFloat(FastPropertyName name);
    void SetMatrix(FastPropertyName name, const Matrix4x4f& matrix);
    Matrix4x4f GetMatrix(FastPropertyName name);
    void SetTexture(FastPropertyName name, Texture* texture);
    Texture* GetTexture(FastPropertyName name);
    void SetTextureOffset(FastPropertyName name, const Vector2f& offset) { SetTextureScaleOrOffset(name, offset, false); }
    void SetTextureScale(FastPropertyName name, const Vector2f& scale) { SetTextureScaleOrOffset(name, scale, true); }
    Vector2f GetTextureOffset(FastPropertyName name) { return GetTextureScaleOrOffset(name, false); }
    Vector2f GetTextureScale(FastPropertyName name) { return GetTextureScaleOrOffset(name, true); }
    bool HasProperty(FastPropertyName name);
    // A compute buffer's device handle under the name (0 unbinds); false without a sheet.
    bool SetComputeBuffer(FastPropertyName name, ComputeBufferID buffer);
    void CopyPropertiesFromMaterial(Material& other);
    // A renderer's property block written over this material before a draw:
    // floats (1 x 1), colours (1 x 4) and matrices (4 x 4) whose names the
    // sub-shader's passes read; other shapes (textures) are left alone. The
    // values stay in the material until the next renderer writes its own.
    void ApplyCustomProperties(const MaterialPropertyBlock& block, Shader& shader, int subShaderIndex);

    // The sheet, built when missing; null when no shader has a runtime form.
    PropertySheet* GetProperties();
    const ZarvoPropertySheet& GetSavedProperties() const { return m_SavedProperties; }
    void BuildProperties();
    void ReleaseProperties();
    // Drops the sheet at the end of the frame (ApplyDirtyMaterials), not while
    // this frame's draws may still use it; the next use builds it again.
    void QueueSheetRelease();
    bool AddMissingSavedProperties(const PropertySheet& defaults);
    void ApplySavedProperties(PropertySheet& sheet);
    static void MergeSavedProperties(ZarvoPropertySheet& destination, const ZarvoPropertySheet& source);

    // ---- Passes. The binding to draw with, or null.
    const VertexChannelBinding* SetPass(int passIndex, int subShaderIndex);
    // Another shader's pass with this material's values (replacement shaders).
    const VertexChannelBinding* SetPassWithShader(Shader* shader, int passIndex, int subShaderIndex);
    const VertexChannelBinding* SetShadowCasterPass(int subShaderIndex) { return SetShadowPass(subShaderIndex, true); }
    const VertexChannelBinding* SetShadowCollectorPass(int subShaderIndex) { return SetShadowPass(subShaderIndex, false); }

    // Drops every recorded pass set-up (the next SetPass applies and records anew).
    void ReleaseCachedPasses();
    // Raised by every change of the values the recordings hold; the next SetPass drops them.
    void InvalidatePassCache() { m_PassCacheInvalid = true; }
    // Every live material: after shaders were demoted or unloaded.
    static void ReleaseAllCachedPasses();

    void UpdateHashes();
    uint32_t GetStateKeyHash() const { return m_StateKeyHash; }
    uint32_t GetShadowCasterHash() const { return m_ShadowCasterHash; }
    uint32_t GetShadowCollectorHash() const { return m_ShadowCollectorHash; }
    InstanceID GetOwner() const { return m_Owner; }

    // Every live material: hashes again after the shaders were parsed again.
    static void UpdateAllHashes();

protected:
    ~Material() override;

private:
    // One pass set-up as the device recorded it, replayed while the keywords and fog stay.
    struct CachedPassState
    {
        GfxDisplayList* recording = nullptr;
        const VertexChannelBinding* result = nullptr;
        uint64_t keywords = 0;
        int fogMode = 0;
    };
    struct SubShaderPassCache
    {
        std::vector<CachedPassState> passes;
        CachedPassState shadowCaster;
        CachedPassState shadowCollector;
    };

    void UpdateKeywordSet();
    const VertexChannelBinding* SetShadowPass(int subShaderIndex, bool caster);
    const VertexChannelBinding* SetPassCached(Shader& shader, ShaderPass* pass, bool canRecord,
                                              CachedPassState* entry);
    void SetTextureScaleOrOffset(FastPropertyName name, const Vector2f& value, bool scale);
    Vector2f GetTextureScaleOrOffset(FastPropertyName name, bool scale);
    void UpdateHashesForProperty(FastPropertyName name);
    const VertexChannelBinding* ApplyWithKeywords(Shader& shader, ShaderPass* pass, uint32_t stateKey);

    PPtr<Shader> m_Shader;
    PropertySheet* m_Properties = nullptr;
    int m_CustomRenderQueue = -1;
    InstanceID m_Owner = 0;
    ZarvoPropertySheet m_SavedProperties;
    std::vector<std::string> m_ShaderKeywords;
    ShaderKeywordSet m_KeywordSet;
    uint32_t m_ShadowCollectorHash = 0;
    uint32_t m_ShadowCasterHash = 0;
    uint32_t m_StateKeyHash = 0;
    bool m_PassCacheInvalid = false;
    bool m_SheetReleaseQueued = false;
    std::vector<SubShaderPassCache> m_PassCache;
};

// Engine clean-up: every material lets go of its sheet (rebuilt on next use).
void FreeMaterialPropertyTables();
// End of frame: the sheets of the materials queued during the frame are dropped.
void ApplyDirtyMaterials();
// The materials of a shader whose runtime form changed rebuild their sheets from it.
void QueueSheetReleaseOfMaterialsUsing(const Shader& shader);
