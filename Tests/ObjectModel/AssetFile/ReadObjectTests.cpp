// Reading single objects: which reader serves which file, the size-mismatch
// report, removed entries, built-in resource files, meshes of "3.5.0f5" and
// arrays borrowed from resource images.

#include "Runtime/ObjectModel/AssetFile/AssetFile.h"
#include "Tests/ObjectModel/AssetFile/AssetFileTestSupport.h"
#include "Tests/ObjectModel/AssetFile/AssetTestClasses.h"

namespace
{
// Options for a file without type trees. Its objects have no stored layout to compare with, so
// they are read directly by the class's Transfer.
databuilder::AssetFileOptions Typeless()
{
    databuilder::AssetFileOptions options;
    options.typeTrees = false;
    return options;
}

// Appends an int field "m_Extra" to an object made from class code, so that
// its stored layout is 4 bytes longer than the class reads.
void AddExtraField(databuilder::BuilderObject& object)
{
    TypeTree& extra = object.typeTree.AddChild();
    extra.m_Type = "int";
    extra.m_Name = "m_Extra";
    extra.m_ByteSize = 4;
    databuilder::FinalizeTypeTree(object.typeTree);
    // Values stand in the same order as the tree's children, so the value of the field added last
    // also goes last.
    object.value.items.push_back(databuilder::SerializedValue::Integer(99));
    // The object no longer has the layout of its class, so it must not be treated as made from
    // class code.
    object.fromClassCode = false;
}
} // namespace

// Covers three cases: a stored tree equal to the class's own, a stored tree that differs, and a
// file with no trees. The type table's IsEqual shows which way a typed object is read.
TEST_F(AssetFileTest, EqualLayoutsAreReadStreamedAndDifferingOnesThroughTheStoredTree)
{
    databuilder::DataBuilder builder;
    builder.AddFile("typed");
    builder.AddFile("typeless", Typeless());
    builder.AddObject("typed", "same", "Material", {{"m_Queue", 11}});
    builder.AddObject("typeless", "plain", "Material", {{"m_Queue", 12}});
    // Another layout of Material: fields reordered, one dropped, one unknown, under its own type ID.
    databuilder::BuilderObject* older = builder.AddLayoutObject("typed", "older", "Material", R"([
        {"name": "m_Name", "type": "string", "value": "Older"},
        {"name": "m_Unknown", "type": "vector<int>", "value": [1, 2, 3]},
        {"name": "m_Offset", "type": "Vector3f", "value": [4, 5, 6]},
        {"name": "m_Shininess", "type": "float", "value": 0.75}
    ])"_json);
    // The file already holds Material's usual layout under the class ID. A type ID of its own lets
    // this second layout sit beside it in the type table.
    older->typeID = -5;
    WriteAll(builder);

    TestMaterial* same = Load<TestMaterial>("typed", 1);
    TestMaterial* differing = Load<TestMaterial>("typed", 2);
    TestMaterial* plain = Load<TestMaterial>("typeless", 1);
    ASSERT_TRUE(same && differing && plain);
    EXPECT_EQ(same->m_Queue, 11);
    EXPECT_EQ(plain->m_Queue, 12);
    // Fields are matched by name here: m_Offset arrives although it is stored before m_Shininess,
    // and the unknown vector is skipped.
    EXPECT_STREQ(differing->GetName(), "Older");
    EXPECT_EQ(differing->m_Offset, Vector3f(4, 5, 6));
    EXPECT_EQ(differing->m_Shininess, 0.75f);
    EXPECT_EQ(differing->m_Queue, 2000);  // not stored: the value of Reset

    const AssetFile::TypeTable& types = Store().GetAssetFile("typed")->GetTypeTable();
    EXPECT_TRUE(types.at(ClassID(Material)).IsEqual());
    EXPECT_FALSE(types.at(-5).IsEqual());
    EXPECT_NE(types.at(-5).GetCurrentTree(), nullptr);
    EXPECT_TRUE(Store().GetAssetFile("typeless")->GetTypeTable().empty());

    EXPECT_EQ(same->m_FinishLoadingCalls, 1);
    EXPECT_EQ(same->m_LastLoadMode, kDidLoadFromDisk);
    EXPECT_TRUE(same->IsPersistent());
}

// A streamed read compares the bytes consumed with the stored size of the object. The extra int
// makes the stored size 4 bytes larger than what the class reads, which is reported, but the
// object is still returned.
TEST_F(AssetFileTest, AStreamedReadOfFewerBytesThanStoredReportsTheMismatch)
{
    databuilder::DataBuilder builder;
    builder.AddFile("exact", Typeless());
    builder.AddFile("longer", Typeless());
    builder.AddFile("typed");
    builder.AddObject("exact", "exact", "Material");
    AddExtraField(*builder.AddObject("longer", "longer", "Material"));
    AddExtraField(*builder.AddObject("typed", "typed", "Material"));
    databuilder::AssetFileLayout layout;
    // Built in memory just to learn the layout. The second value of an object's range is its size
    // in bytes, which the expected message below is made from.
    Build(builder, "exact", &layout);
    const int size = static_cast<int>(layout.objectRanges[0].second);
    WriteAll(builder);

    ASSERT_NE(Load<TestMaterial>("exact", 1), nullptr);
    EXPECT_FALSE(LogContains("Mismatched"));
    ASSERT_NE(Load<TestMaterial>("longer", 1), nullptr);
    EXPECT_TRUE(LogContains("Mismatched serialization in the builtin class 'Material'. (Read " + std::to_string(size) +
                            " bytes but expected " + std::to_string(size + 4) + " bytes)"));
    // Through the stored tree, reading less than is stored is how older layouts look.
    CapturedLog().clear();
    ASSERT_NE(Load<TestMaterial>("typed", 1), nullptr);
    EXPECT_FALSE(LogContains("Mismatched"));
}

// A removed entry stays in the description but gives no object: loading it returns null, it is not
// available, and it is missing from the listed path IDs.
TEST_F(AssetFileTest, RemovedEntriesAreNeitherReadNorCreated)
{
    databuilder::DataBuilder builder;
    ASSERT_TRUE(builder.LoadDescription(R"({"files": [{"path": "level0", "objects": [
        {"name": "kept", "class": "Material"},
        {"name": "gone", "class": "Material", "removed": true}]}]})"_json,
                                        "."))
        << builder.GetErrorText();
    WriteAll(builder);
    EXPECT_NE(Load<TestMaterial>("level0", 1), nullptr);
    EXPECT_EQ(Load<TestMaterial>("level0", 2), nullptr);
    // Counts live objects, so an object created for the removed entry and then dropped from the
    // result would still show up here.
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(Material)), 1);
    EXPECT_FALSE(Store().IsObjectAvailable(Store().GetInstanceIDFor("level0", 2)));
    dynamic_array<LocalIdentifierInFileType> pathIDs(kMemTempAlloc);
    Store().GetAssetFile("level0")->GetAllPathIDs(pathIDs);
    ASSERT_EQ(pathIDs.size(), 1u);
    EXPECT_EQ(pathIDs[0], 1);
}

// An object from a built-in resource file comes back with hide flags set. The file is reached
// through a remapped path whose letter case differs from the name on disk.
TEST_F(AssetFileTest, ObjectsOfBuiltinResourceFilesAreHidden)
{
    databuilder::DataBuilder builder;
    builder.AddFile("Resources/zarvo default resources", Typeless()).options.engineVersion = "4.5.0f6";
    builder.AddObject("Resources/zarvo default resources", "", "Material");
    WriteAll(builder);
    // Built-in resource names are known in any letter case; the version of such a file is not tested.
    Store().SetPathRemap("Library/Zarvo Default Resources", PathOf("Resources/zarvo default resources").c_str());
    EXPECT_TRUE(ObjectStore::IsBuiltinResourcePath("LIBRARY/zarvo DEFAULT resources"));
    TestMaterial* material = Load<TestMaterial>("Library/Zarvo Default Resources", 1);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetHideFlags(), 0xF);
}

// For version 3.5.0f5 the stored tree of a mesh is ignored and the data is streamed. The file of
// 3.5.1f1 has the same contents and serves as the counterexample.
TEST_F(AssetFileTest, MeshesOfVersion350f5AreReadStreamedWhateverTheirTypeTreeSays)
{
    for (const char* version : {"3.5.0f5", "3.5.1f1"})
    {
        SCOPED_TRACE(version);
        const std::string name = std::string("meshes-") + version;
        databuilder::DataBuilder builder;
        databuilder::AssetFileOptions options;
        options.engineVersion = version;
        builder.AddFile(name, options);
        databuilder::BuilderObject* mesh =
            builder.AddObject(name, "mesh", "Mesh", {{"m_Vertices", {{1, 2, 3}, {4, 5, 6}}}});
        // The stored tree names the vertices differently: only a streamed read finds them.
        mesh->typeTree.FindChild("m_Vertices")->m_Name = "m_Points";
        // Keeps the renamed node in the stored tree, since the layout is no longer the one the
        // class code gives.
        mesh->fromClassCode = false;
        WriteAll(builder);
        TestMesh* loaded = Load<TestMesh>(name, 1);
        ASSERT_NE(loaded, nullptr);
        // Streaming goes by position and finds both vertices. Reading through the tree goes by
        // name, finds no m_Vertices, and leaves the array empty as Reset made it.
        EXPECT_EQ(loaded->m_Vertices.size(), std::string(version) == "3.5.0f5" ? 2u : 0u);
        EXPECT_EQ((Store().GetAssetFile(name.c_str())->GetLoadFlags() & kSerializedFileFrom350f5) != 0,
                  std::string(version) == "3.5.0f5");
    }
}

// With an image slot set, the vertex array is not copied out of the object data but points into
// the resource image that belongs to the file.
TEST_F(AssetFileTest, ArraysAreBorrowedFromTheResourceImagesOfFilesOpenedOnDemand)
{
    databuilder::DataBuilder builder;
    builder.AddFile("sharedassets0.assets", Typeless());
    const float vertices[6] = {1, 2, 3, 4, 5, 6};
    std::vector<UInt8> blob(reinterpret_cast<const UInt8*>(vertices), reinterpret_cast<const UInt8*>(vertices) + 24);
    // A 3-byte blob in front moves the vertices away from the start of the image. Blobs are
    // aligned, so the second one begins at 16 and not at 3.
    ASSERT_TRUE(builder.AddResourceBlob("sharedassets0.assets", kResourceImageSlotResG, "padding", {1, 2, 3}));
    ASSERT_TRUE(builder.AddResourceBlob("sharedassets0.assets", kResourceImageSlotResG, "vertices", blob));
    builder.AddObject("sharedassets0.assets", "mesh", "Mesh",
                      {{"m_ImageSlot", kResourceImageSlotResG}, {"m_Vertices", {{"resourceArray", "vertices"}}}});
    WriteAll(builder);

    TestMesh* mesh = Load<TestMesh>("sharedassets0.assets", 1);
    ASSERT_NE(mesh, nullptr);
    // The blob holds 6 floats, 24 bytes, and a Vector3f takes 12, which gives 2 vertices.
    ASSERT_EQ(mesh->m_Vertices.size(), 2u);
    EXPECT_EQ(mesh->m_Vertices[1], Vector3f(4, 5, 6));
    const ResourceImage* image =
        Store().GetAssetFile("sharedassets0.assets")->GetResourceImages().resourceImages[kResourceImageSlotResG];
    ASSERT_NE(image, nullptr);
    // Borrowed in place: 16 bytes in, after the aligned first blob.
    EXPECT_EQ(reinterpret_cast<const UInt8*>(mesh->m_Vertices.data()), image->GetData() + 16);
    // Borrowing must not upset the size check: the bytes read from the object still have to equal
    // the bytes stored for it.
    EXPECT_FALSE(LogContains("Mismatched"));
}

// When a file has type trees but none for an object's type, the layout is unknown, so the object
// is refused instead of being streamed on a guess.
TEST_F(AssetFileTest, AnObjectOfATypedFileWithoutAStoredTypeIsRefused)
{
    // The file stores a tree for type 999 only; the Material entry names a type the table lacks.
    TypeTree tree;
    tree.m_Type = "Unrelated";
    tree.m_Name = "Base";
    TypeTree& field = tree.AddChild();
    field.m_Type = "int";
    field.m_Name = "m_Value";
    field.m_ByteSize = 4;
    databuilder::FinalizeTypeTree(tree);

    databuilder::AssetFileWriter writer{databuilder::AssetFileOptions()};
    writer.AddTypeTree(999, tree);
    // Path ID 1 with type 21, Material. The 16 zero bytes are filler, as the entry is refused
    // before its data matters.
    writer.AddObject({1, 21, 21, 0, std::vector<UInt8>(16, 0)});
    ASSERT_TRUE(Open("untyped.assets", writer.Write()));

    EXPECT_EQ(Load<TestMaterial>("untyped.assets", 1), nullptr);
    EXPECT_TRUE(LogContains("has no type tree for the object 1 (type 21); it is not read."));
    // The refusal leaves no half-made Material behind.
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(Material)), 0);
}
