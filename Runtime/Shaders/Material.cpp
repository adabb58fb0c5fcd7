/*
 * Turns a material's saved values into a live property sheet, and the sheet into device state when
 * a pass is set. BuildProperties copies the shader's default sheet and writes the saved values
 * over it; later changes go to the sheet and, for names already saved, to the saved set too.
 * Hashes of the values are refreshed along the way, and one of them is the state key handed to
 * each applied pass. SetPass and SetShadowPass replay recorded passes while these still fit, and
 * drop them once the cache is marked invalid. A released sheet is built again by the next
 * GetProperties.
 */
#include "Runtime/Shaders/Material.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDisplayList.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Shaders/KeywordIndexTable.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/PassRenderState.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGfxPropertyServices.h"
#include "Runtime/Shaders/ShaderPassApply.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_CLASS(Material)

namespace
{
// Held by ID, so that a destroyed default material resolves to null and GetDefaultMaterial makes
// another.
InstanceID s_DefaultMaterial = 0;
// Materials whose sheets go at the end of the frame (by ID: they may die first).
std::vector<InstanceID> s_QueuedSheetReleases;

bool IsLinear()
{
    return QueryActiveColorSpace() == kLinearColorSpace;
}

ColorRGBAf ToLinear(const ColorRGBAf& color)
{
    // Alpha is passed through unconverted.
    return ColorRGBAf(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b), color.a);
}

Material* NewMaterialObject()
{
    auto* material = static_cast<Material*>(
        Object::CreateByClassID(ClassID(Material), 0, kMemBaseObject, kCreateObjectDefault));
    if (!material)
        return nullptr;
    // No shader is assigned yet, so the sheet built here comes from the error shader. Callers that
    // set m_Shader afterwards must call BuildProperties again or replace the sheet.
    material->Reset();
    material->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return material;
}

ShaderPass* PassAt(const Shader& shader, int subShaderIndex, int passIndex)
{
    // Null for a shader without a runtime form and for either index out of range, so callers may
    // cast both indices to size_t once they hold a pass.
    const RuntimeShader* runtime = shader.GetRuntimeShader();
    if (!runtime || subShaderIndex < 0 || size_t(subShaderIndex) >= runtime->subShaders.size())
        return nullptr;
    const SubShader& subShader = *runtime->subShaders[size_t(subShaderIndex)];
    return passIndex >= 0 && size_t(passIndex) < subShader.passes.size() ? subShader.passes[size_t(passIndex)]
                                                                         : nullptr;
}

template <class Function>
void ForEachMaterial(Function function)
{
    // The list is gathered before the function runs on the first material.
    dynamic_array<Object*> materials(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Material), &materials, false);
    for (Object* material : materials)
        function(*static_cast<Material*>(material));
}

class ShaderMaterialServices : public MaterialServices
{
public:
    Object* GetDefaultMaterial() override { return Material::GetDefaultMaterial(); }
};
ShaderMaterialServices s_MaterialServices;

void InstallMaterialServices()
{
    MaterialServices::Install(&s_MaterialServices);
    InstallShaderGfxPropertyServices();
}

void UninstallMaterialServices()
{
    // Takes the services out only while they are still the ones installed here, so that a later
    // replacement stays in place.
    if (&MaterialServices::Get() == &s_MaterialServices)
        MaterialServices::Install(nullptr);
    UninstallShaderGfxPropertyServices();
}

RegisterRuntimeInitializeAndCleanup s_MaterialServicesAtStart(InstallMaterialServices, UninstallMaterialServices);
} // namespace

Material::Material(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

Material::~Material()
{
    ReleaseCachedPasses();
    if (m_Properties)
        m_Properties->Release();
}

void Material::FinishLoading(ObjectLoadMode loadMode)
{
    NamedObject::FinishLoading(loadMode);
    // The keyword bits are not stored, so they are derived from the loaded names. This comes
    // before BuildProperties, whose hashes read the bits.
    UpdateKeywordSet();
    BuildProperties();
}

void Material::Reset()
{
    NamedObject::Reset();
    // A negative value means that the shader's own queue applies.
    m_CustomRenderQueue = -1;
    ReleaseProperties();
    // With the saved set empty, BuildProperties below fills it from the shader's defaults.
    m_SavedProperties = ZarvoPropertySheet();
    UpdateKeywordSet();
    BuildProperties();
}

int Material::GetMemorySizeEstimate()
{
    return int(sizeof(Material)) + (m_Properties ? m_Properties->GetRuntimeMemorySize() : 0);
}

// ---- Creation

Material* Material::CreateMaterial(Shader* shader, HideFlags hideFlags)
{
    Material* material = NewMaterialObject();
    if (!material)
        return nullptr;
    material->SetHideFlags(hideFlags);
    if (shader)
        material->SetName(shader->GetName());
    material->m_Shader = shader;
    // Replaces the sheet that NewMaterialObject built before the shader was known.
    material->BuildProperties();
    return material;
}

Material* Material::CreateMaterialCopy(const Material& source, HideFlags hideFlags)
{
    Material* material = NewMaterialObject();
    if (!material)
        return nullptr;
    material->SetHideFlags(hideFlags);
    material->SetName(source.GetName());
    material->m_Shader = source.m_Shader;
    MergeSavedProperties(material->m_SavedProperties, source.m_SavedProperties);
    // The sheet is built from the shader's defaults and the saved values, so what lives only in
    // the source's sheet, such as a matrix, does not come along. GetInstantiatedMaterial copies
    // the sheet itself.
    material->BuildProperties();
    return material;
}

Material* Material::CreateMaterialFromShaderText(const char* text, HideFlags hideFlags)
{
    auto* shader =
        static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    if (!shader)
        return nullptr;
    shader->Reset();
    shader->SetHideFlags(hideFlags);
    // Null text becomes an empty script. The shader gets the material's hide flags but is a
    // separate object, which the material's destructor does not destroy.
    shader->SetScript(EngineString(text ? text : ""));
    shader->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return CreateMaterial(shader, hideFlags);
}

Material* Material::GetDefaultMaterial()
{
    if (auto* existing = dynamic_object_cast<Material>(Object::IDToPointer(s_DefaultMaterial)))
        return existing;
    // "Diffuse" comes from the script mapper; without a mapper or such a shader, the error shader
    // stands in.
    Shader* shader = nullptr;
    if (ScriptMapper* mapper = GetScriptMapper())
        shader = mapper->FindShader("Diffuse");
    if (!shader)
        shader = GetErrorShader();
    Material* material = CreateMaterial(shader, kHideAndDontSave);
    // On failure 0 is stored, and the next call tries again.
    s_DefaultMaterial = material ? material->GetInstanceID() : 0;
    return material;
}

ProceduralMaterialService::~ProceduralMaterialService() = default;

Material* Material::GetInstantiatedMaterial(Material* material, Object* renderer, bool allowedInEditMode)
{
    if (!material)
        material = GetDefaultMaterial();
    if (!material)
        return nullptr;
    const InstanceID rendererID = renderer ? renderer->GetInstanceID() : 0;
    // A material already owned by this renderer is returned as it is, so asking repeatedly makes
    // one copy, not one for each call.
    if (material->m_Owner == rendererID)
        return material;
    // This only logs; the copy is still made.
    if (!allowedInEditMode && !IsApplicationPlaying())
        ErrorStringObject("Instantiating material due to calling renderer.material during edit mode. This will leak "
                          "materials into the scene. You most likely want to use renderer.sharedMaterial instead.",
                          rendererID);
    // A procedural material is copied by its own class, with its inputs and textures.
    Material* copy = nullptr;
    if (material->IsDerivedFrom(ClassID(ProceduralMaterial)))
        copy = ProceduralMaterialService::Get().CloneForRenderer(*material);
    // Reached for a plain material, and for a procedural one whose service gave no copy.
    if (!copy)
        copy = NewMaterialObject();
    if (!copy)
        return nullptr;
    copy->SetName((std::string(material->GetName()) + " (Instance)").c_str());
    copy->m_Shader = material->m_Shader;
    copy->m_Owner = rendererID;
    if (material->m_Properties)
    {
        // A new material arrives with a sheet of its own, which must be released before the
        // pointer is overwritten.
        if (copy->m_Properties)
            copy->m_Properties->Release();
        // Copying the live sheet keeps values that the saved set does not hold, such as matrices
        // and compute buffers. The copy then needs its owner set to the new material.
        copy->m_Properties = PropertySheet::CreateCopy(*material->m_Properties);
        copy->m_Properties->SetOwner(copy);
    }
    copy->m_CustomRenderQueue = material->m_CustomRenderQueue;
    copy->m_SavedProperties = material->m_SavedProperties;
    copy->m_ShaderKeywords = material->m_ShaderKeywords;
    copy->m_KeywordSet = material->m_KeywordSet;
    // Shader, sheet and keywords now equal the source's, so its hashes are taken over rather than
    // computed again.
    copy->m_ShadowCasterHash = material->m_ShadowCasterHash;
    copy->m_ShadowCollectorHash = material->m_ShadowCollectorHash;
    copy->m_StateKeyHash = material->m_StateKeyHash;
    return copy;
}

// ---- Shader, queue, keywords

Shader* Material::GetShader() const
{
    // When the reference is empty or its shader is gone, the error shader answers. The hash
    // methods read m_Shader directly and so do not follow this fallback.
    if (Shader* shader = m_Shader)
        return shader;
    return GetErrorShader();
}

void Material::SetShader(Shader* shader)
{
    m_Shader = shader;
    // The rebuild starts from the new shader's defaults and applies the saved values it declares.
    // Saved values it does not declare stay in the saved set, so switching back to the former
    // shader finds them again.
    if (shader)
        BuildProperties();
}

int Material::GetActualRenderQueue() const
{
    // Zero is a valid custom queue: 0 is returned as it stands, while -1 falls through to the
    // shader's queue.
    if (m_CustomRenderQueue >= 0)
        return m_CustomRenderQueue;
    const Shader* shader = GetShader();
    const RuntimeShader* runtime = shader ? shader->GetRuntimeShader() : nullptr;
    return runtime ? runtime->queue : kDefaultRenderQueue;
}

int Material::GetPassCount() const
{
    const Shader* shader = GetShader();
    return shader ? shader->GetPassCount() : 0;
}

std::string Material::GetTag(const char* tag, bool activeOnly, const std::string& fallback) const
{
    const Shader* shader = GetShader();
    const RuntimeShader* runtime = shader ? shader->GetRuntimeShader() : nullptr;
    if (!runtime || !tag)
        return fallback;
    // The runtime shader answers -1 for a tag without a value, which selects the fallback.
    const ShaderTagID value = runtime->GetTag(GetShaderTagID(tag), activeOnly);
    return value != -1 ? std::string(GetShaderTagName(value)) : fallback;
}

void Material::UpdateKeywordSet()
{
    // Rebuilt from the names each time, so the mask cannot keep a bit whose name has gone. A name
    // at index 19 sets bit 19, mask 0x80000. A name first seen here takes one of the 64 shared
    // indices; when none is left, it stays in the list but sets no bit.
    m_KeywordSet.Reset();
    for (const std::string& keyword : m_ShaderKeywords)
        m_KeywordSet.Enable(KeywordIndexTable::Create(keyword.c_str()));
}

void Material::EnableKeyword(const std::string& keyword)
{
    // A name already listed is not added a second time, and the hashes need no refresh.
    if (std::find(m_ShaderKeywords.begin(), m_ShaderKeywords.end(), keyword) != m_ShaderKeywords.end())
        return;
    m_ShaderKeywords.push_back(keyword);
    // The bits must be current before UpdateHashes, which mixes the mask into the shadow hashes.
    // The recorded passes need no invalidation for this, because SetPassCached compares the
    // keyword mask on each use.
    UpdateKeywordSet();
    UpdateHashes();
}

void Material::DisableKeyword(const std::string& keyword)
{
    auto found = std::find(m_ShaderKeywords.begin(), m_ShaderKeywords.end(), keyword);
    if (found == m_ShaderKeywords.end())
        return;
    m_ShaderKeywords.erase(found);
    UpdateKeywordSet();
    UpdateHashes();
}

void Material::SetShaderKeywords(const std::vector<std::string>& keywords)
{
    m_ShaderKeywords = keywords;
    UpdateKeywordSet();
    UpdateHashes();
}

// ---- The sheet

PropertySheet* Material::GetProperties()
{
    // Builds the sheet on first need, or after a release. The result can still be null, when the
    // shader has no runtime form or no defaults, so callers check it.
    if (!m_Properties)
        BuildProperties();
    return m_Properties;
}

void Material::ReleaseProperties()
{
    if (m_Properties)
        m_Properties->Release();
    // Nulling the pointer is what makes GetProperties build again. The recorded passes hold values
    // of the old sheet and must go with it.
    m_Properties = nullptr;
    InvalidatePassCache();
}

void Material::QueueSheetRelease()
{
    // The flag keeps a material from entering the queue twice before the queue is worked off.
    if (m_SheetReleaseQueued)
        return;
    m_SheetReleaseQueued = true;
    s_QueuedSheetReleases.push_back(GetInstanceID());
}

void ApplyDirtyMaterials()
{
    if (s_QueuedSheetReleases.empty())
        return;
    std::vector<InstanceID> queued;
    // Swapping empties the shared queue before any sheet is released, so a material queued during
    // the loop waits for the next call instead of changing the vector being walked.
    queued.swap(s_QueuedSheetReleases);
    for (InstanceID id : queued)
    {
        // A material destroyed since it was queued resolves to null and is skipped.
        if (auto* material = dynamic_object_cast<Material>(Object::IDToPointer(id)))
        {
            // Without this the material could not be queued again.
            material->m_SheetReleaseQueued = false;
            material->ReleaseProperties();
        }
    }
}

void Material::BuildProperties()
{
    // The old sheet goes first, so an early return below leaves no sheet rather than one made for
    // another shader.
    ReleaseProperties();
    Shader* shader = GetShader();
    const RuntimeShader* runtime = shader ? shader->GetRuntimeShader() : nullptr;
    if (!runtime || !runtime->defaults)
        return;
    // The material writes to its own copy; the shader's defaults are shared and stay as they are.
    m_Properties = PropertySheet::CreateCopy(*runtime->defaults);
    m_Properties->SetOwner(this);
    InvalidatePassCache();
    // Missing entries are added before the saved values are applied, so the declared floats and
    // vectors have a saved entry that the setters can update later.
    AddMissingSavedProperties(*runtime->defaults);
    ApplySavedProperties(*m_Properties);
    // Comes last, because the hashes are computed from the finished sheet.
    UpdateHashes();
}

bool Material::AddMissingSavedProperties(const PropertySheet& defaults)
{
    bool added = false;
    for (const auto& [index, value] : defaults.GetFloats())
    {
        FastPropertyName name;
        name.index = index;
        // emplace leaves an existing entry alone: with 0.7 saved and a default of 0.5, 0.7 stays
        // and nothing counts as added. The colours and textures below follow the same rule.
        added |= m_SavedProperties.m_Floats.emplace(name, value).second;
    }
    // The companions of the declared textures are the textures' business, not saved colours.
    std::vector<const Vector4f*> companions;
    for (const auto& [index, entry] : defaults.GetTexEnvs())
    {
        companions.push_back(entry.scaleOffset);
        companions.push_back(entry.texelSize);
    }
    for (const auto& [index, value] : defaults.GetVectors())
    {
        // Companions are recognised by address, not by value, so a declared vector that happens to
        // equal a texture's scale and offset is still saved.
        if (std::find(companions.begin(), companions.end(), &value) != companions.end())
            continue;
        FastPropertyName name;
        name.index = index;
        added |= m_SavedProperties.m_Colors.emplace(name, ColorRGBAf(value.x, value.y, value.z, value.w)).second;
    }
    for (const auto& [index, entry] : defaults.GetTexEnvs())
    {
        FastPropertyName name;
        name.index = index;
        ZarvoTexEnv saved;
        // Only scale and offset are taken from the default binding. Without a binding, the entry
        // keeps the values it was constructed with.
        if (entry.texEnv)
        {
            saved.m_Scale = entry.texEnv->GetScale();
            saved.m_Offset = entry.texEnv->GetOffset();
        }
        added |= m_SavedProperties.m_TexEnvs.emplace(name, saved).second;
    }
    return added;
}

void Material::ApplySavedProperties(PropertySheet& sheet)
{
    // Saved values that the sheet does not declare are skipped, not erased, here and in the two
    // loops below.
    for (const auto& [name, value] : m_SavedProperties.m_Floats)
        if (sheet.GetFloats().count(name.index))
            sheet.SetFloat(name, value);
    const bool linear = IsLinear();
    for (const auto& [name, color] : m_SavedProperties.m_Colors)
    {
        if (!sheet.GetVectors().count(name.index))
            continue;
        // Saved colours are in gamma space, while the sheet holds what the shader reads. In linear
        // space a colour channel of 0.5 goes in as about 0.214. Vectors not marked as colours are
        // written unchanged.
        const ColorRGBAf value = linear && sheet.IsColorProperty(name) ? ToLinear(color) : color;
        sheet.SetVector(name, Vector4f(value.r, value.g, value.b, value.a));
    }
    for (const auto& [name, saved] : m_SavedProperties.m_TexEnvs)
    {
        if (!sheet.GetTexEnvs().count(name.index))
            continue;
        Texture* texture = saved.m_Texture;
        sheet.SetTextureWithScaleOffset(name, texture, saved.m_Scale.x, saved.m_Scale.y, saved.m_Offset.x,
                                        saved.m_Offset.y);
    }
}

void Material::MergeSavedProperties(ZarvoPropertySheet& destination, const ZarvoPropertySheet& source)
{
    // insert does not overwrite: with 0.5 in the destination and 0.8 in the source, 0.5 remains.
    // Only names the destination lacks are taken over.
    destination.m_Floats.insert(source.m_Floats.begin(), source.m_Floats.end());
    destination.m_Colors.insert(source.m_Colors.begin(), source.m_Colors.end());
    destination.m_TexEnvs.insert(source.m_TexEnvs.begin(), source.m_TexEnvs.end());
}

// ---- Accessors

void Material::SetColor(FastPropertyName name, const ColorRGBAf& color)
{
    // The saved set takes the colour as given, before any conversion, and only under a name it
    // already has. A colour set under another name lives in the sheet alone and is lost when the
    // sheet is built again.
    auto saved = m_SavedProperties.m_Colors.find(name);
    if (saved != m_SavedProperties.m_Colors.end())
        saved->second = color;
    if (PropertySheet* sheet = GetProperties())
    {
        const ColorRGBAf value = sheet->IsColorProperty(name) ? GammaToActiveColorSpace(color) : color;
        sheet->SetVector(name, Vector4f(value.r, value.g, value.b, value.a));
    }
    // The recorded passes contain the old value. The hashes are refreshed after the sheet is
    // written, since they read it.
    InvalidatePassCache();
    UpdateHashesForProperty(name);
}

void Material::SetColorComponent(FastPropertyName name, int component, float value)
{
    // The component indexes straight into the colour's four floats, so anything outside 0..3 is
    // ignored.
    if (component < 0 || component > 3)
        return;
    auto saved = m_SavedProperties.m_Colors.find(name);
    if (saved != m_SavedProperties.m_Colors.end())
        saved->second.GetPtr()[component] = value;
    if (PropertySheet* sheet = GetProperties())
        sheet->SetVectorComponent(name, component,
                                  sheet->IsColorProperty(name) && IsLinear() ? GammaToLinearSpace(value) : value);
    InvalidatePassCache();
    UpdateHashesForProperty(name);
}

ColorRGBAf Material::GetColor(FastPropertyName name)
{
    const PropertySheet* sheet = GetProperties();
    const Vector4f* value = sheet ? sheet->GetVector(name) : nullptr;
    // The name must be among the sheet's own vectors; a value GetVector finds without that counts
    // as absent and gives transparent black.
    if (!value || !sheet->GetVectors().count(name.index))
        return ColorRGBAf(0, 0, 0, 0);
    ColorRGBAf color(value->x, value->y, value->z, value->w);
    // Reverses the conversion done on setting, so 0.5 stored as about 0.214 reads back as about
    // 0.5.
    if (sheet->IsColorProperty(name) && IsLinear())
        color = ColorRGBAf(LinearToGammaSpace(color.r), LinearToGammaSpace(color.g), LinearToGammaSpace(color.b),
                           color.a);
    return color;
}

void Material::SetFloat(FastPropertyName name, float value)
{
    auto saved = m_SavedProperties.m_Floats.find(name);
    if (saved != m_SavedProperties.m_Floats.end())
        saved->second = value;
    if (PropertySheet* sheet = GetProperties())
        sheet->SetFloat(name, value);
    InvalidatePassCache();
    UpdateHashesForProperty(name);
}

float Material::GetFloat(FastPropertyName name)
{
    const PropertySheet* sheet = GetProperties();
    const float* value = sheet ? sheet->GetFloat(name) : nullptr;
    // Absent properties read as 0, which looks the same as a stored 0; HasProperty tells them
    // apart.
    return value ? *value : 0.0f;
}

void Material::SetMatrix(FastPropertyName name, const Matrix4x4f& matrix)
{
    // A matrix is kept as an array of 16 floats in the sheet only. It is not saved, so it must be
    // set again after the sheet is released.
    if (PropertySheet* sheet = GetProperties())
        sheet->SetValueArray(name, 16, matrix.GetPtr());
    InvalidatePassCache();
    UpdateHashesForProperty(name);
}

Matrix4x4f Material::GetMatrix(FastPropertyName name)
{
    Matrix4x4f matrix;
    const PropertySheet* sheet = GetProperties();
    int count = 0;
    const float* values = sheet ? sheet->GetValueArray(name, &count) : nullptr;
    // Only an array of exactly 16 floats is read as a matrix; otherwise the default-constructed
    // matrix is returned.
    if (values && count == 16)
        std::memcpy(matrix.GetPtr(), values, sizeof(float) * 16);
    return matrix;
}

void Material::SetTexture(FastPropertyName name, Texture* texture)
{
    auto saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
        saved->second.m_Texture = texture;
    // Uses the assigned shader, not GetShader, so the sheet is left alone while the error shader
    // stands in. The saved entry above is updated either way.
    const Shader* shader = m_Shader;
    if (shader && shader->GetRuntimeShader())
        if (PropertySheet* sheet = GetProperties())
            sheet->SetTexture(name, texture);
    InvalidatePassCache();
    UpdateHashesForProperty(name);
}

bool Material::SetComputeBuffer(FastPropertyName name, ComputeBufferID buffer)
{
    PropertySheet* sheet = GetProperties();
    if (!sheet)
        return false;
    // Like a matrix, the buffer is held by the sheet alone and does not survive a rebuild.
    sheet->SetComputeBuffer(name, buffer);
    InvalidatePassCache();
    UpdateHashesForProperty(name);
    return true;
}

Texture* Material::GetTexture(FastPropertyName name)
{
    // Read from the saved set, so this call does not build a sheet.
    auto saved = m_SavedProperties.m_TexEnvs.find(name);
    return saved != m_SavedProperties.m_TexEnvs.end() ? static_cast<Texture*>(saved->second.m_Texture) : nullptr;
}

void Material::SetTextureScaleOrOffset(FastPropertyName name, const Vector2f& value, bool scale)
{
    auto saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
        (scale ? saved->second.m_Scale : saved->second.m_Offset) = value;
    if (PropertySheet* sheet = GetProperties())
    {
        if (scale)
            sheet->SetTextureScale(name, value.x, value.y);
        else
            sheet->SetTextureOffset(name, value.x, value.y);
    }
    InvalidatePassCache();
    UpdateHashesForProperty(name);
}

Vector2f Material::GetTextureScaleOrOffset(FastPropertyName name, bool scale)
{
    // The binding's when the sheet has one, else the saved value, else the neutral one.
    const PropertySheet* sheet = GetProperties();
    if (const TexEnv* binding = sheet ? sheet->FindTexEnv(name) : nullptr)
        return scale ? binding->GetScale() : binding->GetOffset();
    auto saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
        return scale ? saved->second.m_Scale : saved->second.m_Offset;
    return scale ? Vector2f(1.0f, 1.0f) : Vector2f(0.0f, 0.0f);
}

bool Material::HasProperty(FastPropertyName name)
{
    const PropertySheet* sheet = GetProperties();
    return sheet && sheet->HasProperty(name);
}

void Material::CopyPropertiesFromMaterial(Material& other)
{
    m_SavedProperties = other.m_SavedProperties;
    ReleaseProperties();
    // The other material may have to build its sheet here, which is why it is not const. Copying
    // that sheet also brings values that are not saved.
    if (const PropertySheet* sheet = other.GetProperties())
    {
        m_Properties = PropertySheet::CreateCopy(*sheet);
        m_Properties->SetOwner(this);
    }
    InvalidatePassCache();
    // The shader and keywords of this material are unchanged, so its hashes are computed anew
    // rather than copied.
    UpdateHashes();
}

// ---- Hashes

void Material::UpdateHashes()
{
    // Cleared first, so that a material without a runtime shader or sheet ends with zeros rather
    // than stale hashes.
    m_ShadowCasterHash = m_ShadowCollectorHash = m_StateKeyHash = 0;
    Shader* shader = m_Shader;
    RuntimeShader* runtime = shader ? shader->GetRuntimeShader() : nullptr;
    if (!runtime || !m_Properties)
        return;
    // Only the material's own keywords count here; the global ones are left out.
    const uint64_t keywords = m_KeywordSet.GetMask();
    if (const ShaderPass* caster = shader->GetShadowCasterPass())
        m_ShadowCasterHash = caster->ComputeParameterHash(keywords, m_Properties);
    if (const ShaderPass* collector = shader->GetShadowCollectorPass())
        m_ShadowCollectorHash = collector->ComputeParameterHash(keywords, m_Properties);
    // The key covers just the properties that the shader's states depend on, so materials that
    // differ only in other values can share a key. The states for a new key are created at once,
    // because ApplyWithKeywords later passes just the key.
    m_StateKeyHash = StateKeyHash(runtime->stateProperties, m_Properties);
    runtime->CreateStatesForKey(m_StateKeyHash, m_Properties);
}

void Material::UpdateHashesForProperty(FastPropertyName name)
{
    Shader* shader = m_Shader;
    RuntimeShader* runtime = shader ? shader->GetRuntimeShader() : nullptr;
    if (!runtime || !m_Properties)
        return;
    const uint64_t keywords = m_KeywordSet.GetMask();
    // Recomputes only the hashes that the changed property feeds. The caller must have written the
    // sheet already.
    if (const ShaderPass* caster = shader->GetShadowCasterPass(); caster && caster->usedProperties.Contains(name))
        m_ShadowCasterHash = caster->ComputeParameterHash(keywords, m_Properties);
    if (const ShaderPass* collector = shader->GetShadowCollectorPass();
        collector && collector->usedProperties.Contains(name))
        m_ShadowCollectorHash = collector->ComputeParameterHash(keywords, m_Properties);
    if (std::find(runtime->stateProperties.begin(), runtime->stateProperties.end(), name.index) !=
        runtime->stateProperties.end())
    {
        m_StateKeyHash = StateKeyHash(runtime->stateProperties, m_Properties);
        runtime->CreateStatesForKey(m_StateKeyHash, m_Properties);
    }
}

void Material::UpdateAllHashes()
{
    ForEachMaterial([](Material& material) { material.UpdateHashes(); });
}

// ---- Passes

const VertexChannelBinding* Material::ApplyWithKeywords(Shader& shader, ShaderPass* pass, uint32_t stateKey)
{
    if (!pass)
        return nullptr;
    // The material's keywords join the global ones for this pass only.
    ShaderKeywordSet& global = GetGlobalShaderKeywords();
    // With global mask 0x1 and material mask 0x4, the pass is applied under 0x5 and the global
    // mask returns to 0x1. Without the restore, this material's keywords would leak into whatever
    // is drawn next.
    const uint64_t saved = global.GetMask();
    global.SetMask(saved | m_KeywordSet.GetMask());
    const VertexChannelBinding* result = pass->ApplyPass(stateKey, m_Properties, &shader);
    global.SetMask(saved);
    return result;
}

void Material::ReleaseCachedPasses()
{
    auto release = [](CachedPassState& entry) {
        if (entry.recording)
            entry.recording->Release();
        entry.recording = nullptr;
    };
    // The records keep their size and only lose their recordings, so the next use of an entry
    // records again.
    for (SubShaderPassCache& record : m_PassCache)
    {
        for (CachedPassState& entry : record.passes)
            release(entry);
        release(record.shadowCaster);
        release(record.shadowCollector);
    }
    m_PassCacheInvalid = false;
}

void Material::ReleaseAllCachedPasses()
{
    ForEachMaterial([](Material& material) { material.ReleaseCachedPasses(); });
}

const VertexChannelBinding* Material::SetPassCached(Shader& shader, ShaderPass* pass, bool canRecord,
                                                    CachedPassState* entry)
{
    if (!pass)
        return nullptr;
    // The same union that ApplyWithKeywords puts in effect, so a recording is compared with the
    // keywords it would be applied under.
    const uint64_t keywords = GetGlobalShaderKeywords().GetMask() | m_KeywordSet.GetMask();
    if (entry && entry->recording)
    {
        // A recording fits one keyword mask and one fog mode. One made under 0x5 is not replayed
        // under 0x7, even if the material itself has not changed.
        if (entry->keywords == keywords && entry->fogMode == GetDefaultFogMode())
        {
            entry->recording->Call();
            return entry->result;
        }
        // The entry holds one recording, so the one that no longer fits is released before another
        // can take its place.
        entry->recording->Release();
        entry->recording = nullptr;
    }
    GfxDevice& device = GetGfxDevice();
    // A device that cannot record gets the pass applied each time.
    const bool recording = entry && canRecord && device.BeginRecording();
    // The pass is applied whether or not it is being recorded; recording only lets the next call
    // skip this work.
    const VertexChannelBinding* result = ApplyWithKeywords(shader, pass, m_StateKeyHash);
    GfxDisplayList* list = nullptr;
    // EndRecording is called only after a successful BeginRecording. If no list comes out, the
    // entry stays empty and the result is still returned.
    if (recording && device.EndRecording(&list) && list)
    {
        // The entry now holds the list, until ReleaseCachedPasses or a change of keywords or fog
        // mode releases it.
        entry->recording = list;
        entry->result = result;
        entry->keywords = keywords;
        entry->fogMode = GetDefaultFogMode();
    }
    return result;
}

const VertexChannelBinding* Material::SetPass(int passIndex, int subShaderIndex)
{
    Shader* shader = GetShader();
    // GetProperties may build a sheet and so invalidate the cache. It must therefore run before
    // the m_PassCacheInvalid check below.
    if (!shader || !GetProperties() || !IsGfxDevice())
        return nullptr;
    if (m_PassCacheInvalid)
        ReleaseCachedPasses();
    ShaderPass* pass = PassAt(*shader, subShaderIndex, passIndex);
    if (!pass)
        return nullptr;
    // The cache grows on demand: setting a pass of subshader 2 on an empty cache makes three
    // records. The reference taken next is valid because the resize is already done.
    if (m_PassCache.size() <= size_t(subShaderIndex))
        m_PassCache.resize(size_t(subShaderIndex) + 1);
    std::vector<CachedPassState>& entries = m_PassCache[size_t(subShaderIndex)].passes;
    if (entries.size() <= size_t(passIndex))
        entries.resize(size_t(passIndex) + 1);
    return SetPassCached(*shader, pass, shader->CanCachePass(subShaderIndex, passIndex), &entries[size_t(passIndex)]);
}

const VertexChannelBinding* Material::SetPassWithShader(Shader* shader, int passIndex, int subShaderIndex)
{
    // A foreign shader bypasses the cache, whose entries are found by subshader and pass index
    // alone and could not tell two shaders apart.
    if (!shader || shader == GetShader())
        return SetPass(passIndex, subShaderIndex);
    if (!GetProperties() || !IsGfxDevice())
        return nullptr;
    return ApplyWithKeywords(*shader, PassAt(*shader, subShaderIndex, passIndex), m_StateKeyHash);
}

const VertexChannelBinding* Material::SetShadowPass(int subShaderIndex, bool caster)
{
    Shader* shader = GetShader();
    // PassAt does not check the index here, and a negative one would become huge in the casts
    // below.
    if (!shader || !GetProperties() || !IsGfxDevice() || subShaderIndex < 0)
        return nullptr;
    if (m_PassCacheInvalid)
        ReleaseCachedPasses();
    if (m_PassCache.size() <= size_t(subShaderIndex))
        m_PassCache.resize(size_t(subShaderIndex) + 1);
    SubShaderPassCache& record = m_PassCache[size_t(subShaderIndex)];
    ShaderPass* pass = caster ? shader->GetShadowCasterPassForSubShader(subShaderIndex)
                              : shader->GetShadowCollectorPassForSubShader(subShaderIndex);
    // Grab passes and passes with stateDependsOnUndeclared are applied anew each time instead of
    // being replayed.
    const bool canRecord = pass && pass->kind != kShaderPassGrab && !pass->stateDependsOnUndeclared;
    // Shadow passes have their own slots beside the numbered ones, so they do not displace
    // recordings made by SetPass.
    return SetPassCached(*shader, pass, canRecord, caster ? &record.shadowCaster : &record.shadowCollector);
}

template <class TransferFunction>
void Material::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    // Only the source data is stored. FinishLoading derives the keyword bits, the sheet and the
    // hashes from it.
    transfer.Transfer(m_Shader, "m_Shader");
    transfer.Transfer(m_ShaderKeywords, "m_ShaderKeywords");
    transfer.Transfer(m_CustomRenderQueue, "m_CustomRenderQueue");
    transfer.Transfer(m_SavedProperties, "m_SavedProperties");
}

IMPLEMENT_OBJECT_SERIALIZE(Material)

void FreeMaterialPropertyTables()
{
    // Materials that are used again afterwards get their sheet back through GetProperties.
    ForEachMaterial([](Material& material) { material.ReleaseProperties(); });
    s_QueuedSheetReleases.clear();
    s_QueuedSheetReleases.shrink_to_fit();
}

void QueueSheetReleaseOfMaterialsUsing(const Shader& shader)
{
    // Sheets are queued, not released here, so they stay in use until ApplyDirtyMaterials runs.
    ForEachMaterial([&shader](Material& material) {
        if (material.GetShaderReference() == &shader)
            material.QueueSheetRelease();
    });
}
