#pragma once
// Pixel layouts of textures and images, by the integer every texture,
// device upload and serialized texture ("m_TextureFormat") names them with,
// and the size rules that follow from them.

#include <cstddef>

enum TextureFormat
{
    kTexFormatAlpha8 = 1,
    kTexFormatARGB4444 = 2,
    kTexFormatRGB24 = 3,
    kTexFormatRGBA32 = 4,
    kTexFormatARGB32 = 5,
    kTexFormatARGBFloat = 6,
    kTexFormatRGB565 = 7,
    kTexFormatBGR24 = 8,
    kTexFormatLuminance16 = 9,
    kTexFormatDXT1 = 10,
    kTexFormatDXT3 = 11,
    kTexFormatDXT5 = 12,
    kTexFormatRGBA4444 = 13,
    kTexFormatBGRA32 = 14,

    kTexFormatPVRTC_RGB2 = 30,
    kTexFormatPVRTC_RGBA2 = 31,
    kTexFormatPVRTC_RGB4 = 32,
    kTexFormatPVRTC_RGBA4 = 33,
    kTexFormatETC_RGB4 = 34,
    kTexFormatATC_RGB4 = 35,
    kTexFormatATC_RGBA8 = 36,
    kTexFormatUnsized38 = 38,
    kTexFormatUnsized39 = 39,
    kTexFormatUnsized40 = 40,
    kTexFormatEAC_R = 41,
    kTexFormatEAC_R_SIGNED = 42,
    kTexFormatEAC_RG = 43,
    kTexFormatEAC_RG_SIGNED = 44,
    kTexFormatETC2_RGB = 45,
    kTexFormatETC2_RGBA1 = 46,
    kTexFormatETC2_RGBA8 = 47,
    kTexFormatASTC_RGB_4x4 = 48,
    kTexFormatASTC_RGB_5x5 = 49,
    kTexFormatASTC_RGB_6x6 = 50,
    kTexFormatASTC_RGB_8x8 = 51,
    kTexFormatASTC_RGB_10x10 = 52,
    kTexFormatASTC_RGB_12x12 = 53,
    kTexFormatASTC_RGBA_4x4 = 54,
    kTexFormatASTC_RGBA_5x5 = 55,
    kTexFormatASTC_RGBA_6x6 = 56,
    kTexFormatASTC_RGBA_8x8 = 57,
    kTexFormatASTC_RGBA_10x10 = 58,
    kTexFormatASTC_RGBA_12x12 = 59,
};

bool IsValidTextureFormat(int format);
bool IsCompressedTextureFormat(int format);
bool HasAlphaTextureFormat(int format);
bool IsAnyCompressedTextureFormatFamilyDXT(int format);
bool IsCompressedPVRTCTextureFormat(int format);
bool IsCompressedATCTextureFormat(int format);
bool IsUnsizedTextureFormat(int format);
bool IsCompressedEACTextureFormat(int format);
bool IsCompressedETC2TextureFormat(int format);
bool IsCompressedASTCTextureFormat(int format);

// Granularity of device sizes: 4 for the 4x4 block formats, else 1.
int GetTextureFormatBlockSize(int format);
// Smallest width and height of a decoded compressed image.
int GetDecompressionBlockSize(int format);
// 0 for compressed and invalid formats.
int GetBytesFromTextureFormat(int format);
int GetRowBytesFromWidthAndFormat(int width, int format);
// Spare bytes allocated after a texture's last image.
int GetImageDataPadding(int format);
// The render-texture formats depth (1) and shadow map (3).
bool IsDepthRTFormat(int renderTextureFormat);

// Bytes of one image (one face, one mip level). Counted in 64 bits, so that
// the largest textures do not wrap; a negative extent counts as 0.
size_t CalculateImageSize(int width, int height, int format);
// As CalculateImageSize, with 24-bit formats sized as 32-bit pixels.
size_t CalculateDeviceImageSize(int width, int height, int format);
int CalculateMipMapCount(int width, int height, int depth);
// Also the byte offset of mip level `levels` inside an image.
size_t CalculateMipChainSize(int width, int height, int format, int levels);
size_t CalculateFullMipChainSize(int width, int height, int format);
int CalculateMipLevelForSize(int width, int height, int targetWidth, int targetHeight);

// The smallest power of two not below x; 0 stays 0.
int NextPowerOfTwo(int x);
// The extent a texture gets on a device with the given non-power-of-two support
// level (0 none, 1 without mip maps, 2 full) and compressed-power-of-two rule.
int GetDeviceTextureSize(int format, int size, bool hasMipMaps, int npotSupport, bool compressedNeedsPowerOfTwo);
// The same with the current device's capabilities.
int GetDeviceTextureSize(int format, int size, bool hasMipMaps);
