// The manager table and the manager base classes, with the stand-ins of the
// concrete managers (LoadingTestClasses.h; the real ones live in higher subsystems).

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"

// Fixture that fills in the table's class IDs and leaves the slots empty, so each test decides
// which managers exist.
class ManagerTableTest : public ObjectModelTest
{
protected:
    void SetUp() override
    {
        // The base set-up goes first, because the table's class IDs come from the class registry.
        ObjectModelTest::SetUp();
        InitializeManagerTableClassIDs();
    }
};

TEST_F(ManagerTableTest, SlotsTakeTheirClassIDsFromTheRegistry)
{
    const ManagerTable& table = GetManagerTable();
    // Some IDs are pinned as numbers, since the loop below only compares the table with the
    // registry and would not notice a class registered under another ID.
    EXPECT_EQ(table.classID[kManagerSlotPlayerSettings], 129);
    EXPECT_EQ(table.classID[kManagerSlotInputManager], 13);
    EXPECT_EQ(table.classID[kManagerSlotTagManager], 78);
    EXPECT_EQ(table.classID[kManagerSlotTimeManager], 5);
    EXPECT_EQ(table.classID[kManagerSlotPhysics2DSettings], 19);
    EXPECT_EQ(table.classID[kManagerSlotSceneSettings], 29);
    EXPECT_EQ(table.classID[kManagerSlotNavMeshSettings], 196);
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        EXPECT_NE(table.classID[slot], -1) << GetManagerSlotClassName(slot);
        EXPECT_EQ(ClassRegistry::GetClassName(table.classID[slot]), GetManagerSlotClassName(slot));
        // Slots below kGlobalManagerSlotCount belong to the global managers and the rest to the
        // level managers. Loading and destroying level managers split the table at this number, so
        // each class must derive from the base of its own side.
        const int kindBase = slot < kGlobalManagerSlotCount ? ClassID(GlobalGameManager) : ClassID(LevelGameManager);
        EXPECT_TRUE(ClassRegistry::IsDerivedFrom(table.classID[slot], kindBase)) << GetManagerSlotClassName(slot);
        EXPECT_FALSE(IsManagerSlotSet(slot));
    }
}

TEST_F(ManagerTableTest, AManagerIsNamedAfterItsClassAndLeavesItsSlotsWhenDestroyed)
{
    // Passing 0 as the instance ID lets the object get a new ID of its own.
    Object* manager = Object::CreateByClassID(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(manager, nullptr);
    EXPECT_STREQ(manager->GetName(), "AudioManager");
    EXPECT_TRUE(manager->IsDerivedFrom(ClassID(GameManager)));

    SetManagerInSlot(kManagerSlotAudioManager, manager);
    // A wrongly filled slot is cleared as well: the table never keeps a dead object.
    SetManagerInSlot(kManagerSlotRenderSettings, manager);
    EXPECT_EQ(GetManagerFromSlot(kManagerSlotAudioManager), manager);

    // Clearing goes by the pointer and not by the class: both slots held this manager, though only
    // one of them matches what it is.
    DestroyOneObject(manager);
    EXPECT_EQ(GetManagerFromSlot(kManagerSlotAudioManager), nullptr);
    EXPECT_FALSE(IsManagerSlotSet(kManagerSlotRenderSettings));
}

// Tries the numbers just outside both ends. A store there must be ignored and a read must give
// null, instead of touching memory next to the table.
TEST_F(ManagerTableTest, SlotNumbersOutsideTheTableAreEmpty)
{
    Object* manager = Object::CreateByClassID(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault);
    SetManagerInSlot(-1, manager);
    SetManagerInSlot(kManagerSlotCount, manager);
    EXPECT_EQ(GetManagerFromSlot(-1), nullptr);
    EXPECT_EQ(GetManagerFromSlot(kManagerSlotCount), nullptr);
    EXPECT_EQ(GetManagerSlotClassName(kManagerSlotCount), nullptr);
    DestroyOneObject(manager);
}

TEST_F(ManagerTableTest, TheAbstractBasesCannotBeCreatedAndDescribeTheirOwnRoot)
{
    EXPECT_EQ(Object::CreateByClassID(ClassID(GameManager), 0, kMemBaseObject, kCreateObjectDefault), nullptr);
    EXPECT_EQ(Object::CreateByClassID(ClassID(GlobalGameManager), 0, kMemBaseObject, kCreateObjectDefault), nullptr);
    EXPECT_EQ(Object::CreateByClassID(ClassID(LevelGameManager), 0, kMemBaseObject, kCreateObjectDefault), nullptr);

    // A concrete manager without fields of its own inherits the base's entries.
    Object* manager = Object::CreateByClassID(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault);
    // The proxy transfer records the layout of the manager in the tree, not its values. The root
    // takes the type of the base whose transfer code runs, so it reads GlobalGameManager and not
    // AudioManager, and it has no children because no fields are transferred.
    TypeTree tree;
    ProxyTransfer proxy(tree, 0, manager, 0);
    manager->TransferWithProxyTransfer(proxy);
    EXPECT_EQ(tree.m_Name, "Base");
    EXPECT_EQ(tree.m_Type, "GlobalGameManager");
    EXPECT_TRUE(tree.children.empty());
    DestroyOneObject(manager);
}
