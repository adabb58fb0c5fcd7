#include "Tools/DataBuilder/Textures/TextureDescription.h"

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Textures/DXTCompression.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/ImageDecoding.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureFormat.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using nlohmann::json;

namespace databuilder
{
namespace
{
struct FormatName
{
    const char* name;
    int format;
};

// The formats the builder writes; none of them is swapped between byte orders.
const FormatName kFormats[] = {{"ARGB32", kTexFormatARGB32}, {"RGBA32", kTexFormatRGBA32}, {"RGB24", kTexFormatRGB24},
                               {"Alpha8", kTexFormatAlpha8}, {"DXT1", kTexFormatDXT1},     {"DXT5", kTexFormatDXT5}};

bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = "texture: " + message;
    return false;
}

// Destroys the builder's scratch textures however the description ends.
struct ScratchTexture
{
    ScratchTexture()
        : texture(static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault)))
    {
    }
    ~ScratchTexture()
    {
        if (texture)
            DestroyOneObject(texture);
    }
    ScratchTexture(const ScratchTexture&) = delete;
    ScratchTexture& operator=(const ScratchTexture&) = delete;
    Texture2D* texture;
};

bool ParseFormat(const json& value, int& format, std::string* error)
{
    if (value.is_string())
        for (const FormatName& known : kFormats)
            if (value.get<std::string>() == known.name)
            {
                format = known.format;
                return true;
            }
    return Fail(error, "\"format\" is one of ARGB32, RGBA32, RGB24, Alpha8, DXT1 and DXT5, not " + value.dump());
}

bool ParseFlag(const json& texture, const char* key, bool fallback, bool& out, std::string* error)
{
    out = fallback;
    if (!texture.contains(key))
        return true;
    if (!texture[key].is_boolean())
        return Fail(error, std::string("\"") + key + "\" is true or false");
    out = texture[key].get<bool>();
    return true;
}

// The source pixels as a texture: a decoded file, or one colour all over.
bool LoadSource(const json& texture, const std::string& baseFolder, Texture2D& source, std::string* error)
{
    if (texture.contains("image"))
    {
        if (!texture["image"].is_string())
            return Fail(error, "\"image\" is the path of a PNG or JPEG file");
        std::filesystem::path path = texture["image"].get<std::string>();
        if (path.is_relative())
            path = std::filesystem::path(baseFolder) / path;
        const std::string quoted = std::string(1, '\'').append(path.string()).append(1, '\'');
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return Fail(error, "cannot read " + quoted);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!DecodeJPEG(source, bytes.data(), bytes.size()) && !DecodePNG(source, bytes.data(), bytes.size()))
            return Fail(error, quoted + " is no PNG or JPEG file the player can read");
        return true;
    }
    const json& size = texture.contains("size") ? texture["size"] : json();
    int64_t width = 0, height = 0;
    if (!size.is_array() || size.size() != 2 || !GetJsonInteger(size[0], 1, Texture2D::kMaxTextureSize, width) ||
        !GetJsonInteger(size[1], 1, Texture2D::kMaxTextureSize, height))
        return Fail(error, "an \"image\" file, or a \"size\" [width, height] of 1 to 10000 with a \"color\"");
    const json& color = texture.contains("color") ? texture["color"] : json();
    int64_t channels[4] = {};
    if (!color.is_array() || color.size() != 4 || !GetJsonInteger(color[0], 0, 255, channels[0]) ||
        !GetJsonInteger(color[1], 0, 255, channels[1]) || !GetJsonInteger(color[2], 0, 255, channels[2]) ||
        !GetJsonInteger(color[3], 0, 255, channels[3]))
        return Fail(error, "\"color\" is [r, g, b, a], each 0 to 255");
    if (!source.InitTexture(int(width), int(height), kTexFormatARGB32, 0, 1))
        return Fail(error, "the size does not make a texture");
    std::uint8_t* pixels = source.GetRawImageData();
    for (int64_t i = 0; i < width * height; ++i)
    {
        pixels[i * 4 + 0] = std::uint8_t(channels[3]);
        pixels[i * 4 + 1] = std::uint8_t(channels[0]);
        pixels[i * 4 + 2] = std::uint8_t(channels[1]);
        pixels[i * 4 + 3] = std::uint8_t(channels[2]);
    }
    return true;
}
} // namespace

BuilderObject* AddDescribedTexture(DataBuilder& builder, const std::string& file, const std::string& name,
                                   const json& texture, const std::string& baseFolder, std::string* error)
{
    if (!texture.is_object())
        return Fail(error, "a texture is described by a JSON object"), nullptr;
    for (auto entry = texture.begin(); entry != texture.end(); ++entry)
    {
        static const char* const kKeys[] = {"image", "size", "color", "format", "mipMaps", "streamed", "readable"};
        if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* key) { return entry.key() == key; }) ==
            std::end(kKeys))
            return Fail(error, "no key '" + entry.key() +
                                   "' (keys: image, size, color, format, mipMaps, streamed, readable)"),
                   nullptr;
    }
    int format = kTexFormatARGB32;
    bool mipMaps = false, streamed = false, readable = true;
    if ((texture.contains("format") && !ParseFormat(texture["format"], format, error)) ||
        !ParseFlag(texture, "mipMaps", false, mipMaps, error) || !ParseFlag(texture, "streamed", false, streamed, error) ||
        !ParseFlag(texture, "readable", true, readable, error))
        return nullptr;

    ScratchTexture source, made;
    if (!source.texture || !made.texture || !LoadSource(texture, baseFolder, *source.texture, error))
        return nullptr;
    ImageReference sourceLevel;
    if (!source.texture->GetWriteImageReference(&sourceLevel, 0, 0))
        return Fail(error, "the image has no pixels"), nullptr;
    const int width = sourceLevel.GetWidth(), height = sourceLevel.GetHeight();
    if (!made.texture->InitTexture(width, height, format, mipMaps ? Texture2D::kMipmapMask : 0, 1))
        return Fail(error, "the image does not make a texture"), nullptr;

    // Every level from one RGBA32 chain, as the player's own mip filter makes it.
    const int levels = made.texture->CountMipmaps();
    std::vector<std::uint8_t> rgba(CalculateMipChainSize(width, height, kTexFormatRGBA32, levels));
    ImageReference(width, height, width * 4, kTexFormatRGBA32, rgba.data()).BlitImage(sourceLevel);
    if (levels > 1)
        CreateMipMap(rgba.data(), width, height, 1, kTexFormatRGBA32);
    for (int level = 0; level < levels; ++level)
    {
        const int w = made.texture->GetLevelWidth(level), h = made.texture->GetLevelHeight(level);
        std::uint8_t* from = rgba.data() + CalculateMipChainSize(width, height, kTexFormatRGBA32, level);
        if (IsCompressedTextureFormat(format))
        {
            CompressImageDXT(w, h, from,
                             made.texture->GetRawImageData() + CalculateMipChainSize(width, height, format, level),
                             format == kTexFormatDXT5, true);
            continue;
        }
        ImageReference target;
        made.texture->GetWriteImageReference(&target, 0, level);
        target.BlitImage(ImageReference(w, h, w * 4, kTexFormatRGBA32, from));
    }
    made.texture->SetName(name.c_str());
    made.texture->SetIsReadable(readable);

    BuilderObject* object = builder.AddLiveObject(file, name, *made.texture);
    if (object == nullptr)
        return Fail(error, builder.GetErrorText()), nullptr;
    if (streamed)
    {
        // The record keeps only where the pixels lie in the file's streamed image.
        const std::uint8_t* pixels = made.texture->GetRawImageData();
        const std::string blob = "Texture2D pixels " + std::to_string(made.texture->GetInstanceID());
        if (!builder.AddResourceBlob(file, kResourceImageSlotResS, blob,
                                     std::vector<UInt8>(pixels, pixels + made.texture->GetCompleteImageSize())) ||
            !builder.SetFields(*object, json{{"image data", {{"resourceArray", blob}}}}))
            return Fail(error, builder.GetErrorText()), nullptr;
    }
    return object;
}

void InstallTextureDescriptions()
{
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeTexture = AddDescribedTexture;
    hooks.addBuiltinTextures = AddBuiltinSpotCookie;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
