/*
 * Builds the engine's small helper textures texel by texel and makes them available to shaders and
 * engine code. CreateBuiltinTextures runs the three creation functions with fill callbacks, keeps
 * the resulting instance IDs in one process-wide set, then publishes the textures as per-dimension
 * defaults and as the device's built-in shader values. The getters at the end look the IDs up
 * again on each call, so they return null until that function has run. Calling it again while the
 * white texture lives creates nothing new but publishes everything afresh.
 */
#include "Runtime/Textures/BuiltinTextures.h"

#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/DefaultTextures.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Holds instance IDs instead of pointers, so a texture destroyed elsewhere is found missing on
// lookup and leaves no dangling pointer. An ID of 0 means the texture was not made.
struct BuiltinTextureSet
{
    bool created = false;
    InstanceID white = 0, black = 0, red = 0, gray = 0, ramp = 0, bump = 0, rotation = 0;
    InstanceID attenuation = 0, falloff = 0, neutral2D = 0;
    InstanceID neutral3D = 0, neutralCube = 0, ditherMask = 0;
};

BuiltinTextureSet& Builtins()
{
    // Constructed on first use, so it does not depend on the order in which static objects are
    // initialised.
    static BuiltinTextureSet set;
    return set;
}

// Gives null for ID 0 and for an object of another type, so volume and cube textures must go
// through ResolveAny.
Texture2D* Resolve(InstanceID id)
{
    return id ? dynamic_object_cast<Texture2D>(Object::IDToPointer(id)) : nullptr;
}

Texture* ResolveAny(InstanceID id)
{
    return id ? dynamic_object_cast<Texture>(Object::IDToPointer(id)) : nullptr;
}

TextureID TextureIDOf(InstanceID id)
{
    Texture* texture = ResolveAny(id);
    return texture ? texture->GetTextureID() : 0;
}

// Clamps first, since converting a float outside the byte range is undefined. 0.5 becomes 127.5 +
// 0.5 = 128.
std::uint8_t RoundToByte(float value)
{
    return std::uint8_t(std::floor(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f));
}

// The colour sits in the template arguments because the callback is handed only coordinates and
// sizes. It writes four bytes, so it suits four-byte formats only.
template <std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t A>
void FillConstant(std::uint8_t* texel, int, int, int, int)
{
    texel[0] = R;
    texel[1] = G;
    texel[2] = B;
    texel[3] = A;
}

void FillRamp(std::uint8_t* texel, int x, int, int, int)
{
    // The column is the value itself, so the ramp covers 0 to 255 exactly when the texture is 256
    // wide; a wider one would start again at 0.
    texel[0] = texel[1] = texel[2] = texel[3] = std::uint8_t(x);
}

// Process-wide and never reset, so that a second set of textures differs.
std::uint32_t NextRandom()
{
    // An xorshift generator with four words of state. They must not all be zero, or it would
    // return 0 for ever.
    static std::uint32_t x = 0, y = 1, z = 0x6C078966u, w = 0x714ACB3Fu;
    const std::uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
}

void FillRandomRotation(std::uint8_t* texel, int, int, int, int)
{
    // The low 23 bits divided by 2 to the power 23 give a fraction from 0 up to but not including
    // 1, which is then scaled to a full turn.
    const float angle = float(NextRandom() & 0x7FFFFFu) * (1.0f / 8388608.0f) * 2.0f * 3.14159265358979f;
    const float c = std::cos(angle), s = std::sin(angle);
    // Stores cos, -sin, sin and cos, the four entries of a 2 x 2 rotation matrix, moved from -1..1
    // to 0..1. Angle 0 gives 255, 128, 128, 255.
    texel[0] = RoundToByte(c * 0.5f + 0.5f);
    texel[1] = RoundToByte(0.5f - s * 0.5f);
    texel[2] = RoundToByte(s * 0.5f + 0.5f);
    texel[3] = RoundToByte(c * 0.5f + 0.5f);
}

// The light attenuation curve over distance 0 to 1, faded to 0 from 0.64 on.
float LightAttenuation(float x)
{
    if (x > 1.0f)
        return 0.0f;
    // Starts at 1 and has dropped to 1/17 at distance 0.64.
    float f = 1.0f / (1.0f + 25.0f * x);
    // The factor is 1 at 0.64, so the curve has no jump there, and 0 at distance 1. At 0.82 it is
    // 0.5, halving 1/21.5 to about 0.023.
    if (x >= 0.64f)
        f *= 1.0f - (x - 0.64f) / 0.36f;
    return f;
}

void FillAttenuation16(std::uint8_t* texel, int x, int, int, int)
{
    // The divisor 1024 has to match the width CreateBuiltinTextures asks for, here and in the
    // 8-bit version. The last texel stands for 1023/1024, just short of distance 1.
    const std::uint16_t value = std::uint16_t(std::floor(LightAttenuation(float(x) / 1024.0f) * 65535.0f + 0.5f));
    // The texel pointer is a byte pointer, so copying the two bytes avoids an assumption about its
    // alignment.
    std::memcpy(texel, &value, 2);
}

// The fallback for devices without the 16-bit format, with much coarser steps: 1/17 is 15 of 255
// here against 3855 of 65535.
void FillAttenuation8(std::uint8_t* texel, int x, int, int, int)
{
    texel[0] = RoundToByte(LightAttenuation(float(x) / 1024.0f));
}

void FillRadialFalloff(std::uint8_t* texel, int x, int y, int width, int height)
{
    // Both sides must be at least 2, or the halves are 0 and the divisions below break down.
    const int halfWidth = width / 2, halfHeight = height / 2;
    const float dx = float(x - halfWidth) / float(halfWidth);
    const float dy = float(y - halfHeight) / float(halfHeight);
    // Uses the squared distance without a root, so halfway out the value is still 0.75, stored as
    // 191. The minimum keeps the corners, which lie beyond the circle, at 0.
    const float d = std::min(1.0f, dx * dx + dy * dy);
    texel[0] = RoundToByte(1.0f - d);
}

void NeutralCube(std::uint8_t* texel, float, float, float)
{
    texel[0] = texel[1] = texel[2] = texel[3] = 0x80;
}

void NeutralVolume(std::uint8_t* texel, int, int, int, int, int, int)
{
    texel[0] = texel[1] = texel[2] = texel[3] = 0x80;
}

// Slice i covers more of the 4 x 4 cell as i grows: slice 0 none, slice 15 all.
void FillDitherMask(std::uint8_t* texel, int x, int y, int z, int, int, int)
{
    // The values 0 to 7 occur once each and 9 fills the other eight cells as a checkerboard.
    static constexpr int kPattern[4][4] = {{0, 9, 3, 9}, {9, 4, 9, 7}, {2, 9, 1, 9}, {9, 6, 9, 5}};
    const int value = kPattern[y & 3][x & 3];
    // Slices 0 to 7 light as many cells as their number, taking the small values in turn. From
    // slice 8 on, the checkerboard is lit whole and the small values join from 7 downwards, so
    // slice 8 has 9 cells and slice 15 all 16; no slice has exactly 8.
    const bool on = z < 8 ? value < z : value >= 15 - z;
    texel[0] = on ? 255 : 0;
}

// With its dimension, or a program's sampler would not take it and read the
// default grey (an unassigned property falls back to these bindings).
void Register(BuiltinShaderParamValues& values, int param, Texture* texture)
{
    // A missing texture leaves the device's current binding as it is.
    if (texture)
        values.GetWritableTexEnvParam(BuiltinShaderTexEnvParam(param))
            .SetBuiltinTexture(texture->GetTextureID(), texture->GetDimension());
}

// The device's built-in texture values, by their table index.
enum
{
    kTexEnvWhite = 0, kTexEnvBlack = 1, kTexEnvRed = 2, kTexEnvGray = 3, kTexEnvGrey = 4, kTexEnvGrayscaleRamp = 5,
    kTexEnvGreyscaleRamp = 6, kTexEnvBump = 7, kTexEnvLightmap = 8, kTexEnvLightmapFirst = 9, kTexEnvLightmapInd = 10,
    kTexEnvLightmapThird = 11, kTexEnvDitherMaskLOD = 12, kTexEnvRandomRotation = 13,
};

void RegisterWithDevice(const BuiltinTextureSet& set)
{
    // Without a device there is no table to fill; the textures and their IDs exist all the same.
    if (!IsGfxDevice())
        return;
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    Register(values, kTexEnvWhite, Resolve(set.white));
    // The lightmap entries share the black texture.
    for (int param : {kTexEnvBlack, kTexEnvLightmap, kTexEnvLightmapFirst, kTexEnvLightmapInd, kTexEnvLightmapThird})
        Register(values, param, Resolve(set.black));
    Register(values, kTexEnvRed, Resolve(set.red));
    // Both spellings have an index of their own in the table, so the same texture is registered
    // under each; the ramp below is handled likewise.
    Register(values, kTexEnvGray, Resolve(set.gray));
    Register(values, kTexEnvGrey, Resolve(set.gray));
    Register(values, kTexEnvGrayscaleRamp, Resolve(set.ramp));
    Register(values, kTexEnvGreyscaleRamp, Resolve(set.ramp));
    Register(values, kTexEnvBump, Resolve(set.bump));
    Register(values, kTexEnvRandomRotation, Resolve(set.rotation));
    // The mask is a volume, for which Resolve would return null. Where volumes are not supported
    // its ID is 0 and Register skips it.
    Register(values, kTexEnvDitherMaskLOD, ResolveAny(set.ditherMask));
}

InstanceID IDOf(Object* texture)
{
    return texture ? texture->GetInstanceID() : 0;
}
} // namespace

// Returns null when the object or its storage cannot be made. The fill callback runs once per
// texel, row by row, and must write exactly as many bytes as the format has per texel.
Texture2D* CreateBuiltinTexture2D(int width, int height, int format, int flags, BuiltinTexelFunction fill, bool clamped,
                                  MemoryLabel label)
{
    Texture2D* texture = static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, label, kCreateObjectDefault));
    if (texture == nullptr)
        return nullptr;
    texture->SetHideFlags(kHideAndDontSave);
    if (!texture->InitTexture(width, height, format, flags, 1))
    {
        // The object already exists at this point, so it has to be destroyed before giving up or
        // it would stay behind unused.
        DestroyOneObject(texture);
        return nullptr;
    }
    texture->SetAnisoLevel(0);
    std::uint8_t* pixels = texture->GetRawImageData();
    const int bytes = GetBytesFromTextureFormat(format);
    // Texels are packed without row padding: in a 256-wide texture of four bytes per texel, texel
    // (3, 1) starts at byte (256 + 3) * 4 = 1036.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            fill(pixels + (size_t(y) * size_t(width) + size_t(x)) * size_t(bytes), x, y, width, height);
    if (clamped)
        texture->SetWrapMode(kTexWrapClamp);
    // The callback fills only the base level, so the flag that asked for mip levels also picks the
    // upload that deals with them.
    if (flags & Texture2D::kMipmapMask)
        texture->UpdateImageData();
    else
        texture->UpdateImageDataDontTouchMipmap();
    return texture;
}

Texture3D* CreateBuiltinTexture3D(int width, int height, int depth, int format, BuiltinVolumeTexelFunction fill)
{
    Texture3D* texture = static_cast<Texture3D*>(Object::CreateByClassID(ClassID(Texture3D), 0, kMemTexture, kCreateObjectDefault));
    if (texture == nullptr)
        return nullptr;
    texture->SetHideFlags(kHideAndDontSave);
    if (!texture->InitTexture(width, height, depth, format, false))
    {
        DestroyOneObject(texture);
        return nullptr;
    }
    texture->SetAnisoLevel(0);
    std::uint8_t* pixels = texture->GetImageData();
    const size_t bytes = size_t(GetBytesFromTextureFormat(format));
    // Slices follow one another, each stored row by row: in the 4 x 4 x 16 mask, texel (1, 2, 3)
    // lies at (3 * 4 + 2) * 4 + 1 = 57.
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                fill(pixels + ((size_t(z) * size_t(height) + size_t(y)) * size_t(width) + size_t(x)) * bytes, x, y, z,
                     width, height, depth);
    texture->UploadTexture(false);
    return texture;
}

// Calls the fill function with a direction from the cube's centre in place of texel coordinates,
// so one function serves all the faces.
Cubemap* CreateBuiltinCubemap(int size, int format, BuiltinCubeTexelFunction fill)
{
    Cubemap* cube = static_cast<Cubemap*>(Object::CreateByClassID(ClassID(Cubemap), 0, kMemTexture, kCreateObjectDefault));
    if (cube == nullptr)
        return nullptr;
    cube->SetHideFlags(kHideAndDontSave);
    if (!cube->InitTexture(size, size, format, 0, Cubemap::kFaceCount))
    {
        DestroyOneObject(cube);
        return nullptr;
    }
    cube->SetAnisoLevel(0);
    const size_t bytes = size_t(GetBytesFromTextureFormat(format));
    for (int face = 0; face < Cubemap::kFaceCount; ++face)
    {
        std::uint8_t* pixels = cube->GetRawImageData(face);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                // Maps the texel index to -1 up to just below 1, taking the texel's edge and not
                // its centre; a cube of size 1 is sampled at u = v = -1.
                const float u = 2.0f * float(x) / float(size) - 1.0f, v = 2.0f * float(y) / float(size) - 1.0f;
                // One row per face, in the order +X, -X, +Y, -Y, +Z, -Z, with the face's own axis
                // fixed at 1 or -1. The vectors are not normalised, so a callback that needs unit
                // length must see to it itself.
                const float directions[6][3] = {{1, -v, -u}, {-1, -v, u}, {u, 1, v}, {u, -1, -v}, {u, -v, 1}, {-u, -v, -1}};
                fill(pixels + (size_t(y) * size_t(size) + size_t(x)) * bytes, directions[face][0], directions[face][1],
                     directions[face][2]);
            }
    }
    cube->SetWrapMode(kTexWrapClamp);
    cube->UpdateImageDataDontTouchMipmap();
    return cube;
}

void CreateBuiltinTextures()
{
    BuiltinTextureSet& set = Builtins();
    // The engine's clean-up destroys every object: a later start makes them again.
    if (!set.created || Resolve(set.white) == nullptr)
    {
        set.created = true;
        // A flat normal: x and y at 0x7F unpack to nearly 0 and z at 0xFF to 1.
        set.bump = IDOf(CreateBuiltinTexture2D(4, 4, kTexFormatRGBA32, 0, FillConstant<0x7F, 0x7F, 0xFF, 0x7F>));
        set.white = IDOf(CreateBuiltinTexture2D(4, 4, kTexFormatRGBA32, 0, FillConstant<0xFF, 0xFF, 0xFF, 0xFF>));
        set.black = IDOf(CreateBuiltinTexture2D(4, 4, kTexFormatRGBA32, 0, FillConstant<0, 0, 0, 0>));
        set.rotation = IDOf(CreateBuiltinTexture2D(16, 16, kTexFormatRGBA32, 0, FillRandomRotation));
        set.red = IDOf(CreateBuiltinTexture2D(4, 4, kTexFormatRGBA32, Texture2D::kMipmapMask, FillConstant<0xFF, 0, 0, 0>));
        set.gray = IDOf(CreateBuiltinTexture2D(4, 4, kTexFormatRGBA32, 0, FillConstant<0x7F, 0x7F, 0x7F, 0x7F>));
        // Clamped, as are the other lookup textures, so that filtering at one end does not blend
        // in the texels of the opposite end.
        set.ramp = IDOf(CreateBuiltinTexture2D(256, 2, kTexFormatRGBA32, 0, FillRamp, true));
        set.falloff = IDOf(CreateBuiltinTexture2D(64, 64, kTexFormatAlpha8, 0, FillRadialFalloff, true));
        const bool sixteenBit = GetGraphicsCaps().supportsTextureFormat[kTexFormatLuminance16];
        set.attenuation = IDOf(sixteenBit ? CreateBuiltinTexture2D(1024, 1, kTexFormatLuminance16, 0, FillAttenuation16, true)
                                          : CreateBuiltinTexture2D(1024, 1, kTexFormatAlpha8, 0, FillAttenuation8, true));
        set.neutral2D = IDOf(CreateBuiltinTexture2D(16, 16, kTexFormatRGBA32, 0, FillConstant<0x80, 0x80, 0x80, 0x80>));
        // Without volume support the neutral volume's ID is 0, and the default for that dimension
        // below becomes texture ID 0.
        const bool volumes = GetGraphicsCaps().has3DTextures;
        set.neutral3D = volumes ? IDOf(CreateBuiltinTexture3D(1, 1, 1, kTexFormatRGBA32, NeutralVolume)) : 0;
        set.neutralCube = IDOf(CreateBuiltinCubemap(1, kTexFormatRGBA32, NeutralCube));
        if (volumes)
        {
            Texture3D* dither = CreateBuiltinTexture3D(4, 4, 16, kTexFormatAlpha8, FillDitherMask);
            if (dither)
                dither->SetFilterMode(kTexFilterNearest);
            set.ditherMask = IDOf(dither);
        }
    }
    // Texture properties that take any dimension sample the plain neutral texture too.
    Texture2D* neutral = Resolve(set.neutral2D);
    // Runs on every call, outside the creation block, so the defaults get the textures' current
    // IDs even when nothing was rebuilt.
    SetDefaultTextureID(kTexDim2D, neutral ? neutral->GetTextureID() : 0);
    SetDefaultTextureID(kTexDimAny, neutral ? neutral->GetTextureID() : 0);
    SetDefaultTextureID(kTexDim3D, TextureIDOf(set.neutral3D));
    SetDefaultTextureID(kTexDimCUBE, TextureIDOf(set.neutralCube));
    RegisterWithDevice(set);
}

TextureID GetDefaultTextureIDForDimension(int dimension)
{
    return GetDefaultTextureID(dimension);
}

Texture2D* Texture2D::GetWhiteTexture()
{
    return Resolve(Builtins().white);
}

Texture2D* Texture2D::GetBlackTexture()
{
    return Resolve(Builtins().black);
}

// Returns 0 while there is no black texture, so callers need no null check of their own.
TextureID Texture2D::GetBlackTextureID()
{
    Texture2D* black = GetBlackTexture();
    return black ? black->GetTextureID() : 0;
}

// The format depends on the device, Luminance16 or Alpha8, so code reading its raw bytes must
// check which one it got.
Texture2D* Texture2D::GetAttenuationLookupTexture()
{
    return Resolve(Builtins().attenuation);
}

// A 64 x 64 single-channel texture, brightest at texel (32, 32) and 0 from the inscribed circle
// outwards.
Texture2D* Texture2D::GetRadialFalloffTexture()
{
    return Resolve(Builtins().falloff);
}
