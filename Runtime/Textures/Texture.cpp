/*
 * Implements what texture classes share: a device name, sampler settings, and the bindings that
 * cache their values. A setter that changes something runs ApplySettings, which hands the sampler
 * state to the device and then pushes the mip bias to the bindings. Process-wide settings live in
 * file-level variables, and changing one walks the loaded textures to re-apply or reload them. A
 * separate map leads from device names back to texture objects, and its entry is removed before a
 * name is given up.
 */
#include "Runtime/Textures/Texture.h"

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Textures/Sprite.h"

#include <map>

IMPLEMENT_CLASS(Texture)

namespace
{
typedef std::map<TextureID, Texture*, std::less<TextureID>, stl_allocator<std::pair<const TextureID, Texture*>, kMemTexture>>
    TextureIDMap;

TextureIDMap& GetTextureIDMap()
{
    // Built on first use, so the map exists even for a caller that runs during static
    // initialisation.
    static TextureIDMap map;
    return map;
}

const int kDefaultForcedMinAniso = 9;
const int kDefaultGlobalMaxAniso = 16;

int gMasterTextureLimit = 0;
int gAnisotropicMode = kAnisotropicEnable;
// The requested limits, kept apart from the effective ones so that a mode change can derive those
// again.
int gForcedMinAniso = kDefaultForcedMinAniso;
int gGlobalMaxAniso = kDefaultGlobalMaxAniso;

dynamic_array<Object*> AllTextures()
{
    dynamic_array<Object*> textures(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Texture), &textures, false);
    return textures;
}

void ApplyAnisotropicMode(int mode)
{
    // With the initial limits, disable gives (1, 1), force gives (9, 16) and enable gives (1, 16).
    // An unknown mode behaves like enable.
    switch (mode)
    {
    case kAnisotropicDisable: SetGlobalAnisoLimits(1, 1); break;
    case kAnisotropicForceEnable: SetGlobalAnisoLimits(gForcedMinAniso, gGlobalMaxAniso); break;
    default: SetGlobalAnisoLimits(1, gGlobalMaxAniso); break;
    }
    // Textures apply their settings again so that the new limits reach those already loaded.
    for (Object* texture : AllTextures())
        static_cast<Texture*>(texture)->ApplySettings();
}
} // namespace

Texture::Texture(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_TexID(IsGfxDevice() ? GetRealGfxDevice().CreateTextureID() : 0), m_LightmapFormat(0), m_ColorSpace(0),
      m_UVScaleX(1.0f), m_UVScaleY(1.0f), m_TexelSizeX(1.0f), m_TexelSizeY(1.0f)
{
}

Texture::~Texture()
{
    ReleaseTextureID();
    ClearTexEnvUsers();
}

void Texture::ReleaseTextureID()
{
    // Zero means no name is held. ReleaseMainThreadResources and the destructor both come through
    // here, and this test makes the second pass do nothing.
    if (m_TexID == 0)
        return;
    // Unregistered before the device gets the name back, so a lookup cannot return this object for
    // a name that has since been reused.
    UnregisterTextureID(m_TexID);
    if (IsGfxDevice())
        GetRealGfxDevice().FreeTextureID(m_TexID);
    m_TexID = 0;
}

bool Texture::ReleaseMainThreadResources()
{
    ReleaseTextureID();
    ClearTexEnvUsers();
    return Super::ReleaseMainThreadResources();
}

void Texture::CheckConsistency()
{
    Super::CheckConsistency();
    m_TextureSettings.CheckConsistency();
}

void Texture::Reset()
{
    Super::Reset();
    // Sampler settings, UV scale and texel size are not set back here.
    m_LightmapFormat = 0;
    m_ColorSpace = 0;
}

void Texture::ApplySettings()
{
    // The colour space only matters to a device: a tool making textures without
    // one (the data builder, before any player settings) need not ask for it.
    const int colorSpace = IsGfxDevice() && QueryActiveColorSpace() == kLinearColorSpace ? m_ColorSpace : 0;
    // The stored colour space is passed on only with a device in linear colour space; otherwise 0
    // is passed.
    m_TextureSettings.Apply(GetTextureID(), GetDimension(), HasMipMap(), colorSpace);
    NotifyUsersMipBias();
}

template <class T>
void Texture::SetAndApply(T& field, T value)
{
    // An unchanged value costs no device call. ApplySettings is virtual, so a derived class's
    // version runs. A float NaN never equals itself and is therefore applied each time.
    if (field == value)
        return;
    field = value;
    ApplySettings();
}

void Texture::SetFilterMode(int mode)
{
    SetAndApply(m_TextureSettings.m_FilterMode, mode);
}

void Texture::SetWrapMode(int mode)
{
    SetAndApply(m_TextureSettings.m_WrapMode, mode);
}

void Texture::SetAnisoLevel(int level)
{
    SetAndApply(m_TextureSettings.m_Aniso, level);
}

void Texture::SetMipMapBias(float bias)
{
    SetAndApply(m_TextureSettings.m_MipBias, bias);
}

void Texture::SetLightmapFormat(int format)
{
    SetAndApply(m_LightmapFormat, format);
}

void Texture::SetStoredColorSpace(int space)
{
    SetAndApply(m_ColorSpace, space);
}

void* Texture::GetNativeTexturePtr() const
{
    return IsGfxDevice() ? GetGfxDevice().GetNativeTexturePointer(m_TexID) : nullptr;
}

std::intptr_t Texture::GetNativeTextureID() const
{
    return IsGfxDevice() ? GetGfxDevice().GetNativeTextureID(m_TexID) : 0;
}

void Texture::SetUVScale(float x, float y)
{
    // Only stores the values; bindings keep their cached scale until NotifyUsersUVScale is called.
    m_UVScaleX = x;
    m_UVScaleY = y;
}

void Texture::SetTexelSize(float x, float y)
{
    m_TexelSizeX = x;
    m_TexelSizeY = y;
}

void Texture::AddTexEnvUser(TexEnv* user)
{
    m_TexEnvUsers.Add(user);
}

bool Texture::HasTexEnvUser(const TexEnv& user) const
{
    // A binding knows which user list it belongs to, so comparing list addresses answers this
    // without a search.
    return user.GetTextureUsers() == &m_TexEnvUsers;
}

void Texture::RemoveTexEnvUser(TexEnv* user, int index)
{
    m_TexEnvUsers.Remove(user, index);
}

void Texture::ClearTexEnvUsers()
{
    m_TexEnvUsers.Clear();
}

void Texture::NotifyUsersMipBias()
{
    for (TexEnv* user : m_TexEnvUsers)
        user->SetMipBias(m_TextureSettings.m_MipBias);
}

void Texture::NotifyUsersUVScale()
{
    for (TexEnv* user : m_TexEnvUsers)
        user->SetUVScale(m_UVScaleX, m_UVScaleY);
}

int Texture::GetMasterTextureLimit()
{
    return gMasterTextureLimit;
}

void Texture::SetMasterTextureLimit(int limit, bool reloadTextures)
{
    // With an unchanged limit nothing is reloaded, even if reloadTextures is true.
    if (limit == gMasterTextureLimit)
        return;
    // Stored before the reload, because the uploads it triggers depend on the limit.
    gMasterTextureLimit = limit;
    // Sprites' UVs follow the size the texture is read at.
    Sprite::MarkAllSpritesUVDirty();
    if (reloadTextures)
        ReloadAllTextures(true, true, false);
}

void Texture::ReloadAllTextures(bool unload, bool reload, bool forceUnloadAll)
{
    // Procedural textures rebuild themselves from their materials.
    for (Object* object : AllTextures())
    {
        if (object->GetClassID() == ClassID(ProceduralTexture))
            continue;
        Texture* texture = static_cast<Texture*>(object);
        if (unload)
        {
            texture->UnloadFromGfxDevice(forceUnloadAll);
            // Bindings are forgotten only when unloading; a pure upload keeps them.
            texture->ClearTexEnvUsers();
        }
        if (reload)
            texture->UploadToGfxDevice();
    }
    // Called once, after the loop has dealt with the other textures, and given the same two flags.
    ProceduralTextureReloadService::Get().ReloadProceduralMaterials(unload, reload);
}

ProceduralTextureReloadService::~ProceduralTextureReloadService() = default;

int Texture::GetAnisotropicFiltering()
{
    return gAnisotropicMode;
}

void Texture::SetAnisotropicFiltering(int mode)
{
    if (mode == gAnisotropicMode)
        return;
    // Stored as given, without a range check.
    gAnisotropicMode = mode;
    ApplyAnisotropicMode(mode);
}

void Texture::SetGlobalAnisotropicFilteringLimits(int forcedMinimum, int globalMaximum)
{
    // Replaced before the comparison below, so passing -1 for both while 9 and 16 are in force
    // returns early.
    if (forcedMinimum == -1)
        forcedMinimum = kDefaultForcedMinAniso;
    if (globalMaximum == -1)
        globalMaximum = kDefaultGlobalMaxAniso;
    if (forcedMinimum == gForcedMinAniso && globalMaximum == gGlobalMaxAniso)
        return;
    gForcedMinAniso = forcedMinimum;
    gGlobalMaxAniso = globalMaximum;
    // While the mode is disable, the effective limits stay (1, 1); the new values are kept and
    // take effect once the mode changes.
    ApplyAnisotropicMode(gAnisotropicMode);
}

Texture* Texture::FindTextureByTextureID(TextureID texture)
{
    TextureIDMap& map = GetTextureIDMap();
    const TextureIDMap::iterator found = map.find(texture);
    // A name that was never registered, or has been unregistered, gives null.
    return found != map.end() ? found->second : nullptr;
}

void Texture::RegisterTextureID(TextureID id, Texture* texture)
{
    // Registering a name again replaces its previous texture.
    GetTextureIDMap()[id] = texture;
}

void Texture::UnregisterTextureID(TextureID id)
{
    // Erasing an absent name does nothing, so a texture that never registered can still be
    // released.
    GetTextureIDMap().erase(id);
}
