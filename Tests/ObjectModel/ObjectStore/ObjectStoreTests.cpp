// The object store: instance IDs of stored objects, references between files,
// files opened on demand and explicitly, unloading, reloading, detaching
// objects from their files, path remaps, and the paths files may name.

#include "Runtime/ObjectModel/AssetFile/AssetFile.h"
#include "Runtime/ObjectModel/ObjectStore/Remapper.h"
#include "Tests/ObjectModel/AssetFile/AssetFileTestSupport.h"
#include "Tests/ObjectModel/AssetFile/AssetTestClasses.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <set>

namespace
{
// level0 references an object of sharedassets0.assets, which references back.
void AddTwoFiles(databuilder::DataBuilder& builder)
{
    builder.AddFile("level0");
    builder.AddFile("sharedassets0.assets");
    builder.AddObject("level0", "scene", "Material", {{"m_Name", "scene"}, {"m_Other", "@shared"}});
    // Takes path ID 1, which pushes the shared object to path ID 2. The two linked objects then
    // differ in path ID as well as in file, so a mix-up of the two files shows.
    builder.AddObject("sharedassets0.assets", "padding", "Material");
    builder.AddObject("sharedassets0.assets", "shared", "Material", {{"m_Name", "shared"}, {"m_Other", "@scene"}});
}
} // namespace

TEST_F(AssetFileTest, StoredObjectsGetEvenInstanceIDsFrom2AndAbove10000OnceAdvanced)
{
    // Stored IDs count upwards from 2 in steps of two, one for each pair of file name and path ID.
    // Asking for a pair again returns the ID it already has. No file needs to exist for this.
    EXPECT_EQ(Store().GetInstanceIDFor("a", 1), 2);
    EXPECT_EQ(Store().GetInstanceIDFor("a", 7), 4);
    EXPECT_EQ(Store().GetInstanceIDFor("b", 1), 6);
    EXPECT_EQ(Store().GetInstanceIDFor("a", 1), 2);
    // The next ID would have been 8; advancing moves it to 10002. The second call finds the
    // counter already past 10000 and leaves it, so 10004 follows.
    Store().AdvanceInstanceIDCounter();
    EXPECT_EQ(Store().GetInstanceIDFor("a", 2), 10002);
    Store().AdvanceInstanceIDCounter();
    EXPECT_EQ(Store().GetInstanceIDFor("a", 3), 10004);

    // The preallocated range of one file maps without entries of its own.
    Remapper& remapper = Store().GetRemapper();
    remapper.SetPreallocatedRange(20000, 20010, 5);
    // Within the range the ID is computed from the path ID: 20000 + 2 * 3 = 20006. The reverse
    // lookup gives (20004 - 20000) / 2 = 2.
    EXPECT_EQ(remapper.GetOrCreateInstanceID(5, 3), 20006);
    int fileIndex;
    SInt32 pathID;
    ASSERT_TRUE(remapper.InstanceIDToSerializedObject(20004, fileIndex, pathID));
    EXPECT_EQ(fileIndex, 5);
    EXPECT_EQ(pathID, 2);
    remapper.ClearPreallocatedRange();
    EXPECT_FALSE(remapper.InstanceIDToSerializedObject(20004, fileIndex, pathID));
    // A failed lookup overwrites the file index with -1 instead of leaving the earlier 5 in place.
    EXPECT_EQ(fileIndex, -1);
}

TEST_F(AssetFileTest, StoredReferencesBecomeInstanceIDsOfTheFileBeingRead)
{
    databuilder::DataBuilder builder;
    AddTwoFiles(builder);
    WriteAll(builder);
    ASSERT_TRUE(Store().LoadStream("level0", PathOf("level0").c_str()));
    const int level = Store().InsertPathName("level0", false);
    const int shared = Store().InsertPathName("sharedassets0.assets", false);
    ASSERT_NE(shared, -1);  // named by level0's external references

    // File IDs have meaning only relative to the active file: 0 is that file itself and 1 is its
    // first external reference. The push must be matched by the pop at the end.
    Store().PushActiveFile(level);
    // level0 holds only path ID 1, yet path ID 5 gets an instance ID: translating a reference does
    // not check that the object exists.
    const InstanceID own = Store().FileIDToInstanceID(0, 5);
    EXPECT_EQ(own, Store().GetInstanceIDFor("level0", 5));
    EXPECT_EQ(Store().FileIDToInstanceID(0, 5), own);
    EXPECT_EQ(Store().FileIDToInstanceID(1, 2), Store().GetInstanceIDFor("sharedassets0.assets", 2));
    // Path ID 0 stands for a null reference, whatever file it is paired with.
    EXPECT_EQ(Store().FileIDToInstanceID(1, 0), 0);
    EXPECT_EQ(Store().FileIDToInstanceID(2, 1), 0);  // beyond the external references

    // Writing: a file the current one does not name yet is appended to its external references.
    SInt32 fileID, pathID;
    Store().InstanceIDToFileID(Store().GetInstanceIDFor("sharedassets0.assets", 2), fileID, pathID);
    EXPECT_EQ(fileID, 1);
    EXPECT_EQ(pathID, 2);
    const InstanceID elsewhere = Store().GetInstanceIDFor("sharedassets1.assets", 9);
    Store().InstanceIDToFileID(elsewhere, fileID, pathID);
    // File ID 2 is index 1 in the table of external references, because 0 is taken by the file
    // itself.
    EXPECT_EQ(fileID, 2);
    EXPECT_EQ(pathID, 9);
    EXPECT_EQ(Store().GetAssetFile("level0")->GetExternalReference(1).pathName, "sharedassets1.assets");
    // The same file ID gave 0 a few lines earlier; now that the reference has been appended it
    // leads back to the ID it was made from.
    EXPECT_EQ(Store().FileIDToInstanceID(2, 9), elsewhere);
    // A run-time ID has no place in any file, so it is written as the null reference 0, 0.
    Store().InstanceIDToFileID(-12, fileID, pathID);
    EXPECT_EQ(fileID, 0);
    EXPECT_EQ(pathID, 0);
    Store().PopActiveFile();
}

TEST_F(AssetFileTest, ReferencesBetweenTwoFilesResolveThroughTheExternalTable)
{
    databuilder::DataBuilder builder;
    AddTwoFiles(builder);
    WriteAll(builder);

    TestMaterial* scene = Load<TestMaterial>("level0", 1);
    ASSERT_NE(scene, nullptr);
    // The reference got its ID when it was read; its file opens when it is first used.
    const InstanceID sharedID = Store().GetInstanceIDFor("sharedassets0.assets", 2);
    EXPECT_EQ(scene->m_Other.GetInstanceID(), sharedID);
    EXPECT_FALSE(Store().IsFileOpen("sharedassets0.assets"));
    // Following the reference is what opens the second file and loads the object from it.
    TestMaterial* shared = dynamic_object_cast<TestMaterial>(scene->m_Other.Get());
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(Store().IsFileOpen("sharedassets0.assets"));
    EXPECT_STREQ(shared->GetName(), "shared");
    EXPECT_EQ(shared->GetInstanceID(), sharedID);
    // The reference back to level0 finds the scene object that is already loaded, not a second
    // copy of it.
    EXPECT_EQ(shared->m_Other.Get(), scene);
    EXPECT_EQ(Store().GetClassIDAt("sharedassets0.assets", 2), ClassID(Material));
    // The file holds path IDs 1 and 2 only, and -1 reports that there is no object at 3.
    EXPECT_EQ(Store().GetClassIDAt("sharedassets0.assets", 3), -1);

    std::set<InstanceID> loaded;
    Store().GetLoadedInstanceIDs("sharedassets0.assets", loaded);
    // The padding object is in the same file but was never loaded, so it is missing from the set.
    EXPECT_EQ(loaded, std::set<InstanceID>{sharedID});
}

TEST_F(AssetFileTest, UnloadingKeepsStreamsAndFilesReopenWhenTheirObjectsAreNeededAgain)
{
    databuilder::DataBuilder builder;
    AddTwoFiles(builder);
    WriteAll(builder);
    ASSERT_TRUE(Store().LoadStream("level0", PathOf("level0").c_str()));
    TestMaterial* scene = Load<TestMaterial>("level0", 1);
    ASSERT_NE(scene, nullptr);
    TestMaterial* shared = dynamic_object_cast<TestMaterial>(scene->m_Other.Get());
    ASSERT_NE(shared, nullptr);
    const InstanceID sharedID = shared->GetInstanceID();

    // Closes the file that was opened on demand and keeps level0, which was registered as a
    // stream. Objects already loaded from the closed file stay alive.
    Store().UnloadUnusedFiles();
    EXPECT_TRUE(Store().IsFileOpen("level0"));
    EXPECT_FALSE(Store().IsFileOpen("sharedassets0.assets"));
    EXPECT_TRUE(Store().IsStreamLoaded("level0"));

    // The object was destroyed as an object (detached from its file, mode 0), so it stays loadable.
    DestroyObjectByInstanceID(sharedID);
    EXPECT_EQ(Object::IDToPointer(sharedID), nullptr);
    EXPECT_EQ(scene->m_Other.Get(), nullptr);
    // The pair is looked up afresh because the old ID no longer leads to the object, as the null
    // reference above shows.
    const InstanceID again = Store().GetInstanceIDFor("sharedassets0.assets", 2);
    TestMaterial* reloaded = Load<TestMaterial>("sharedassets0.assets", 2);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->GetInstanceID(), again);
    EXPECT_TRUE(Store().IsFileOpen("sharedassets0.assets"));

    // Unlike UnloadUnusedFiles, this closes the file and drops its stream as well.
    Store().UnloadStream("level0");
    EXPECT_FALSE(Store().IsFileOpen("level0"));
    EXPECT_FALSE(Store().IsStreamLoaded("level0"));
}

TEST_F(AssetFileTest, UnloadingUnusedFilesPrintsWhatItClosedAndKept)
{
    databuilder::DataBuilder builder;
    AddTwoFiles(builder);
    WriteAll(builder);
    ASSERT_TRUE(Store().LoadStream("level0", PathOf("level0").c_str()));
    // Opens the second file without loading an object from it. It is the one file counted as
    // unloaded below, and level0 is the one that remains.
    ASSERT_NE(Store().GetAssetFile("sharedassets0.assets"), nullptr);
    // Capturing starts only now, so that output from opening the files is not included.
    ConsoleCapture capture;
    Store().UnloadUnusedFiles();
    const std::string printed = capture.Stop();
    EXPECT_NE(printed.find("Unloading 1 Unused Serialized files (Serialized files now loaded: 1 / Dirty serialized files: 0)"),
              std::string::npos)
        << printed;
}

TEST_F(AssetFileTest, DestroyedObjectsAreRemovedFromTheirFileForGood)
{
    databuilder::DataBuilder builder;
    AddTwoFiles(builder);
    WriteAll(builder);
    TestMaterial* scene = Load<TestMaterial>("level0", 1);
    ASSERT_NE(scene, nullptr);
    const InstanceID id = scene->GetInstanceID();
    EXPECT_TRUE(Store().IsObjectAvailable(id));
    // Marks the object as removed from its file, in contrast to DestroyObjectByInstanceID in the
    // unloading test, after which the object could be loaded again.
    DestroyOneObject(scene);
    EXPECT_FALSE(Store().IsObjectAvailable(id));
    // Dereferencing the old ID does not bring the object back from the file either.
    EXPECT_EQ(PPtr<Object>::Dereference(id), nullptr);
    // A new ID for the same path ID finds the entry marked removed.
    EXPECT_EQ(Load<TestMaterial>("level0", 1), nullptr);
    EXPECT_FALSE(Store().GetAssetFile("level0")->IsAvailable(1));
    // Unknown and abstract classes are never available.
    EXPECT_FALSE(Store().IsObjectAvailable(Store().GetInstanceIDFor("level0", 77)));
}

TEST_F(AssetFileTest, ReloadingRereadsTheObjectFromItsFile)
{
    databuilder::DataBuilder builder;
    AddTwoFiles(builder);
    WriteAll(builder);
    TestMaterial* scene = Load<TestMaterial>("level0", 1);
    ASSERT_NE(scene, nullptr);
    // Both fields are changed in memory only, so the checks after the reload can tell whether the
    // stored values were read back into this same object.
    scene->m_Queue = 1;
    scene->SetName("changed");
    EXPECT_TRUE(Store().ReloadFromDisk(scene));
    // AddTwoFiles gives no queue value for this object, so 2000 is the default.
    EXPECT_EQ(scene->m_Queue, 2000);
    EXPECT_STREQ(scene->GetName(), "scene");
    // Finishing runs once for the first load and once more for the reload.
    EXPECT_EQ(scene->m_FinishLoadingCalls, 2);

    // An object made at run time has no place in a file, so the reload is refused with a message
    // and the object survives.
    TestMaterial* runtime = NewTestObject<TestMaterial>();
    EXPECT_FALSE(Store().ReloadFromDisk(runtime));
    EXPECT_TRUE(LogContains("Trying to reload asset from disk that is not stored on disk"));
    DestroyOneObject(runtime);

    std::filesystem::remove(PathOf("level0"));
    // The file must be closed after its deletion; while it was still open, the store could go on
    // reading from it.
    Store().UnloadUnusedFiles();
    EXPECT_FALSE(Store().ReloadFromDisk(scene));
    EXPECT_TRUE(LogContains("Trying to reload asset but can't find object on disk"));
}

TEST_F(AssetFileTest, PathRemapsMatchNamesInAnyCaseAndAnEmptyTargetRemovesThem)
{
    databuilder::DataBuilder builder;
    builder.AddFile("real.assets");
    builder.AddObject("real.assets", "", "Material", {{"m_Queue", 42}});
    WriteAll(builder);
    Store().SetPathRemap("Archive/Thing", PathOf("real.assets").c_str());
    // The lookup ignores case, but the target is returned exactly as it was set.
    EXPECT_EQ(Store().RemapPath("archive/THING"), PathOf("real.assets").c_str());
    TestMaterial* material = Load<TestMaterial>("archive/thing", 1);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->m_Queue, 42);
    // The removal is spelled differently from the entry it removes, so it too must ignore case.
    Store().SetPathRemap("ARCHIVE/thing", "");
    // Without a remap the name resolves to its own absolute path, in the spelling that was passed
    // in.
    EXPECT_EQ(Store().RemapPath("Archive/Thing"), MakeAbsolutePath("Archive/Thing"));
}

TEST_F(AssetFileTest, LoadingAStreamThatIsLoadedIsRefusedAndTheOpenFileStays)
{
    databuilder::DataBuilder builder;
    AddTwoFiles(builder);
    WriteAll(builder);
    ASSERT_TRUE(Store().LoadStream("level0", PathOf("level0").c_str()));
    // The file pointer and the object's ID are taken before the refused calls, to show afterwards
    // that neither has changed.
    AssetFile* open = Store().GetAssetFile("level0");
    const InstanceID sceneID = Store().GetInstanceIDFor("level0", 1);

    // Names a different file on purpose: had the call been accepted, path ID 1 of level0 would now
    // be the padding object and not the scene.
    EXPECT_FALSE(Store().LoadStream("level0", PathOf("sharedassets0.assets").c_str()));
    EXPECT_TRUE(LogContains("Tryng to load a stream which is already loaded."));
    EXPECT_FALSE(Store().LoadStreamAtOffset("level0", PathOf("level0").c_str(), kAssetFileRead, 0));
    std::vector<UInt8> bytes = Build(builder, "level0");
    // The variants that load at an offset and from memory refuse a name in use just as LoadStream
    // does.
    EXPECT_FALSE(Store().LoadMemoryStream("level0", bytes.data(), 0, bytes.size()));
    EXPECT_EQ(Store().GetAssetFile("level0"), open);
    EXPECT_TRUE(Store().IsStreamLoaded("level0"));
    TestMaterial* scene = Load<TestMaterial>("level0", 1);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetInstanceID(), sceneID);
    EXPECT_STREQ(scene->GetName(), "scene");

    Store().UnloadStream("level0");
    // Once the stream is unloaded the name is free again, so the call that was refused before now
    // succeeds.
    EXPECT_TRUE(Store().LoadStream("level0", PathOf("level0").c_str()));
}

TEST_F(AssetFileTest, FilesHeldInMemoryAndPackedIntoLargerFilesOpen)
{
    databuilder::DataBuilder builder;
    AddTwoFiles(builder);
    const std::vector<UInt8> level = Build(builder, "level0");
    // Neither of the two files is written to disk under its own name, so the store can only reach
    // them through the streams set up here.
    ASSERT_TRUE(Store().LoadMemoryStream("level0", level.data(), 0, level.size()));
    EXPECT_TRUE(Store().GetAssetFile("level0")->IsMemoryFile());
    TestMaterial* scene = Load<TestMaterial>("level0", 1);
    ASSERT_NE(scene, nullptr);
    EXPECT_STREQ(scene->GetName(), "scene");

    // The shared file at offset 64 of a larger file.
    std::vector<UInt8> packed(64, 0xEE);
    const std::vector<UInt8> shared = Build(builder, "sharedassets0.assets");
    packed.insert(packed.end(), shared.begin(), shared.end());
    // Filler follows the file as well as preceding it, so the reader must start at offset 64 and
    // must not rely on the end of the larger file to find the end of the packed one.
    packed.insert(packed.end(), 16, 0xEE);
    WriteRaw("bundle", packed);
    ASSERT_TRUE(Store().LoadStreamAtOffset("sharedassets0.assets", PathOf("bundle").c_str(), kAssetFileRead, 64));
    // The reference names sharedassets0.assets and resolves through the registered stream,
    // although the bytes lie in a file called bundle.
    TestMaterial* other = dynamic_object_cast<TestMaterial>(scene->m_Other.Get());
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->GetName(), "shared");
    EXPECT_EQ(other->m_Other.Get(), scene);

    // Both files were registered as streams, so neither counts as unused.
    Store().UnloadUnusedFiles();
    EXPECT_TRUE(Store().IsFileOpen("level0"));
    EXPECT_TRUE(Store().IsFileOpen("sharedassets0.assets"));
}

TEST_F(AssetFileTest, FilesMayNotNamePathsOutsideTheDataFolder)
{
    // The references cover three ways out of the folder: an absolute path, a leading parent step,
    // and backslashes. In the last, Sub goes down one level and the two parent steps go up two,
    // ending one level above the start.
    databuilder::DataBuilder builder;
    builder.AddFile("level0");
    builder.AddFile("inside.assets");
    builder.AddObject("inside.assets", "inside", "Material", {{"m_Name", "inside"}});
    builder.AddObject("level0", "", "Material",
                      {{"m_Other", {{"file", "/etc/passwd"}, {"pathID", 1}}},
                       {"m_Textures", json::array({json{{"file", "../outside.assets"}, {"pathID", 1}},
                                                   json{{"file", "Sub\\..\\..\\x"}, {"pathID", 1}}, "@inside"})}});
    WriteAll(builder);
    // A stream registered by the game may be named by any path.
    ASSERT_TRUE(Store().LoadStream("/registered/elsewhere", PathOf("inside.assets").c_str()));
    const std::string registered = "/registered/elsewhere";
    // The reference to the registered path goes into a file of its own, level1, which is first
    // read after the stream has been registered.
    databuilder::DataBuilder second;
    second.AddFile("level1");
    second.AddObject("level1", "", "Material", {{"m_Other", {{"file", registered}, {"pathID", 1}}}});
    WriteAll(second);

    TestMaterial* material = Load<TestMaterial>("level0", 1);
    ASSERT_NE(material, nullptr);
    // A refused reference becomes the null ID 0, and the object that holds it still loads.
    EXPECT_EQ(material->m_Other.GetInstanceID(), 0);
    // Refused elements stay in the array as null references, so the valid one keeps its index 2.
    ASSERT_EQ(material->m_Textures.size(), 3u);
    EXPECT_EQ(material->m_Textures[0].GetInstanceID(), 0);
    EXPECT_EQ(material->m_Textures[1].GetInstanceID(), 0);
    TestMaterial* inside = dynamic_object_cast<TestMaterial>(material->m_Textures[2].Get());
    ASSERT_NE(inside, nullptr);
    EXPECT_STREQ(inside->GetName(), "inside");
    EXPECT_TRUE(LogContains("references '/etc/passwd', which lies outside the data folder"));
    EXPECT_TRUE(LogContains("references '../outside.assets', which lies outside the data folder"));
    EXPECT_TRUE(LogContains("references 'Sub\\..\\..\\x', which lies outside the data folder"));
    // The refused names were not given a file index while level0 was being read, so looking them
    // up yields -1.
    EXPECT_EQ(Store().InsertPathName("/etc/passwd", false), -1);
    EXPECT_EQ(Store().InsertPathName("../outside.assets", false), -1);

    TestMaterial* viaStream = Load<TestMaterial>("level1", 1);
    ASSERT_NE(viaStream, nullptr);
    // This path is absolute too, but it matches a registered stream name, so it resolves to path
    // ID 1 of inside.assets.
    TestMaterial* streamed = dynamic_object_cast<TestMaterial>(viaStream->m_Other.Get());
    ASSERT_NE(streamed, nullptr);
    EXPECT_STREQ(streamed->GetName(), "inside");
}
