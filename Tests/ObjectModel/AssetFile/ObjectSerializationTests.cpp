// Copying objects through their serialized form, byte vectors, collecting
// referenced objects and finding type-tree nodes by path.

#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/ObjectModel/Serialization/ProxyTransfer.h"
#include "Tests/ObjectModel/AssetFile/AssetFileTestSupport.h"
#include "Tests/ObjectModel/AssetFile/AssetTestClasses.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"

// Copying carries over the transferred fields and then finishes loading on the destination, which
// m_LastLoadMode shows. Objects of two different classes are reported and left alone.
TEST_F(AssetFileTest, CopyingCopiesTheSerializedStateOfObjectsOfOneClass)
{
    TestMaterial* source = NewTestObject<TestMaterial>();
    TestMaterial* destination = NewTestObject<TestMaterial>();
    source->SetName("source");
    source->m_Queue = 17;
    source->m_Offset = Vector3f(1, 2, 3);
    // The reference points at the destination itself, to show that the copy keeps the instance ID
    // as it is and does not remap it.
    source->m_Other = destination;
    CopySerialized(*source, *destination);
    EXPECT_STREQ(destination->GetName(), "source");
    EXPECT_EQ(destination->m_Queue, 17);
    EXPECT_EQ(destination->m_Offset, Vector3f(1, 2, 3));
    EXPECT_EQ(destination->m_Other.GetInstanceID(), destination->GetInstanceID());
    EXPECT_EQ(destination->m_LastLoadMode, kInstantiateOrCreateFromCodeAwakeFromLoad);

    TestMesh* mesh = NewTestObject<TestMesh>();
    mesh->SetName("mesh");
    CopySerialized(*source, *mesh);
    EXPECT_TRUE(LogContains("Source and Destination Types do not match"));
    EXPECT_STREQ(mesh->GetName(), "mesh");
}

TEST_F(AssetFileTest, ObjectsRoundTripThroughByteVectorsAndShortVectorsAreReported)
{
    TestMaterial* source = NewTestObject<TestMaterial>();
    source->m_Queue = 5;
    source->m_Tint = ColorRGBA32(1, 2, 3, 4);
    // No object needs to exist under -40, since the test compares the instance ID alone.
    source->m_Textures.push_back(PPtr<Object>::FromInstanceID(-40));
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    WriteObjectToVector(bytes, *source, 0);
    TestMaterial* read = NewTestObject<TestMaterial>();
    ReadObjectFromVector(read, bytes, 0);
    EXPECT_EQ(read->m_Queue, 5);
    EXPECT_EQ(read->m_Tint, ColorRGBA32(1, 2, 3, 4));
    ASSERT_EQ(read->m_Textures.size(), 1u);
    EXPECT_EQ(read->m_Textures[0].GetInstanceID(), -40);
    EXPECT_FALSE(LogContains("Error while"));

    // m_Textures is transferred last, so losing 4 bytes cuts into the end of its data and the read
    // runs out of input.
    bytes.resize(bytes.size() - 4);
    ReadObjectFromVector(read, bytes, 0);
    EXPECT_TRUE(LogContains("Error while reading serialized data."));
}

TEST_F(AssetFileTest, CollectingReferencedObjectsFollowsOnlyReferencesMarkedToBeFollowed)
{
    TestMaterial* first = NewTestObject<TestMaterial>();
    TestMaterial* second = NewTestObject<TestMaterial>();
    TestMaterial* listed = NewTestObject<TestMaterial>();
    first->m_Other = second;
    // Closes a cycle, first to second and back, so the collection must stop at objects it has
    // already found.
    second->m_Other = first;
    // The textures are transferred without kMetaFlagFollowReference, unlike m_Other, so this
    // object must not appear in the result.
    first->m_Textures.push_back(listed);

    std::set<InstanceID> found;
    CollectReferencedObjects(first, found);
    EXPECT_EQ(found, (std::set<InstanceID>{first->GetInstanceID(), second->GetInstanceID()}));

    // The shortest cycle: an object that refers to itself is listed once.
    TestMaterial* self = NewTestObject<TestMaterial>();
    self->m_Other = self;
    found.clear();
    CollectReferencedObjects(self, found);
    EXPECT_EQ(found, std::set<InstanceID>{self->GetInstanceID()});
}

TEST_F(AssetFileTest, TypeTreeNodesAreFoundByDottedPaths)
{
    TestMaterial* material = NewTestObject<TestMaterial>();
    TypeTree tree;
    GenerateTypeTree(*material, tree, 0);
    const TypeTree* name = FindTypeTreeNodeByPath(tree, "m_Name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->m_Type, "string");
    const TypeTree* y = FindTypeTreeNodeByPath(tree, "m_Offset.y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->m_Type, "float");
    // A string is described as an array node with a size child, so paths can go below m_Name.
    EXPECT_NE(FindTypeTreeNodeByPath(tree, "m_Name.Array.size"), nullptr);
    EXPECT_EQ(FindTypeTreeNodeByPath(tree, "m_Offset.w"), nullptr);
    // Each part of a path must match a whole node name. A mere prefix finds nothing, and neither
    // does the empty part after a trailing dot.
    EXPECT_EQ(FindTypeTreeNodeByPath(tree, "m_Offse"), nullptr);
    EXPECT_EQ(FindTypeTreeNodeByPath(tree, "m_Offset."), nullptr);

    // Equality ignores indices and the array flag, and looks at the align flag.
    TypeTree other = tree;
    other.children.front().m_Index = 99;
    EXPECT_TRUE(IsTypeTreeEqual(tree, other));
    // m_Flag carries the align flag because Transfer calls Align right after it. Clearing that bit
    // is the one change that makes the trees differ.
    other.FindChild("m_Flag")->m_MetaFlag &= ~kMetaFlagAlignBytes;
    EXPECT_FALSE(IsTypeTreeEqual(tree, other));
}
