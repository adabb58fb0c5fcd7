#pragma once
// Texture: the abstract base of every texture class. It owns the texture's
// device name, its sampler settings and the list of bindings that cache its
// values, and holds the settings every texture follows: the master texture
// limit (top mip levels skipped on upload) and the anisotropic-filtering mode.
//
//   texture->SetFilterMode(kTexFilterTrilinear);   // re-applied only when it changes
//   Texture::SetAnisotropicFiltering(2);           // every loaded texture re-applied
//
// Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/Textures/GLTextureSettings.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/TexEnvUserList.h"

#include <cstdint>

class ImageReference;
class TexEnv;

enum AnisotropicFiltering
{
    kAnisotropicDisable = 0,
    kAnisotropicEnable = 1,
    kAnisotropicForceEnable = 2,
};

class Texture : public NamedObject
{
    REGISTER_DERIVED_CLASS(Texture, NamedObject)
public:
    // Takes a name on the real device (0 while there is none) and the default settings.
    Texture(MemoryLabel label, ObjectCreationMode mode);

    // ---- The operations textures add, in slot order.
    virtual int GetDimension() const = 0;
    virtual bool ExtractImage(ImageReference* destination, int imageIndex = 0) const = 0;
    virtual TextureID GetUnscaledTextureID() const { return m_TexID; }
    virtual int GetDataWidth() const = 0;
    virtual int GetDataHeight() const = 0;
    virtual bool IsNPOTAllowed() const { return false; }
    virtual int GetGLWidth() const { return GetDataWidth(); }
    virtual int GetGLHeight() const { return GetDataHeight(); }
    virtual bool HasMipMap() const = 0;
    virtual int CountDeviceMipmaps() const = 0;
    // Hands the sampler settings to the device, then the mip bias to every user.
    virtual void ApplySettings();
    virtual void UnloadFromGfxDevice(bool forceUnloadAll) = 0;
    virtual void UploadToGfxDevice() = 0;

    // Gives the device name back and forgets the users.
    bool ReleaseMainThreadResources() override;
    void CheckConsistency() override;
    void Reset() override;

    TextureID GetTextureID() const { return m_TexID; }
    const GLTextureSettings& GetSettings() const { return m_TextureSettings; }
    GLTextureSettings& GetSettings() { return m_TextureSettings; }

    // Each stores the value and re-applies the settings only when it changes.
    void SetFilterMode(int mode);
    void SetWrapMode(int mode);
    void SetAnisoLevel(int level);
    void SetMipMapBias(float bias);
    int GetFilterMode() const { return m_TextureSettings.m_FilterMode; }
    int GetWrapMode() const { return m_TextureSettings.m_WrapMode; }
    int GetAnisoLevel() const { return m_TextureSettings.m_Aniso; }
    float GetMipMapBias() const { return m_TextureSettings.m_MipBias; }

    int GetLightmapFormat() const { return m_LightmapFormat; }
    void SetLightmapFormat(int format);
    int GetStoredColorSpace() const { return m_ColorSpace; }
    void SetStoredColorSpace(int space);
    void SetStoredColorSpaceNoDirty(int space) { m_ColorSpace = space; }

    float GetUVScaleX() const { return m_UVScaleX; }
    float GetUVScaleY() const { return m_UVScaleY; }
    float GetTexelSizeX() const { return m_TexelSizeX; }
    float GetTexelSizeY() const { return m_TexelSizeY; }

    void* GetNativeTexturePtr() const;
    std::intptr_t GetNativeTextureID() const;

    // ---- The user list: the material bindings that cache this texture's values.
    void AddTexEnvUser(TexEnv* user);
    void RemoveTexEnvUser(TexEnv* user, int index);
    void ClearTexEnvUsers();
    int GetTexEnvUserCount() const { return m_TexEnvUsers.size(); }
    bool HasTexEnvUser(const TexEnv& user) const;
    void NotifyUsersMipBias();
    void NotifyUsersUVScale();

    // ---- Process-wide settings.
    static int GetMasterTextureLimit();
    // Skips the top `limit` mip levels on upload; with reloadTextures every
    // texture but procedural ones is uploaded again.
    static void SetMasterTextureLimit(int limit, bool reloadTextures = true);
    static int GetAnisotropicFiltering();
    // 0 disable, 1 per texture, 2 forced on: derives the effective limits and re-applies every texture.
    static void SetAnisotropicFiltering(int mode);
    // -1 stands for the initial 9 and 16. A change re-applies the current mode.
    static void SetGlobalAnisotropicFilteringLimits(int forcedMinimum, int globalMaximum);
    // After a device reset: unload (and forget users) and or upload every texture.
    static void ReloadAllTextures(bool unload, bool reload, bool forceUnloadAll);
    // Turns a device name back into the texture that uploaded it.
    static Texture* FindTextureByTextureID(TextureID texture);
    static void RegisterTextureID(TextureID id, Texture* texture);
    static void UnregisterTextureID(TextureID id);

protected:
    ~Texture() override;

    void SetUVScale(float x, float y);
    void SetTexelSize(float x, float y);

    GLTextureSettings m_TextureSettings;
    TextureID m_TexID;
    int m_LightmapFormat;
    int m_ColorSpace;

private:
    // Stores the value and re-applies the settings when it differs.
    template <class T>
    void SetAndApply(T& field, T value);
    void ReleaseTextureID();

    float m_UVScaleX;
    float m_UVScaleY;
    float m_TexelSizeX;
    float m_TexelSizeY;
    TexEnvUserList m_TexEnvUsers;
};

// What procedural materials (a higher library) do after every texture was
// unloaded from the device and/or uploaded again: procedural textures are
// left out of the texture reload, since their materials rebuild them.
class ProceduralTextureReloadService : public Service<ProceduralTextureReloadService>
{
public:
    static constexpr const char* kServiceName = "Procedural materials";
    static constexpr const char* kMissingText =
        "Procedural materials are not built into this player: nothing rebuilds procedural textures after a texture reload";
    virtual ~ProceduralTextureReloadService();
    virtual void ReloadProceduralMaterials(bool /*unload*/, bool /*reload*/) { ReportMissing("ReloadProceduralMaterials"); }
};
