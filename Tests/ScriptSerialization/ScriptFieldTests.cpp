/*
 * Checks how the fields of script behaviours become stream bytes and type trees, and how both are
 * read back. The fixture starts the engine and a script manager, and Make creates a behaviour of a
 * named script class. FieldsOf presents its fields to the transfer helpers, which Write, Read and
 * Tree wrap. Expected data is built by hand with Bytes or from native objects, and results are
 * compared as hex text or through the script's own Describe method. Two derived fixtures repeat
 * parts of this on other threads, which must attach to the script runtime first.
 */
#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/CoreServices/Animation/Gradient.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/RectOffset.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingThreadAttachment.h"
#include "Runtime/Mono/Serialization/ScriptFieldCommandBuilder.h"
#include "Runtime/Mono/Serialization/ScriptFieldTransfer.h"
#include "Tests/IMGUI/LeftOnlyOffset.h"
#include "Tests/Mono/TestSupport/BehaviourTestSupport.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/ObjectModel/Serialization/SerializationTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A behaviour's script fields as a value the serialization helpers transfer.
struct FieldsOf
{
    // Borrowed, not owned; the behaviour must have its script instance and outlive the transfer.
    MonoBehaviour* behaviour;

    // The same name is given to the tree builder and to the checked reader as the root's name.
    static const char* GetTypeString() { return "MonoBehaviour"; }
    // A template, so that writing, reading, tree building and remapping all go through the same
    // call; what happens to the fields depends on the transfer type passed in.
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferScriptFields(transfer, behaviour->GetInstance(), behaviour->GetClass(), behaviour->GetScriptCache());
    }
};

// Little-endian stream bytes made by hand.
struct Bytes
{
    ByteVector data{kMemTempAlloc};
    // Set this before adding the first number: it reverses the bytes of words appended from then
    // on and leaves single bytes and padding alone.
    bool bigEndian = false;

    // The appenders return the object itself so that calls can be chained. On a temporary, the
    // data lasts to the end of the full expression, long enough for a Read call that takes it as
    // an argument.
    Bytes& U8(uint8_t value)
    {
        data.push_back(value);
        return *this;
    }
    // Padding is written out by the caller; nothing here aligns by itself.
    Bytes& Pad(int count)
    {
        for (int i = 0; i < count; ++i)
            data.push_back(0);
        return *this;
    }
    // Copies the value's bytes and appends them forwards or backwards. With the flag off, 42 as an
    // int is 2a 00 00 00, with it on 00 00 00 2a. The size may be at most 8, the length of the
    // buffer, and the forward order is little-endian because the host's is.
    Bytes& Word(const void* value, size_t size)
    {
        uint8_t raw[8];
        std::memcpy(raw, value, size);
        for (size_t i = 0; i < size; ++i)
            data.push_back(raw[bigEndian ? size - 1 - i : i]);
        return *this;
    }
    Bytes& I32(int32_t value) { return Word(&value, 4); }
    Bytes& F32(float value) { return Word(&value, 4); }
    Bytes& F64(double value) { return Word(&value, 8); }
    // A count of zero appends nothing.
    Bytes& Floats(int count, float value)
    {
        for (int i = 0; i < count; ++i)
            F32(value);
        return *this;
    }
};

// Writes two digits and a space for each byte, so expected texts end with a space too. Comparing
// text makes a failure show the differing bytes.
std::string Hex(const ByteVector& bytes)
{
    std::string text;
    // Two digits, a space and the terminator.
    char part[4];
    for (UInt8 byte : bytes)
    {
        std::snprintf(part, sizeof(part), "%02x ", byte);
        text += part;
    }
    return text;
}

// Steps from the first child without a range check, so the index must be below the number of
// children. Tests often compare ChildNames with ASSERT first, which settles the count.
const TypeTree& Child(const TypeTree& node, size_t index)
{
    return *std::next(node.children.begin(), static_cast<std::ptrdiff_t>(index));
}

// Lists the direct children only, in stored order, so one comparison covers the names, their order
// and that no further field is there.
std::vector<std::string> ChildNames(const TypeTree& node)
{
    std::vector<std::string> names;
    for (const TypeTree& child : node.children)
        names.push_back(child.m_Name.c_str());
    return names;
}

class ScriptFields : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The engine has to run before the script manager is started on it. Log capture begins
        // last, so that the message counts in the tests leave out what starting up logs.
        StartGameObjectEngine();
        manager = StartScriptManager(m_Data, "ScriptFieldScripts.dll");
        ASSERT_NE(manager, nullptr);
        StartLogCapture();
    }

    void TearDown() override
    {
        // The behaviours are destroyed before the manager whose script classes they use.
        DestroyTestObjects();
        DestroyOneObject(manager);
    }

    // Returns a behaviour with a live script instance and leaves its destruction to TearDown. The
    // checks are EXPECT because ASSERT can only be used in functions that return void.
    MonoBehaviour* Make(const char* className)
    {
        MonoBehaviour* behaviour = NewScriptBehaviour(*manager, className);
        EXPECT_NE(behaviour, nullptr);
        EXPECT_NE(behaviour->GetInstance(), nullptr) << className;
        return behaviour;
    }

    // Runs a script method without parameters and gives its result as text. The method may return
    // a string, an int or nothing; nothing, like a null string, becomes an empty text.
    static std::string Call(MonoBehaviour* behaviour, const char* method)
    {
        MonoMethod* found = mono_class_get_method_from_name(behaviour->GetClass(), method, 0);
        EXPECT_NE(found, nullptr) << method;
        ScriptingObjectPtr exception = nullptr;
        // A script exception is handed back here and fails the test.
        ScriptingObjectPtr result = Scripting::RuntimeInvokeChecked(found, behaviour->GetInstance(), nullptr, &exception);
        EXPECT_EQ(exception, nullptr);
        if (!result)
            return "";
        if (mono_object_get_class(result) == mono_get_string_class())
            return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
        // Whatever is not a string is unboxed as a 32-bit int, so a script method must not return
        // another value type through this helper.
        return std::to_string(*static_cast<int32_t*>(mono_object_unbox(result)));
    }

    // Returns the callback trace gathered so far and empties it, so each call shows only what ran
    // since the last one.
    std::string TakeTrace()
    {
        MonoObject* taken = InvokeStatic(manager->GetAssemblyImage(2), "Callbacks", "Take");
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(taken)).c_str();
    }

    // Replaces the contents of the tree, so one variable can serve several behaviours in turn.
    static void Tree(MonoBehaviour* behaviour, TypeTree& tree)
    {
        FieldsOf fields{behaviour};
        BuildTypeTree(fields, tree, "MonoBehaviour");
    }

    // A new behaviour of the source's class read from stored through the
    // source's type tree writes the same bytes; the first field has firstType.
    // Returns the new behaviour.
    MonoBehaviour* ExpectTypedReadKeepsTheBytes(MonoBehaviour* source, const char* className, const ByteVector& stored,
                                      const char* firstType)
    {
        TypeTree tree;
        Tree(source, tree);
        // The first child is taken without a check, so the class needs at least one serialized
        // field.
        EXPECT_STREQ(tree.children.front().m_Type.c_str(), firstType);
        MonoBehaviour* target = Make(className);
        FieldsOf fields{target};
        ReadSafe(fields, tree, stored, "MonoBehaviour");
        // Writing the target again compares all its fields at once, with no need for a Describe
        // method.
        EXPECT_EQ(Hex(Write(target)), Hex(stored));
        return target;
    }

    // Writing is not free of effects on the script object: its serialization callbacks run and a
    // null nested class is filled in.
    static ByteVector Write(MonoBehaviour* behaviour)
    {
        FieldsOf fields{behaviour};
        return WriteStreamed(fields);
    }

    // Returns the position where reading ended, which tests compare with the size of the data to
    // show that nothing was left over. With kSwap the numbers are read in the opposite byte order.
    template <bool kSwap = false>
    static size_t Read(MonoBehaviour* behaviour, const ByteVector& bytes)
    {
        FieldsOf fields{behaviour};
        return ReadStreamed<kSwap>(fields, bytes);
    }

    // The folder holding the engine assembly and the test scripts; as a member it lasts until
    // after TearDown has destroyed the manager.
    MonoTestDataFolder m_Data{{ZARVO_ENGINE_ASSEMBLY, SCRIPT_FIELD_SCRIPTS}};
    MonoManager* manager = nullptr;
};
} // namespace

TEST_F(ScriptFields, ABoolIsOneAlignedByteBeforeTheInt)
{
    MonoBehaviour* behaviour = Make("BoolThenInt");
    // The bool takes one byte and three of padding, then 0x01020304 follows with its lowest byte
    // first.
    EXPECT_EQ(Hex(Write(behaviour)), "01 00 00 00 04 03 02 01 ");

    TypeTree tree;
    Tree(behaviour, tree);
    ASSERT_EQ(ChildNames(tree), (std::vector<std::string>{"flag", "number"}));
    const TypeTree& flag = tree.children.front();
    EXPECT_STREQ(flag.m_Type.c_str(), "UInt8");
    EXPECT_EQ(flag.m_ByteSize, 1);
    // Masked, so that other bits in the flags do not matter here.
    EXPECT_EQ(flag.m_MetaFlag & 0x900u, 0x900u);
    EXPECT_NE(flag.m_MetaFlag & kMetaFlagAlignBytes, 0u);
    EXPECT_STREQ(tree.children.back().m_Type.c_str(), "int");
    EXPECT_EQ(tree.children.back().m_MetaFlag & 0x800u, 0x800u);

    Bytes stored;
    // The values differ from those just written, so Describe shows that both fields were really
    // read.
    stored.U8(0).Pad(3).I32(42);
    EXPECT_EQ(Read(behaviour, stored.data), 8u);
    EXPECT_EQ(Call(behaviour, "Describe"), "False 42");
}

TEST_F(ScriptFields, ADoubleAfterABoolIsReadAtTheNextMultipleOfFour)
{
    MonoBehaviour* behaviour = Make("DoubleAfterBool");
    Bytes stored;
    stored.U8(1).Pad(3).F64(2.5);
    // One byte and three of padding put the double at offset 4 rather than 8, so the total is 12
    // bytes and not 16.
    EXPECT_EQ(Read(behaviour, stored.data), 12u);
    EXPECT_EQ(Call(behaviour, "Describe"), "True 2.5");
    EXPECT_EQ(Write(behaviour).size(), 12u);
}

TEST_F(ScriptFields, RunsOfPlainValuesReadAsEachFieldWouldAcrossBlocks)
{
    // The stream is 64 bytes long, four blocks of 16. The block end at 32 falls between the length
    // of the text and its first character.
    Bytes stored;
    stored.I32(-7).I32(1 << 20).F32(0.5f);  // a b c
    stored.U8(200).Pad(3);                   // d, padded alone
    stored.F32(1.0f).F32(2.0f).F32(3.0f);    // v
    stored.I32(2).U8('o').U8('k').Pad(2);    // text
    stored.I32(9).I32(1).U8('n').Pad(3);     // nested
    stored.F64(-0.125);                      // f
    stored.U8(1).Pad(3).I32(77);             // g h
    const char* expected = "-7 1048576 0.5 200 1,2,3 ok 9:n -0.125 True 77";

    // Blocks of 16 bytes: every run of values crosses a block's end somewhere.
    MonoBehaviour* behaviour = Make("PlainRuns");
    FieldsOf fields{behaviour};
    EXPECT_EQ(ReadStreamed(fields, stored.data, 16), stored.data.size());
    EXPECT_EQ(Call(behaviour, "Describe"), expected);
    EXPECT_EQ(Hex(Write(behaviour)), Hex(stored.data));

    // The swapped reader takes every field on its own: the same values.
    Bytes swapped;
    // The flag comes before any number is added. The lengths of the strings are swapped as well,
    // but not their characters.
    swapped.bigEndian = true;
    swapped.I32(-7).I32(1 << 20).F32(0.5f).U8(200).Pad(3);
    swapped.F32(1.0f).F32(2.0f).F32(3.0f).I32(2).U8('o').U8('k').Pad(2).I32(9).I32(1).U8('n').Pad(3);
    swapped.F64(-0.125).U8(1).Pad(3).I32(77);
    MonoBehaviour* other = Make("PlainRuns");
    // A second behaviour is used so that values left by the first read cannot pass for swapped
    // ones.
    EXPECT_EQ(Read<true>(other, swapped.data), swapped.data.size());
    EXPECT_EQ(Call(other, "Describe"), expected);

    // A stream that ends inside a run reads what is there and reports the rest.
    MonoBehaviour* cut = Make("PlainRuns");
    ByteVector shortened(kMemTempAlloc);
    // Six bytes hold all of a and only half of b.
    shortened.assign(stored.data.begin(), stored.data.begin() + 6);
    FieldsOf cutFields{cut};
    ReadStreamed(cutFields, shortened, 16);
    // Just the first field is compared, as it is the one that was stored whole.
    EXPECT_EQ(Call(cut, "Describe").substr(0, 3), "-7 ");
}

TEST_F(ScriptFields, EngineValueTypesUseTheEngineLayouts)
{
    MonoBehaviour* behaviour = Make("MathFields");
    TypeTree tree;
    Tree(behaviour, tree);
    ASSERT_EQ(ChildNames(tree), (std::vector<std::string>{"matrix", "color32", "color", "mask", "bounds", "rect",
                                                          "rotation", "v2", "v3", "v4"}));
    const TypeTree& matrix = Child(tree, 0);
    EXPECT_STREQ(matrix.m_Type.c_str(), "Matrix4x4f");
    // The second child being e01 shows that the matrix is stored by rows, not by columns.
    EXPECT_STREQ(Child(matrix, 1).m_Name.c_str(), "e01");
    const TypeTree& color32 = Child(tree, 1);
    EXPECT_STREQ(color32.m_Type.c_str(), "ColorRGBA");
    EXPECT_EQ(color32.m_Version, 2);
    ASSERT_EQ(color32.children.size(), 1u);
    EXPECT_STREQ(color32.children.front().m_Name.c_str(), "rgba");
    EXPECT_STREQ(color32.children.front().m_Type.c_str(), "unsigned int");
    EXPECT_EQ(color32.children.front().m_ByteSize, 4);
    // A node's own flags; the field's 0x800 reaches every node beneath it.
    EXPECT_EQ(color32.children.front().m_MetaFlag & ~0x800u, 1u);
    // Both colour fields have the same type name; the number of children, four here against one
    // above, tells them apart.
    EXPECT_STREQ(Child(tree, 2).m_Type.c_str(), "ColorRGBA");
    EXPECT_EQ(Child(tree, 2).children.size(), 4u);
    const TypeTree& mask = Child(tree, 3);
    EXPECT_STREQ(mask.m_Type.c_str(), "BitField");
    EXPECT_EQ(mask.m_Version, 2);
    ASSERT_EQ(ChildNames(mask), (std::vector<std::string>{"m_Bits"}));
    EXPECT_EQ(mask.children.front().m_MetaFlag & ~0x800u, 0x400001u);
    EXPECT_STREQ(Child(tree, 4).m_Type.c_str(), "AABB");
    EXPECT_EQ(ChildNames(Child(tree, 4)), (std::vector<std::string>{"m_Center", "m_Extent"}));
    const char* const kTypes[] = {"Rectf", "Quaternionf", "Vector2f", "Vector3f", "Vector4f"};
    // Nodes 5 to 9 are rect, rotation, v2, v3 and v4, matching the order of the names checked
    // above.
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(Child(tree, 5 + i).m_Type.c_str(), kTypes[i]);

    // Both byte orders: the matrix row by row, the colour bytes in stream order.
    for (bool bigEndian : {false, true})
    {
        Bytes stored;
        stored.bigEndian = bigEndian;
        // The counts add up to 16 floats: e01 is at index 1 and e10 at index 4.
        stored.Floats(1, 0).F32(7).Floats(2, 0).F32(8).Floats(11, 0);  // e01 = 7, e10 = 8
        // Added as single bytes, so they stay in the same order in both passes although the tree
        // calls them one unsigned int.
        stored.U8(1).U8(2).U8(3).U8(4);
        stored.Floats(2, 0).F32(0.5f).F32(1);                             // colour
        // 0x30 is the 48 that Describe shows.
        stored.I32(0x30);                                                // mask
        // The centre is (0, 2, 0) and the extent (0, 0, 3), so each of the two values sits in a
        // different component.
        stored.F32(0).F32(2).F32(0).Floats(2, 0).F32(3);                  // bounds
        stored.Floats(3, 0).F32(4);                                      // rect
        stored.Floats(3, 0).F32(1);                                      // rotation
        // One marked component in each vector: 5 is the second of v2, 6 the last of v3 and 9 the
        // last of v4.
        stored.F32(0).F32(5).Floats(2, 0).F32(6).Floats(3, 0).F32(9);     // v2, v3, v4
        const size_t end = bigEndian ? Read<true>(behaviour, stored.data) : Read(behaviour, stored.data);
        EXPECT_EQ(end, stored.data.size());
        EXPECT_EQ(Call(behaviour, "Describe"),
                  "1,2,3,4 m01=7 m10=8 mask=48 centre=2 extent=3 rect=4 w=1 5 6 9 color=0.5")
            << (bigEndian ? "swapped" : "native");
        if (!bigEndian)
        {
            // Only the native pass compares the written bytes, because Write produces native
            // order.
            EXPECT_EQ(Hex(Write(behaviour)), Hex(stored.data));
        }
    }
}

TEST_F(ScriptFields, OnlyPublicOrMarkedFieldsOfSupportedTypesAreSerialized)
{
    TypeTree tree;
    // The three trees below are built into the same variable, each replacing the last.
    Tree(Make("FieldRules"), tree);
    // "self" is of its own class, which as an engine object is a reference rather than a nested class.
    EXPECT_EQ(ChildNames(tree), (std::vector<std::string>{"visible", "kept", "self", "after"}));
    Tree(Make("PrivateKept"), tree);
    EXPECT_EQ(ChildNames(tree), (std::vector<std::string>{"a", "b"}));
    Tree(Make("DerivedScript"), tree);
    // Fields of the base class come before those of the derived one.
    EXPECT_EQ(ChildNames(tree), (std::vector<std::string>{"fromBase", "fromDerived"}));
}

TEST_F(ScriptFields, EnumsOverByteAndIntAreValuesAndOthersAreReported)
{
    MonoBehaviour* behaviour = Make("EnumFields");
    TypeTree tree;
    Tree(behaviour, tree);
    // The field wide is missing from the tree, and the others keep their order.
    ASSERT_EQ(ChildNames(tree), (std::vector<std::string>{"small", "normal"}));
    EXPECT_STREQ(Child(tree, 0).m_Type.c_str(), "UInt8");
    EXPECT_STREQ(Child(tree, 1).m_Type.c_str(), "int");
    // Reported once per list build: the class's table builds five.
    EXPECT_EQ(CountLogEntriesContaining(
                  "Unsupported enum type 'MonoTests.LongEnum' used for field 'wide' in class 'EnumFields'"),
              5);
    EXPECT_EQ(Hex(Write(behaviour)), "01 00 00 00 02 00 00 00 ");
    Bytes stored;
    // The stored values 2 and 1 are the reverse of the 1 and 2 written above, so the read has to
    // change both fields.
    stored.U8(2).Pad(3).I32(1);
    Read(behaviour, stored.data);
    EXPECT_EQ(Call(behaviour, "Describe"), "A C B");
}

TEST_F(ScriptFields, AClassHoldingAListOfItselfStopsAtTheDepthLimitOnce)
{
    MonoBehaviour* behaviour = Make("Cycle");
    TypeTree tree;
    Tree(behaviour, tree);
    EXPECT_EQ(CountLogEntriesContaining("Serialization depth limit exceeded at 'MonoTests::Node'. There may be an "
                                        "object composition cycle in one or more of your serialized classes."),
              1);
    // root, then eight levels of children lists below it.
    const TypeTree* node = &tree.children.front();
    // Counts the children lists passed on the way down. Each step goes from the list to its Array
    // and on to the element node, and the walk ends at an element without a children field.
    int depth = 0;
    while (const TypeTree* children = node->FindChild("children"))
    {
        node = children->FindChild("Array")->FindChild("data");
        ++depth;
    }
    EXPECT_EQ(depth, 7);
    Write(behaviour);
    // The count covers the whole test, so the write above added no second report.
    EXPECT_EQ(CountLogEntriesContaining("Serialization depth limit exceeded"), 1);
}

TEST_F(ScriptFields, NestedClassesStructsAndTheirArraysRoundTrip)
{
    MonoBehaviour* source = Make("NestedFields");
    TypeTree tree;
    Tree(source, tree);
    ASSERT_EQ(ChildNames(tree), (std::vector<std::string>{"nested", "pair", "many", "pairs"}));
    EXPECT_STREQ(Child(tree, 0).m_Type.c_str(), "Nested");
    EXPECT_EQ(ChildNames(Child(tree, 0)), (std::vector<std::string>{"a", "text"}));
    EXPECT_STREQ(Child(tree, 1).m_Type.c_str(), "Pair");
    const TypeTree& many = Child(tree, 2);
    EXPECT_STREQ(many.m_Type.c_str(), "vector");
    EXPECT_STREQ(many.children.front().m_Type.c_str(), "Array");
    // As an array element the class goes by this general name, while the single field above
    // carries its own class name.
    EXPECT_STREQ(many.children.front().children.back().m_Type.c_str(), "Generic Mono");

    // Any pass with an instance fills a null nested field with a default-constructed object.
    EXPECT_EQ(Call(source, "Describe"), "5:nested 0/0 many=null pairs=null");
    Bytes stored;
    // A string is its length in bytes, its characters and padding to a multiple of four: 2, h, i
    // and two zeros.
    stored.I32(3).I32(2).U8('h').U8('i').Pad(2);     // nested
    stored.I32(4).F32(1.5f);                          // pair
    // Two elements: 1 with the text x, then 2 with a text of length zero, which needs neither
    // characters nor padding.
    stored.I32(2).I32(1).I32(1).U8('x').Pad(3).I32(2).I32(0);  // many
    stored.I32(1).I32(6).F32(0.25f);                  // pairs
    EXPECT_EQ(Read(source, stored.data), stored.data.size());
    EXPECT_EQ(Call(source, "Describe"), "3:hi 4/1.5 many=2,1:x,2: pairs=1,6/0.25");
    EXPECT_EQ(Hex(Write(source)), Hex(stored.data));

    // The type-tree-checked reader takes the same data through the tree.
    MonoBehaviour* target = Make("NestedFields");
    // A fresh behaviour, so the values it describes can only have come through the tree.
    FieldsOf fields{target};
    ReadSafe(fields, tree, stored.data, "MonoBehaviour");
    EXPECT_EQ(Call(target, "Describe"), "3:hi 4/1.5 many=2,1:x,2: pairs=1,6/0.25");
}

TEST_F(ScriptFields, SerializationCallbacksRunBeforeWritingAndAfterReadingOnly)
{
    MonoBehaviour* behaviour = Make("Callbacks");
    // Drops whatever creating the behaviour left in the trace.
    TakeTrace();
    const ByteVector bytes = Write(behaviour);
    // The outer object is called before the nested one when writing. After reading it is the other
    // way round, so the outer callback finds its nested object complete.
    EXPECT_EQ(TakeTrace(), "before;inner.before;");
    // The first int belongs to the outer object; the 5 in the trace shows that its callback runs
    // after the value has been stored.
    Read(behaviour, Bytes().I32(5).I32(1).data);
    EXPECT_EQ(TakeTrace(), "inner.after;after(5);");
    TypeTree tree;
    Tree(behaviour, tree);
    // Building a tree describes the fields and runs no callbacks.
    EXPECT_EQ(TakeTrace(), "");
    FieldsOf fields{behaviour};
    // These bytes come from the first write, so the value goes back from 5 to 0.
    ReadSafe(fields, tree, bytes, "MonoBehaviour");
    EXPECT_EQ(TakeTrace(), "inner.after;after(0);");

    // A callback that throws is logged and the transfer goes on.
    MonoBehaviour* throwing = Make("ThrowingCallbacks");
    // The four bytes are still written although the callback before them threw.
    EXPECT_EQ(Write(throwing).size(), 4u);
    EXPECT_TRUE(LogContains("before failed"));
    Read(throwing, Bytes().I32(1).data);
    EXPECT_TRUE(LogContains("after failed"));
}

TEST_F(ScriptFields, TheTypeTreeReaderKeepsConstructorValuesOfFieldsNotStored)
{
    MonoBehaviour* old = Make("OldLayout");
    // The tree describes the old class and is read into the new one. The checked reader goes by
    // this description, so the two layouts need not match.
    TypeTree stored;
    Tree(old, stored);
    const ByteVector bytes = Write(old);

    MonoBehaviour* current = Make("NewLayout");
    FieldsOf fields{current};
    ReadSafe(fields, stored, bytes, "MonoBehaviour");
    EXPECT_EQ(Call(current, "Describe"), "initial 9 7:made");
}

TEST_F(ScriptFields, StringsAreUtf8AndANullStringIsEmpty)
{
    MonoBehaviour* behaviour = Make("StringFields");
    const ByteVector bytes = Write(behaviour);
    // The length counts bytes, not characters: é takes c3 a9, so five characters give 6, followed
    // by two bytes of padding. The next four zeros are the length of the null string.
    EXPECT_EQ(Hex(bytes), "06 00 00 00 68 c3 a9 6c 6c 6f 00 00 00 00 00 00 01 00 00 00 ");
    MonoBehaviour* copy = Make("StringFields");
    Read(copy, Bytes().I32(2).U8('o').U8('k').Pad(2).I32(1).U8('m').Pad(3).U8(0).Pad(3).data);
    EXPECT_EQ(Call(copy, "Describe"), "ok|m|False");
    // Reading over the earlier values shows that a stored length of zero clears a string that held
    // m.
    Read(copy, bytes);
    EXPECT_EQ(Call(copy, "Describe"), "héllo||True");
}

TEST_F(ScriptFields, AGradientFieldReadsIntoItsOwnNativeGradient)
{
    MonoBehaviour* source = Make("GradientField");
    // A null gradient is written as the default one.
    Gradient defaults;
    // The expected bytes come from a native gradient, so the test follows its layout without
    // spelling it out.
    ByteVector expected = WriteStreamed(defaults);
    // These four bytes belong to the field after the gradient, which holds 3.
    expected.push_back(3);
    expected.push_back(0);
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(Hex(Write(source)), Hex(expected));

    Gradient value;
    const Gradient::ColorKey colors[] = {{ColorRGBAf(1, 0, 0), 0.0f}, {ColorRGBAf(0, 0, 1), 0.5f}};
    const Gradient::AlphaKey alphas[] = {{1.0f, 0.0f}, {0.25f, 1.0f}};
    value.SetKeys(colors, 2, alphas, 2);
    ByteVector stored = WriteStreamed(value);
    // A 9 in place of the 3: if the gradient were read too short or too long, the next field would
    // not come back as 9.
    stored.push_back(9);
    stored.push_back(0);
    stored.push_back(0);
    stored.push_back(0);
    EXPECT_EQ(Read(source, stored), stored.size());
    // The field was null before the read, so reading has created a gradient for it.
    EXPECT_EQ(Call(source, "HasGradient"), "1");
    EXPECT_EQ(Hex(Write(source)), Hex(stored));

    ExpectTypedReadKeepsTheBytes(source, "GradientField", stored, "GradientNEW");
}

TEST_F(ScriptFields, CurveFieldsAndArraysReadIntoTheirOwnNativeCurves)
{
    MonoBehaviour* source = Make("CurveFields");
    // A null curve is written as one with no keys and clamped ends, and stays
    // null; a null array slot is written as that default curve too.
    AnimationCurve defaults;
    AnimationCurve linear;
    linear.AddKey(Keyframe(0.0f, 1.0f, 0.0f, 1.0f));
    linear.AddKey(Keyframe(2.0f, 3.0f, 1.0f, 0.0f));
    auto append = [](ByteVector& to, const ByteVector& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); };
    ByteVector expected = WriteStreamed(defaults);
    // A key count of 0, followed by the two settings for the ends.
    EXPECT_EQ(Hex(expected), "00 00 00 00 02 00 00 00 02 00 00 00 ");
    // The number of elements in the array, as a little-endian int; it is used again for the second
    // stream.
    const UInt8 two[] = {2, 0, 0, 0};
    expected.insert(expected.end(), std::begin(two), std::end(two));
    append(expected, WriteStreamed(linear));
    append(expected, WriteStreamed(defaults));
    EXPECT_EQ(Hex(Write(source)), Hex(expected));
    // Writing has not changed the script side: the field and the second slot are still null, and
    // the first slot holds two keys.
    EXPECT_EQ(Call(source, "Describe"), "null | 2 null");

    // Read back: the null field and slot get curves of their own.
    EXPECT_EQ(Read(source, expected), expected.size());
    EXPECT_EQ(Call(source, "Describe"), "0 0 False | 2 0");

    // A stored curve overwrites the keys of the curve the field holds.
    ByteVector stored = WriteStreamed(linear);
    stored.insert(stored.end(), std::begin(two), std::end(two));
    append(stored, WriteStreamed(linear));
    append(stored, WriteStreamed(linear));
    // Keep must run before the read, as it remembers the curve that the field holds at that
    // moment. The True in the text below means that the field still holds it.
    Call(source, "Keep");
    EXPECT_EQ(Read(source, stored), stored.size());
    EXPECT_EQ(Call(source, "Describe"), "2 2 True | 2 2");

    ExpectTypedReadKeepsTheBytes(source, "CurveFields", stored, "AnimationCurve");
}

// Tables are built outside any lock; the loser of the race frees its own.
class ThreadedScriptFieldTables : public ScriptFields
{
};

TEST_F(ThreadedScriptFieldTables, TwoFirstBuildsEndWithOneTable)
{
    MonoBehaviour* behaviour = Make("NestedFields");
    MonoScriptCache* cache = behaviour->GetScriptCache();
    ASSERT_NE(cache, nullptr);
    // The race only exists while no table has been built, so nothing may write, read or describe
    // this behaviour before the threads start.
    ASSERT_EQ(cache->serializationTable.load(), nullptr);
    const ScriptFieldCommandList* lists[2] = {};
    // Each thread attaches itself to the script runtime before it touches a class and detaches
    // before it ends. Each writes only its own slot of lists, so no lock is needed, and the slots
    // are read after both joins.
    auto build = [&](int index) {
        Scripting::AttachCurrentThread(mono_get_root_domain());
        bool reported = false;
        lists[index] = GetScriptFieldCommands(cache, kTransferKindStreamedWrite, reported);
        Scripting::DetachCurrentThread();
    };
    std::thread first(build, 0);
    std::thread second(build, 1);
    first.join();
    second.join();
    ASSERT_NE(lists[0], nullptr);
    // Whichever thread finishes first, both must end up with the list from the one table that the
    // cache kept.
    EXPECT_EQ(lists[0], lists[1]);
    EXPECT_EQ(lists[0], cache->serializationTable.load()->Find(kTransferKindStreamedWrite));
}

// The loading thread reads script fields too, and gives null Gradient,
// AnimationCurve, GUIStyle and RectOffset fields wrappers of their own: their
// constructors' calls are made on that thread, and are allowed there.
class ThreadedScriptFieldReads : public ScriptFields
{
};

TEST_F(ThreadedScriptFieldReads, NullValueFieldsGetTheirWrappersOnTheLoadingThread)
{
    MonoBehaviour* styled = Make("StyleFields");
    // The style fields are filled so that the loader has real values to restore, while the
    // gradient and curve behaviours are written as they were made.
    Call(styled, "Fill");
    // Within this test the name hides the fixture's Read function, so the loader calls
    // ReadStreamed directly.
    struct Read
    {
        const char* className;
        ByteVector stored;
        MonoBehaviour* target;
    };
    // The streams are written here on the main thread; the loader only reads them.
    Read reads[] = {{"GradientField", Write(Make("GradientField")), nullptr},
                    {"CurveFields", Write(Make("CurveFields")), nullptr},
                    {"StyleFields", Write(styled), nullptr}};
    // The targets and their script instances exist before the loader starts, so only the field
    // values are made on that thread.
    for (Read& read : reads)
        read.target = Make(read.className);

    std::thread loader([&] {
        Scripting::AttachCurrentThread(mono_get_root_domain());
        for (Read& read : reads)
        {
            FieldsOf fields{read.target};
            // The last argument tells the transfer that it runs on the loading thread.
            EXPECT_EQ(ReadStreamed(fields, read.stored, 256, kLoadingOnLoaderThread), read.stored.size());
        }
        // A script object made with new there gets no engine object: it says so.
        InvokeStatic(manager->GetAssemblyImage(2), "MadeWithNew", "Make");
        Scripting::DetachCurrentThread();
    });
    // Joining first means that the script results and the log are complete when they are checked
    // below.
    loader.join();
    // The outcome of the new on the loader thread was kept by the script and is fetched here from
    // the main thread.
    MonoObject* made = InvokeStatic(manager->GetAssemblyImage(2), "MadeWithNew", "Made");
    EXPECT_STREQ(Scripting::StringToEngineString(reinterpret_cast<MonoString*>(made)).c_str(), "no engine object");
    EXPECT_TRUE(LogContains("MonoTests.MadeWithNew cannot be created with new while a level or asset loads"));

    EXPECT_EQ(Call(reads[0].target, "HasGradient"), "1");
    EXPECT_EQ(Call(reads[1].target, "Describe"), "0 0 False | 2 0");
    EXPECT_EQ(Call(reads[2].target, "Describe"), "box 12 True | 5,6,7,8 | s0 s1 s2 | 1,2,3,4 0,0,0,0");
    // The constructors of the wrappers reached the engine from the loader without being reported
    // as calls from a wrong thread.
    EXPECT_FALSE(LogContains("off the main thread"));
    for (MonoBehaviour* behaviour : {styled, reads[2].target})
        Call(behaviour, "Release");
}

TEST_F(ScriptFields, ArraysOfSmallValuesPadOnceAfterTheirElements)
{
    MonoBehaviour* behaviour = Make("BoolArray");
    // Five one-byte elements follow each other without gaps, then three zeros bring the offset
    // from 9 to 12, where the int 7 starts.
    EXPECT_EQ(Hex(Write(behaviour)), "05 00 00 00 01 00 01 01 00 00 00 00 07 00 00 00 ");
    TypeTree tree;
    Tree(behaviour, tree);
    const TypeTree& flags = Child(tree, 0);
    EXPECT_STREQ(flags.m_Type.c_str(), "vector");
    // Both the vector node and the Array node within it carry the alignment flag.
    EXPECT_NE(flags.m_MetaFlag & kMetaFlagAlignBytes, 0u);
    const TypeTree& array = Child(flags, 0);
    EXPECT_STREQ(array.m_Type.c_str(), "Array");
    EXPECT_NE(array.m_MetaFlag & kMetaFlagAlignBytes, 0u);
    EXPECT_STREQ(Child(array, 1).m_Name.c_str(), "data");
    EXPECT_STREQ(Child(array, 1).m_Type.c_str(), "UInt8");
}

TEST_F(ScriptFields, ListsOfEveryScalarAreKeptWhereArraysOfThemAreSkipped)
{
    MonoBehaviour* behaviour = Make("ListsAndSkippedArrays");
    TypeTree tree;
    Tree(behaviour, tree);
    // The array fields of the unsupported element types do not appear at all.
    ASSERT_EQ(ChildNames(tree), (std::vector<std::string>{"longs", "shorts", "sixteenSlots", "none"}));
    // From the field the path goes to its Array and then to that node's second child, the element.
    EXPECT_STREQ(Child(Child(Child(tree, 0), 0), 1).m_Type.c_str(), "SInt64");
    EXPECT_STREQ(Child(Child(Child(tree, 1), 0), 1).m_Type.c_str(), "SInt16");
    // A list writes its size, not its capacity; a null list writes 0 and stays null.
    EXPECT_EQ(Hex(Write(behaviour)), "02 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
                                     "00 00 00 00 "
                                     "03 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 "
                                     "00 00 00 00 ");
    EXPECT_EQ(Call(behaviour, "NoneIsNull"), "1");
}

TEST_F(ScriptFields, ReadingAnArrayKeepsItWhileItsLengthStays)
{
    MonoBehaviour* behaviour = Make("ArrayReads");
    // The script notes its present array, so that Describe can tell whether a read kept or
    // replaced it.
    Call(behaviour, "Remember");
    // Three elements again, so the values are copied into the array already there.
    Read(behaviour, Bytes().I32(3).I32(1).I32(2).I32(3).I32(0).I32(2).F32(5).F32(6).data);
    EXPECT_EQ(Call(behaviour, "Describe"), "same 3 0 2/8");
    // Five elements do not fit an array of three, whose length is fixed, so a new one takes its
    // place.
    Read(behaviour, Bytes().I32(5).I32(1).I32(2).I32(3).I32(4).I32(5).I32(0).I32(4).F32(1).F32(2).F32(3).F32(4).data);
    EXPECT_EQ(Call(behaviour, "Describe"), "new 5 0 4/4");
}

TEST_F(ScriptFields, ArraysOfStringsStructsAndEnumsRoundTripThroughBothReaders)
{
    MonoBehaviour* source = Make("ValueArrays");
    const ByteVector bytes = Write(source);
    TypeTree tree;
    Tree(source, tree);
    EXPECT_STREQ(Child(Child(Child(tree, 1), 0), 1).m_Type.c_str(), "Vector3f");

    MonoBehaviour* streamed = Make("ValueArrays");
    // Cleared first, so that the described values can only come from the stream and not from the
    // constructor.
    Call(streamed, "Clear");
    EXPECT_EQ(Read(streamed, bytes), bytes.size());
    EXPECT_EQ(Call(streamed, "Describe"), "a,bc 1 1/2/3 4 C");

    MonoBehaviour* safe = Make("ValueArrays");
    Call(safe, "Clear");
    FieldsOf fields{safe};
    ReadSafe(fields, tree, bytes, "MonoBehaviour");
    EXPECT_EQ(Call(safe, "Describe"), "a,bc 1 1/2/3 4 C");
}

TEST_F(ScriptFields, AStoredCountBeyondTheDataIsRefusedBeforeAnythingIsMade)
{
    MonoBehaviour* behaviour = Make("HugeCount");
    // The count claims 0x7FFFFFFF elements while only four more bytes follow. It is checked
    // against the remaining data before any allocation.
    Read(behaviour, Bytes().I32(0x7FFFFFFF).I32(9).data);
    EXPECT_EQ(CountLogEntriesContaining(CorruptionMessageStart()), 1);
    // Nothing of the size asked for was made, and the object was read on without a crash.
    EXPECT_EQ(Call(behaviour, "Describe").substr(0, 2), "0 ");
}

TEST_F(ScriptFields, ObjectReferencesAreStoredByInstanceAndReadAsTheirWrappers)
{
    MonoBehaviour* behaviour = Make("ReferenceFields");
    TypeTree tree;
    Tree(behaviour, tree);
    ASSERT_EQ(ChildNames(tree), (std::vector<std::string>{"a", "n", "b", "s", "many", "other"}));
    EXPECT_STREQ(Child(tree, 2).m_Type.c_str(), "PPtr<$Texture>");
    EXPECT_STREQ(Child(Child(Child(tree, 4), 0), 1).m_Type.c_str(), "PPtr<$GameObject>");
    // A field of a script's own type is stored under the engine class that all scripts share.
    EXPECT_STREQ(Child(tree, 5).m_Type.c_str(), "PPtr<$MonoBehaviour>");

    // Null references read back as null.
    MonoBehaviour* copy = Make("ReferenceFields");
    EXPECT_EQ(Read(copy, Write(behaviour)), Write(behaviour).size());
    EXPECT_EQ(Call(copy, "Describe"), "null null 3 null");

    // A reference to a script component reads as its script instance.
    MonoBehaviour* target = Make("BoolThenInt");
    // The runtime wants an array of argument pointers. With a single argument, the address of this
    // variable is that array, and an object is passed as its own pointer.
    void* argument = target->GetInstance();
    ScriptingObjectPtr exception = nullptr;
    // Invoked directly because Call only finds methods without parameters.
    Scripting::RuntimeInvokeChecked(mono_class_get_method_from_name(behaviour->GetClass(), "Point", 1),
                                    behaviour->GetInstance(), &argument, &exception);
    ASSERT_EQ(exception, nullptr);
    // What is stored identifies the target, not its contents, so the target has to be alive while
    // the copy is read.
    Read(copy, Write(behaviour));
    EXPECT_EQ(Call(copy, "Describe"), "null null 3 BoolThenInt");

    // The remap list keeps only what can hold a reference: two fields, the array and the script reference.
    bool reported = false;
    const ScriptFieldCommandList* remap =
        GetScriptFieldCommands(behaviour->GetScriptCache(), kTransferKindRemapPPtr, reported);
    ASSERT_NE(remap, nullptr);
    // Of the six fields, n and s hold plain values and are left out.
    EXPECT_EQ(remap->size(), 4u);
}

namespace
{
// A stored offset that kept only its left edge, under the field name "offset".
struct StoredOffsetOnly
{
    // Stands in for data saved with a smaller layout; the other three fields of the script class
    // are absent from its tree.
    LeftOnlyOffset offset;

    static const char* GetTypeString() { return "MonoBehaviour"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The name has to equal the script's field name, because the checked reader finds the
        // value by it.
        transfer.Transfer(offset, "offset");
    }
};
} // namespace

TEST_F(ScriptFields, StylesAndOffsetsAreStoredFromAndReadIntoTheRecordsTheirWrappersOwn)
{
    MonoBehaviour* source = Make("StyleFields");
    TypeTree tree;
    Tree(source, tree);
    ASSERT_EQ(ChildNames(tree), (std::vector<std::string>{"style", "offset", "styles", "offsets"}));
    EXPECT_STREQ(Child(tree, 0).m_Type.c_str(), "GUIStyle");
    EXPECT_STREQ(Child(tree, 1).m_Type.c_str(), "RectOffset");
    EXPECT_STREQ(Child(Child(Child(tree, 2), 0), 1).m_Type.c_str(), "GUIStyle");

    // Null fields and slots are written as default records and stay null.
    GUIStyle defaultStyle;
    RectOffset zero;
    // The same edges as the first slot of the script's offsets; the second slot is null.
    RectOffset first{1, 2, 3, 4};
    auto append = [](ByteVector& to, const ByteVector& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); };
    ByteVector expected = WriteStreamed(defaultStyle);
    append(expected, WriteStreamed(zero));
    // The count of the styles array; three default styles follow.
    append(expected, Bytes().I32(3).data);
    for (int i = 0; i < 3; ++i)
        append(expected, WriteStreamed(defaultStyle));
    // The count of the offsets array: the record above, then a zero one for the null slot.
    append(expected, Bytes().I32(2).data);
    append(expected, WriteStreamed(first));
    append(expected, WriteStreamed(zero));
    EXPECT_EQ(Hex(Write(source)), Hex(expected));
    EXPECT_EQ(Call(source, "Describe"), "null | null |    | 1,2,3,4 null");

    // A read gives null fields and slots wrappers of their own.
    Call(source, "Fill");
    // Taken before source is overwritten below; it is used for the copy here and again for the
    // typed read at the end.
    const ByteVector filled = Write(source);
    MonoBehaviour* copy = Make("StyleFields");
    EXPECT_EQ(Read(copy, filled), filled.size());
    EXPECT_EQ(Call(copy, "Describe"), "box 12 True | 5,6,7,8 | s0 s1 s2 | 1,2,3,4 0,0,0,0");
    // Reading the default records does not bring the nulls back: the wrappers stay and now hold
    // default values.
    EXPECT_EQ(Read(copy, expected), expected.size());
    EXPECT_EQ(Call(copy, "Describe"), " 0 False | 0,0,0,0 |    | 1,2,3,4 0,0,0,0");

    // A read keeps the wrappers the fields hold and overwrites their records.
    Call(source, "Keep");
    // Keep has just noted the wrappers, so Kept can tell that this read went into the same ones.
    EXPECT_EQ(Read(source, expected), expected.size());
    EXPECT_EQ(Call(source, "Kept"), "True");
    EXPECT_EQ(Call(source, "Describe"), " 0 False | 0,0,0,0 |    | 1,2,3,4 0,0,0,0");

    // Only the type tree is taken from copy, whose fields hold defaults by now, so the filled
    // values must come from the stream.
    MonoBehaviour* typed = ExpectTypedReadKeepsTheBytes(copy, "StyleFields", filled, "GUIStyle");
    // The StyleFields behaviours are released through their script before TearDown destroys them.
    for (MonoBehaviour* behaviour : {source, copy, typed})
        Call(behaviour, "Release");
}

TEST_F(ScriptFields, AStoredOffsetReadsByNameAndAnAbsentStyleLeavesItsFieldAlone)
{
    StoredOffsetOnly stored;
    TypeTree tree;
    BuildTypeTree(stored, tree, "MonoBehaviour");
    const ByteVector bytes = WriteStreamed(stored);

    // The offset's missing edges read as 0 whatever it held; the absent style stays as it was.
    MonoBehaviour* filled = Make("StyleFields");
    // Fill gives the offset 5, 6, 7, 8, so the 7,0,0,0 expected below shows that all four edges
    // were rewritten.
    Call(filled, "Fill");
    Call(filled, "Keep");
    FieldsOf fields{filled};
    ReadSafe(fields, tree, bytes, "MonoBehaviour");
    // The arrays are absent from the stored tree as well and keep their contents, including the
    // null slot of the offsets.
    EXPECT_EQ(Call(filled, "Describe"), "box 12 True | 7,0,0,0 | s0 s1 s2 | 1,2,3,4 null");
    EXPECT_EQ(Call(filled, "Kept"), "True");

    MonoBehaviour* fresh = Make("StyleFields");
    FieldsOf freshFields{fresh};
    ReadSafe(freshFields, tree, bytes, "MonoBehaviour");
    // The offset was null and gets a wrapper because its value was stored, while the absent style
    // stays null. The 16 characters compared end with the bar after the offset.
    EXPECT_EQ(Call(fresh, "Describe").substr(0, 16), "null | 7,0,0,0 |");
    for (MonoBehaviour* behaviour : {filled, fresh})
        Call(behaviour, "Release");
}

TEST_F(ScriptFields, OnlyStylesJoinTheRemapListAndARemapGivesANullStyleAWrapper)
{
    MonoBehaviour* behaviour = Make("StyleFields");
    bool reported = false;
    const ScriptFieldCommandList* remap =
        GetScriptFieldCommands(behaviour->GetScriptCache(), kTransferKindRemapPPtr, reported);
    ASSERT_NE(remap, nullptr);
    // The two are style and styles; an offset holds only numbers, so there is nothing in it to
    // remap.
    EXPECT_EQ(remap->size(), 2u);

    RemapPPtrTransfer transfer(0, true);
    FieldsOf fields{behaviour};
    // No stream is involved, so the transfer is run on the fields directly instead of through a
    // helper.
    fields.Transfer(transfer);
    // The null style now has a default record, while the null offset was not visited and stays
    // null.
    EXPECT_EQ(Call(behaviour, "Describe"), " 0 False | null |    | 1,2,3,4 null");
    Call(behaviour, "Release");
}
