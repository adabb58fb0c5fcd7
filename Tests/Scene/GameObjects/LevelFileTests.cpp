// Game objects and their components as the player meets them: objects of a
// level file that the data builder wrote, loaded through the object store,
// on the main thread and through the loading thread's integration.

#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/Scene/TestSupport/GameObjectFixture.h"
#include "Tests/TestSupport/TempFolder.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>

using nlohmann::json;

namespace
{
// Puts a temporary folder and an object store around the game object fixture. A test describes its
// objects to a DataBuilder, writes them into the folder as "level0" and then loads them through
// the store, so what it checks has gone through the real file format.
class LevelFileTest : public GameObjectTest
{
protected:
    void SetUp() override
    {
        GameObjectTest::SetUp();
        // A fatal failure here leaves SetUp before the current folder is changed, and GoogleTest
        // then skips the test body.
        ASSERT_FALSE(m_Folder.Path().empty());
        folder = m_Folder.Path().c_str();
        SetCurrentFolder(folder.c_str());
        CreateObjectStore();
    }
    // The base fixture cleans up first and the store goes last, so the store is still there for
    // whatever the base teardown does with loaded objects.
    void TearDown() override
    {
        GameObjectTest::TearDown();
        DestroyObjectStore();
    }

    // A hero with a box collider and a child, and a game object stored without a Transform.
    void BuildLevel(databuilder::DataBuilder& builder)
    {
        // A string that starts with "@" refers to another object of the file by its builder name.
        // The target may be added later: "hero" names "@heroTransform" before that object exists,
        // so the order of the AddObject calls is free as long as all are added before
        // WriteDataFolder.
        builder.AddFile("level0");
        // Component entries pair a class ID with a reference: 4 is Transform, 65 BoxCollider, 102
        // TextMesh. nlohmann::json makes a brace list an object only when each element is a pair
        // that starts with a string; an entry starting with a number therefore stays an array.
        ASSERT_NE(builder.AddObject("level0", "hero", "GameObject",
                                    {{"m_Name", "Hero"},
                                     {"m_Layer", 8},
                                     {"m_Tag", 5},
                                     {"m_IsActive", true},
                                     {"m_Component", {{4, "@heroTransform"}, {65, "@heroBox"}}}}),
                  nullptr)
            << builder.GetErrorText();
        // The parent link is stored on both sides, as a child here and as m_Father in
        // "swordTransform". ExpectLoadedScene reads both directions, and takes z = 3 as proof that
        // the position came from the file.
        ASSERT_NE(builder.AddObject("level0", "heroTransform", "Transform",
                                    {{"m_GameObject", "@hero"},
                                     {"m_LocalPosition", {1, 2, 3}},
                                     {"m_Children", {"@swordTransform"}}}),
                  nullptr)
            << builder.GetErrorText();
        ASSERT_NE(builder.AddObject("level0", "heroBox", "BoxCollider", {{"m_GameObject", "@hero"}}), nullptr)
            << builder.GetErrorText();
        ASSERT_NE(builder.AddObject("level0", "sword", "GameObject",
                                    {{"m_Name", "Sword"},
                                     {"m_IsActive", true},
                                     {"m_Component", {{4, "@swordTransform"}}}}),
                  nullptr)
            << builder.GetErrorText();
        ASSERT_NE(builder.AddObject("level0", "swordTransform", "Transform",
                                    {{"m_GameObject", "@sword"}, {"m_Father", "@heroTransform"}}),
                  nullptr)
            << builder.GetErrorText();
        // The list has a TextMesh but no entry of class 4. This is what triggers the repair on
        // load, which turns one stored component into two.
        ASSERT_NE(builder.AddObject("level0", "bare", "GameObject",
                                    {{"m_Name", "Bare"}, {"m_IsActive", true}, {"m_Component", {{102, "@bareText"}}}}),
                  nullptr)
            << builder.GetErrorText();
        ASSERT_NE(builder.AddObject("level0", "bareText", "TextMesh", {{"m_GameObject", "@bare"}}), nullptr)
            << builder.GetErrorText();
        ASSERT_TRUE(builder.WriteDataFolder(folder.c_str())) << builder.GetErrorText();
    }

    // Writes the built level and loads one of its game objects on demand, as
    // a reference to it would (null when the level does not load).
    GameObject* LoadOnDemand(databuilder::DataBuilder& builder, const char* name)
    {
        // The stream is opened only if the writing succeeded, because || stops at the first
        // failure. ASSERT macros need a function returning void, so this one records the failure
        // itself and returns null for the caller to assert on.
        if (!builder.WriteDataFolder(folder.c_str()) || !GetObjectStore()->LoadStream("level0", folder + "/level0"))
        {
            ADD_FAILURE() << builder.GetErrorText();
            return nullptr;
        }
        // The name must be one already added to the builder, since the entry found is read at once
        // for its pathID.
        const databuilder::BuilderObject* stored = builder.FindObject(name);
        // The pathID identifies the object only inside its file; the store turns the pair of file
        // name and pathID into an instance ID.
        const InstanceID id = GetObjectStore()->GetInstanceIDFor("level0", static_cast<SInt32>(stored->pathID));
        // The dereference is the step that loads the object, along with what it refers to. The
        // cast gives null if the ID leads to something other than a GameObject.
        return dynamic_object_cast<GameObject>(PPtr<Object>::Dereference(id));
    }

    // Returns the first match, or null if there is none, so the names have to be unique among the
    // live game objects for the answer to be definite.
    static GameObject* FindByName(const char* name)
    {
        dynamic_array<Object*> objects(kMemTempAlloc);
        // The search is limited to GameObject and classes derived from it, which is what makes the
        // static_cast in the loop valid.
        Object::FindAllDerivedObjectPointers(ClassID(GameObject), &objects, false);
        for (Object* object : objects)
            if (std::strcmp(object->GetName(), name) == 0)
                return static_cast<GameObject*>(object);
        return nullptr;
    }

    // Level objects (not persistent) are active; objects of a loaded asset file never are.
    void ExpectLoadedScene(bool levelObjects)
    {
        // The search has to find inactive objects too: with levelObjects false none of the three
        // is active, yet all must be there.
        GameObject* hero = FindByName("Hero");
        GameObject* sword = FindByName("Sword");
        GameObject* bare = FindByName("Bare");
        ASSERT_TRUE(hero && sword && bare);

        EXPECT_EQ(hero->GetLayer(), 8u);
        EXPECT_EQ(hero->GetTag(), 5);
        ASSERT_EQ(hero->GetComponentCount(), 2);
        Transform* heroTransform = hero->GetTransformPtr();
        ASSERT_NE(heroTransform, nullptr);
        EXPECT_EQ(heroTransform->GetLocalPosition().z, 3.0f);
        EXPECT_EQ(heroTransform->GetGameObjectPtr(), hero);
        // The collider is asked for through the test's own collider class; the class ID checked
        // below tells that the object is the stored BoxCollider.
        TestCollider* box = hero->QueryComponent<TestCollider>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetGameObjectPtr(), hero);
        EXPECT_EQ(box->GetClassID(), ClassID(BoxCollider));

        ASSERT_EQ(heroTransform->GetChildrenCount(), 1);
        EXPECT_EQ(heroTransform->GetChild(0)->GetGameObjectPtr(), sword);
        EXPECT_EQ(sword->GetTransformPtr()->GetParent(), heroTransform);
        // The file stores m_IsActive as true for all three objects, so a false here comes from the
        // way they were loaded and not from the stored flag.
        EXPECT_EQ(hero->IsActiveInHierarchy(), levelObjects);
        EXPECT_EQ(sword->IsActiveInHierarchy(), levelObjects);
        // The lookup by tag considers active objects only. For an asset file it must give null
        // even though the hero exists and has tag 5.
        EXPECT_EQ(FindGameObjectWithTag(5), levelObjects ? hero : nullptr);

        // Stored without a Transform: repaired on load.
        EXPECT_TRUE(LogContains("Transform component could not be found on game object. Adding one!"));
        // One stored component plus the added Transform makes two. The Transform goes to index 0,
        // ahead of the TextMesh that was listed first in the file.
        ASSERT_EQ(bare->GetComponentCount(), 2);
        EXPECT_EQ(bare->GetComponentClassIDAtIndex(0), ClassID(Transform));
        EXPECT_EQ(bare->GetComponentClassIDAtIndex(1), ClassID(TextMesh));
        // The repair must also set the link from the new Transform back to its game object.
        EXPECT_EQ(bare->GetComponentPtrAtIndex(0)->GetGameObjectPtr(), bare);

        MessageData data;
        data.SetObject(box, ClassID(Collider));
        // Drops whatever was recorded while loading, so that the comparison sees this one message
        // alone.
        Events().clear();
        // The expected event is the same for both values of levelObjects: SendMessage reaches the
        // components of an inactive object as well.
        hero->SendMessage(kOnTriggerEnter, data);
        EXPECT_EQ(Events(), std::vector<std::string>({"OnTriggerEnter BoxCollider"}));
    }

    // Destroyed with the fixture, after TearDown has run, so it outlives the store that reads
    // files from this folder.
    TempFolder m_Folder{"level"};
    EngineString folder;
};
} // namespace

TEST_F(LevelFileTest, AnAssetFileLoadsOnTheMainThreadAsPersistentObjects)
{
    databuilder::DataBuilder builder;
    BuildLevel(builder);
    // The first argument is the name under which the store knows the file, the second is where it
    // lies. GetInstanceIDFor below has to use the same name.
    ASSERT_TRUE(GetObjectStore()->LoadStream("level0", (folder + "/level0").c_str()));
    // The sword may already be in memory through the hero's child list when its turn comes.
    // Dereferencing must give the object in either case.
    for (const char* name : {"hero", "sword", "bare"})
    {
        const databuilder::BuilderObject* stored = builder.FindObject(name);
        ASSERT_NE(stored, nullptr);
        const InstanceID id = GetObjectStore()->GetInstanceIDFor("level0", static_cast<SInt32>(stored->pathID));
        ASSERT_NE(dynamic_object_cast<GameObject>(PPtr<Object>::Dereference(id)), nullptr) << name;
    }
    ExpectLoadedScene(false);
}

TEST_F(LevelFileTest, ALevelLoadsOnTheLoadingThreadAndIntegratesActive)
{
    databuilder::DataBuilder builder;
    BuildLevel(builder);
    // The loading thread asks for plain "level0" while the file lies in the temporary folder. The
    // mapping has to be in place before the thread starts.
    GetObjectStore()->SetPathRemap("level0", folder + "/level0");

    // The thread takes a plain function pointer, which a static member function of a local struct
    // can provide.
    struct Loader
    {
        static void* Run(void*)
        {
            GetObjectStore()->LoadFileCompletelyThreaded("level0", nullptr, nullptr, -1, true, nullptr);
            return nullptr;
        }
    };
    Thread loader;
    loader.Run(&Loader::Run, nullptr);
    // The thread must have ended before the main thread takes its results; otherwise the queue
    // could be extracted while objects are still being loaded.
    loader.WaitForExit(false);

    // The main thread's half of the load, in fixed order: take the loaded objects out of the
    // store, register them, then activate them. Only after the last step can the scene be expected
    // to be active.
    ActivationQueue queue(kMemTempAlloc);
    GetObjectStore()->ExtractActivationQueue(queue);
    queue.RegisterAll();
    GetObjectStore()->ActivateQueue(queue);
    ExpectLoadedScene(true);
}

TEST_F(LevelFileTest, ALoadOnDemandSurvivesAComponentThatAttachesItselfMeanwhile)
{
    // The game object lists only its Transform; that Transform's parent names
    // the same game object without being listed. Loading the game object on
    // demand loads the Transform, which loads its parent, which attaches
    // itself to the game object while its list is being resolved.
    databuilder::DataBuilder builder;
    builder.AddFile("level0");
    ASSERT_NE(builder.AddObject("level0", "owner", "GameObject",
                                {{"m_Name", "Owner"}, {"m_Component", {{4, "@child"}}}}),
              nullptr)
        << builder.GetErrorText();
    ASSERT_NE(builder.AddObject("level0", "child", "Transform", {{"m_GameObject", "@owner"}, {"m_Father", "@parent"}}),
              nullptr)
        << builder.GetErrorText();
    // This Transform names the owner, but the owner's component list does not name it. It can
    // reach the owner only by attaching itself during the load.
    ASSERT_NE(builder.AddObject("level0", "parent", "Transform", {{"m_GameObject", "@owner"}, {"m_Children", {"@child"}}}),
              nullptr)
        << builder.GetErrorText();
    GameObject* owner = LoadOnDemand(builder, "owner");
    ASSERT_NE(owner, nullptr);
    // The repair keeps one Transform first; every listed component names the owner.
    ASSERT_GE(owner->GetComponentCount(), 1);
    EXPECT_EQ(owner->GetComponentClassIDAtIndex(0), ClassID(Transform));
    // The exact count is left open. What must hold is that no entry is null and that each listed
    // component points back to this owner.
    for (int i = 0; i < owner->GetComponentCount(); ++i)
    {
        Component* component = owner->GetComponentPtrAtIndex(i);
        ASSERT_NE(component, nullptr) << i;
        EXPECT_EQ(component->GetGameObjectPtr(), owner) << i;
    }
    // Destruction belongs to the check: an object whose list changed during its own load must also
    // come apart properly.
    DestroyAllSceneObjects();
}

TEST_F(LevelFileTest, AComponentListedTwiceIsKeptOnceAndDestroyedOnce)
{
    databuilder::DataBuilder builder;
    builder.AddFile("level0");
    // The Transform is both the first and the third entry. The load drops the later one and keeps
    // the order of the rest, so 4, 65, 4 becomes Transform, BoxCollider.
    ASSERT_NE(builder.AddObject("level0", "twice", "GameObject",
                                {{"m_Name", "Twice"},
                                 {"m_Component", {{4, "@transform"}, {65, "@box"}, {4, "@transform"}}}}),
              nullptr)
        << builder.GetErrorText();
    ASSERT_NE(builder.AddObject("level0", "transform", "Transform", {{"m_GameObject", "@twice"}}), nullptr)
        << builder.GetErrorText();
    ASSERT_NE(builder.AddObject("level0", "box", "BoxCollider", {{"m_GameObject", "@twice"}}), nullptr)
        << builder.GetErrorText();
    GameObject* twice = LoadOnDemand(builder, "twice");
    ASSERT_NE(twice, nullptr);
    // Taken before the destruction, because afterwards the pointer may no longer be used and the
    // ID is the only way left to ask for the object.
    const InstanceID id = twice->GetInstanceID();
    EXPECT_TRUE(LogContains("Component (Transform) is listed twice. Removing the second!"));
    ASSERT_EQ(twice->GetComponentCount(), 2);
    EXPECT_EQ(twice->GetComponentClassIDAtIndex(0), ClassID(Transform));
    EXPECT_EQ(twice->GetComponentClassIDAtIndex(1), ClassID(BoxCollider));
    // Each component once in the teardown (a second entry was freed twice).
    DestroyObjectImmediateChecked(twice, true);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
}

TEST_F(LevelFileTest, ALoadOnDemandSurvivesAChildThatJoinsItsParentMeanwhile)
{
    // The root lists one child, which lists a grandchild whose stored parent
    // is the root. Loading the child loads the grandchild, which joins the
    // root's child list while the root resolves that list.
    databuilder::DataBuilder builder;
    builder.AddFile("level0");
    struct Stored
    {
        const char* name;
        nlohmann::json transform;
    };
    const Stored stored[] = {
        {"root", {{"m_Children", {"@child"}}}},
        {"child", {{"m_Father", "@rootT"}, {"m_Children", {"@grandchild"}}}},
        {"grandchild", {{"m_Father", "@rootT"}}},
    };
    for (const Stored& s : stored)
    {
        const std::string name = s.name;
        // A copy, since the table is const and the reference to the game object is still to be
        // added to it.
        nlohmann::json transform = s.transform;
        transform["m_GameObject"] = "@" + name;
        ASSERT_NE(builder.AddObject("level0", name, "GameObject",
                                    {{"m_Name", name}, {"m_Component", {{4, "@" + name + "T"}}}}),
                  nullptr)
            << builder.GetErrorText();
        // Each row makes two objects: "root" gives the game object "root" and the Transform
        // "rootT". References such as "@rootT" in the table rely on this suffix.
        ASSERT_NE(builder.AddObject("level0", name + "T", "Transform", transform), nullptr) << builder.GetErrorText();
    }
    GameObject* root = LoadOnDemand(builder, "root");
    ASSERT_NE(root, nullptr);
    Transform* rootTransform = root->GetTransformPtr();
    ASSERT_NE(rootTransform, nullptr);
    // Both name the root as their parent, and the root lists each once.
    ASSERT_EQ(rootTransform->GetChildrenCount(), 2);
    // Only the parent is checked, not which child sits at which index, as the order depends on who
    // joined the list first.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(rootTransform->GetChild(i)->GetParent(), rootTransform) << i;
    DestroyAllSceneObjects();
}
