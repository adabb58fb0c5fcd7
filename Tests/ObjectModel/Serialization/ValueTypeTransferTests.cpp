// The serialized form of the common value types and of references: their type
// trees, their wire form in both byte orders, and their type-tree-checked reading.

#include "Runtime/CoreServices/Containers/BitField.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Matrix3x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Strings/GUID.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/ObjectModel/References/LazyObjectPtr.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Tests/ObjectModel/AssetFile/AssetTestClasses.h"
#include "Tests/ObjectModel/Serialization/SerializationTestSupport.h"

#include <cstring>

namespace
{
// Taking the value by copy gives BuildTypeTree a named, modifiable object even when the caller
// passes a temporary.
template <class T>
TypeTree TreeOf(T value)
{
    TypeTree tree;
    BuildTypeTree(value, tree, SerializeTraits<T>::GetTypeString());
    return tree;
}

// Keeps the order of the children, which is the order in which the fields are stored. The names
// are copied into std::string so that the comparison is by content.
std::vector<std::string> ChildNames(const TypeTree& node)
{
    std::vector<std::string> names;
    for (const TypeTree& child : node.children)
        names.push_back(child.m_Name.c_str());
    return names;
}

struct ValueReferences
{
    // Has to stay the first member, because a test expects its first word at offset 0.
    PPtr<TestMaterial> single;
    LazyObjectPtr<Object> lazy;
    std::vector<PPtr<Object>> many;
    static const char* GetTypeString() { return "References"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(single, "single");
        transfer.Transfer(lazy, "lazy");
        transfer.Transfer(many, "many");
    }
};
} // namespace

TEST_F(SerializationTest, ValueTypesDescribeThemselvesAsTheFormatNamesThem)
{
    const TypeTree vector3 = TreeOf(Vector3f());
    EXPECT_EQ(vector3.m_Type, "Vector3f");
    EXPECT_EQ(vector3.m_ByteSize, 12);
    EXPECT_EQ(vector3.m_MetaFlag & kMetaFlagValueType, kMetaFlagValueType);
    EXPECT_EQ(ChildNames(vector3), (std::vector<std::string>{"x", "y", "z"}));
    // The value-type flag belongs to the vector node and must not pass down to its components.
    EXPECT_EQ(vector3.children.front().m_MetaFlag & kMetaFlagValueType, 0u);
    EXPECT_EQ(TreeOf(Vector2f()).m_ByteSize, 8);
    EXPECT_EQ(TreeOf(Quaternionf()).m_Type, "Quaternionf");
    EXPECT_EQ(ChildNames(TreeOf(Quaternionf())), (std::vector<std::string>{"x", "y", "z", "w"}));

    const TypeTree colour = TreeOf(ColorRGBAf());
    EXPECT_EQ(colour.m_Type, "ColorRGBA");
    EXPECT_EQ(colour.m_MetaFlag & kMetaFlagValueType, kMetaFlagValueType);
    for (const TypeTree& channel : colour.children)
        EXPECT_EQ(channel.m_MetaFlag & kMetaFlagHidden, kMetaFlagHidden);
    const TypeTree bytes = TreeOf(ColorRGBA32());
    // Both colour types use the same type name. What tells them apart here is the content: four
    // float channels against a single packed word.
    EXPECT_EQ(bytes.m_Type, "ColorRGBA");
    EXPECT_EQ(bytes.m_Version, 2);
    EXPECT_EQ(ChildNames(bytes), std::vector<std::string>{"rgba"});
    EXPECT_EQ(bytes.children.front().m_Type, "unsigned int");

    EXPECT_EQ(TreeOf(Rectf()).m_Version, 2);
    EXPECT_EQ(ChildNames(TreeOf(Rectf())), (std::vector<std::string>{"x", "y", "width", "height"}));
    EXPECT_EQ(TreeOf(BitField()).m_Version, 2);
    // The brackets are part of the names: the four words are separate fields and not an array
    // node.
    EXPECT_EQ(ChildNames(TreeOf(GUID())), (std::vector<std::string>{"data[0]", "data[1]", "data[2]", "data[3]"}));
    const TypeTree matrix = TreeOf(Matrix3x4f());
    // Twelve floats of 4 bytes make 48, named by row and then by column.
    EXPECT_EQ(matrix.m_ByteSize, 48);
    EXPECT_EQ(ChildNames(matrix), (std::vector<std::string>{"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                                            "e20", "e21", "e22", "e23"}));
}

TEST_F(SerializationTest, ReferencesAreTwoHiddenWordsNamedAfterTheirClass)
{
    ValueReferences references;
    TypeTree tree;
    BuildTypeTree(references, tree, "References");
    const TypeTree* single = tree.FindChild("single");
    ASSERT_NE(single, nullptr);
    // The name uses the engine's class name, Material, and not that of the C++ class TestMaterial.
    EXPECT_EQ(single->m_Type, "PPtr<Material>");
    EXPECT_EQ(single->m_ByteSize, 8);
    EXPECT_EQ(ChildNames(*single), (std::vector<std::string>{"m_FileID", "m_PathID"}));
    for (const TypeTree& word : single->children)
    {
        EXPECT_EQ(word.m_Type, "int");
        EXPECT_EQ(word.m_MetaFlag & kMetaFlagHidden, kMetaFlagHidden);
    }
    // A PPtr records where it lies in the object; a lazy reference's words are temporaries.
    EXPECT_EQ(single->children.front().byteOffset, 0);
    // An offset of -1 marks a word that has no place in the object.
    EXPECT_EQ(single->children.back().byteOffset, -1);
    const TypeTree* lazy = tree.FindChild("lazy");
    ASSERT_NE(lazy, nullptr);
    // A lazy reference describes itself as an ordinary PPtr, so the tree does not reveal which
    // kind wrote the data.
    EXPECT_EQ(lazy->m_Type, "PPtr<Object>");
    EXPECT_EQ(lazy->children.front().byteOffset, -1);
}

TEST_F(SerializationTest, ReferencesOutsideFilesCarryTheInstanceIDAndZero)
{
    ValueReferences references;
    // No file is involved, so the instance ID itself is written in the first word and the second
    // word stays 0.
    references.single = PPtr<TestMaterial>::FromInstanceID(-12);
    references.lazy.SetInstanceID(-14);
    const ByteVector bytes = WriteStreamed(references);
    // single (-12, 0), lazy (-14, 0), then an empty array: one count word.
    ASSERT_EQ(bytes.size(), 20u);
    SInt32 words[5];
    std::memcpy(words, bytes.data(), sizeof(words));
    EXPECT_EQ(words[0], -12);
    EXPECT_EQ(words[1], 0);
    EXPECT_EQ(words[2], -14);
    EXPECT_EQ(words[3], 0);
    EXPECT_EQ(words[4], 0);

    ValueReferences read;
    ReadStreamed(read, bytes);
    EXPECT_EQ(read.single.GetInstanceID(), -12);
    EXPECT_EQ(read.lazy.GetInstanceID(), -14);
    EXPECT_TRUE(read.lazy.IsTagged());
    ValueReferences swapped;
    // If only one side swapped, -12, which is 0xFFFFFFF4, would come back as 0xF4FFFFFF.
    ReadStreamed<true>(swapped, WriteStreamed<true>(references));
    EXPECT_EQ(swapped.single.GetInstanceID(), -12);
}

TEST_F(SerializationTest, EightBitColoursKeepTheirByteOrderInEveryByteOrder)
{
    const ColorRGBA32 colour(0x11, 0x22, 0x33, 0x44);
    ColorRGBA32 value = colour;
    // The tree calls the colour an unsigned int, but it is written as four bytes in the order red,
    // green, blue, alpha. Swapping it as a word would give 0x44, 0x33, 0x22, 0x11.
    for (const ByteVector& bytes : {WriteStreamed<false>(value), WriteStreamed<true>(value)})
        EXPECT_EQ(std::vector<UInt8>(bytes.begin(), bytes.end()), (std::vector<UInt8>{0x11, 0x22, 0x33, 0x44}));

    ColorRGBA32 read;
    ReadStreamed<true>(read, WriteStreamed<true>(value));
    EXPECT_EQ(read, colour);
    const TypeTree stored = TreeOf(ColorRGBA32());
    // The data is written without swapping in both rounds. Even when the checked reader is told to
    // swap, it must leave the colour's bytes where they are.
    for (TransferInstructionFlags flags : {0u, static_cast<unsigned>(kSwapEndianess)})
    {
        ColorRGBA32 checked;
        ReadSafe(checked, stored, WriteStreamed(value), "ColorRGBA", flags);
        EXPECT_EQ(checked, colour) << flags;
    }
}

TEST_F(SerializationTest, MatricesAreStoredRowByRow)
{
    Matrix3x4f matrix;
    // Each element spells out its own position: row 2, column 3 holds 23. Filling through Get
    // keeps the test independent of how the matrix lies in memory.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            matrix.Get(row, column) = static_cast<float>(row * 10 + column);
    const ByteVector bytes = WriteStreamed(matrix);
    float stored[12];
    ASSERT_EQ(bytes.size(), sizeof(stored));
    std::memcpy(stored, bytes.data(), sizeof(stored));
    // The stored index is row * 4 + column. Column by column, 10 would stand at index 1 in place
    // of 1.
    EXPECT_EQ(stored[1], 1.0f);   // e01
    EXPECT_EQ(stored[4], 10.0f);  // e10
    EXPECT_EQ(stored[11], 23.0f); // e23
    Matrix3x4f read;
    ReadStreamed<true>(read, WriteStreamed<true>(matrix));
    EXPECT_EQ(std::memcmp(read.m_Data, matrix.m_Data, sizeof(matrix.m_Data)), 0);
}

TEST_F(SerializationTest, BitFieldsOfVersion1WithBit5SetGainTheUpperLayers)
{
    struct Case
    {
        int storedVersion;
        UInt32 stored;
        UInt32 read;
    };
    // Only version 1 data with bit 5 set is changed: 0x20 gains the upper sixteen bits and becomes
    // 0xFFFF0020. The second case lacks the bit and the third has the newer version, so both stay
    // as stored.
    for (const Case& c : {Case{1, 0x20, 0xFFFF0020u}, Case{1, 0x10, 0x10}, Case{2, 0x20, 0x20}})
    {
        TypeTree tree = TreeOf(BitField());
        // Relabelling the current tree makes the reader treat the data as old, while the layout of
        // the stored word stays the same.
        tree.m_Version = c.storedVersion;
        BitField source(c.stored);
        BitField read;
        ReadSafe(read, tree, WriteStreamed(source), "BitField");
        EXPECT_EQ(read.m_Bits, c.read) << c.storedVersion << " " << c.stored;
    }
}

TEST_F(SerializationTest, CheckedReadsOfValueTypesSkipExtraComponentsAndKeepMissingOnes)
{
    // Stored as x, y, z, w: the extra component is skipped.
    TypeTree stored = TreeOf(Vector4f());
    // Renamed so that the type agrees with the reader's and only the list of components differs.
    // The source still writes 16 bytes, of which the last 4 belong to w.
    stored.m_Type = "Vector3f";
    Vector4f source(1, 2, 3, 4);
    Vector3f read;
    ReadSafe(read, stored, WriteStreamed(source), "Vector3f");
    EXPECT_EQ(read, Vector3f(1, 2, 3));

    // A colour stored without "a" keeps its alpha.
    TypeTree colourTree = TreeOf(ColorRGBAf());
    colourTree.children.pop_back();
    // Removing the child does not change the recorded size, so it is set by hand to the three
    // remaining floats. That also matches the 12 bytes written from rgb below.
    colourTree.m_ByteSize = 12;
    Vector3f rgb(0.25f, 0.5f, 0.75f);
    // The alpha differs from every stored component, so 0.125 can only survive if the read leaves
    // the field alone, while the zeros must be replaced.
    ColorRGBAf colour(0, 0, 0, 0.125f);
    ReadSafe(colour, colourTree, WriteStreamed(rgb), "ColorRGBA");
    EXPECT_EQ(colour, ColorRGBAf(0.25f, 0.5f, 0.75f, 0.125f));
}
