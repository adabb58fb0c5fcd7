// Unloading unused assets: objects made in code (and under chosen instance
// IDs) referencing one another, kept while a root reaches them.

#include "Runtime/AssetLoading/Unload/UnloadUnusedAssets.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"

#include <gtest/gtest.h>

namespace
{
// An asset that references another (as a material its texture).
class TestMaterial : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestMaterial, NamedObject, ClassID(Material))
    DECLARE_OBJECT_SERIALIZE()
public:
    TestMaterial(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    PPtr<Object> m_Texture;

protected:
    ~TestMaterial() override = default;
};

// A scene component that references an asset.
class TestRendererComponent : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestRendererComponent, Component, ClassID(MeshFilter))
    DECLARE_OBJECT_SERIALIZE()
public:
    TestRendererComponent(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    PPtr<Object> m_Material;

protected:
    ~TestRendererComponent() override = default;
};
} // namespace

IMPLEMENT_CLASS(TestMaterial)
template <class TransferFunction>
void TestMaterial::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Texture, "m_Texture");
}
IMPLEMENT_OBJECT_SERIALIZE(TestMaterial)

IMPLEMENT_CLASS(TestRendererComponent)
template <class TransferFunction>
void TestRendererComponent::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Material, "m_Material");
}
IMPLEMENT_OBJECT_SERIALIZE(TestRendererComponent)

namespace
{
class UnloadUnusedAssetsTest : public LoadingTest
{
protected:
    // id 0: a fresh run-time ID.
    template <class T>
    static T* Make(int classID, InstanceID id = 0)
    {
        return static_cast<T*>(Object::CreateByClassID(classID, id, kMemBaseObject, kCreateObjectDefault));
    }
    static bool Alive(InstanceID id) { return Object::IDToPointer(id) != nullptr; }
};
} // namespace

TEST_F(UnloadUnusedAssetsTest, KeepsWhatRootsReachAndUnloadsTheRest)
{
    Object* texture = Make<Object>(ClassID(Texture2D));
    TestMaterial* material = Make<TestMaterial>(ClassID(Material));
    material->m_Texture = texture;
    TestRendererComponent* renderer = Make<TestRendererComponent>(ClassID(MeshFilter));
    renderer->m_Material = material;
    Object* loose = Make<Object>(ClassID(Texture2D));
    Object* kept = Make<Object>(ClassID(Texture2D));
    kept->SetHideFlags(kDontSave);
    GameObject* empty = CreateGameObject("Empty", nullptr);
    ASSERT_NE(empty, nullptr);
    const InstanceID textureID = texture->GetInstanceID(), materialID = material->GetInstanceID(),
                     looseID = loose->GetInstanceID(), keptID = kept->GetInstanceID(),
                     emptyID = empty->GetInstanceID();

    const UnloadUnusedAssetsResult first = UnloadUnusedAssets(false);
    EXPECT_EQ(first.unloaded, 1);
    EXPECT_FALSE(Alive(looseID));
    for (InstanceID id : {textureID, materialID, keptID, emptyID})
        EXPECT_TRUE(Alive(id)) << id;
    EXPECT_TRUE(LogContains("Unloading 1 unused Assets to reduce memory usage. Loaded Objects now: " +
                            std::to_string(first.loadedNow) + "."));
    EXPECT_TRUE(LogContains("MarkObjects: "));

    // Without the renderer, its material and the texture go; the rest stays.
    const InstanceID rendererID = renderer->GetInstanceID();
    DestroyObjectsByInstanceID(&rendererID, 1);
    EXPECT_EQ(UnloadUnusedAssets(false).unloaded, 2);
    EXPECT_FALSE(Alive(textureID));
    EXPECT_FALSE(Alive(materialID));
    EXPECT_TRUE(Alive(keptID));
    EXPECT_TRUE(Alive(emptyID));
}

// Positive IDs up to 63,999 map through the flat array, from 64,000 through
// the hash index; either way a referenced asset is found and kept.
TEST_F(UnloadUnusedAssetsTest, TheLargestUnmarkedIDChoosesTheIndex)
{
    for (const auto& [largest, dense] : {std::pair<InstanceID, bool>{kLargestDenselyIndexedInstanceID, true},
                                         std::pair<InstanceID, bool>{kLargestDenselyIndexedInstanceID + 1, false}})
    {
        TestMaterial* material = Make<TestMaterial>(ClassID(Material), largest);
        ASSERT_NE(material, nullptr);
        Object* texture = Make<Object>(ClassID(Texture2D), 2);
        material->m_Texture = texture;
        TestRendererComponent* renderer = Make<TestRendererComponent>(ClassID(MeshFilter));
        renderer->m_Material = material;
        Object* loose = Make<Object>(ClassID(Texture2D), 4);

        const UnloadUnusedAssetsResult result = UnloadUnusedAssets(false);
        EXPECT_EQ(result.usedDenseIndex, dense) << largest;
        EXPECT_EQ(result.unloaded, 1) << largest;
        EXPECT_TRUE(Alive(largest));
        EXPECT_TRUE(Alive(2));
        EXPECT_FALSE(Alive(4));
        (void)loose;
        DestroyAllLiveObjects();
    }
}
