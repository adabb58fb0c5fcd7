/*
 * Keeps a texture's device copy supplied from one of three sources: baked pixels from the file,
 * pixels the engine generated, or a one-pixel placeholder. FinishLoading picks baked data or the
 * placeholder, and UploadSubstanceTexture later replaces it with generated output; m_UploadState
 * records which is shown. The recorded size, level count and format tell whether the next
 * generated upload can refill the same storage. m_BakedData and m_BakedParameters are the copy in
 * memory, which serves both device reloads and GetPixels32. The owning material is held as a
 * stored reference and as the raw pointer m_Owner, which has to be cleared before that material
 * goes away.
 */
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"

#include "Platform/Substance/SubstanceEngine.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>
#include <string>

IMPLEMENT_CLASS(ProceduralTexture)

namespace
{
// The stored colour space counts only while a device exists and the active space is linear;
// otherwise uploads are given 0.
int ActiveColorSpaceOf(int stored)
{
    return IsGfxDevice() && QueryActiveColorSpace() == kLinearColorSpace ? stored : 0;
}

// The owner may not have resolved its textures yet when a texture finishes
// loading: the stored reference names it.
const ProceduralMaterial* OwnerOf(const ProceduralMaterial* owner, const PPtr<ProceduralMaterial>& stored)
{
    return owner ? owner : dynamic_object_cast<ProceduralMaterial>(Object::IDToPointer(stored.GetInstanceID()));
}
} // namespace

ProceduralTexture::ProceduralTexture(MemoryLabel label, ObjectCreationMode mode)
    : Texture(label, mode), m_Owner(nullptr), m_SubstanceTextureUID(0), m_PreShuffleUID(0), m_Type(0),
      m_AlphaSource(0), m_AlphaSourceUID(0), m_AlphaSourceIsGrayscale(true), m_Mipmaps(0), m_Uploaded(false),
      m_FixMaterialProperties(false), m_SourceTextureID(0),
      m_UploadState(kNothingUploaded), m_Format(0), m_TextureFormat(kTexFormatDXT5), m_DataWidth(0), m_DataHeight(0),
      m_MipCount(0), m_UploadedFormat(kNoTextureFormat)
{
}

ProceduralTexture::~ProceduralTexture()
{
    // A texture can be destroyed before its material resolved it, so the owner is looked up
    // through the stored reference. Without an owner the system would not be told to forget this
    // texture.
    if (!m_Owner)
        m_Owner = dynamic_object_cast<ProceduralMaterial>(Object::IDToPointer(m_SubstanceMaterial.GetInstanceID()));
    if (SubstanceSystem* system = GetSubstanceSystem(); system && m_Owner)
        system->ForgetTextureOwner(this);
    // Clones share their source's textures until they rebuild: every
    // material that resolved this one lets it go, not only its owner.
    dynamic_array<Object*> materials(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(ProceduralMaterial), &materials, false);
    for (Object* material : materials)
        static_cast<ProceduralMaterial*>(material)->ForgetTexture(this);
    DeleteDeviceTexture();
}

// The comparison matters because clones share textures: a material that merely shares this one
// cannot detach it from its real owner.
void ProceduralTexture::ForgetSubstanceMaterial(const ProceduralMaterial* material)
{
    if (m_Owner == material)
        m_Owner = nullptr;
}

template <class TransferFunction>
void ProceduralTexture::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_SubstanceMaterial, "m_SubstanceMaterial");
    transfer.Transfer(m_SubstanceTextureUID, "m_SubstanceTextureUID");
    transfer.Transfer(m_Type, "Type");
    transfer.Transfer(m_AlphaSource, "AlphaSource");
    transfer.Transfer(m_AlphaSourceUID, "m_AlphaSourceUID");
    transfer.Transfer(m_AlphaSourceIsGrayscale, "AlphaSourceIsGrayscale");
    transfer.Align();
    transfer.Transfer(m_Mipmaps, "m_Mipmaps");
    // Clamped on both sides of the transfer: before it, so that writing does not store a value
    // outside 0 to 3, and after it, so that reading does not keep one. A stored 7 is read as 0.
    if (m_Format < 0 || m_Format > 3)
        m_Format = 0;
    transfer.Transfer(m_Format, "Format");
    if (m_Format < 0 || m_Format > 3)
        m_Format = 0;
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_BakedData, "m_BakedData");
    transfer.Align();
    transfer.Transfer(m_BakedParameters, "m_BakedParameters");
    transfer.Transfer(m_LightmapFormat, "m_LightmapFormat");
    transfer.Transfer(m_ColorSpace, "m_ColorSpace");
}
IMPLEMENT_OBJECT_SERIALIZE(ProceduralTexture)

void ProceduralTexture::SetFormat(int format)
{
    m_Format = format >= 0 && format <= 3 ? format : 0;
    DeriveTextureFormat();
}

// Format 0 gives DXT5, 2 gives DXT1, and 1 and 3 give RGBA32. Lightmap formats 3 and 4 turn DXT1
// into DXT5, which has a full alpha channel, so format 2 with lightmap format 3 ends as DXT5. The
// result is stored, so it has to be derived again after either setting changes.
void ProceduralTexture::DeriveTextureFormat()
{
    static const int kFormats[4] = {kTexFormatDXT5, kTexFormatRGBA32, kTexFormatDXT1, kTexFormatRGBA32};
    m_TextureFormat = kFormats[m_Format >= 0 && m_Format <= 3 ? m_Format : 0];
    if ((m_LightmapFormat == 3 || m_LightmapFormat == 4) && m_TextureFormat == kTexFormatDXT1)
        m_TextureFormat = kTexFormatDXT5;
}

void ProceduralTexture::FinishLoading(ObjectLoadMode loadMode)
{
    Texture::FinishLoading(loadMode);
    // The result is dropped because resolving is the point: on the main thread it loads the
    // material, whose own ResolveReferences sets m_Owner.
    if (!(loadMode & kDidLoadFromThread))
        (void)m_SubstanceMaterial.Get();
    if (m_BakedParameters.width != 0 && !m_BakedData.empty())
    {
        // Finishing runs again after a reread from disk. UnloadFromGfxDevice has reset the state
        // by then, so the baked pixels go up; a state of 2 or more is left as it is.
        if (m_UploadState < 2)
            UploadBakedData();
    }
    else if (m_UploadState == kNothingUploaded)
        UploadFallback();
    DeriveTextureFormat();
}

void ProceduralTexture::DeleteDeviceTexture()
{
    if (m_Uploaded && IsGfxDevice())
        GetGfxDevice().DeleteTexture(m_TexID);
    m_Uploaded = false;
}

// The shared path to the device. A true reshape asks for new storage instead of a refill, and skip
// is the number of top mip levels left out. Without a device the texture is still registered and
// marked uploaded. Callers set m_UploadState themselves.
void ProceduralTexture::Upload(const void* pixels, size_t bytes, int width, int height, int format, int mips,
                               bool reshape, int skip, int colorSpace)
{
    if (IsGfxDevice())
        GetGfxDevice().UploadTexture2D(m_TexID, GetDimension(), static_cast<const uint8_t*>(pixels), int(bytes), width,
                                       height, format, mips, reshape ? 1u : 0u, skip, m_LightmapFormat, colorSpace);
    RegisterTextureID(m_TexID, this);
    m_Uploaded = true;
}

void ProceduralTexture::UploadSubstanceTexture(const SubstanceOutput& output)
{
    // The upload reads as many bytes as the texture's format takes: a buffer
    // of another format (the texture's format changed after it was linked)
    // would be read past its end, so the texture keeps what it shows.
    const int bufferFormat = output.pixelFormat == Substance_PF_DXT1   ? kTexFormatDXT1
                             : output.pixelFormat == Substance_PF_DXT5 ? kTexFormatDXT5
                                                                       : kTexFormatRGBA32;
    const bool sameBytes = bufferFormat == m_TextureFormat ||
                           (bufferFormat == kTexFormatRGBA32 && m_TextureFormat == kTexFormatARGB32);
    if (!output.buffer || !sameBytes)
    {
        ErrorStringObject("Substance output does not match its texture's format", GetInstanceID());
        return;
    }
    const int width = output.level0Width, height = output.level0Height;
    // A count of 0 stands for the full chain: 256 by 256 gives 9 levels.
    const int mips = output.mipmapCount ? output.mipmapCount : CalculateMipMapCount(width, height, 1);
    // An equal shape lets the upload refill the existing storage; a difference deletes the old
    // device texture first and asks for new storage.
    const bool same = width == m_DataWidth && height == m_DataHeight && mips == m_MipCount &&
                      m_TextureFormat == m_UploadedFormat;
    if (!same && m_Uploaded)
    {
        DeleteDeviceTexture();
        m_UploadState = kNothingUploaded;
    }
    const int colorSpace = ActiveColorSpaceOf(m_ColorSpace);
    // The texture limit cannot skip the smallest level: with a limit of 3 and 2 levels, min(3, 1)
    // skips one and leaves one.
    Upload(output.buffer, CalculateMipChainSize(width, height, m_TextureFormat, mips), width, height, m_TextureFormat,
           mips, !same, std::min(GetMasterTextureLimit(), mips - 1), colorSpace);
    m_DataWidth = width;
    m_DataHeight = height;
    m_MipCount = mips;
    m_UploadedFormat = m_TextureFormat;
    if (m_Owner && (m_Owner->GetFlags() & kProceduralReadable) &&
        (m_TextureFormat == kTexFormatRGBA32 || m_TextureFormat == kTexFormatARGB32))
    {
        // The whole chain, not level 0 alone: the copy is also what a device
        // reload uploads again, which reads as many bytes as the parameters say.
        const auto* bytes = static_cast<const UInt8*>(output.buffer);
        // For RGBA32, a 4 by 4 texture with 3 levels keeps 64 + 16 + 4 = 84 bytes.
        m_BakedData.assign(bytes, bytes + CalculateMipChainSize(width, height, m_TextureFormat, mips));
        m_BakedParameters = {width, height, mips, m_TextureFormat};
    }
    // Left until generated pixels are up, so that a clone's material goes on showing the source's
    // texture and not the clone's placeholder.
    if (m_FixMaterialProperties)
        FixMaterialTextureProperties();
    m_TextureSettings.Apply(m_TexID, GetDimension(), mips != 1, colorSpace);
    m_UploadState = kGeneratedUploaded;
}

void ProceduralTexture::UploadBakedData()
{
    const TextureParameters& baked = m_BakedParameters;
    // The device reads as many bytes as the parameters say: shorter data
    // (a damaged file) would be read past its end, so the placeholder shows.
    const bool shaped = baked.width > 0 && baked.height > 0 && baked.mipLevels > 0 && baked.width <= 16384 &&
                        baked.height <= 16384 && baked.mipLevels <= CalculateMipMapCount(baked.width, baked.height, 1) &&
                        IsValidTextureFormat(baked.textureFormat);
    if (!shaped || m_BakedData.size() < CalculateMipChainSize(baked.width, baked.height, baked.textureFormat,
                                                              baked.mipLevels))
    {
        UploadFallback();
        return;
    }
    DeleteDeviceTexture();
    m_UploadState = kNothingUploaded;
    const int colorSpace = ActiveColorSpaceOf(m_ColorSpace);
    Upload(m_BakedData.data(), m_BakedData.size(), baked.width, baked.height, baked.textureFormat, baked.mipLevels,
           true, 0, colorSpace);
    m_UploadState = kBakedUploaded;
    m_TextureSettings.Apply(m_TexID, GetDimension(), baked.mipLevels != 1, colorSpace);
    m_DataWidth = baked.width;
    m_DataHeight = baked.height;
    m_MipCount = baked.mipLevels;
    m_UploadedFormat = baked.textureFormat;
    // A readable material's texture keeps its pixels: they are what
    // GetPixels32 answers until a generation replaces them. Otherwise the
    // storage stays for the next generation to refill, and a device reload
    // reads the pixels from the file again.
    const ProceduralMaterial* owner = OwnerOf(m_Owner, m_SubstanceMaterial);
    if (!owner || !(owner->GetFlags() & kProceduralReadable))
        m_BakedData.clear();
}

// Replaces what is on the device with a single pixel, so the texture can be bound before real
// pixels exist. It touches neither m_BakedData nor the recorded shape.
void ProceduralTexture::UploadFallback()
{
    DeleteDeviceTexture();
    static const UInt8 kPlaceholder[4] = {0xFF, 0x00, 0x00, 0xFF};
    Upload(kPlaceholder, sizeof kPlaceholder, 1, 1, kTexFormatARGB32, 1, true, 0, 0);
    m_UploadState = kPlaceholderUploaded;
    m_TextureSettings.Apply(m_TexID, GetDimension(), false, 0);
}

// The state goes back to kNothingUploaded so that a later FinishLoading, such as the one after a
// reread from disk, uploads again.
void ProceduralTexture::UnloadFromGfxDevice(bool)
{
    if (!m_Uploaded)
        return;
    DeleteDeviceTexture();
    m_UploadState = kNothingUploaded;
}

void ProceduralTexture::UploadToGfxDevice()
{
    // Generated textures are regenerated by their material.
    if (m_BakedParameters.width == 0)
        return;
    // Readable generated textures come this way too, because UploadSubstanceTexture keeps their
    // pixels and parameters in the same fields.
    if (!m_BakedData.empty())
        UploadBakedData();
    else if (ObjectStore* store = GetObjectStore(); store && IsPersistent())
        // Baked pixels uploaded once are gone from memory: the file has them,
        // and finishing the reread uploads them.
        store->ReloadFromDisk(this);
}

// Reads the copy in memory and not the device, so it needs format 1, a readable material and
// pixels kept by a baked load or a generation; otherwise it returns false and leaves colors
// untouched. The caller's array must hold width times height entries, with each side counted as at
// least 1.
bool ProceduralTexture::GetPixels32(int x, int y, int blockWidth, int blockHeight, ColorRGBA32* colors) const
{
    const ProceduralMaterial* material = OwnerOf(m_Owner, m_SubstanceMaterial);
    const std::string owner = material ? material->GetName() : "";
    if (m_Format != 1)
    {
        WarningString(("Substance " + owner +
                       " should be set to RAW in order to use GetPixels32 on its texture outputs.")
                          .c_str());
        return false;
    }
    if (!material || !(material->GetFlags() & kProceduralReadable))
    {
        WarningString(("The isReadable property of Substance " + owner +
                       " should be set to true in order to use GetPixels32 on its texture outputs.")
                          .c_str());
        return false;
    }
    const TextureParameters& baked = m_BakedParameters;
    if (m_BakedData.empty() || (baked.textureFormat != kTexFormatRGBA32 && baked.textureFormat != kTexFormatARGB32) ||
        baked.width <= 0 || baked.height <= 0 || m_BakedData.size() < size_t(baked.width) * baked.height * 4)
        return false;
    const int w = std::max(1, blockWidth), h = std::max(1, blockHeight);
    ImageReference source(baked.width, baked.height, baked.width * 4, baked.textureFormat,
                          const_cast<UInt8*>(m_BakedData.data()));
    ImageReference destination(w, h, w * 4, kTexFormatRGBA32, colors);
    destination.BlitImage(source.ClipImage(x, y, w, h));
    return true;
}

// The first owner wins. Another material can take the texture this way only after
// ForgetSubstanceMaterial has cleared m_Owner.
void ProceduralTexture::SetSubstanceMaterial(ProceduralMaterial* material)
{
    if (!m_Owner)
        m_Owner = material;
}

// Forgetting the shape makes the next generated upload count as different, so it deletes the old
// device texture and asks for new storage. Until then the old one stays on show.
void ProceduralTexture::ResetGenerated()
{
    m_DataWidth = m_DataHeight = m_MipCount = 0;
    m_UploadedFormat = kNoTextureFormat;
}

// Copies settings, not pixels. FinishLoading gives the fresh copy a placeholder of its own, which
// stays until the material generates into it.
ProceduralTexture* ProceduralTexture::Clone(ProceduralMaterial* material) const
{
    auto* copy = static_cast<ProceduralTexture*>(
        Object::CreateByClassID(ClassID(ProceduralTexture), 0, kMemBaseObject, kCreateObjectDefault));
    if (!copy)
        return nullptr;
    copy->Reset();
    copy->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    copy->m_SubstanceMaterial = material;
    copy->m_Owner = material;
    copy->m_SubstanceTextureUID = m_SubstanceTextureUID;
    copy->m_Type = m_Type;
    copy->m_AlphaSource = m_AlphaSource;
    copy->m_AlphaSourceUID = m_AlphaSourceUID;
    copy->m_AlphaSourceIsGrayscale = m_AlphaSourceIsGrayscale;
    copy->m_Mipmaps = m_Mipmaps;
    copy->m_Format = m_Format;
    copy->m_TextureFormat = m_TextureFormat;
    // The material's properties still refer to this ID, and FixMaterialTextureProperties searches
    // for it once the copy has generated pixels.
    copy->m_SourceTextureID = GetTextureID();
    copy->SetName(GetName());
    copy->m_FixMaterialProperties = true;
    copy->SetLightmapFormat(m_LightmapFormat);
    copy->SetStoredColorSpace(m_ColorSpace);
    return copy;
}

// Repoints the owner's properties from the source's texture to this one; if two properties show
// the source, both are switched. The request is cleared first, so it is tried once even when there
// is no owner or property sheet.
void ProceduralTexture::FixMaterialTextureProperties()
{
    m_FixMaterialProperties = false;
    ProceduralMaterial* owner = m_Owner;
    if (!owner)
        return;
    PropertySheet* sheet = owner->GetProperties();
    if (!sheet)
        return;
    // Names are gathered before any is set, so that SetTexture does not work on the sheet while
    // its entries are being walked.
    std::vector<int> names;
    for (const auto& entry : sheet->GetTexEnvs())
        if (entry.second.texEnv && entry.second.texEnv->GetAssignedTextureID() == m_SourceTextureID)
            names.push_back(entry.first);
    for (int index : names)
    {
        FastPropertyName name;
        name.index = index;
        owner->SetTexture(name, this);
    }
}
