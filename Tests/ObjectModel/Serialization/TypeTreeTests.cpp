/*
 * Builds type trees from small structs and checks what each node records: name, type, byte size,
 * index, flags, offset and parent. The order and arguments of a struct's Transfer calls decide the
 * shape of its tree, and no stream is involved. Two things travel upwards from a node: a size of
 * -1 for variable length, and the mark that something beneath aligns. Flags given to a field
 * travel downwards to its children. The closing tests cover copying and moving a tree and
 * describing a live object.
 */
#include "Runtime/ObjectModel/Serialization/ProxyTransfer.h"
#include "Tests/ObjectModel/Serialization/SerializationTestAsset.h"
#include "Tests/ObjectModel/Serialization/SerializationTestSupport.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"

#include <cstddef>

namespace
{
struct FixedFields
{
    SInt32 a = 0;
    float b = 0;
    TestVector3 v;
    static const char* GetTypeString() { return "FixedFields"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(a, "a");
        transfer.Transfer(b, "b");
        transfer.Transfer(v, "v");
    }
};

struct Inner
{
    EngineString name;
    SInt32 count = 0;
    static const char* GetTypeString() { return "Inner"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(count, "count");
    }
};

// Places the struct with the string between two plain fields, so the test can show that the
// ancestors of a string change while its neighbours do not.
struct Outer
{
    SInt32 id = 0;
    Inner inner;
    float after = 0;
    static const char* GetTypeString() { return "Outer"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(id, "id");
        transfer.Transfer(inner, "inner");
        transfer.Transfer(after, "after");
    }
};

struct Empty
{
    static const char* GetTypeString() { return "Empty"; }
    template <class T>
    void Transfer(T&)
    {
    }
};

struct Flagged
{
    bool first = false;
    SInt32 after = 0;
    dynamic_array<UInt8> bytes;
    static const char* GetTypeString() { return "Flagged"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Align();  // nothing transferred yet: marks nothing
        transfer.Transfer(first, "first");
        // Marks the node transferred just before it, so first carries the alignment flag and after
        // does not.
        transfer.Align();
        transfer.Transfer(after, "after", kMetaFlagClassBit8);
        transfer.Transfer(bytes, "bytes");
    }
};

// Wraps Flagged in one more level so that the flag given here can be seen arriving at the children
// of flagged.
struct Holder
{
    Flagged flagged;
    static const char* GetTypeString() { return "Holder"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(flagged, "flagged", kMetaFlagClassBit4);
    }
};

// The two hidden fields sit between visible ones, so d shows whether hidden nodes use up index
// numbers.
struct Indexed
{
    SInt32 a = 0, b = 0, c = 0, d = 0;
    static const char* GetTypeString() { return "Indexed"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(a, "a");
        transfer.Transfer(b, "b", kMetaFlagIndexHidden);
        transfer.Transfer(c, "c", kMetaFlagIndexHidden);
        transfer.Transfer(d, "d");
    }
};

// Transfers the size alone, as describing the data needs no payload.
struct Blob
{
    UInt32 size = 0;
    static const char* GetTypeString() { return "Blob"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.TransferTypelessData(&size, "m_Data");
    }
};

// The result refers to a node inside the given tree, so it must not be used once that tree is
// rebuilt or reset. A missing child is reported by name.
const TypeTree& Child(const TypeTree& node, const char* name)
{
    const TypeTree* child = node.FindChild(name);
    EXPECT_NE(child, nullptr) << name;
    return *child;
}
} // namespace

TEST_F(SerializationTest, AnEmptyClassAndFixedFieldsGiveTheSizeOfTheirLeaves)
{
    Empty empty;
    TypeTree tree;
    BuildTypeTree(empty, tree, "Empty");
    EXPECT_EQ(tree.m_Name, "Base");
    EXPECT_EQ(tree.m_Type, "Empty");
    EXPECT_TRUE(tree.children.empty());
    EXPECT_EQ(tree.m_ByteSize, 0);

    FixedFields fixed;
    // Builds into the tree used above, so the new description has to replace the old one.
    BuildTypeTree(fixed, tree, "FixedFields");
    // The leaves add up to 4 + 4 + 12 = 20.
    EXPECT_EQ(tree.m_ByteSize, 20);
    const TypeTree& v = Child(tree, "v");
    EXPECT_EQ(v.m_Type, "Vector3f");
    EXPECT_EQ(v.m_ByteSize, 12);
    EXPECT_EQ(Child(v, "z").m_Type, "float");
    // Indices follow the order of creation: Base a b v x y z.
    EXPECT_EQ(tree.m_Index, 0);
    EXPECT_EQ(Child(tree, "a").m_Index, 1);
    // The children of v are numbered straight after it: v is 3, so x, y and z are 4, 5 and 6.
    EXPECT_EQ(Child(v, "z").m_Index, 6);
    // Every field lies inside the described value.
    EXPECT_EQ(Child(tree, "b").byteOffset, static_cast<int>(offsetof(FixedFields, b)));
    // Offsets count from the start of the whole value and not from the parent node, so the offset
    // of v is added to that of y.
    EXPECT_EQ(Child(v, "y").byteOffset, static_cast<int>(offsetof(FixedFields, v) + offsetof(TestVector3, y)));
}

TEST_F(SerializationTest, AStringMakesEveryAncestorVariableAndHasTheStringLayout)
{
    Outer outer;
    TypeTree tree;
    BuildTypeTree(outer, tree, "Outer");
    const TypeTree& inner = Child(tree, "inner");
    const TypeTree& name = Child(inner, "name");
    const TypeTree& array = Child(name, "Array");

    // A size of -1 means the length is not fixed. It starts at the array and passes through name
    // and inner to the root, while id, count and after keep their 4 bytes.
    EXPECT_EQ(tree.m_ByteSize, -1);
    EXPECT_EQ(inner.m_ByteSize, -1);
    EXPECT_EQ(name.m_ByteSize, -1);
    EXPECT_EQ(array.m_ByteSize, -1);
    EXPECT_EQ(Child(tree, "id").m_ByteSize, 4);
    EXPECT_EQ(Child(inner, "count").m_ByteSize, 4);
    EXPECT_EQ(Child(tree, "after").m_ByteSize, 4);

    EXPECT_EQ(name.m_Type, "string");
    ASSERT_EQ(name.children.size(), 1u);
    EXPECT_EQ(array.m_Type, "Array");
    EXPECT_EQ(array.m_IsArray, 1);
    // The array carries the hidden flag and the alignment after it; the string
    // and every node above it know that something beneath them aligns.
    EXPECT_EQ(array.m_MetaFlag, kMetaFlagHidden | kMetaFlagAlignBytes);
    // Compared exactly, because the string node must not carry the alignment flag of its array.
    // The nodes above are tested for the one bit only.
    EXPECT_EQ(name.m_MetaFlag, kMetaFlagAnyChildAligns);
    EXPECT_TRUE(inner.m_MetaFlag & kMetaFlagAnyChildAligns);
    EXPECT_TRUE(tree.m_MetaFlag & kMetaFlagAnyChildAligns);
    ASSERT_EQ(array.children.size(), 2u);
    EXPECT_EQ(array.children.front().m_Name, "size");
    EXPECT_EQ(array.children.front().m_Type, "int");
    EXPECT_EQ(array.children.front().m_ByteSize, 4);
    EXPECT_EQ(array.children.back().m_Name, "data");
    EXPECT_EQ(array.children.back().m_Type, "char");
    // The data node describes a single element, so its size is 1 however long the string is.
    EXPECT_EQ(array.children.back().m_ByteSize, 1);
    EXPECT_EQ(array.children.back().parent, &array);
}

TEST_F(SerializationTest, AlignAndMetaFlagsReachTheRightNodes)
{
    Holder holder;

    TypeTree tree;
    BuildTypeTree(holder, tree, "Holder");
    const TypeTree& flagged = Child(tree, "flagged");
    EXPECT_EQ(tree.m_MetaFlag & kMetaFlagAlignBytes, 0u);
    // One bit comes from the flag Holder gave to flagged, the other from the Align call that
    // followed first.
    EXPECT_EQ(Child(flagged, "first").m_MetaFlag, kMetaFlagClassBit4 | kMetaFlagAlignBytes);
    EXPECT_TRUE(flagged.m_MetaFlag & kMetaFlagAnyChildAligns);
    // A child of a node carrying 0x8000 inherits every other bit, not 0x8000.
    EXPECT_EQ(Child(flagged, "after").m_MetaFlag, kMetaFlagClassBit4 | kMetaFlagClassBit8);
    // Byte arrays align after their elements, inside the container node.
    const TypeTree& bytes = Child(flagged, "bytes");
    EXPECT_EQ(bytes.m_Type, "vector");
    // Unlike the array inside a string, this one has no hidden flag.
    EXPECT_EQ(Child(bytes, "Array").m_MetaFlag, kMetaFlagClassBit4 | kMetaFlagAlignBytes);
    EXPECT_EQ(Child(Child(bytes, "Array"), "data").m_Type, "UInt8");
}

TEST_F(SerializationTest, HiddenNodesGetNoIndexOnlyWhenAsked)
{
    Indexed value;
    TypeTree tree;
    // With this option b and c get -1 and use up no number, so d follows a directly as 2. The
    // second build leaves the option out and numbers the fields 1 to 4.
    BuildTypeTree(value, tree, "Indexed", kHideIndexOfHiddenNodes);
    EXPECT_EQ(Child(tree, "a").m_Index, 1);
    EXPECT_EQ(Child(tree, "b").m_Index, -1);
    EXPECT_EQ(Child(tree, "c").m_Index, -1);
    EXPECT_EQ(Child(tree, "d").m_Index, 2);

    BuildTypeTree(value, tree, "Indexed");
    EXPECT_EQ(Child(tree, "c").m_Index, 3);
    EXPECT_EQ(Child(tree, "d").m_Index, 4);
}

TEST_F(SerializationTest, TypelessDataIsAnAlignedArrayOfBytes)
{
    Blob blob;
    TypeTree tree;
    BuildTypeTree(blob, tree, "Blob");
    // A typeless node is itself the array, so its data child hangs directly beneath it. A vector
    // or string has an Array node in between.
    const TypeTree& data = Child(tree, "m_Data");
    EXPECT_EQ(data.m_Type, "TypelessData");
    EXPECT_EQ(data.m_IsArray, 1);
    EXPECT_EQ(data.m_ByteSize, -1);
    EXPECT_TRUE(data.m_MetaFlag & kMetaFlagAlignBytes);
    EXPECT_EQ(Child(data, "data").m_Type, "UInt8");
    EXPECT_EQ(Child(data, "data").m_ByteSize, 1);
}

TEST_F(SerializationTest, CopiedTreesOwnTheirNodes)
{
    Outer outer;
    TypeTree tree;
    BuildTypeTree(outer, tree, "Outer");
    TypeTree copy(tree);
    // The source is cleared before the copy is examined, so a copy that shared nodes with it could
    // not pass.
    tree.Reset();
    const TypeTree& inner = Child(copy, "inner");
    // Parent links must lead into the copy. Duplicating the pointers as they were would leave them
    // aimed at the old tree.
    EXPECT_EQ(inner.parent, &copy);
    EXPECT_EQ(Child(inner, "name").parent, &inner);
    EXPECT_EQ(Child(Child(inner, "name"), "Array").m_IsArray, 1);

    TypeTree moved(std::move(copy));
    // The root has a new address after the move, so the links of its direct children have to be
    // set to it.
    EXPECT_EQ(Child(moved, "inner").parent, &moved);
}

// Creating the asset needs a running object model, so it is started before each test.
class SerializedObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartObjectModel();
        StartLogCapture();
    }
};

TEST_F(SerializedObjectTest, AnObjectsTreeIsRootedAtBaseOfItsClassWithFieldOffsets)
{
    SerializationTestAsset* asset = NewTestObject<SerializationTestAsset>();
    TypeTree tree;
    GenerateTypeTree(*asset, tree, 0);
    EXPECT_EQ(tree.m_Name, "Base");
    // The type is the class name the object is registered under, not the name of the C++ class.
    EXPECT_EQ(tree.m_Type, "Flare");
    EXPECT_EQ(tree.m_Version, 2);
    const TypeTree& name = Child(tree, "m_Name");
    EXPECT_EQ(name.m_Type, "string");
    EXPECT_EQ(name.m_MetaFlag & kMetaFlagHidden, kMetaFlagHidden);
    // The name is transferred through a temporary, which lies outside the object.
    EXPECT_EQ(name.byteOffset, -1);
    // Offsets are worked out from addresses in the live object, because offsetof is guaranteed
    // only for standard-layout classes.
    const char* base = reinterpret_cast<const char*>(asset);
    EXPECT_EQ(Child(tree, "m_Count").byteOffset, static_cast<int>(reinterpret_cast<const char*>(&asset->m_Count) - base));
    EXPECT_EQ(Child(tree, "m_Samples").byteOffset,
              static_cast<int>(reinterpret_cast<const char*>(&asset->m_Samples) - base));
    EXPECT_EQ(Child(tree, "m_Enabled").m_MetaFlag & kMetaFlagAlignBytes, kMetaFlagAlignBytes);
    DestroyOneObject(asset);
}
