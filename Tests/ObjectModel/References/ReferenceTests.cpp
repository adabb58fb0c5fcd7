/*
 * Checks how an instance ID held by a reference turns into an object, and when it must turn into
 * null. The path runs from the ID to the object map and, for stored objects, on to the file that
 * AddTwoMaterials describes and WriteAll puts on disk. PPtr is tried on the main thread, on a
 * worker and with a class check. LazyObjectPtr resolves once and keeps the answer, and managed
 * wrappers are compared by whether their objects are alive. Objects read by a worker need a
 * further step on the main thread before the map knows them.
 */
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/ObjectModel/References/LazyObjectPtr.h"
#include "Runtime/ObjectModel/References/ManagedObjectReferences.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Tests/ObjectModel/AssetFile/AssetFileTestSupport.h"
#include "Tests/ObjectModel/AssetFile/AssetTestClasses.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"
#include "Tests/ObjectModel/TestSupport/TestNeighbours.h"

#include <thread>

namespace
{
// level0 holds two materials under path IDs 1 and 2.
void AddTwoMaterials(databuilder::DataBuilder& builder)
{
    // Path IDs follow the order of these calls, and the tests look the materials up by number, so
    // a new object belongs at the end.
    builder.AddFile("level0");
    builder.AddObject("level0", "first", "Material", {{"m_Name", "first"}});
    builder.AddObject("level0", "second", "Material", {{"m_Name", "second"}});
}
} // namespace

TEST_F(AssetFileTest, PPtrResolvesLiveObjectsLoadsStoredOnesAndForgetsDestroyedOnes)
{
    databuilder::DataBuilder builder;
    AddTwoMaterials(builder);
    WriteAll(builder);
    EXPECT_EQ(PPtr<Object>::Dereference(0), nullptr);

    // A stored object is loaded on its first use, then found in the map.
    const InstanceID storedID = Store().GetInstanceIDFor("level0", 1);
    EXPECT_EQ(Object::IDToPointer(storedID), nullptr);
    PPtr<TestMaterial> stored = PPtr<TestMaterial>::FromInstanceID(storedID);
    // The conversion to a plain pointer is what triggers the load. Creating the PPtr from an ID
    // touches neither the map nor the file.
    TestMaterial* loaded = stored;
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetInstanceID(), storedID);
    EXPECT_STREQ(loaded->GetName(), "first");
    EXPECT_EQ(Object::IDToPointer(storedID), loaded);
    EXPECT_EQ(stored.Get(), loaded);

    // A negative ID that names nothing is never loaded; nor is a path ID the file lacks.
    EXPECT_EQ(PPtr<Object>::Dereference(-400), nullptr);
    // The store gives out an ID for path ID 9 without the object existing, so the failure shows
    // only when the ID is dereferenced.
    EXPECT_EQ(PPtr<Object>::Dereference(Store().GetInstanceIDFor("level0", 9)), nullptr);

    TestTransform* transform = NewTestObject<TestTransform>();
    PPtr<TestTransform> reference = transform;
    EXPECT_EQ(reference.GetInstanceID(), transform->GetInstanceID());
    EXPECT_FALSE(reference.IsNull());

    // Destruction detaches a stored ID, so neither sign comes back.
    DestroyOneObject(loaded);
    DestroyOneObject(transform);
    // The file still holds the material, yet the destroyed object isn't read again under its old
    // ID.
    EXPECT_EQ(stored.Get(), nullptr);
    // The reference was made from a live object and hasn't been changed since, so IsNull must look
    // for the object and not merely compare the ID with 0.
    EXPECT_TRUE(reference.IsNull());
}

TEST_F(ObjectModelTest, CheckedReferencesResolveOnlyToTheirClassOrDerivedOnes)
{
    Object* plain = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
    TestTransform* transform = NewTestObject<TestTransform>();
    TestMeshRenderer* renderer = NewTestObject<TestMeshRenderer>();

    // The checked form compares the real class of the object with the type asked for. A mismatch
    // gives null instead of a pointer of the wrong type.
    EXPECT_EQ(PPtr<TestTransform>::DereferenceChecked(plain->GetInstanceID()), nullptr);
    EXPECT_EQ(PPtr<TestComponent>::DereferenceChecked(transform->GetInstanceID()), transform);
    EXPECT_EQ(PPtr<TestRenderer>::DereferenceChecked(renderer->GetInstanceID()), renderer);
    // Transform and renderer both pass as components above and here, but neither derives from the
    // other, so this is refused.
    EXPECT_EQ(PPtr<TestRenderer>::DereferenceChecked(transform->GetInstanceID()), nullptr);
    EXPECT_EQ(PPtr<Object>::DereferenceChecked(plain->GetInstanceID()), plain);

    // A reference to a derived class converts to one of its base class and keeps the same ID.
    PPtr<TestComponent> widened = PPtr<TestTransform>(transform);
    EXPECT_EQ(widened.Get(), transform);
    EXPECT_TRUE(widened == PPtr<TestComponent>(transform));

    // The casts give the braced list a single element type, without which the loop wouldn't
    // compile.
    for (Object* object : {plain, static_cast<Object*>(transform), static_cast<Object*>(renderer)})
        DestroyOneObject(object);
}

TEST_F(AssetFileTest, OtherThreadsResolveUnderTheLockAndLoadThroughTheThreadedPath)
{
    databuilder::DataBuilder builder;
    AddTwoMaterials(builder);
    WriteAll(builder);
    Object* live = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
    const InstanceID firstID = Store().GetInstanceIDFor("level0", 1);

    Object* foundLive = nullptr;
    Object* loaded = nullptr;
    std::thread worker([&] {
        // The worker has to set up its thread memory before it uses the engine, and release it as
        // its last step.
        InitializeThreadMemory();
        foundLive = PPtr<Object>::DereferenceThreadSafe(live->GetInstanceID());
        loaded = PPtr<Object>::DereferenceThreadSafe(firstID);
        CleanupThreadMemory();
    });
    // The two result pointers are plain variables. Joining first makes the worker's writes visible
    // and keeps the reads below from racing with them.
    worker.join();
    EXPECT_EQ(foundLive, live);
    ASSERT_NE(loaded, nullptr);
    // Read by the loading side: it waits for the main thread to integrate it.
    EXPECT_EQ(Object::IDToPointer(firstID), nullptr);
    // The main thread finishes the waiting object and returns the same pointer, so the material
    // isn't read a second time.
    EXPECT_EQ(PPtr<Object>::Dereference(firstID), loaded);

    // On the main thread it is the plain path: loaded and in the map at once.
    const InstanceID secondID = Store().GetInstanceIDFor("level0", 2);
    Object* mainLoaded = PPtr<Object>::DereferenceThreadSafe(secondID);
    ASSERT_NE(mainLoaded, nullptr);
    EXPECT_EQ(Object::IDToPointer(secondID), mainLoaded);

    DestroyOneObject(live);
}

TEST_F(AssetFileTest, LazyReferencesHoldTheTaggedIDUntilFirstUse)
{
    databuilder::DataBuilder builder;
    AddTwoMaterials(builder);
    WriteAll(builder);
    TestTransform* transform = NewTestObject<TestTransform>();
    const InstanceID id = transform->GetInstanceID();

    LazyObjectPtr<TestTransform> lazy;
    EXPECT_EQ(lazy.Resolve(), nullptr);
    lazy.SetInstanceID(id);
    EXPECT_TRUE(lazy.IsTagged());
    // Bit 0 marks the word as an ID, which works because instance IDs are even and object pointers
    // are aligned. The cast through uint32_t prevents sign extension: -400 is stored as
    // 0xFFFFFE71, with the upper half of a 64-bit word zero.
    EXPECT_EQ(lazy.GetRawWord(), static_cast<uintptr_t>(static_cast<uint32_t>(id)) | 1u);
    EXPECT_EQ(lazy.GetInstanceID(), id);

    EXPECT_EQ(lazy.Resolve(), transform);
    EXPECT_FALSE(lazy.IsTagged());
    // The first use replaces the tagged ID with the pointer itself. From then on the ID is
    // obtained from the object.
    EXPECT_EQ(lazy.GetRawWord(), reinterpret_cast<uintptr_t>(transform));
    EXPECT_EQ(lazy.GetInstanceID(), id);

    // A stored object comes from its file on first use; one that cannot be
    // produced, or is of another class, becomes null for good.
    const InstanceID storedID = Store().GetInstanceIDFor("level0", 1);
    LazyObjectPtr<> fromFile;
    fromFile.SetInstanceID(storedID);
    Object* loaded = fromFile.Resolve();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetInstanceID(), storedID);

    // Null for good: a second resolve does not look again, even once the object could be loaded.
    LazyObjectPtr<> missing;
    missing.SetInstanceID(Store().GetInstanceIDFor("level0", 2));
    // A file that is still open would go on serving the object after a rename. Unloading it first
    // forces the resolve to open the path again, which then fails.
    Store().UnloadUnusedFiles();
    std::filesystem::rename(PathOf("level0"), PathOf("level0.moved"));
    EXPECT_EQ(missing.Resolve(), nullptr);
    std::filesystem::rename(PathOf("level0.moved"), PathOf("level0"));
    EXPECT_EQ(missing.Resolve(), nullptr);
    // The failed resolve cleared the whole word, ID included, so there is nothing left to look up.
    EXPECT_EQ(missing.GetRawWord(), 0u);

    LazyObjectPtr<TestTransform> wrongClass;
    // The ID names the live material loaded above, so it is the class check that yields null here.
    wrongClass.SetInstanceID(storedID);
    EXPECT_EQ(wrongClass.Resolve(), nullptr);

    DestroyOneObject(transform);
    DestroyOneObject(loaded);
}

TEST_F(ObjectModelTest, ManagedWrappersCompareByLifeAndInstanceID)
{
    TestScriptingServices scripting;
    Object* live = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
    Object* other = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
    Object* gone = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
    TestMonoBehaviour* script = NewTestObject<TestMonoBehaviour>();

    TestManagedWrapper liveA{{}, live->GetInstanceID(), live};
    TestManagedWrapper liveB{{}, live->GetInstanceID(), nullptr};  // a second wrapper, found through its ID
    TestManagedWrapper otherWrapper{{}, other->GetInstanceID(), other};
    TestManagedWrapper goneWrapper{{}, gone->GetInstanceID(), gone};
    // The script is alive, but its wrapper has no cached pointer and is expected to equal null.
    // For liveB, whose object is no script, the ID alone is enough.
    TestManagedWrapper deadScript{{}, script->GetInstanceID(), nullptr};
    // The wrapper is attached before the object is destroyed, so the comparison meets one whose
    // object went away under it. It must equal null although it still carries an ID.
    gone->SetCachedScriptingObject(AsScriptingObject(goneWrapper));
    DestroyOneObject(gone);

    struct Case
    {
        TestManagedWrapper* first;
        TestManagedWrapper* second;
        bool equal;
    };
    // Null is tried on either side, because the comparison must not depend on the order of its
    // arguments. A dead wrapper equals null but not a live one.
    const Case cases[] = {
        {&liveA, &liveB, true},
        {&liveA, &liveA, true},
        {&liveA, &otherWrapper, false},
        {nullptr, &goneWrapper, true},
        {&goneWrapper, nullptr, true},
        {&deadScript, nullptr, true},
        {&deadScript, &liveA, false},
        {nullptr, nullptr, true},
        {&liveA, nullptr, false},
    };
    for (const Case& c : cases)
    {
        // A null entry has no wrapper to dereference, so it is passed on as a null scripting
        // object.
        ScriptingObjectPtr first = c.first ? AsScriptingObject(*c.first) : nullptr;
        ScriptingObjectPtr second = c.second ? AsScriptingObject(*c.second) : nullptr;
        EXPECT_EQ(CompareManagedObjectReferences(first, second), c.equal)
            << (c.first ? c.first->instanceID : 0) << " vs " << (c.second ? c.second->instanceID : 0);
    }

    for (Object* object : {live, other, static_cast<Object*>(script)})
        DestroyOneObject(object);
}
