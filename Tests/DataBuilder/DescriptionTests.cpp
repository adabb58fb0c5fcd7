// Descriptions of data folders: objects made from class code and from
// layouts, references by name, live objects, resource images, the Managed and
// Mono folders, and the errors a wrong description gets.

#include "Runtime/ObjectModel/AssetFile/AssetFile.h"
#include "Tests/DataBuilder/BuilderTestClasses.h"
#include "Tests/DataBuilder/DataBuilderTestSupport.h"

namespace
{
// Goes from file and path ID to an instance ID, and from there to the object. The cast gives null
// for an object of another class, so callers assert the result before using it.
template <class T>
T* LoadFrom(ObjectStore& store, const char* file, SInt32 pathID)
{
    return dynamic_object_cast<T>(PPtr<Object>::Dereference(store.GetInstanceIDFor(file, pathID)));
}
} // namespace

TEST_F(DataBuilderTest, ObjectsOfClassesWithCodeStartFromTheirDefaultsAndTakeFieldsByName)
{
    // The two files refer to each other: "text" names "other", which is described later and in
    // another file, and "other" points back. Names therefore have to be resolved across the whole
    // description, not in the order of reading. Class 49 is the number of TextAsset, so "plain" is
    // the same class without a name for it.
    databuilder::DataBuilder builder;
    ASSERT_TRUE(builder.LoadDescriptionText(R"({
        "defaults": {"byteOrder": "big"},
        "files": [
            {"path": "level0", "objects": [
                {"name": "text", "class": "TextAsset", "pathID": 4, "fields": {
                    "m_Name": "Readme", "m_Count": -9, "m_Points": [[1, 2, 3], {"x": 4, "y": 5, "z": 6}],
                    "m_Target": "@other"}},
                {"name": "plain", "class": 49}
            ]},
            {"path": "sharedassets0.assets", "byteOrder": "little", "typeTrees": false, "objects": [
                {"name": "other", "class": "TextAsset", "fields": {"m_Script": "print 1", "m_Target": "@text"}}
            ]}
        ]})",
                                            m_Folder))
        << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

    // The store is created after the folder is written, so what follows is read back from the
    // files and not from the builder's memory.
    CreateObjectStore();
    BuilderTextAsset* text = LoadFrom<BuilderTextAsset>(*GetObjectStore(), "level0", 4);
    ASSERT_NE(text, nullptr);
    // The big-endian default reaches level0, which sets no byte order of its own, while the second
    // file overrides it with "little".
    EXPECT_TRUE(GetObjectStore()->GetAssetFile("level0")->IsSwapped());
    EXPECT_STREQ(text->GetName(), "Readme");
    EXPECT_EQ(text->m_Count, -9);
    EXPECT_EQ(text->m_Scale, 1.5f);  // the default of Reset
    EXPECT_EQ(text->m_Script, "default script");
    ASSERT_EQ(text->m_Points.size(), 2u);
    // The second point was given by field names and the first as a plain list; both forms fill the
    // same structure.
    EXPECT_EQ(text->m_Points[1], Vector3f(4, 5, 6));
    BuilderTextAsset* other = dynamic_object_cast<BuilderTextAsset>(text->m_Target.Get());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->m_Script, "print 1");
    // The circle closes on the very object loaded first, not on a second copy of it.
    EXPECT_EQ(other->m_Target.Get(), text);
    // No path ID was given for "plain", so it takes the one after its neighbour's 4.
    BuilderTextAsset* plain = LoadFrom<BuilderTextAsset>(*GetObjectStore(), "level0", 5);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->m_Count, 3);
    // The second file is written without type trees, so its reading rests on the class code; a
    // layout that disagrees would show up in the log.
    EXPECT_FALSE(LogContains("Mismatched"));
}

TEST_F(DataBuilderTest, LiveObjectsAreWrittenWithTheirReferencesToEachOther)
{
    BuilderTextAsset* first = static_cast<BuilderTextAsset*>(
        Object::CreateByClassID(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    BuilderTextAsset* second = static_cast<BuilderTextAsset*>(
        Object::CreateByClassID(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    first->SetName("first");
    // The two objects point at each other and go into different files below, so whichever is
    // written first refers to one not yet written.
    first->m_Target = second;
    second->m_Count = 77;
    second->m_Target = first;

    databuilder::DataBuilder builder;
    builder.AddFile("a");
    builder.AddFile("b");
    // The builder refers to the live object rather than to a description, and the name given here
    // is what error messages use for it.
    builder.AddLiveObject("a", "first", *first);
    builder.AddLiveObject("b", "second", *second);
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

    CreateObjectStore();
    // Neither object was given a path ID, and the first in a file gets 1.
    BuilderTextAsset* loaded = LoadFrom<BuilderTextAsset>(*GetObjectStore(), "a", 1);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->GetName(), "first");
    BuilderTextAsset* target = dynamic_object_cast<BuilderTextAsset>(loaded->m_Target.Get());
    ASSERT_NE(target, nullptr);
    // The value was set on the live object just before writing; the default would be 3.
    EXPECT_EQ(target->m_Count, 77);
    EXPECT_EQ(target->m_Target.Get(), loaded);

    // A reference to an object the description does not hold cannot be written.
    BuilderTextAsset* stray = static_cast<BuilderTextAsset*>(
        Object::CreateByClassID(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    // The target is alive and was part of the other builder, but this builder knows nothing of it,
    // so there is no file and path ID to write in its place.
    stray->m_Target = first;
    databuilder::DataBuilder lonely;
    lonely.AddFile("c");
    lonely.AddLiveObject("c", "stray", *stray);
    std::vector<UInt8> bytes;
    // The failure comes when the file is built, since the reference is not looked up before that.
    EXPECT_FALSE(lonely.BuildFile("c", bytes));
    // The message names the object and field that hold the reference, and the target by its
    // instance ID, as the target has no name in this description.
    EXPECT_NE(lonely.GetErrorText().find("stray.m_Target: references the object " +
                                         std::to_string(first->GetInstanceID()) + ", which is not part of the description"),
              std::string::npos)
        << lonely.GetErrorText();
}

// Fields set on a live object: a list replaces the object's elements, each
// from zeros; asked to (as a terrain's detail prototypes are, to keep their
// default colours), an element given by field name keeps what the object's
// own element held for the fields it does not name, while an element given
// in full, or past the object's list, still starts from zeros.
TEST_F(DataBuilderTest, ListRecordsByFieldNameLandOnTheElementsTheObjectHoldsWhenAsked)
{
    databuilder::DataBuilder builder;
    // Each string serves as both file name and object name, so the two variants end up in separate
    // files with one object each.
    const char* const files[2] = {"onto", "zeros"};
    for (int i = 0; i < 2; ++i)
    {
        BuilderTextAsset* asset = static_cast<BuilderTextAsset*>(
            Object::CreateByClassID(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
        // Three equal elements against four records below: the last record has no element to land
        // on.
        asset->m_Points = {Vector3f(7, 8, 9), Vector3f(7, 8, 9), Vector3f(7, 8, 9)};
        builder.AddFile(files[i]);
        databuilder::BuilderObject* object = builder.AddLiveObject(files[i], files[i], *asset);
        ASSERT_NE(object, nullptr);
        // The last argument is the one difference between the rounds: true for "onto", where named
        // fields land on the held elements, and false for "zeros".
        ASSERT_TRUE(builder.SetFields(
            *object, nlohmann::json::parse(R"({"m_Points": [{"x": 4}, [1, 2, 3], {"z": 5}, {"y": 6}]})"), i == 0))
            << builder.GetErrorText();
    }
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

    CreateObjectStore();
    // The first record {"x": 4} on (7, 8, 9) gives (4, 8, 9) when kept and (4, 0, 0) from zeros.
    // The full list [1, 2, 3] gives the same in both. {"z": 5} gives (7, 8, 5) or (0, 0, 5), and
    // {"y": 6}, past the third element, gives (0, 6, 0) either way.
    const std::vector<Vector3f> expected[2] = {
        {Vector3f(4, 8, 9), Vector3f(1, 2, 3), Vector3f(7, 8, 5), Vector3f(0, 6, 0)},
        {Vector3f(4, 0, 0), Vector3f(1, 2, 3), Vector3f(0, 0, 5), Vector3f(0, 6, 0)}};
    for (int i = 0; i < 2; ++i)
    {
        BuilderTextAsset* loaded = LoadFrom<BuilderTextAsset>(*GetObjectStore(), files[i], 1);
        ASSERT_NE(loaded, nullptr) << files[i];
        EXPECT_EQ(loaded->m_Points, expected[i]) << files[i];
    }
}

TEST_F(DataBuilderTest, ResourceImagesHoldAlignedBlobsThatObjectsNameByOffsetAndSize)
{
    // The description names this file without a folder; it is looked up in the base folder passed
    // to LoadDescriptionText.
    WriteText("blob.bin", "0123456789");
    databuilder::DataBuilder builder;
    ASSERT_TRUE(builder.LoadDescriptionText(R"({"files": [{"path": "sharedassets0.assets",
        "resourceImages": {"resS": [
            {"name": "first", "bytes": {"hex": "01 02 03"}},
            {"name": "second", "bytes": {"file": "blob.bin"}, "align": 8}]},
        "objects": [{"name": "clip", "class": "AudioClip", "layout": [
            {"name": "m_Offset", "type": "unsigned int", "value": {"resourceOffset": "second"}},
            {"name": "m_Size", "type": "unsigned int", "value": {"resourceSize": "second"}}]}]}]})",
                                            m_Folder))
        << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder + "/out")) << builder.GetErrorText();
    const std::vector<UInt8> image = ReadFile(m_Folder + "/out/sharedassets0.assets.resS");
    // The first blob fills bytes 0 to 2, the second is moved up to the next multiple of 8, and its
    // ten bytes end at 18. There is no padding after the last blob.
    ASSERT_EQ(image.size(), 18u);
    EXPECT_EQ(image[0], 1);
    EXPECT_EQ(std::string(image.begin() + 8, image.end()), "0123456789");

    AssetFile file;
    // The asset file is opened directly, without a store, because AudioClip is given here as a
    // bare layout and the stored bytes are what matters.
    ASSERT_TRUE(file.InitializeRead((m_Folder + "/out/sharedassets0.assets").c_str(), ResourceImageGroup(), 7168, 2, 0));
    const ObjectEntry& entry = file.GetObjectTable()[0];
    const std::vector<UInt8> bytes = ReadFile(m_Folder + "/out/sharedassets0.assets");
    UInt32 words[2];
    // The two layout fields are 4-byte words placed one after the other at the start of the
    // object's data. They are copied as they lie, so the file must be in the machine's own byte
    // order.
    std::memcpy(words, bytes.data() + entry.byteStart, 8);
    // The offset is counted from the start of the resource image, after alignment, and the size is
    // that of the blob without padding.
    EXPECT_EQ(words[0], 8u);
    EXPECT_EQ(words[1], 10u);
}

TEST_F(DataBuilderTest, PlainFilesAreWrittenInsideTheDataFolderOnly)
{
    databuilder::DataBuilder builder;
    builder.AddFile("level0");
    // The path names a folder that does not exist yet, so writing has to create it.
    ASSERT_TRUE(builder.AddPlainFile("Movies/film.ogv", {'O', 'g', 'g', 'S'})) << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder + "/out")) << builder.GetErrorText();
    const std::vector<UInt8> bytes = ReadFile(m_Folder + "/out/Movies/film.ogv");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "OggS");

    // Three paths leave the data folder: one directly, one as an absolute path, and one that
    // enters Movies and then climbs two levels. The last two stay inside but are taken, by an
    // asset file and by the plain file added above.
    for (const char* path : {"../film.ogv", "/tmp/film.ogv", "Movies/../../film.ogv", "level0", "Movies/film.ogv"})
    {
        // Errors pile up in the builder, so they are cleared to make HasErrors speak for this path
        // alone.
        builder.ClearErrors();
        EXPECT_FALSE(builder.AddPlainFile(path, {1})) << path;
        EXPECT_TRUE(builder.HasErrors()) << path;
    }
}

TEST_F(DataBuilderTest, DescribedPlainFilesCopyTheirBytesAndStayInsideTheFolder)
{
    WriteText("Decal.png", "\x89PNG-ish");
    databuilder::DataBuilder builder;
    ASSERT_TRUE(builder.LoadDescriptionText(R"({"files": [{"path": "level0"}], "plainFiles": [
        {"path": "StreamingAssets/Decal.png", "bytes": {"file": "Decal.png"}},
        {"path": "StreamingAssets/note.txt", "bytes": {"text": "hello"}}]})",
                                            m_Folder))
        << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder + "/out")) << builder.GetErrorText();
    const std::vector<UInt8> image = ReadFile(m_Folder + "/out/StreamingAssets/Decal.png");
    // The first byte, 0x89, is not valid text on its own, so the match shows that the copy does
    // not pass through a text conversion.
    EXPECT_EQ(std::string(image.begin(), image.end()), "\x89PNG-ish");
    const std::vector<UInt8> note = ReadFile(m_Folder + "/out/StreamingAssets/note.txt");
    EXPECT_EQ(std::string(note.begin(), note.end()), "hello");

    // In turn: a path that leaves the folder, a file without bytes, an unknown key, an object
    // where a list belongs, and a source file that does not exist.
    for (const char* bad : {R"({"plainFiles": [{"path": "../escape.txt", "bytes": "x"}]})",
                            R"({"plainFiles": [{"path": "a.txt"}]})", R"({"plainFiles": [{"path": "a.txt", "bytes": "x", "mode": 1}]})",
                            R"({"plainFiles": {"path": "a.txt", "bytes": "x"}})",
                            R"({"plainFiles": [{"path": "a.txt", "bytes": {"file": "missing.bin"}}]})"})
    {
        // A fresh builder for each case, so an earlier refusal cannot stand in for a missing one.
        databuilder::DataBuilder refused;
        EXPECT_FALSE(refused.LoadDescriptionText(bad, m_Folder)) << bad;
        EXPECT_TRUE(refused.HasErrors()) << bad;
    }
}

TEST_F(DataBuilderTest, TheManagedAndMonoFoldersAreLaidOutThroughHooks)
{
    WriteText("Game.dll", "assembly");
    const std::string description =
        R"({"managed": {"engineAssembly": true, "assemblies": ["Game.dll"]}, "mono": true, "files": []})";
    {
        // The hooks are shared by all builders in the process, so the test empties them first
        // instead of relying on what was set before.
        databuilder::SetDataFolderHooks(databuilder::DataFolderHooks());
        databuilder::DataBuilder builder;
        ASSERT_TRUE(builder.LoadDescriptionText(description, m_Folder));
        // Loading succeeds without hooks, since they are not needed until the folder is written.
        EXPECT_FALSE(builder.WriteDataFolder(m_Folder + "/without"));
        // Both messages are expected from a single write: the first missing hook must not hide the
        // second.
        EXPECT_NE(builder.GetErrorText().find("cannot lay out the Mono folder"), std::string::npos);
        EXPECT_NE(builder.GetErrorText().find("cannot install the engine assembly"), std::string::npos);
    }
    std::vector<std::string> calls;
    databuilder::DataFolderHooks hooks;
    // The hooks only record their folder and report success; no real Mono folder or engine
    // assembly is needed for this test.
    hooks.buildMonoFolder = [&](const std::string& folder, std::string*) {
        calls.push_back("mono " + folder);
        return true;
    };
    hooks.installEngineAssembly = [&](const std::string& folder, std::string*) {
        calls.push_back("engine " + folder);
        return true;
    };
    databuilder::SetDataFolderHooks(hooks);
    databuilder::DataBuilder builder;
    ASSERT_TRUE(builder.LoadDescriptionText(description, m_Folder));
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder + "/with")) << builder.GetErrorText();
    // The hooks lay out the folder the build is made in, beside the one it then becomes.
    ASSERT_EQ(calls.size(), 2u);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // check. The end of the folder name varies and is left open.
    EXPECT_EQ(calls[0].rfind("engine " + m_Folder + "/.with.building-", 0), 0u) << calls[0];
    // Seven characters are dropped, the length of "engine " with its space, which leaves the
    // folder. Both hooks must get the same one, with the engine assembly installed before the Mono
    // folder is built.
    EXPECT_EQ(calls[1], "mono " + calls[0].substr(7));
    // Read under the final name "with", so the finished build must have taken the place of the
    // folder the hooks saw.
    const std::vector<UInt8> copied = ReadFile(m_Folder + "/with/Managed/Game.dll");
    EXPECT_EQ(std::string(copied.begin(), copied.end()), "assembly");
    // The lambdas refer to the local list of calls, so they are removed before that list goes out
    // of scope.
    databuilder::SetDataFolderHooks(databuilder::DataFolderHooks());
}

TEST_F(DataBuilderTest, WrongDescriptionsAreRefusedWithAMessageThatSaysWhere)
{
    struct Case
    {
        // The error is a part of the expected message, not the whole, so wording around it may
        // change without breaking a case.
        const char* description;
        const char* error;
    };
    // The large numbers sit just past a limit or would change silently if cut: 3000000000 is above
    // the int maximum of 2147483647, and 4294967296 is 2 to the power of 32, whose low 32 bits are
    // zero. 1e300 fits a double but not a float, while 1e400 does not fit a double and already
    // fails in the JSON library.
    const Case cases[] = {
        {R"({"files": [{"path": "f", "objects": [{"class": "NoSuchClass"}]}]})", "no class is named \"NoSuchClass\""},
        {R"({"files": [{"path": "f", "objects": [{"name": "g", "class": "GameObject"}]}]})",
         "the class 'GameObject' has no code in this data builder"},
        {R"({"files": [{"path": "f", "objects": [{"name": "t", "class": "TextAsset", "fields": {"m_Cont": 1}}]}]})",
         "t: 'TextAsset' has no field 'm_Cont' (fields: m_Name, m_Script, m_Count"},
        {R"({"files": [{"path": "f", "objects": [{"name": "t", "class": "TextAsset", "fields": {"m_Count": "x"}}]}]})",
         "t.m_Count: 'int' takes an integer"},
        {R"({"files": [{"path": "f", "objects": [{"name": "t", "class": "TextAsset", "fields": {"m_Count": 3000000000}}]}]})",
         "3000000000 does not fit in 'int'"},
        {R"({"files": [{"path": "f", "objects": [{"name": "t", "class": "TextAsset", "fields": {"m_Points": [[1, 2]]}}]}]})",
         "t.m_Points[0]: 'Vector3f' has 3 fields, the list gives 2"},
        {R"({"files": [{"path": "f", "objects": [{"name": "t", "class": "TextAsset", "fields": {"m_Target": "other"}}]}]})",
         "t.m_Target: a reference is written \"@name\""},
        {R"({"files": [{"path": "f", "objects": [{"name": "t", "class": "TextAsset", "fields": {"m_Target": "@nobody"}}]}]})",
         "t.m_Target: no object is named 'nobody'"},
        {R"({"files": [{"path": "f", "objects": [{"name": "t", "class": "TextAsset"}, {"name": "t", "class": "TextAsset"}]}]})",
         "the object name 't' is used twice"},
        {R"({"files": [{"path": "f", "objects": [{"class": "TextAsset", "pathID": 2}, {"class": "TextAsset", "pathID": 2}]}]})",
         "share the path ID 2"},
        {R"({"files": [{"path": "f", "objects": [{"class": 4, "layout": [{"name": "m_X", "type": "Vector5f"}]}]}]})",
         "m_X: unknown type 'Vector5f'"},
        {R"({"files": [{"path": "f", "objects": [{"class": 4, "layout": [{"name": "m_X", "type": "int", "colour": 1}]}]}]})",
         "a field has no key 'colour'"},
        {R"({"files": [{"path": "f", "objects": [{"class": 4, "bytes": {"hex": "abc"}}]}]})",
         "odd number of digits"},
        {R"({"files": [{"path": "f", "format": 10}]})", "the player reads formats 0 and 2 to 9, not 10"},
        {R"({"files": [{"path": "f", "byteOrder": "middle"}]})", "\"byteOrder\" is \"little\" or \"big\""},
        {R"({"files": [{"path": "f", "compression": true}]})", "file 'f': no key 'compression'"},
        {R"({"files": [{"path": "f"}, {"path": "f"}]})", "the file 'f' is described twice"},
        {R"({"files": [], "extra": 1})", "a description has no key 'extra'"},
        {R"({"files": [)", "the description is not valid JSON"},
        // Numbers out of range name the object and the field, never abort.
        {R"({"files": [{"path": "f", "objects": [{"name": "t", "class": "TextAsset", "fields": {"m_Scale": 1e400}}]}]})",
         "in 't' at \"fields\" at \"m_Scale\": [json.exception.out_of_range.406] number overflow parsing '1e400'"},
        {R"({"files": [{"path": "f", "objects": [{"name": "t", "class": "TextAsset", "fields": {"m_Scale": 1e300}}]}]})",
         "t.m_Scale: 1e+300 does not fit in 'float'"},
        {R"({"files": [{"path": "f", "objects": [{"name": "t", "class": 4, "layout": [
            {"name": "m_Data", "type": "vector<UInt8>", "value": {"zeros": 1099511627776}}]}]}]})",
         "m_Data: \"zeros\" is a count from 0 to 268435456, not 1099511627776"},
        {R"({"files": [{"path": "f", "dataAlignment": 2147483648}]})",
         "file 'f': \"dataAlignment\" is a number from 0 to 65536, not 2147483648"},
        {R"({"files": [{"path": "f", "objects": [{"name": "t", "class": "TextAsset", "typeID": 4294967296}]}]})",
         "\"typeID\" is a 32-bit integer, not 4294967296"},
        {R"({"files": [{"path": "f", "objects": [{"class": 4, "layout": [{"name": "m_X", "type": "int", "version": -4294967296}]}]}]})",
         "\"version\" is a 32-bit integer, not -4294967296"},
        {R"({"files": [{"path": "f", "objects": [{"class": 4, "layout": [
            {"name": "m_A", "type": "vector<int>", "value": {"resourceArray": "missing"}}]}]}]})",
         "the file 'f' has no resource blob 'missing'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        databuilder::DataBuilder builder;
        std::vector<UInt8> bytes;
        const bool loaded = builder.LoadDescriptionText(c.description, m_Folder);
        // Some mistakes are found on loading and others, such as a reference to an unknown name,
        // may not show until the file is built. The file is built only if loading succeeded, and a
        // refusal at either stage counts.
        const bool built = loaded && builder.BuildFile("f", bytes);
        EXPECT_FALSE(built);
        // Being refused is not enough: the message must be the one for this mistake, or a case
        // could pass because of some unrelated error.
        EXPECT_NE(builder.GetErrorText().find(c.error), std::string::npos) << builder.GetErrorText();
    }
}

TEST_F(DataBuilderTest, LayoutsDescribeClassesWithoutCodeAndOtherLayoutsOfClassesWithCode)
{
    databuilder::DataBuilder builder;
    // GameObject has no code in this program, so its layout is the sole source of its fields.
    // TextAsset does have code, but the layout given here takes precedence and describes a
    // different set of fields, as older data might hold.
    ASSERT_TRUE(builder.LoadDescriptionText(R"({"files": [{"path": "f", "objects": [
        {"name": "go", "class": "GameObject", "layout": [
            {"name": "m_Layer", "type": "unsigned int", "value": 8},
            {"name": "m_Name", "type": "string", "value": "Hero"},
            {"name": "m_Tags", "type": "map<string,int>", "value": {"a": 1, "b": 2}},
            {"name": "m_Flags", "type": "vector<UInt8>", "value": [1, 2, 3]},
            {"name": "m_Shape", "type": "Shape", "version": 3, "fields": [
                {"name": "m_Radius", "type": "float", "value": 2.5},
                {"name": "m_Hidden", "type": "bool", "flags": 1, "align": true}]},
            {"name": "m_Blob", "type": "TypelessData", "value": {"text": "xyz"}}]},
        {"name": "old", "class": "TextAsset", "typeID": -3, "layout": [
            {"name": "m_Name", "type": "string", "value": "old"},
            {"name": "m_Renamed", "type": "int", "value": 5}]}]}]})",
                                            m_Folder))
        << builder.GetErrorText();
    // The type tree is checked on the builder's own object, before writing, because it is what
    // decides the stored layout.
    const databuilder::BuilderObject* go = builder.FindObject("go");
    ASSERT_NE(go, nullptr);
    const TypeTree* shape = go->typeTree.FindChild("m_Shape");
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->m_Version, 3);
    // Shape does not align itself; its last field does, and the mark has to be passed up to the
    // parent so that readers know padding occurs somewhere below.
    EXPECT_EQ(shape->m_MetaFlag & kMetaFlagAnyChildAligns, kMetaFlagAnyChildAligns);
    // Two keys meet in one set of flags: "flags": 1 gives the hidden bit and "align": true adds
    // the alignment bit, and neither may overwrite the other.
    EXPECT_EQ(shape->children.back().m_MetaFlag & (kMetaFlagAlignBytes | kMetaFlagHidden),
              kMetaFlagAlignBytes | kMetaFlagHidden);
    // A vector of bytes pads after its elements, as the engine's own containers do.
    EXPECT_EQ(go->typeTree.FindChild("m_Flags")->children.front().m_MetaFlag & kMetaFlagAlignBytes, kMetaFlagAlignBytes);
    std::vector<UInt8> bytes;
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder + "/out")) << builder.GetErrorText();

    // The class with code reads its older layout through the stored tree.
    CreateObjectStore();
    // The store looks up files from the data folder, and the build went one level below it, hence
    // "out/f". The object is the second in its file and got path ID 2.
    BuilderTextAsset* old = LoadFrom<BuilderTextAsset>(*GetObjectStore(), "out/f", 2);
    ASSERT_NE(old, nullptr);
    EXPECT_STREQ(old->GetName(), "old");
    // The stored tree has no m_Count, and its m_Renamed matches no field of the class, so the 5 is
    // skipped and the default of 3 remains.
    EXPECT_EQ(old->m_Count, 3);
}

TEST_F(DataBuilderTest, ShaderDescriptionsAreCheckedBeforeAnythingIsMade)
{
    // Both kinds of comment before the declaration have to be skipped to reach the name.
    EXPECT_EQ(databuilder::ReadDeclaredShaderName("// note\n/* a */ Shader \"Tools/Edge\" { }"), "Tools/Edge");
    // Text without a declaration gives an empty name, which the "declares no shader name" case
    // below turns into an error.
    EXPECT_EQ(databuilder::ReadDeclaredShaderName("Properties { }"), "");
    struct Case
    {
        const char* shaders;
        const char* error;
    };
    // The "mapper" case names an object that does exist but is a PlayerSettings, so the class is
    // checked as well as the name. In the last case the value is an object, but with a key that
    // does not belong there.
    const Case cases[] = {
        {R"({"list": [{"name": "a", "file": "mainData"}]})", "needs either \"source\" or \"text\""},
        {R"({"list": [{"name": "a", "file": "mainData", "text": "Shader \"A\" { }", "dependencies": ["b"]}]})",
         "are \"@name\" references"},
        {R"({"mapper": "settings", "list": []})", "is not a described ScriptMapper"},
        {R"({"list": [{"name": "a", "file": "mainData", "text": "{ }"}]})", "declares no shader name"},
        {R"({"list": [{"name": "a", "file": "mainData", "source": "missing.shader"}]})", "cannot read the shader text"},
        {R"({"list": [], "shader": 1})", "\"shaders\" is an object"},
    };
    for (const Case& c : cases)
    {
        databuilder::DataBuilder builder;
        // All cases share one file with one valid object, and the case's text becomes the value of
        // "shaders", so a refusal can come from that part alone.
        const std::string description = std::string(R"({"files": [{"path": "mainData", "objects": [)"
                                                    R"({"name": "settings", "class": "PlayerSettings", "layout": []}]}], "shaders": )") +
                                        c.shaders + "}";
        // The refusal must come from loading; nothing is built or written in this test.
        EXPECT_FALSE(builder.LoadDescriptionText(description, m_Folder)) << c.shaders;
        EXPECT_NE(builder.GetErrorText().find(c.error), std::string::npos) << builder.GetErrorText();
    }
}
