#pragma once
// The Direct3D 9 device's textures: one Direct3D texture per engine texture
// ID with the sampler states it is bound with, the engine formats mapped to
// Direct3D's with fall-backs where the adapter lacks one (decoded, converted
// or widened to A8R8G8B8), uploads of 2D, cube and volume levels (skipping or
// halving levels that do not fit), binding to a sampler, and the textures of
// render textures and plug-ins registered under an ID.
//
//   manager.Upload2D(id, data, size, 256, 256, kTexFormatDXT5, 9, 0, 0, 0, 0);
//   manager.SetTextureParams(id, kTexDim2D, 2, 0, 1, true, 0);
//   manager.BindTexture(kShaderFragment, 0, id);   // false: no texture under the ID

#include "Platform/Direct3D9/WinD3D9.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

struct D3D9TextureRecord
{
    IDirect3DBaseTexture9* texture = nullptr;
    DWORD addressMode = D3DTADDRESS_CLAMP;
    DWORD minFilter = D3DTEXF_POINT;
    DWORD magFilter = D3DTEXF_POINT;
    DWORD mipFilter = D3DTEXF_NONE;
    int maxAnisotropy = 1;
    bool sRGB = false;
    // What the texture was made as: a re-upload of another size, format or
    // level count makes it anew.
    int width = 0, height = 0, depth = 0, levels = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    // Counted with the external allocations (owner: the ID) when made here.
    bool counted = false;
    // A plug-in's texture: never released here.
    bool external = false;
};

// The Direct3D format of an engine texture format as this adapter takes it
// (forceARGB32: the fall-back row), and the image-kit layout to convert into.
struct D3D9TextureFormatInfo
{
    D3DFORMAT format;
    int layout;  // engine texture format with the same bytes; 0: converted by hand
};
D3D9TextureFormatInfo GetD3D9TextureFormatInfo(int textureFormat, bool forceARGB32);

class D3D9TextureManager
{
public:
    ~D3D9TextureManager();

    void Upload2D(TextureID id, int dimension, const uint8_t* data, int dataSize, int width, int height, int format,
                  int mipCount, uint32_t flags, int skipMipLevels, int usage, int colorSpace);
    void UploadSubData2D(TextureID id, const uint8_t* data, int dataSize, int mipLevel, int x, int y, int width,
                         int height, int format, int colorSpace);
    void UploadCube(TextureID id, const uint8_t* data, int dataSize, int faceDataSize, int size, int format,
                    int mipCount, uint32_t flags, int colorSpace);
    void Upload3D(TextureID id, const uint8_t* data, int dataSize, int width, int height, int depth, int format,
                  int mipCount, uint32_t flags);
    bool BindTexture(ShaderType stage, int unit, TextureID id);
    void SetTextureParams(TextureID id, int dimension, int filter, int wrap, int anisotropy, bool hasMips,
                          int colorSpace);
    void DeleteTexture(TextureID id);
    // Drops the record without releasing its texture (render textures own theirs).
    void ForgetTexture(TextureID id);
    void RegisterTexture(TextureID id, IDirect3DBaseTexture9* texture);
    IDirect3DBaseTexture9* GetNativeTexture(TextureID id) const;
    // A texture made outside the engine under the ID, without taking a reference.
    void SetExternalTexture(TextureID id, IDirect3DBaseTexture9* texture);
    const D3D9TextureRecord* FindRecord(TextureID id) const;
    // Every texture released: the device goes.
    void ReleaseAll();

private:
    D3D9TextureRecord& NewRecord(TextureID id, IDirect3DBaseTexture9* texture);
    void ReleaseRecordTexture(D3D9TextureRecord& record);
    std::unordered_map<TextureID, D3D9TextureRecord> m_Records;
};
