// Opening asset files: the header and metadata checks, every format version
// and byte order, the version and build-target tests, the type-tree limits,
// and a table of damaged files that must be refused without a crash.

#include "Runtime/ObjectModel/AssetFile/AssetFile.h"
#include "Runtime/ObjectModel/AssetFile/AssetFileFormat.h"
#include "Tests/ObjectModel/AssetFile/AssetFileTestSupport.h"
#include "Tests/ObjectModel/AssetFile/AssetTestClasses.h"
#include "Tests/ObjectModel/AssetFile/HandMadeBytes.h"

namespace
{
// Makes asset files in memory, with DataBuilder or byte by byte, opens them through the store and
// checks whether they are accepted, what is logged and which objects load. Refusal tests mostly
// start from a file that opens and change one field, using offsets from the builder's layout
// record, so that the refusal can be put down to that field. The header words are big-endian in
// both kinds of file; the byte-order choice governs the metadata and objects. Loops that check log
// messages clear the captured log before each case, because a message left by an earlier case
// would satisfy the check.
const char* const kCorrupted = "because it is corrupted.";

// A file "name" with a material and a second material it references.
void AddMaterials(databuilder::DataBuilder& builder, const std::string& name,
                  const databuilder::AssetFileOptions& options)
{
    // The stone is added first and gets path ID 1, which the format test loads. It refers to an
    // object added after it, and its texture list holds one reference and one null. No m_Color is
    // given, so that test can check the value of an omitted field.
    builder.AddFile(name, options);
    const std::string other = "@" + name + ":other";
    json fields = {{"m_Name", "Stone"},      {"m_Shininess", 0.25}, {"m_Queue", 3000}, {"m_Offset", {1, 2, 3}},
                   {"m_Tint", {10, 20, 30, 40}}, {"m_Other", other}};
    fields["m_Textures"] = json::array({other, nullptr});
    builder.AddObject(name, name + ":stone", "Material", fields);
    builder.AddObject(name, name + ":other", "Material", {{"m_Name", "Other"}, {"m_Queue", 1}});
}

std::vector<UInt8> MinimalMetadata(bool bigEndian, const char* version = "4.6.3d1", SInt32 target = 5)
{
    // The fields must be written in this order, since the reader has no names to find them by. The
    // zero counts mean that no records follow them, which leaves a file with metadata but no
    // objects.
    HandMadeBytes metadata(bigEndian);
    metadata.String(version);
    metadata.Word<SInt32>(target);
    metadata.Word<SInt32>(0);  // type trees
    metadata.Word<SInt32>(0);  // long path IDs
    metadata.Word<SInt32>(0);  // objects
    metadata.Word<UInt32>(0);  // external references
    metadata.String("");
    return metadata.data;
}
} // namespace

TEST_F(AssetFileTest, Format9DataOffsetAtTheEndOfTheFileOpensAndOneByteMoreIsRefused)
{
    for (bool bigEndian : {false, true})
    {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::string order = bigEndian ? "big" : "little";
        std::vector<UInt8> bytes = MakeFormat9File(MinimalMetadata(bigEndian), {}, bigEndian);
        // The word at byte 12 is the data offset. With no objects it equals the file size, which
        // is the largest value accepted.
        ASSERT_EQ(databuilder::ReadBigEndian32(bytes, 12), bytes.size());
        EXPECT_TRUE(Open("hand-" + order, bytes));
        // The offset now points one byte past the end. Only this word changes, so the refusal
        // concerns the offset alone.
        databuilder::WriteBigEndian32(bytes, 12, static_cast<UInt32>(bytes.size() + 1));
        EXPECT_FALSE(Open("hand-plus-" + order, bytes));

        // The builder's empty file ends where its object data begins.
        databuilder::DataBuilder builder;
        databuilder::AssetFileOptions options;
        options.bigEndian = bigEndian;
        builder.AddFile("empty", options);
        databuilder::AssetFileLayout layout;
        // The same limit is tested on a built file, so the two ways of making files must agree on
        // where the object data begins.
        std::vector<UInt8> built = Build(builder, "empty", &layout);
        EXPECT_EQ(layout.dataOffset, built.size());
        EXPECT_TRUE(Open("built-" + order, built));
        databuilder::WriteBigEndian32(built, 12, static_cast<UInt32>(built.size() + 1));
        EXPECT_FALSE(Open("built-plus-" + order, built));
    }
}

TEST_F(AssetFileTest, FilesWithoutTypeTreesMustComeFromThisEngineVersion)
{
    struct Case
    {
        const char* version;
        TransferInstructionFlags flags;
        bool withObjects;
        bool opens;
    };
    // With a newline in the version, the number after it decides and the text before it is
    // ignored: "anything" followed by 1 opens, while the right version followed by 2 does not.
    // Without a newline the whole text must match, so a trailing space is enough for a refusal.
    const Case cases[] = {
        {"4.6.3d1", kAssetFileRead, true, true},
        {"4.6.3d1\n1", kAssetFileRead, true, true},
        {"anything\n1", kAssetFileRead, true, true},
        {"4.6.3d1\n2", kAssetFileRead, true, false},
        {"4.6.2f1", kAssetFileRead, true, false},
        {"4.6.3d1 ", kAssetFileRead, true, false},
        // Built-in resource files are not tested, nor files without objects.
        {"4.6.2f1", kAssetFileRead | kBuiltinResourceFile, true, true},
        {"4.6.2f1", kAssetFileRead, false, true},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        CapturedLog().clear();
        databuilder::DataBuilder builder;
        databuilder::AssetFileOptions options;
        // The version test applies to files without type trees, as their objects can be read only
        // with the engine's own layouts.
        options.typeTrees = false;
        options.engineVersion = c.version;
        // The index keeps the names distinct and free of the version text, which repeats between
        // cases and can contain a newline.
        const std::string name = "typeless" + std::to_string(index++);
        builder.AddFile(name, options);
        if (c.withObjects)
            builder.AddObject(name, "", "Material", {{"m_Queue", 7}});
        WriteRaw(name, Build(builder, name));
        // This call is used in place of the Open helper because the case supplies its own read
        // flags.
        EXPECT_EQ(Store().LoadStreamAtOffset(name.c_str(), PathOf(name).c_str(), c.flags, 0), c.opens);
        if (!c.opens)
        {
            // The actual version is reported as stored, including a newline and the number after
            // it.
            EXPECT_TRUE(LogContains("Invalid serialized file version. File: \"" + PathOf(name) +
                                    "\". Expected version: 4.6.3d1. Actual version: " + c.version + "."));
            EXPECT_TRUE(LogContains("Failed to read file '" + PathOf(name) + "' " + kCorrupted));
        }
    }
}

TEST_F(AssetFileTest, BuildTargetsOtherThanTheAcceptedOnesAreRefused)
{
    // 26 is refused although 27 is accepted, so the test goes by single values and not by a range.
    // These files have no objects, which shows that the target is checked even where the version
    // test would be skipped.
    const std::pair<SInt32, bool> targets[] = {{5, true}, {2, true}, {27, true}, {9, false}, {-2, false}, {26, false}};
    for (const auto& [target, opens] : targets)
    {
        SCOPED_TRACE(target);
        CapturedLog().clear();
        const std::string name = "target" + std::to_string(target);
        EXPECT_EQ(Open(name, MakeFormat9File(MinimalMetadata(false, "4.6.3d1", target), {}, false)), opens);
        // The text is matched up to the newline after the number, so a message that named a longer
        // number with the same first digits would not pass.
        const std::string message = "The file can not be loaded because it was created for another build target that "
                                    "is not compatible with this platform.\nPlease make sure to build asset bundles "
                                    "using the build target platform that it is used by.\nFile's Build target is: " +
                                    std::to_string(target) + "\n";
        EXPECT_EQ(LogContains(message), !opens);
    }
}

namespace
{
// A chain of depth nodes: "Base" holding "level1" holding ... holding an int.
TypeTree MakeDeepTree(int depth)
{
    TypeTree root;
    root.m_Type = "Material";
    root.m_Name = "Base";
    TypeTree* node = &root;
    // The loop adds depth - 2 nodes between the root and the leaf. For a depth of 50 that is 1 +
    // 48 + 1 levels, so the root and the leaf both count.
    for (int level = 1; level < depth - 1; ++level)
    {
        node = &node->AddChild();
        node->m_Type = "Level";
        node->m_Name = ("level" + std::to_string(level)).c_str();
    }
    TypeTree& leaf = node->AddChild();
    leaf.m_Type = "int";
    leaf.m_Name = "value";
    leaf.m_ByteSize = 4;
    databuilder::FinalizeTypeTree(root);
    return root;
}
} // namespace

TEST_F(AssetFileTest, TypeTreesDeeperThan50LevelsOrWiderThan5000ChildrenMakeTheHeaderInvalid)
{
    const char* const kInvalid = "Fatal error while reading file. Header is invalid!";
    for (int depth : {50, 51})
    {
        SCOPED_TRACE(depth);
        CapturedLog().clear();
        databuilder::DataBuilder builder;
        builder.AddFile("deep");
        const TypeTree tree = MakeDeepTree(depth);
        // The four bytes are the value 1 for the single int at the bottom of the chain, so the
        // object's size agrees with its type tree.
        builder.AddBytesObject("deep", "", ClassID(Material), {1, 0, 0, 0}, &tree);
        const bool opens = Open("deep" + std::to_string(depth), Build(builder, "deep"));
        EXPECT_EQ(opens, depth == 50);
        // The invalid-header message tells this refusal from other corruption. It must be absent
        // at depth 50, the deepest tree accepted.
        EXPECT_EQ(LogContains(kInvalid), depth == 51);
        EXPECT_EQ(LogContains(kCorrupted), depth == 51);
    }
    for (int width : {5000, 5001})
    {
        SCOPED_TRACE(width);
        CapturedLog().clear();
        TypeTree tree;
        tree.m_Type = "Material";
        tree.m_Name = "Base";
        // The children are direct children of the root, so the tree is only two levels deep and
        // the depth limit plays no part.
        for (int i = 0; i < width; ++i)
        {
            TypeTree& child = tree.AddChild();
            child.m_Type = "UInt8";
            child.m_Name = "b";
            child.m_ByteSize = 1;
        }
        databuilder::FinalizeTypeTree(tree);
        databuilder::DataBuilder builder;
        builder.AddFile("wide");
        // One byte of object data for each UInt8 child keeps the object's size in step with the
        // tree at both widths.
        builder.AddBytesObject("wide", "", ClassID(Material), std::vector<UInt8>(static_cast<size_t>(width)), &tree);
        EXPECT_EQ(Open("wide" + std::to_string(width), Build(builder, "wide")), width == 5000);
        EXPECT_EQ(LogContains(kInvalid), width == 5001);
    }
}

TEST_F(AssetFileTest, EveryFormatVersionAndByteOrderReadsTheSameObjects)
{
    // Format 1 is left out because it is refused; the test of old formats covers it.
    for (UInt32 format : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u})
    {
        for (bool bigEndian : {false, true})
        {
            for (bool typeTrees : {true, false})
            {
                const std::string name = "f" + std::to_string(format) + (bigEndian ? "b" : "l") + (typeTrees ? "t" : "u");
                SCOPED_TRACE(name);
                CapturedLog().clear();
                databuilder::DataBuilder builder;
                databuilder::AssetFileOptions options;
                options.formatVersion = format;
                options.bigEndian = bigEndian;
                options.typeTrees = typeTrees;
                AddMaterials(builder, name, options);
                WriteRaw(name, Build(builder, name));
                // Without type trees only a file that names this engine version is read (format 7 on).
                const bool opens = typeTrees || format >= 7;
                // A wrong result ends the test here, as the checks below need a file that is
                // loaded.
                ASSERT_EQ(Store().LoadStream(name.c_str(), PathOf(name).c_str()), opens);
                if (!opens)
                {
                    // Formats before 7 store no engine version, so the message shows an empty one
                    // directly before its full stop.
                    EXPECT_TRUE(LogContains("Actual version: ."));
                    continue;
                }
                AssetFile* file = Store().GetAssetFile(name.c_str());
                ASSERT_NE(file, nullptr);
                EXPECT_EQ(file->GetFormatVersion(), format);
                // Swapped means different from the machine's own order, so this equality holds on
                // a little-endian machine.
                EXPECT_EQ(file->IsSwapped(), bigEndian);
                // The build target is stored from format 8 on; older files report it as unset.
                EXPECT_EQ(file->GetTargetPlatform(), format >= 8 ? kBuildTargetStandalonePlayer : kBuildTargetUnset);

                TestMaterial* stone = Load<TestMaterial>(name, 1);
                ASSERT_NE(stone, nullptr);
                EXPECT_STREQ(stone->GetName(), "Stone");
                EXPECT_EQ(stone->m_Shininess, 0.25f);
                EXPECT_EQ(stone->m_Queue, 3000);
                EXPECT_EQ(stone->m_Offset, Vector3f(1, 2, 3));
                EXPECT_EQ(stone->m_Tint, ColorRGBA32(10, 20, 30, 40));
                // AddMaterials gives no colour, so opaque white has to come from the default.
                EXPECT_EQ(stone->m_Color, ColorRGBAf(1, 1, 1, 1));
                TestMaterial* other = dynamic_object_cast<TestMaterial>(stone->m_Other.Get());
                ASSERT_NE(other, nullptr);
                EXPECT_STREQ(other->GetName(), "Other");
                ASSERT_EQ(stone->m_Textures.size(), 2u);
                // Both references must lead to the same loaded object, and the null reference must
                // stay 0 instead of turning into an object of this file.
                EXPECT_EQ(stone->m_Textures[0].GetInstanceID(), other->GetInstanceID());
                EXPECT_EQ(stone->m_Textures[1].GetInstanceID(), 0);
                // Objects can load with the right values and still log a size mismatch, so the log
                // is checked separately.
                EXPECT_FALSE(LogContains("Mismatched"));
            }
        }
    }
}

TEST_F(AssetFileTest, LongPathIDsKeepTheirLowWordInBothByteOrdersAndAHighWordIsRefused)
{
    for (bool bigEndian : {false, true})
    {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::string name = bigEndian ? "longb" : "longl";
        databuilder::DataBuilder builder;
        databuilder::AssetFileOptions options;
        options.longPathIDs = true;
        options.bigEndian = bigEndian;
        builder.AddFile(name, options);
        // The path ID is set before Build, which writes it into the object table.
        builder.AddObject(name, "", "Material", {{"m_Queue", 5}})->pathID = 5;
        databuilder::AssetFileLayout layout;
        std::vector<UInt8> bytes = Build(builder, name, &layout);
        const size_t entry = layout.objectEntryStarts[0];
        const std::vector<UInt8> expected =
            bigEndian ? std::vector<UInt8>{0, 0, 0, 0, 0, 0, 0, 5} : std::vector<UInt8>{5, 0, 0, 0, 0, 0, 0, 0};
        // The ID fills eight bytes in the file's byte order, so the 5 stands last in a big-endian
        // entry and first in a little-endian one.
        EXPECT_EQ(std::vector<UInt8>(bytes.begin() + entry, bytes.begin() + entry + 8), expected);
        ASSERT_TRUE(Open(name, bytes));
        TestMaterial* material = Load<TestMaterial>(name, 5);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->m_Queue, 5);

        // A path ID that needs the high word cannot be represented: the file is refused.
        CapturedLog().clear();
        // This is the lowest byte of the high word: byte 3 when that word comes first, byte 4 when
        // it comes second. The ID becomes 2^32 + 5, whose low word is still 5, so dropping the
        // high word would quietly give the old ID.
        bytes[entry + (bigEndian ? 3 : 4)] = 1;
        EXPECT_FALSE(Open(name + "-high", bytes));
        EXPECT_TRUE(LogContains(kCorrupted));
    }
}

TEST_F(AssetFileTest, TypeAndClassID1012AreRead1011)
{
    TypeTree tree;
    tree.m_Type = "Controller";
    tree.m_Name = "Base";
    databuilder::FinalizeTypeTree(tree);
    databuilder::DataBuilder builder;
    builder.AddFile("old");
    // The old number is used for the object and, through its tree, for the type table. Both must
    // be converted, or the object would no longer find its type.
    builder.AddBytesObject("old", "", 1012, {}, &tree);
    ASSERT_TRUE(Open("old", Build(builder, "old")));
    AssetFile* file = Store().GetAssetFile("old");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetClassID(1), 1011);
    EXPECT_EQ(file->GetObjectTable()[0].typeID, 1011);
    EXPECT_EQ(file->GetTypeTable().count(1011), 1u);
    EXPECT_EQ(file->GetTypeTable().count(1012), 0u);
}

TEST_F(AssetFileTest, OldFormatsKeepTheirMetadataAtTheEndOfTheFile)
{
    // Format 8 by hand: header, one object at byte 20, the endianness byte, then the metadata.
    HandMadeBytes metadata(true);
    // The fields follow the order of the metadata in format 8. The path ID is 3, so IDs need not
    // start at 1 even for a single object.
    metadata.String("4.6.3d1");
    metadata.Word<SInt32>(5);
    metadata.Word<SInt32>(0);      // no type trees
    metadata.Word<SInt32>(0);      // short path IDs
    metadata.Word<SInt32>(1);      // one object
    metadata.Word<SInt32>(3);      // path ID
    metadata.Word<SInt32>(20);     // absolute start
    metadata.Word<SInt32>(4);      // size
    metadata.Word<SInt32>(ClassID(Material));
    metadata.Word<SInt16>(ClassID(Material));
    metadata.Word<UInt16>(0);
    metadata.Word<UInt32>(0);      // no external references
    metadata.String("");

    HandMadeBytes file;
    // In this format the endianness byte stands directly before the metadata and counts as part of
    // its size, hence the added 1.
    const UInt32 metadataSize = static_cast<UInt32>(metadata.Size() + 1);
    const UInt32 fileSize = 20 + 4 + metadataSize;
    file.BigEndian32(metadataSize);
    file.BigEndian32(fileSize);
    file.BigEndian32(8);
    // The data offset is 0, which makes the object's stored start of 20 a position in the whole
    // file.
    file.BigEndian32(0);
    // These bytes fill the header up to byte 20, where the object begins. Moving them would
    // invalidate the start in the object table.
    file.Bytes({0, 0, 0, 0});
    file.Bytes({0xAA, 0xBB, 0xCC, 0xDD});
    // 1 marks big-endian metadata and has to agree with how the metadata was made above.
    file.Bytes({1});
    file.Append(metadata.data);
    ASSERT_TRUE(Open("hand8", file.data));
    AssetFile* opened = Store().GetAssetFile("hand8");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->IsSwapped());
    EXPECT_EQ(opened->GetObjectTable()[0].byteStart, 20u);
    EXPECT_EQ(opened->GetClassID(3), ClassID(Material));

    // Format 0 passes the version test; 1 and 10 do not.
    for (UInt32 format : {0u, 1u, 10u})
    {
        // Format 0 has no version string or build target: its metadata here only has to be readable.
        HandMadeBytes old(false);
        old.Word<SInt32>(0);
        old.Word<SInt32>(0);
        old.Word<UInt32>(0);
        // The file is a 20-byte header, an endianness byte of 0 and 12 bytes of metadata, 33 bytes
        // in all. The header words are filled in afterwards, because the file size is known only
        // once everything is appended.
        std::vector<UInt8> bytes(20, 0);
        bytes.push_back(0);
        bytes.insert(bytes.end(), old.data.begin(), old.data.end());
        databuilder::WriteBigEndian32(bytes, 0, static_cast<UInt32>(old.Size() + 1));
        databuilder::WriteBigEndian32(bytes, 4, static_cast<UInt32>(bytes.size()));
        databuilder::WriteBigEndian32(bytes, 8, format);
        EXPECT_EQ(Open("format" + std::to_string(format), bytes), format == 0) << format;
    }
}

namespace
{
// Damaged files are collected first and opened later in a single loop, so a description travels
// with the bytes to name the case that fails.
struct DamagedFile
{
    std::string what;
    std::vector<UInt8> bytes;
    // Refusals of the header say nothing; refusals of the metadata log the corruption message.
    bool corruptionMessage;
};

void PatchWord(std::vector<UInt8>& bytes, size_t position, UInt32 value, bool bigEndian)
{
    // For 0x01020304 the big-endian shifts are 24, 16, 8, 0 and store 01 02 03 04; the
    // little-endian shifts run the other way and store 04 03 02 01. The position must leave room
    // for four bytes, as nothing here checks it.
    for (int i = 0; i < 4; ++i)
        bytes[position + static_cast<size_t>(i)] =
            static_cast<UInt8>(value >> (8 * (bigEndian ? 3 - i : i)));
}
} // namespace

TEST_F(AssetFileTest, DamagedFilesAreRefusedWithoutACrash)
{
    // Format 9 is tested little-endian with its metadata in front, format 6 big-endian with its
    // metadata at the end, so the two runs cover both layouts and both byte orders.
    for (UInt32 format : {9u, 6u})
    {
        const bool bigEndian = format == 6;
        databuilder::DataBuilder builder;
        databuilder::AssetFileOptions options;
        options.formatVersion = format;
        options.bigEndian = bigEndian;
        const std::string name = "damaged" + std::to_string(format);
        builder.AddFile(name, options);
        builder.AddFile("elsewhere");
        // The reference to an object in the other file gives this file an external reference, so
        // the table of externals is not empty.
        builder.AddObject(name, "a", "Material", {{"m_Name", "a"}, {"m_Other", "@b"}});
        builder.AddObject(name, "c", "Material", {{"m_Other", "@a"}});
        builder.AddObject("elsewhere", "b", "Material");
        databuilder::AssetFileLayout layout;
        const std::vector<UInt8> good = Build(builder, name, &layout);
        // The undamaged file must open first; otherwise the refusals below would prove nothing
        // about the damage.
        ASSERT_TRUE(Open(name + "-good", good));

        std::vector<DamagedFile> damaged;
        for (size_t boundary : layout.Boundaries())
        {
            // A cut at the full size would leave the file whole, and it would open.
            if (boundary == good.size())
                continue;
            // Cut short: the header promises more than the file holds.
            damaged.push_back({"cut at " + std::to_string(boundary),
                               std::vector<UInt8>(good.begin(), good.begin() + static_cast<long>(boundary)), false});
            // Only format 9 keeps its metadata right behind the 20-byte header, so a shortened
            // file can still have a consistent header. A cut inside the header leaves no complete
            // header to correct.
            if (format != 9 || boundary < 20)
                continue;
            // Cut short with the header made to agree: the metadata or the objects end early.
            std::vector<UInt8> cut(good.begin(), good.begin() + static_cast<long>(boundary));
            // The metadata size is limited to what remains. If the metadata ended at 220 and the
            // cut were at 120, the size would be min(200, 100) = 100.
            const UInt32 metadataSize = std::min<UInt32>(static_cast<UInt32>(layout.metadataEnd - 20),
                                                         static_cast<UInt32>(boundary - 20));
            databuilder::WriteBigEndian32(cut, 0, metadataSize);
            databuilder::WriteBigEndian32(cut, 4, static_cast<UInt32>(boundary));
            // The data offset may equal the file size but not exceed it. Limiting it gets the file
            // past the header checks, so the refusal has to come from reading the contents.
            databuilder::WriteBigEndian32(cut, 12, std::min<UInt32>(static_cast<UInt32>(layout.dataOffset),
                                                                     static_cast<UInt32>(boundary)));
            damaged.push_back({"metadata cut at " + std::to_string(boundary), cut, true});
        }
        // Starts from a fresh copy of the good file, so patches do not add up. The word is written
        // in the byte order of the metadata, unlike the header words, which are patched directly
        // further down.
        auto patched = [&](const std::string& what, size_t position, UInt32 value) {
            std::vector<UInt8> bytes = good;
            PatchWord(bytes, position, value, bigEndian);
            damaged.push_back({what, bytes, true});
        };
        // As signed words these are the largest positive value, -1, and 268435456. The last is
        // positive, yet 16 times it is 2^32, which wraps to 0 in 32-bit arithmetic, so a size
        // check done that way would miss it.
        for (UInt32 huge : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x10000000u})
        {
            patched("type-tree count " + std::to_string(huge), layout.typeTreesStart, huge);
            patched("object count " + std::to_string(huge), layout.objectTableStart, huge);
            patched("external count " + std::to_string(huge), layout.externalsStart, huge);
        }
        // The second entry is used because its path ID can be compared with the one before it.
        // Within an entry with short IDs, the path ID is at 0, the start at 4 and the size at 8.
        const size_t entry = layout.objectEntryStarts[1];
        const UInt32 dataSize = static_cast<UInt32>(layout.dataEnd - layout.dataOffset);
        // The start is placed at the end of the object data, counted from the data offset, so no
        // byte is left for the object.
        patched("object start past the data", entry + 4, dataSize);
        patched("object start negative", entry + 4, 0x80000000u);
        // 0xFFFFFFF0 is -16 as a signed word. Added to a start, it would give an end before the
        // object begins.
        patched("object size negative", entry + 8, 0xFFFFFFF0u);
        patched("object size past the data", entry + 8, dataSize);
        // The start is positive by itself, but adding a size of 16 or more passes 0x7FFFFFFF, so
        // the sum has to be checked without signed overflow.
        patched("object start and size overflow", entry + 4, 0x7FFFFFF0u);
        // The first object has ID 1, so this makes a duplicate; the next case goes below it. Path
        // IDs must rise strictly through the table.
        patched("path IDs not ascending", entry, 1);
        patched("path IDs descending", entry, 0);
        {
            std::vector<UInt8> bytes = good;
            // The header is big-endian in both formats, so these patches do not use the file's own
            // byte order. They are refused by the header checks, before any metadata is read.
            databuilder::WriteBigEndian32(bytes, 0, 0xFFFFFFFFu);
            damaged.push_back({"metadata size of -1", bytes, false});
            bytes = good;
            // Metadata as large as the whole file leaves no room for the header.
            databuilder::WriteBigEndian32(bytes, 0, static_cast<UInt32>(good.size()));
            damaged.push_back({"metadata larger than the file", bytes, false});
            bytes = good;
            databuilder::WriteBigEndian32(bytes, 4, static_cast<UInt32>(good.size() + 1));
            damaged.push_back({"file size past the end", bytes, false});
            bytes = good;
            // The endianness byte is in the header at 16 for format 9 and is the first byte of the
            // metadata block in older formats. 0 and 1 are its two valid values.
            if (format == 9)
                bytes[16] = 2;
            else
                bytes[layout.metadataStart] = 2;
            damaged.push_back({"endianness byte 2", bytes, false});
            // The older metadata size includes the endianness byte, so a size of 0 has no room
            // even for that.
            if (format != 9)
            {
                bytes = good;
                databuilder::WriteBigEndian32(bytes, 0, 0);
                damaged.push_back({"metadata size 0", bytes, false});
            }
        }

        int index = 0;
        for (const DamagedFile& file : damaged)
        {
            SCOPED_TRACE(std::to_string(format) + ": " + file.what);
            CapturedLog().clear();
            EXPECT_FALSE(Open(name + "-" + std::to_string(index++), file.bytes));
            // A case without the flag only has to be refused; the log is not checked for being
            // silent.
            if (file.corruptionMessage)
            {
                EXPECT_TRUE(LogContains(kCorrupted));
            }
        }

        // An object that ends exactly at the end of the object data is accepted.
        CapturedLog().clear();
        std::vector<UInt8> exact = good;
        const auto& last = layout.objectRanges.back();
        // The size is stretched to reach the end of the data: an object at 100 in data ending at
        // 164 gets 64. Together with the refused sizes above, this fixes the limit as inclusive.
        PatchWord(exact, layout.objectEntryStarts.back() + 8,
                  static_cast<UInt32>(layout.dataEnd - last.first), bigEndian);
        EXPECT_TRUE(Open(name + "-exact", exact));
    }
}
