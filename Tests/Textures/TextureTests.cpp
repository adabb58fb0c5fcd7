// The texture base: device names, sampler settings within the global
// anisotropy limits, the user list, and the settings every texture follows.

#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/PlatformServices/PlayerPrefs/InMemoryPlayerPrefs.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Textures/TextureModule.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <string>
#include <vector>

namespace
{
// A concrete texture of a class this program does not otherwise link.
class TestTexture : public Texture
{
    // Registered under the MovieTexture class ID, so creating an object by that ID gives a
    // TestTexture. The last test without a device makes its texture this way.
    REGISTER_DERIVED_CLASS_WITH_ID(TestTexture, Texture, ClassID(MovieTexture))
public:
    TestTexture(MemoryLabel label, ObjectCreationMode mode) : Texture(label, mode) {}

    int GetDimension() const override { return kTexDim2D; }
    // There are no pixels behind this texture, and the fixed answers around this one are enough
    // for the base class to work with.
    bool ExtractImage(ImageReference*, int) const override { return false; }
    int GetDataWidth() const override { return 4; }
    int GetDataHeight() const override { return 4; }
    bool HasMipMap() const override { return true; }
    int CountDeviceMipmaps() const override { return 3; }
    // Both device calls go into one list, so that tests can check their order as well as whether
    // they happened.
    void UnloadFromGfxDevice(bool forceUnloadAll) override { events.push_back(forceUnloadAll ? "unload all" : "unload"); }
    void UploadToGfxDevice() override { events.push_back("upload"); }

    std::vector<std::string> events;

protected:
    ~TestTexture() override = default;
};

// Rebuilt by its material, never reloaded with the others.
class TestProceduralTexture : public TestTexture
{
    // In C++ this derives from TestTexture, but it is registered as a direct child of Texture
    // under its own class ID, and that ID is how it can be told from plain textures.
    REGISTER_DERIVED_CLASS_WITH_ID(TestProceduralTexture, Texture, ClassID(ProceduralTexture))
public:
    TestProceduralTexture(MemoryLabel label, ObjectCreationMode mode) : TestTexture(label, mode) {}

protected:
    ~TestProceduralTexture() override = default;
};
} // namespace

IMPLEMENT_CLASS(TestTexture)
IMPLEMENT_CLASS(TestProceduralTexture)

namespace
{
// One recorded sampler call, with the fields in the order of the braced list in SetTextureParams.
struct Params
{
    TextureID id;
    int dimension, filter, wrap, aniso;
    bool mips;
    int colorSpace;
};

// Keeps the sampler state and the names given back.
class RecordingDevice : public RecordingGfxDevice
{
public:
    // Becomes the global device for as long as it lives, and leaves none installed afterwards.
    RecordingDevice() { SetGfxDevice(this); }
    ~RecordingDevice() override { SetGfxDevice(nullptr); }
    void SetTextureParams(TextureID id, int dimension, int filter, int wrap, int aniso, bool mips, int colorSpace) override
    {
        params.push_back({id, dimension, filter, wrap, aniso, mips, colorSpace});
    }
    void FreeTextureID(TextureID id) override { freed.push_back(id); }

    std::vector<Params> params;
    std::vector<TextureID> freed;
};

class TextureTest : public SceneTest
{
protected:
    // Creates the object through the class registry by the ID of T, so T must be registered. The
    // test owns the result and destroys it with DestroyOneObject.
    template <class T = TestTexture>
    T* Make()
    {
        return static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }

    // A texture made while this is installed gets a name. Without a device the name stays 0.
    RecordingDevice device;
};
} // namespace

TEST_F(TextureTest, AnisotropyFollowsFilterModeAndTheGlobalMode)
{
    struct Case
    {
        int mode, filter, aniso, applied;
    };
    // Nearest filtering and the disabled mode both give 1. Otherwise the level is held to the
    // mode's limits, so 40 becomes 16, and forcing raises 1 to 9. A level of 0 opts out of forcing
    // and gives 1.
    const Case cases[] = {
        {kAnisotropicEnable, kTexFilterNearest, 8, 1},
        {kAnisotropicEnable, kTexFilterBilinear, 8, 8},
        {kAnisotropicEnable, kTexFilterTrilinear, 40, 16},
        {kAnisotropicForceEnable, kTexFilterBilinear, 1, 9},
        {kAnisotropicForceEnable, kTexFilterBilinear, 0, 1},
        {kAnisotropicForceEnable, kTexFilterNearest, 12, 1},
        {kAnisotropicDisable, kTexFilterTrilinear, 8, 1},
    };
    TestTexture* texture = Make();
    for (const Case& c : cases)
    {
        // A change of mode sends the settings of existing textures again by itself. The recorded
        // calls are therefore cleared after this, just before the one call under test.
        Texture::SetAnisotropicFiltering(c.mode);
        // Written straight into the settings and not through the setters, which would have called
        // the device at once.
        texture->GetSettings().m_FilterMode = c.filter;
        texture->GetSettings().m_Aniso = c.aniso;
        device.params.clear();
        texture->ApplySettings();
        ASSERT_EQ(device.params.size(), 1u);
        EXPECT_EQ(device.params[0].aniso, c.applied) << "mode " << c.mode << " filter " << c.filter << " aniso " << c.aniso;
        EXPECT_EQ(device.params[0].id, texture->GetTextureID());
        EXPECT_EQ(device.params[0].dimension, kTexDim2D);
        EXPECT_TRUE(device.params[0].mips);
    }
    DestroyOneObject(texture);
}

TEST_F(TextureTest, GlobalLimitsAreReappliedToEveryTexture)
{
    TestTexture* a = Make();
    TestTexture* b = Make();
    Texture::SetAnisotropicFiltering(kAnisotropicForceEnable);
    int minimum = 0, maximum = 0;
    GetGlobalAnisoLimits(minimum, maximum);
    EXPECT_EQ(minimum, 9);
    EXPECT_EQ(maximum, 16);

    // The same mode again changes nothing; new limits re-apply it.
    device.params.clear();
    Texture::SetAnisotropicFiltering(kAnisotropicForceEnable);
    EXPECT_TRUE(device.params.empty());
    Texture::SetGlobalAnisotropicFilteringLimits(4, 8);
    // One call for each of the two textures alive.
    EXPECT_EQ(device.params.size(), 2u);
    GetGlobalAnisoLimits(minimum, maximum);
    EXPECT_EQ(minimum, 4);
    EXPECT_EQ(maximum, 8);
    // A limit of -1 drops the user's value and brings back the one belonging to the current mode,
    // here 9 and 16.
    Texture::SetGlobalAnisotropicFilteringLimits(-1, -1);
    GetGlobalAnisoLimits(minimum, maximum);
    EXPECT_EQ(minimum, 9);
    EXPECT_EQ(maximum, 16);

    CapturedLog().clear();
    // Values outside 1 to 16 are logged but still stored, as the read back below shows.
    SetGlobalAnisoLimits(0, 17);
    EXPECT_TRUE(LogContains("gUserMinAniso < 1"));
    EXPECT_TRUE(LogContains("gUserMaxAniso > 16"));
    GetGlobalAnisoLimits(minimum, maximum);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 17);
    DestroyOneObject(a);
    DestroyOneObject(b);
}

TEST_F(TextureTest, SettersReachTheDeviceOnlyOnChange)
{
    TestTexture* texture = Make();
    TexEnv user;
    texture->AddTexEnvUser(&user);
    texture->SetFilterMode(kTexFilterTrilinear);
    texture->SetFilterMode(kTexFilterTrilinear);
    texture->SetWrapMode(1);
    texture->SetWrapMode(1);
    texture->SetAnisoLevel(1);  // the default
    texture->SetMipMapBias(-0.5f);
    texture->SetMipMapBias(-0.5f);
    // The changes of filter, wrap and bias make one call each. The repeated values and the default
    // anisotropy make none.
    ASSERT_EQ(device.params.size(), 3u);
    EXPECT_EQ(device.params[0].filter, kTexFilterTrilinear);
    EXPECT_EQ(device.params[1].wrap, 1);
    // The bias is not among the sampler parameters of the device. It reaches the texture's
    // registered users instead.
    EXPECT_EQ(user.GetMipBias(), -0.5f);

    // The stored colour space reaches the device only in a linear project.
    texture->SetStoredColorSpace(1);
    EXPECT_EQ(device.params.back().colorSpace, 0);
    struct LinearProject : ActiveColorSpaceService
    {
        int GetActiveColorSpace() override { return kLinearColorSpace; }
    } linear;
    // The service is a local object, so it has to be uninstalled again before this test returns.
    ActiveColorSpaceService::Install(&linear);
    texture->ApplySettings();
    EXPECT_EQ(device.params.back().colorSpace, 1);
    ActiveColorSpaceService::Install(nullptr);

    // Values no setter was asked to check, as a damaged file could hold them. CheckConsistency
    // brings each to the nearest valid one: 7 becomes 2 and -3 becomes 0.
    texture->GetSettings().m_FilterMode = 7;
    texture->GetSettings().m_WrapMode = -3;
    texture->CheckConsistency();
    EXPECT_EQ(texture->GetFilterMode(), 2);
    EXPECT_EQ(texture->GetWrapMode(), 0);
    DestroyOneObject(texture);
    // The user outlives the texture, so destroying the texture must clear the user's link to it.
    EXPECT_EQ(user.GetTextureUsers(), nullptr);
}

TEST_F(TextureTest, UsersAreSwapRemovedAndForgottenWithTheTexture)
{
    TestTexture* texture = Make();
    TexEnv users[3];
    for (TexEnv& user : users)
        texture->AddTexEnvUser(&user);
    EXPECT_EQ(users[2].GetTextureUserIndex(), 2);
    EXPECT_TRUE(texture->HasTexEnvUser(users[2]));
    // The last user moves into the freed slot and its stored index changes from 2 to 0. The list
    // is then users[2], users[1], with no gap.
    texture->RemoveTexEnvUser(&users[0], 0);
    EXPECT_EQ(users[0].GetTextureUsers(), nullptr);
    EXPECT_EQ(users[2].GetTextureUserIndex(), 0);
    EXPECT_EQ(texture->GetTexEnvUserCount(), 2);
    // A stale index removes nothing.
    texture->RemoveTexEnvUser(&users[0], 0);
    // Index 7 is past the end of a list of two. In the call before, slot 0 is valid but now
    // belongs to users[2], so the index alone is not enough to remove by.
    texture->RemoveTexEnvUser(&users[1], 7);
    EXPECT_EQ(texture->GetTexEnvUserCount(), 2);
    // A scale that differs from the texture's own 1, so that the notification has something to
    // overwrite.
    users[1].SetUVScale(0.5f, 0.5f);
    texture->NotifyUsersUVScale();
    EXPECT_EQ(users[1].GetUVScale().x, 1.0f);

    const TextureID id = texture->GetTextureID();
    Texture::RegisterTextureID(id, texture);
    EXPECT_EQ(Texture::FindTextureByTextureID(id), texture);
    // Releasing gives the name back to the device, removes it from the lookup and unlinks the
    // remaining users, all before the object itself is destroyed.
    texture->ReleaseMainThreadResources();
    EXPECT_EQ(device.freed, (std::vector<TextureID>{id}));
    EXPECT_EQ(Texture::FindTextureByTextureID(id), nullptr);
    EXPECT_EQ(users[1].GetTextureUsers(), nullptr);
    EXPECT_EQ(users[2].GetTextureUsers(), nullptr);
    DestroyOneObject(texture);
    // The destructor must not free the name a second time after the explicit release.
    EXPECT_EQ(device.freed.size(), 1u);
}

TEST_F(TextureTest, TextureIDsAreNeverReused)
{
    TestTexture* a = Make();
    TestTexture* b = Make();
    EXPECT_GT(a->GetTextureID(), 10);
    // Names are handed out one after another, so the test may create no other texture between
    // these.
    EXPECT_EQ(b->GetTextureID(), a->GetTextureID() + 1);
    DestroyOneObject(a);
    TestTexture* c = Make();
    // The name of a has been freed by now, yet c gets the one after b.
    EXPECT_EQ(c->GetTextureID(), b->GetTextureID() + 1);
    DestroyOneObject(b);
    DestroyOneObject(c);
}

TEST_F(TextureTest, MasterTextureLimitReloadsEveryTextureButProceduralOnes)
{
    TestTexture* plain = Make();
    TestProceduralTexture* procedural = Make<TestProceduralTexture>();
    TexEnv user;
    plain->AddTexEnvUser(&user);

    // The limit is already 0, so setting it again must not cause a reload.
    Texture::SetMasterTextureLimit(0);
    EXPECT_TRUE(plain->events.empty());
    // The new value is stored, but false leaves the textures as they are until something else
    // reloads them.
    Texture::SetMasterTextureLimit(2, false);
    EXPECT_EQ(Texture::GetMasterTextureLimit(), 2);
    EXPECT_TRUE(plain->events.empty());
    Texture::SetMasterTextureLimit(1);
    // The old device copy is dropped before the new upload. The quiet change to 2 above has added
    // nothing to the list.
    EXPECT_EQ(plain->events, (std::vector<std::string>{"unload", "upload"}));
    EXPECT_TRUE(procedural->events.empty());
    // The reload also unlinks the texture's users, so a TexEnv must be attached again afterwards.
    EXPECT_EQ(user.GetTextureUsers(), nullptr);

    // Unloads everything without uploading it again. The last event is therefore the forced
    // unload, with no upload after it.
    Texture::ReloadAllTextures(true, false, true);
    EXPECT_EQ(plain->events.back(), "unload all");
    DestroyOneObject(plain);
    DestroyOneObject(procedural);
}

TEST_F(TextureTest, QualitySettingsReachTexturesThroughTheModule)
{
    InMemoryPlayerPrefs prefs;
    // The store is a local object, so it is taken out again at the end of the test.
    PlayerPrefs::SetStore(&prefs);
    CreateTextureModule();
    TestTexture* texture = Make();
    QualitySettings* quality = CreateManagerInSlot<QualitySettings>(kManagerSlotQualitySettings);
    quality->SetQualityLevel(0, false);
    // Starts from a known limit of 0, so that the 1 set below is a real change. What this setup
    // causes is cleared before the part under test.
    quality->SetMasterTextureLimit(0);
    texture->events.clear();
    device.params.clear();
    quality->SetMasterTextureLimit(1);
    quality->SetAnisotropicFiltering(kAnisotropicForceEnable);
    EXPECT_EQ(Texture::GetMasterTextureLimit(), 1);
    EXPECT_EQ(Texture::GetAnisotropicFiltering(), kAnisotropicForceEnable);
    ASSERT_FALSE(device.params.empty());
    // The texture still has its default level of 1, which forcing raises to 9.
    EXPECT_EQ(device.params.back().aniso, 9);
    // Exactly one reload, from the texture limit. The anisotropy change only sends sampler
    // settings again.
    EXPECT_EQ(texture->events, (std::vector<std::string>{"unload", "upload"}));

    // Without the module the settings reach no texture.
    DestroyTextureModule();
    quality->SetMasterTextureLimit(3);
    // The quality settings now ask for 3, but the texture limit keeps the last value that came
    // through the module.
    EXPECT_EQ(Texture::GetMasterTextureLimit(), 1);
    DestroyOneObject(quality);
    DestroyOneObject(texture);
    PlayerPrefs::SetStore(nullptr);
}

TEST(TextureWithoutDevice, HasNoNameAndNoSamplerStateToSet)
{
    // There is no fixture here, so no device is installed and the managers have to be started by
    // hand.
    StartSceneManagers();
    Texture* texture = static_cast<Texture*>(Object::CreateByClassID(ClassID(MovieTexture), 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_EQ(texture->GetTextureID(), 0);
    // The setter must cope with having no device to tell.
    texture->SetFilterMode(kTexFilterTrilinear);
    EXPECT_EQ(texture->GetNativeTexturePtr(), nullptr);
    DestroyOneObject(texture);
}

TEST(GLTextureSettings, TransfersItsFourFieldsInOrder)
{
    StartSceneManagers();
    GLTextureSettings settings;
    settings.m_FilterMode = 2;
    settings.m_Aniso = 4;
    settings.m_MipBias = -1.5f;
    settings.m_WrapMode = 1;
    // The type tree lists the fields in the order they are transferred, which is also their order
    // in the binary data, so moving a field would break stored records.
    TypeTree tree;
    BuildValueTypeTree(settings, tree, "GLTextureSettings");
    ASSERT_EQ(tree.children.size(), 4u);
    const char* names[4] = {"m_FilterMode", "m_Aniso", "m_MipBias", "m_WrapMode"};
    const char* types[4] = {"int", "int", "float", "int"};
    int i = 0;
    for (const TypeTree& child : tree.children)
    {
        EXPECT_STREQ(child.m_Name.c_str(), names[i]);
        EXPECT_STREQ(child.m_Type.c_str(), types[i]);
        ++i;
    }
    const ByteVector bytes = WriteValue(settings);
    // Four fields of four bytes each, with no header or padding around them.
    ASSERT_EQ(bytes.size(), 16u);
    GLTextureSettings read;
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> reader(kReadWriteFromSerializedFile);
    reader.GetCache().Open(&memory, 0, bytes.size());
    // Reads into a freshly made object. The values checked next were set to something other than
    // the defaults where a default is known, as with the anisotropy of 4 in place of 1.
    reader.Transfer(read, "Base");
    EXPECT_EQ(read.m_Aniso, 4);
    EXPECT_EQ(read.m_MipBias, -1.5f);
    EXPECT_EQ(read.m_WrapMode, 1);
}
