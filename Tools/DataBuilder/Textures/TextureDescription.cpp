/*
 * Turns the JSON description of a 2D texture, cube map or volume into a finished engine texture
 * and adds it to a builder file. For 2D textures and cube maps, the keys and flags are checked
 * first, source pixels are loaded or filled into scratch textures, WriteLevels converts them into
 * the wanted format with their mip levels, and AddMadeTexture hands the result to the builder.
 * Volumes take a colour per slice and go through Texture3D's own pixel calls instead. A null or
 * false result stops the work, and the scratch objects are destroyed on return.
 */
#include "Tools/DataBuilder/Textures/TextureDescription.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/DXTCompression.h"
#include "Runtime/Textures/ImageDecoding.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture3D.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

using nlohmann::json;

namespace databuilder
{
namespace
{
// One row of the table ParseFormat searches. ParseFormat's error message repeats the names by
// hand, so a new row needs its name added there as well.
struct FormatName
{
    const char* name;
    int format;
};

// The formats the builder writes; none of them is swapped between byte orders.
const FormatName kFormats[] = {{"ARGB32", kTexFormatARGB32}, {"RGBA32", kTexFormatRGBA32}, {"RGB24", kTexFormatRGB24},
                               {"Alpha8", kTexFormatAlpha8}, {"DXT1", kTexFormatDXT1},     {"DXT5", kTexFormatDXT5}};

// Fail puts this before its messages. AddDescribedCubemap cuts the same length off a nested reason
// before passing it through Fail again, so the prefix stands once in the final text.
const std::string kErrorPrefix = "texture: ";

// The result is false whether or not the caller wants the text, so a bool function can return the
// call itself. Functions that return a pointer write "Fail(...), nullptr": the comma runs Fail,
// drops its false and returns null.
bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = kErrorPrefix + message;
    return false;
}

// Destroys the builder's scratch textures however the description ends.
template <class T = Texture2D>
struct ScratchTexture
{
    // The object is created with T's own class ID, which is what makes the static_cast to T valid.
    // Creation can give null, so users test texture before they use it.
    ScratchTexture()
        : texture(static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)))
    {
    }
    ~ScratchTexture()
    {
        if (texture)
            DestroyOneObject(texture);
    }
    // A copy would hold the same pointer, and both destructors would then destroy one object.
    ScratchTexture(const ScratchTexture&) = delete;
    ScratchTexture& operator=(const ScratchTexture&) = delete;
    T* texture;
};

bool ParseFormat(const json& value, int& format, std::string* error)
{
    // Names are compared exactly, so "argb32" is refused. A value that is no string skips the loop
    // and gets the same error as an unknown name; format is written only on a match.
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
    // The fallback is stored first, so an absent key succeeds with it. A key that is present must
    // hold a boolean: 0, 1, "true" and null are refused.
    out = fallback;
    if (!texture.contains(key))
        return true;
    if (!texture[key].is_boolean())
        return Fail(error, std::string("\"") + key + "\" is true or false");
    out = texture[key].get<bool>();
    return true;
}

// Runs before the other parsing, because the later lookups by key need a JSON object. Refusing
// unknown keys makes a misspelt one such as "mipmaps" an error instead of a silently used default.
bool HasOnlyKeys(const json& texture, std::initializer_list<const char*> keys, std::string* error)
{
    if (!texture.is_object())
        return Fail(error, "a texture is described by a JSON object");
    for (auto entry = texture.begin(); entry != texture.end(); ++entry)
        if (std::find_if(keys.begin(), keys.end(), [&](const char* key) { return entry.key() == key; }) == keys.end())
        {
            std::string list;
            for (const char* key : keys)
                list.append(list.empty() ? "" : ", ").append(key);
            return Fail(error, "no key '" + entry.key() + "' (keys: " + list + ")");
        }
    return true;
}

// [r, g, b, a], each 0 to 255.
bool ParseColor(const json& color, std::uint8_t (&rgba)[4], const char* what, std::string* error)
{
    int64_t channels[4] = {};
    // The array and its length are tested before any element is read, since || stops at the first
    // failure. A null value, which callers pass for a missing key, therefore fails here too.
    if (!color.is_array() || color.size() != 4 || !GetJsonInteger(color[0], 0, 255, channels[0]) ||
        !GetJsonInteger(color[1], 0, 255, channels[1]) || !GetJsonInteger(color[2], 0, 255, channels[2]) ||
        !GetJsonInteger(color[3], 0, 255, channels[3]))
        return Fail(error, std::string(what) + " is [r, g, b, a], each 0 to 255");
    // The output is written only once all four channels have passed, and the range check makes the
    // narrowing to a byte lossless.
    for (int i = 0; i < 4; ++i)
        rgba[i] = std::uint8_t(channels[i]);
    return true;
}

bool LoadImageFile(const json& image, const std::string& baseFolder, Texture2D& source, std::string* error)
{
    if (!image.is_string())
        return Fail(error, "an image is the path of a PNG or JPEG file");
    std::filesystem::path path = image.get<std::string>();
    // A relative path is taken from baseFolder, not from the process's working folder; an absolute
    // path is used as it is.
    if (path.is_relative())
        path = std::filesystem::path(baseFolder) / path;
    const std::string quoted = std::string(1, '\'').append(path.string()).append(1, '\'');
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Fail(error, "cannot read " + quoted);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The decoders judge the content, so the file's extension plays no part. PNG is tried only
    // after JPEG decoding has failed, and the one that succeeds fills source.
    if (!DecodeJPEG(source, bytes.data(), bytes.size()) && !DecodePNG(source, bytes.data(), bytes.size()))
        return Fail(error, quoted + " is no PNG or JPEG file the player can read");
    return true;
}

// A width x height ARGB32 texture of one colour.
bool FillWithColor(Texture2D& source, int width, int height, const std::uint8_t (&rgba)[4], std::string* error)
{
    // One image without mip levels: WriteLevels reads only the source's first level and makes the
    // smaller ones itself.
    if (!source.InitTexture(width, height, kTexFormatARGB32, 0, 1))
        return Fail(error, "the size does not make a texture");
    std::uint8_t* pixels = source.GetRawImageData();
    for (int64_t i = 0; i < int64_t(width) * height; ++i)
    {
        // ARGB32 keeps alpha in the first byte, while the description gives it last: [255, 128, 0,
        // 64] is stored as 64, 255, 128, 0.
        pixels[i * 4 + 0] = rgba[3];
        pixels[i * 4 + 1] = rgba[0];
        pixels[i * 4 + 2] = rgba[1];
        pixels[i * 4 + 3] = rgba[2];
    }
    return true;
}

// The source pixels as a texture: a decoded file, or one colour all over.
bool LoadSource(const json& texture, const std::string& baseFolder, Texture2D& source, std::string* error)
{
    // An image decides both size and pixels, so "size" and "color" are not read when it is
    // present.
    if (texture.contains("image"))
        return LoadImageFile(texture["image"], baseFolder, source, error);
    // A missing key becomes a null JSON value, which fails the array test below and so shares the
    // error for a malformed size. The conditional yields a temporary, which the const reference
    // keeps alive to the end of the function.
    const json& size = texture.contains("size") ? texture["size"] : json();
    int64_t width = 0, height = 0;
    if (!size.is_array() || size.size() != 2 || !GetJsonInteger(size[0], 1, Texture2D::kMaxTextureSize, width) ||
        !GetJsonInteger(size[1], 1, Texture2D::kMaxTextureSize, height))
        return Fail(error, "an \"image\" file, or a \"size\" [width, height] of 1 to 10000 with a \"color\"");
    std::uint8_t rgba[4];
    return ParseColor(texture.contains("color") ? texture["color"] : json(), rgba, "\"color\"", error) &&
           FillWithColor(source, int(width), int(height), rgba, error);
}

// Writes every level of one image of made from the source's first level, as
// the player's own mip filter and compressor would make them.
void WriteLevels(Texture2D& made, int imageIndex, const ImageReference& sourceLevel)
{
    const int width = sourceLevel.GetWidth(), height = sourceLevel.GetHeight();
    const int format = made.GetTextureFormat();
    const int levels = made.CountMipmaps();
    // One buffer holds the whole chain as RGBA32, level after level. Filtering happens here,
    // before conversion, so smaller levels are not made from already compressed pixels.
    std::vector<std::uint8_t> rgba(CalculateMipChainSize(width, height, kTexFormatRGBA32, levels));
    // The blit converts the source's format into RGBA32 in the buffer's first level. CreateMipMap
    // then fills the levels behind it from that one, so it has to come second.
    ImageReference(width, height, width * 4, kTexFormatRGBA32, rgba.data()).BlitImage(sourceLevel);
    if (levels > 1)
        CreateMipMap(rgba.data(), width, height, 1, kTexFormatRGBA32);
    for (int level = 0; level < levels; ++level)
    {
        const int w = made.GetLevelWidth(level), h = made.GetLevelHeight(level);
        // The size of a chain of "level" levels is also the offset of that level. For a 64 x 64
        // image, level 0 starts at 0, level 1 at 64 * 64 * 4 = 16384 and level 2 at 16384 + 4096 =
        // 20480.
        std::uint8_t* from = rgba.data() + CalculateMipChainSize(width, height, kTexFormatRGBA32, level);
        if (IsCompressedTextureFormat(format))
        {
            // The target offset is worked out in the compressed format, where the levels are
            // smaller than in the RGBA32 buffer. Any compressed format other than DXT5 takes the
            // DXT1 path, which holds for the formats in kFormats.
            CompressImageDXT(w, h, from,
                             made.GetRawImageData(imageIndex) + CalculateMipChainSize(width, height, format, level),
                             format == kTexFormatDXT5, true);
            continue;
        }
        ImageReference target;
        made.GetWriteImageReference(&target, imageIndex, level);
        target.BlitImage(ImageReference(w, h, w * 4, kTexFormatRGBA32, from));
    }
}

// Adds a finished Texture2D or Cubemap, its pixels inline or in the file's streamed image.
BuilderObject* AddMadeTexture(DataBuilder& builder, const std::string& file, const std::string& name, Texture2D& made,
                              bool readable, bool streamed, std::string* error)
{
    made.SetName(name.c_str());
    made.SetIsReadable(readable);
    BuilderObject* object = builder.AddLiveObject(file, name, made);
    if (object == nullptr)
        return Fail(error, builder.GetErrorText()), nullptr;
    if (streamed)
    {
        // The record keeps only where the pixels lie in the file's streamed image.
        const std::uint8_t* pixels = made.GetRawImageData();
        // The size covers every image, so a cube map's blob holds its six faces one after another,
        // each with its mip levels.
        const size_t size = size_t(made.GetCompleteImageSize()) * size_t(made.GetImageCount());
        // The blob is named by class and instance ID, not by the description's name. SetFields
        // below passes this same string, which ties the record's "image data" to the blob.
        const std::string blob = std::string(made.GetClassName().c_str()) + " pixels " + std::to_string(made.GetInstanceID());
        // The pixels are copied into a vector of their own because the caller's ScratchTexture
        // destroys made as soon as the caller returns.
        if (!builder.AddResourceBlob(file, kResourceImageSlotResS, blob, std::vector<UInt8>(pixels, pixels + size)) ||
            !builder.SetFields(*object, json{{"image data", {{"resourceArray", blob}}}}))
            return Fail(error, builder.GetErrorText()), nullptr;
    }
    return object;
}

// The defaults hold for keys a description leaves out. Volumes refuse "streamed" and "readable" as
// keys, so for them only format and mipMaps matter.
struct TextureFlags
{
    int format = kTexFormatARGB32;
    bool mipMaps = false;
    bool streamed = false;
    bool readable = true;
};

bool ParseFlags(const json& texture, TextureFlags& flags, std::string* error)
{
    // The chain stops at the first bad key, so the error names that one. Without "format", the
    // default ARGB32 stays.
    return (!texture.contains("format") || ParseFormat(texture["format"], flags.format, error)) &&
           ParseFlag(texture, "mipMaps", false, flags.mipMaps, error) &&
           ParseFlag(texture, "streamed", false, flags.streamed, error) &&
           ParseFlag(texture, "readable", true, flags.readable, error);
}
} // namespace

BuilderObject* AddDescribedTexture(DataBuilder& builder, const std::string& file, const std::string& name,
                                   const json& texture, const std::string& baseFolder, std::string* error)
{
    TextureFlags flags;
    if (!HasOnlyKeys(texture, {"image", "size", "color", "format", "mipMaps", "streamed", "readable"}, error) ||
        !ParseFlags(texture, flags, error))
        return nullptr;

    ScratchTexture<> source, made;
    if (!source.texture || !made.texture || !LoadSource(texture, baseFolder, *source.texture, error))
        return nullptr;
    // The source's first level sets the size of the finished texture, whether it came from a file
    // or from "size".
    ImageReference sourceLevel;
    if (!source.texture->GetWriteImageReference(&sourceLevel, 0, 0))
        return Fail(error, "the image has no pixels"), nullptr;
    if (!made.texture->InitTexture(sourceLevel.GetWidth(), sourceLevel.GetHeight(), flags.format,
                                   flags.mipMaps ? Texture2D::kMipmapMask : 0, 1))
        return Fail(error, "the image does not make a texture"), nullptr;
    WriteLevels(*made.texture, 0, sourceLevel);
    return AddMadeTexture(builder, file, name, *made.texture, flags.readable, flags.streamed, error);
}

BuilderObject* AddDescribedCubemap(DataBuilder& builder, const std::string& file, const std::string& name,
                                   const json& texture, const std::string& baseFolder, std::string* error)
{
    TextureFlags flags;
    if (!HasOnlyKeys(texture, {"faces", "size", "format", "mipMaps", "streamed", "readable"}, error) ||
        !ParseFlags(texture, flags, error))
        return nullptr;
    const json& faces = texture.contains("faces") ? texture["faces"] : json();
    if (!faces.is_array() || faces.size() != Cubemap::kFaceCount)
        return Fail(error, "\"faces\" lists six faces (+X, -X, +Y, -Y, +Z, -Z), each an image file or [r, g, b, a]"),
               nullptr;

    // Image faces set the side; colour faces follow it, or "size" when every face is a colour.
    ScratchTexture<> sources[Cubemap::kFaceCount];
    // Zero means the side is not known yet. It is set by "size" or by the first image face, and
    // every later image face has to match it.
    int64_t side = 0;
    if (texture.contains("size") && !GetJsonInteger(texture["size"], 1, Texture2D::kMaxTextureSize, side))
        return Fail(error, "\"size\" is the side of a face, 1 to 10000"), nullptr;
    // Image faces go first, wherever they stand in the list, because colour faces need the side to
    // be filled. With a 128 x 128 image at face 3 and colours elsewhere, the colours become 128 x
    // 128 too.
    for (int face = 0; face < Cubemap::kFaceCount; ++face)
    {
        if (!faces[face].is_string())
            continue;
        const std::string which = "face " + std::to_string(face) + ": ";
        std::string reason;
        if (!sources[face].texture || !LoadImageFile(faces[face], baseFolder, *sources[face].texture, &reason))
            return Fail(error, which + reason.substr(kErrorPrefix.size())), nullptr;
        const int w = sources[face].texture->GetDataWidth(), h = sources[face].texture->GetDataHeight();
        // An image never overrides a given "size": 64 with a 128 x 128 image is an error. While
        // the side is unknown, the message asks only for a square.
        if (w != h || (side != 0 && w != side))
            return Fail(error, which + "the image is " + std::to_string(w) + " x " + std::to_string(h) +
                                   ", the faces " + (side ? std::to_string(side) + " x " + std::to_string(side)
                                                          : std::string("square"))),
                   nullptr;
        side = w;
    }
    if (side == 0)
        return Fail(error, "the faces are colours: \"size\" gives their side"), nullptr;
    // Tested after both sources of the side, so it covers an image's size as well as "size": 96 is
    // refused, 128 passes.
    if (!IsPowerOfTwo(std::uint32_t(side)))
        return Fail(error, "a face's side is a power of two, not " + std::to_string(side)), nullptr;
    for (int face = 0; face < Cubemap::kFaceCount; ++face)
    {
        if (faces[face].is_string())
            continue;
        std::uint8_t rgba[4];
        const std::string which = "face " + std::to_string(face);
        if (!ParseColor(faces[face], rgba, which.c_str(), error) || !sources[face].texture ||
            !FillWithColor(*sources[face].texture, int(side), int(side), rgba, error))
            return nullptr;
    }

    ScratchTexture<Cubemap> made;
    if (!made.texture || !made.texture->InitTexture(int(side), int(side), flags.format,
                                                    flags.mipMaps ? Texture2D::kMipmapMask : 0, Cubemap::kFaceCount))
        return Fail(error, "the faces do not make a cube map"), nullptr;
    // The index in "faces" is also the image index in the cube map, so the listed order +X, -X,
    // +Y, -Y, +Z, -Z is the stored order.
    for (int face = 0; face < Cubemap::kFaceCount; ++face)
    {
        ImageReference sourceLevel;
        if (!sources[face].texture->GetWriteImageReference(&sourceLevel, 0, 0))
            return Fail(error, "face " + std::to_string(face) + " has no pixels"), nullptr;
        WriteLevels(*made.texture, face, sourceLevel);
    }
    return AddMadeTexture(builder, file, name, *made.texture, flags.readable, flags.streamed, error);
}

BuilderObject* AddDescribedVolume(DataBuilder& builder, const std::string& file, const std::string& name,
                                  const json& texture, std::string* error)
{
    TextureFlags flags;
    if (!HasOnlyKeys(texture, {"size", "slices", "format", "mipMaps"}, error) || !ParseFlags(texture, flags, error))
        return nullptr;
    // The shared format table also holds DXT1 and DXT5, which ParseFlags accepts, so volumes need
    // this further test.
    if (!Texture3D::IsAllowedFormat(flags.format))
        return Fail(error, "a volume's \"format\" is one of ARGB32, RGBA32, RGB24 and Alpha8"), nullptr;
    const json& size = texture.contains("size") ? texture["size"] : json();
    int64_t sides[3] = {};
    // The shape of the array is tested before size[i] is read, and the range before the power of
    // two, so the cast to 32 bits gets a small positive number.
    for (int i = 0; i < 3; ++i)
        if (!size.is_array() || size.size() != 3 || !GetJsonInteger(size[i], 1, Texture3D::kMaxSize, sides[i]) ||
            !IsPowerOfTwo(std::uint32_t(sides[i])))
            return Fail(error, "\"size\" is [width, height, depth], each a power of two from 1 to 1024"), nullptr;
    // The colours of the whole volume are made at once, 16 bytes a texel: keep that within reason.
    const int64_t sliceTexels = sides[0] * sides[1];
    // Each side may pass alone and the product still be too large: 1024 x 1024 x 32 is 2^25 texels
    // and is refused, while 256 x 256 x 256 is exactly 2^24 and passes. The limit also lets the
    // colour count fit the int that SetPixels takes.
    if (sliceTexels * sides[2] > (int64_t(1) << 24))
        return Fail(error, "a volume holds at most 2^24 texels (256 x 256 x 256)"), nullptr;
    const json& slices = texture.contains("slices") ? texture["slices"] : json();
    if (!slices.is_array() || int64_t(slices.size()) != sides[2])
        return Fail(error, "\"slices\" holds one [r, g, b, a] per slice (" + std::to_string(sides[2]) + ")"),
               nullptr;

    ScratchTexture<Texture3D> made;
    if (!made.texture || !made.texture->InitTexture(int(sides[0]), int(sides[1]), int(sides[2]), flags.format,
                                                    flags.mipMaps))
        return Fail(error, "the size and format do not make a volume"), nullptr;
    // Colours lie slice after slice. In a 4 x 4 x 2 volume a slice has 16 texels, so slice 0 fills
    // entries 0 to 15 and slice 1 fills 16 to 31.
    std::vector<ColorRGBAf> colors(size_t(sliceTexels * sides[2]));
    for (int64_t slice = 0; slice < sides[2]; ++slice)
    {
        std::uint8_t rgba[4];
        if (!ParseColor(slices[size_t(slice)], rgba, ("slice " + std::to_string(slice)).c_str(), error))
            return nullptr;
        const ColorRGBAf color(rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f);
        std::fill(colors.begin() + slice * sliceTexels, colors.begin() + (slice + 1) * sliceTexels, color);
    }
    // Level 0 has to be set before RebuildMipMap, which makes the smaller levels from it.
    made.texture->SetPixels(colors.data(), int(colors.size()), 0);
    made.texture->RebuildMipMap();
    made.texture->SetName(name.c_str());
    BuilderObject* object = builder.AddLiveObject(file, name, *made.texture);
    if (object == nullptr)
        return Fail(error, builder.GetErrorText()), nullptr;
    return object;
}

void InstallTextureDescriptions()
{
    // Starts from the hooks already installed and replaces three of them; setting a fresh
    // DataFolderHooks would drop the others.
    DataFolderHooks hooks = GetDataFolderHooks();
    // The class ID picks the maker, and another class fails with an error. The return type is
    // spelled out because the branches return both BuilderObject* and nullptr, from which a lambda
    // can't deduce one type. Volumes get no baseFolder since they read no image files.
    hooks.describeTexture = [](DataBuilder& builder, const std::string& file, const std::string& name, int classID,
                               const json& texture, const std::string& baseFolder, std::string* error) -> BuilderObject* {
        if (classID == ClassID(Texture2D))
            return AddDescribedTexture(builder, file, name, texture, baseFolder, error);
        if (classID == ClassID(Cubemap))
            return AddDescribedCubemap(builder, file, name, texture, baseFolder, error);
        if (classID == ClassID(Texture3D))
            return AddDescribedVolume(builder, file, name, texture, error);
        return Fail(error, "\"texture\" makes a Texture2D, a Cubemap or a Texture3D"), nullptr;
    };
    hooks.addBuiltinTextures = AddBuiltinSpotCookie;
    hooks.addBuiltinSkin = AddBuiltinSkin;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
