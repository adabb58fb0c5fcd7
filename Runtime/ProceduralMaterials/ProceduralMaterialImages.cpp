// Image inputs: the pixels the engine asks for while it computes, from the
// textures bound to the material's image inputs.

#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"

#include "Platform/Substance/SubstanceEngine.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/Shaders/Shader.h"

#include <cstring>

namespace
{
struct RequestedFormat
{
    int textureFormat;
    int sixteenBitChannels;  // 0: the image's own pixels
};

// The 16-bit codes borrow the 8-bit format with the same channels, because the picture is
// extracted at eight bits and widened later by ApplyTextureInput. A code outside the table returns
// false and leaves the output untouched, so test the result before reading it.
bool MapRequestedFormat(int code, RequestedFormat& out)
{
    switch (code)
    {
    case Substance_PF_RGBA: out = {kTexFormatRGBA32, 0}; return true;
    case Substance_PF_RGB: out = {kTexFormatRGB24, 0}; return true;
    case Substance_PF_RGBA16: out = {kTexFormatRGBA32, 4}; return true;
    case Substance_PF_RGB16: out = {kTexFormatRGB24, 3}; return true;
    case Substance_PF_DXT1: out = {kTexFormatDXT1, 0}; return true;
    case Substance_PF_DXT3: out = {kTexFormatDXT3, 0}; return true;
    case Substance_PF_DXT5: out = {kTexFormatDXT5, 0}; return true;
    case Substance_PF_L: out = {kTexFormatAlpha8, 0}; return true;
    default: return false;
    }
}
} // namespace

namespace
{
// On the loading thread references resolve through the thread-safe lookup,
// which never loads; on the main thread they load what they name.
template <class T>
T* ResolveReference(const PPtr<T>& reference, bool threaded)
{
    return threaded ? PPtr<T>::DereferenceThreadSafe(reference.GetInstanceID()) : static_cast<T*>(reference);
}
} // namespace

// Pairs image inputs, type 5, with m_ImageInputs by position: with inputs of types 0, 5, 2, 5 the
// second image input gets entry 1. ApplyTextureInput counts the same way, so the two must change
// together. Entries are added as needed and not removed here, so a repeated call reuses them and
// refreshes their textures.
void ProceduralMaterial::ResolveImageInputs(bool threaded)
{
    size_t k = 0;
    for (SubstanceInput& input : m_Inputs)
    {
        if (input.internalType != 5)
            continue;
        if (m_ImageInputs.size() < k + 1)
        {
            m_ImageInputs.emplace_back();
            m_ImageInputs.back().record = std::make_unique<EngineTextureInput>();
            // A zeroed record has sides of 0, which ApplyTextureInput refuses in a request, so the
            // first accepted request differs from it and sets the entry up.
            std::memset(m_ImageInputs.back().record.get(), 0, sizeof(EngineTextureInput));
        }
        Texture2D* texture = ResolveReference(input.value.texture, threaded);
        if (!texture)
            input.value.texture = PPtr<Texture2D>();
        m_ImageInputs[k++].texture = texture;
    }
}

// Turns the stored references into direct pointers. An early return leaves
// kProceduralCannotGenerate set, and nothing here clears it again.
void ProceduralMaterial::ResolveReferences(bool threaded)
{
    if (m_Textures.empty())
    {
        AddFlags(kProceduralCannotGenerate);
        return;
    }
    m_ResolvedPackage = ResolveReference(m_SubstancePackage, threaded);
    // Baked textures need no package.
    if (!m_ResolvedPackage && m_LoadingBehavior != 3)
    {
        AddFlags(kProceduralCannotGenerate);
        return;
    }
    ResolveImageInputs(threaded);
    m_ResolvedTextures.assign(m_Textures.size(), nullptr);
    for (size_t i = 0; i < m_Textures.size(); ++i)
    {
        ProceduralTexture* texture = ResolveReference(m_Textures[i], threaded);
        if (!texture)
        {
            m_Textures[i] = PPtr<ProceduralTexture>();
            AddFlags(kProceduralCannotGenerate);
            return;
        }
        m_ResolvedTextures[i] = texture;
        // A texture keeps the first owner it is given, so a clone that resolves its source's
        // textures does not take them over while the source owns them.
        texture->SetSubstanceMaterial(this);
    }
}

void ProceduralMaterial::FinishLoading(ObjectLoadMode loadMode)
{
    Material::FinishLoading(loadMode);
    SubstanceSystem* system = GetSubstanceSystem();
    // After a threaded load, FinishLoadingOnLoaderThread has already resolved the references and
    // dealt with the load queue. Otherwise that work is done here, where resolving a reference may
    // load the object it names.
    if (!(loadMode & kDidLoadFromThread))
    {
        ResolveReferences();
        FixAlphaSourceUIDs();
        if (system && m_LoadingBehavior != 0 && m_LoadingBehavior != 5)
            system->RequestRebuild(this);
    }
    if (system)
        system->AddAnimatedMaterial(this);
}

void ProceduralMaterial::FinishLoadingOnLoaderThread()
{
    Material::FinishLoadingOnLoaderThread();
    ResolveReferences(true);
    FixAlphaSourceUIDs();
    if (SubstanceSystem* system = GetSubstanceSystem(); system && (m_LoadingBehavior == 1 || m_LoadingBehavior == 4))
        system->AddToLoadQueue(this);
}

// Records and 16-bit buffers stay. The missing image makes the next ApplyTextureInput lay the
// entry out anew, which matters because record.buffer may still point into the freed pixels.
void ProceduralMaterial::FreeTextureInputImages()
{
    for (ImageInputEntry& entry : m_ImageInputs)
        entry.image.reset();
}

// Fills storage of the requested size and format from the bound texture, then copies the record,
// with its buffer pointer, back into the request. The entry owns that storage, so the pointer
// holds only until the entry is laid out again or its image is freed. The early returns leave the
// request as it came.
void ProceduralMaterial::ApplyTextureInput(unsigned inputIndex, EngineTextureInput& request)
{
    size_t k = 0;
    const SubstanceInput* found = nullptr;
    for (const SubstanceInput& input : m_Inputs)
    {
        if (input.internalIndex == inputIndex)
        {
            found = &input;
            break;
        }
        // Counted after the match test, so k ends as the number of image inputs before the one
        // found, which is its place in m_ImageInputs.
        if (input.internalType == 5)
            ++k;
    }
    if (!found || k >= m_ImageInputs.size())
    {
        ErrorStringObject("Failed to push Substance texture input", GetInstanceID());
        return;
    }
    RequestedFormat format;
    if (!MapRequestedFormat(request.pixelFormat, format))
    {
        ErrorStringObject("Failed to push Substance texture input : unsupported format", GetInstanceID());
        return;
    }
    ImageInputEntry& entry = m_ImageInputs[k];
    EngineTextureInput& record = *entry.record;
    // Sides the 16-bit record cannot hold are refused rather than cut short.
    if (request.requestedWidth == 0 || request.requestedHeight == 0 || request.requestedWidth > 0xFFFF ||
        request.requestedHeight > 0xFFFF)
    {
        ErrorStringObject("Failed to push Substance texture input", GetInstanceID());
        return;
    }
    const int width = int(request.requestedWidth), height = int(request.requestedHeight);
    // A request with the same size and format as the last one keeps the storage and its address,
    // and only the pixels are refreshed below. A difference, or an image freed in between, lays
    // the entry out again.
    if (record.requestedWidth != request.requestedWidth || record.requestedHeight != request.requestedHeight ||
        record.pixelFormat != request.pixelFormat || !entry.image)
    {
        record = request;
        record.level0Width = uint16_t(width);
        record.level0Height = uint16_t(height);
        record.channelsOrder = 0;
        if (!entry.image)
            entry.image = std::make_unique<Image>();
        entry.image->SetSize(width, height, format.textureFormat);
        FreeMemory(entry.buffer16, kMemSubstance);
        entry.buffer16 = nullptr;
        if (format.sixteenBitChannels)
        {
            // Two bytes for each channel: 256 by 128 with 4 channels takes 262144 bytes. The
            // product starts as size_t so that large sides do not overflow int.
            entry.buffer16 = static_cast<uint16_t*>(AllocateMemory(size_t(width) * height * format.sixteenBitChannels * 2,
                                                                   16, kMemSubstance,
                                                                   kAllocateOptionReturnNullIfOutOfMemory, __FILE__,
                                                                   __LINE__));
            if (!entry.buffer16)
            {
                ErrorString("Could not allocate memory for textureInput.buffer (ApplyTextureInput)");
                return;
            }
            record.buffer = entry.buffer16;
        }
        else
            record.buffer = entry.image->GetImageData();
    }
    Image& image = *entry.image;
    if (entry.texture)
    {
        if (entry.texture->ExtractImage(&image))
            image.FlipImageY();
        else
        {
            ErrorStringObject("Incorrect ProceduralMaterial input", GetInstanceID());
            if (entry.texture->GetRawImageData() != nullptr)
                ErrorStringObject("ProceduralMaterial: Texture input is compressed in undecompressable format, you "
                                  "should switch it to RAW, then reimport the material",
                                  entry.texture->GetInstanceID());
            else
                ErrorStringObject("ProceduralMaterial: Unexpected error (Texture input is not in RAM), try a reimport",
                                  entry.texture->GetInstanceID());
            // Opaque red marks a bound texture that could not be read; an input with no texture
            // gets transparent black instead.
            image.ClearImage(ColorRGBA32(255, 0, 0, 255));
        }
    }
    else
        image.ClearImage(ColorRGBA32(0, 0, 0, 0));
    if (entry.buffer16 && !image.IsEmpty())
    {
        const int channels = format.sixteenBitChannels;
        for (int y = 0; y < height; ++y)
        {
            const uint8_t* row = image.GetImageData() + size_t(y) * image.GetRowBytes();
            uint16_t* out = entry.buffer16 + size_t(y) * width * channels;
            // Multiplying by 257 spreads a byte over the full 16-bit range: 0 stays 0, 128 becomes
            // 32896 and 255 becomes 65535.
            for (int i = 0; i < width * channels; ++i)
                out[i] = uint16_t(row[i] * 257);
        }
    }
    // The engine reads what it asked through the request it passed.
    request = record;
}

ProceduralMaterial* ProceduralMaterial::Clone(const ProceduralMaterial& source)
{
    auto* copy = static_cast<ProceduralMaterial*>(
        Object::CreateByClassID(ClassID(ProceduralMaterial), 0, kMemBaseObject, kCreateObjectDefault));
    if (!copy)
        return nullptr;
    copy->Reset();
    // Runs before the fields are copied, so a flag it sets, such as kProceduralCannotGenerate for
    // an empty texture list, is overwritten by the m_Flags assignment below.
    copy->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    copy->m_SubstancePackage = source.m_SubstancePackage;
    copy->m_PrototypeName = source.m_PrototypeName;
    copy->m_Width = source.m_Width;
    copy->m_Height = source.m_Height;
    copy->m_Textures = source.m_Textures;
    copy->m_AnimationUpdateRate = source.m_AnimationUpdateRate;
    copy->m_Inputs = source.m_Inputs;
    copy->m_LoadingBehavior = source.m_LoadingBehavior;
    copy->m_Flags = (source.m_Flags & ~unsigned(kProceduralFixedSizeAndSeed)) | kProceduralClone |
                    kProceduralSharedLinkedData;
    // Has to follow the flags, to which it may add, and the package, texture and input lists,
    // which it reads.
    copy->ResolveReferences();
    return copy;
}

Texture2D* ProceduralMaterial::GetInputTexture(const std::string& name) const
{
    const SubstanceInput* input = FindInput(name);
    return input && input->internalType == 5 ? static_cast<Texture2D*>(input->value.texture) : nullptr;
}

// Updates both the entry that ApplyTextureInput reads and the stored input value. An unknown name,
// or an entry that ResolveImageInputs has not made yet, changes nothing. A null texture is
// accepted, and the engine then gets transparent black for that input.
void ProceduralMaterial::SetInputTexture(const std::string& name, Texture2D* texture)
{
    size_t k = 0;
    for (const SubstanceInput& input : m_Inputs)
    {
        if (input.type != kSubstanceInputKindTexture)
            continue;
        if (input.name == name)
        {
            if (k >= m_ImageInputs.size())
                return;
            m_ImageInputs[k].texture = texture;
            SubstanceValue value;
            value.texture = texture;
            ApplyInputValue(name, value);
            return;
        }
        ++k;
    }
}

// References that resolve to null are skipped, and the first texture in list order wins when names
// repeat.
ProceduralTexture* ProceduralMaterial::GetGeneratedTexture(const std::string& name) const
{
    for (const PPtr<ProceduralTexture>& reference : m_Textures)
        if (ProceduralTexture* texture = reference)
            if (name == texture->GetName())
                return texture;
    return nullptr;
}
