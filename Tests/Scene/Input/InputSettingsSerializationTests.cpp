// The input axes in the settings data: keys stored by name, old data gaining
// the submit and cancel axes.

#include "Runtime/Scene/Input/InputManager.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace
{
// An axis as data of version 1 stored it: no positive keys at all.
struct OldStoredAxis
{
    // The fields and their defaults go straight into the test's bytes. The 2 given to sensitivity
    // is written unchanged and is later expected back as 2.0f.
    EngineString name;
    EngineString negativeButton;
    float sensitivity = 2;
    static const char* GetTypeString() { return "InputAxis"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The names passed here are what the stored layout records, and the newer reader matches
        // its own fields against them. A name that differs from the one InputAxis uses would read
        // as a field that is not stored.
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(negativeButton, "negativeButton");
        transfer.Transfer(sensitivity, "sensitivity");
    }
};

struct OldStoredInputManager
{
    // The element type differs from InputManager's, but the field name "m_Axes" is the same, which
    // lets the reader find the list in old data.
    std::vector<OldStoredAxis> axes;
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(axes, "m_Axes");
    }
    static const char* GetTypeString() { return "InputManager"; }
};

// Returns the byte offset of the first match, or npos when the text does not occur.
size_t FindText(const ByteVector& bytes, std::string_view text)
{
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    // The length is given explicitly because stored data contains zero bytes, and a view built
    // from the pointer alone would end at the first of them.
    const std::string_view all(begin, bytes.size());
    return all.find(text);
}
} // namespace

class InputSettingsTest : public SceneTest
{
protected:
    // Builds two managers: input sits in the manager slot and is the one written, while copy stays
    // outside the slot and receives what is read. The base fixture has to be set up before either
    // is created.
    void SetUp() override
    {
        SceneTest::SetUp();
        input = CreateManagerInSlot<InputManager>(kManagerSlotInputManager);
        copy = static_cast<InputManager*>(
            Object::CreateByClassID(ClassID(InputManager), 0, kMemBaseObject, kCreateObjectDefault));
    }
    void TearDown() override
    {
        DestroyOneObject(copy);
        DestroyOneObject(input);
    }

    InputManager* input = nullptr;
    InputManager* copy = nullptr;
};

TEST_F(InputSettingsTest, AxesTravelWithTheirKeysByName)
{
    InputAxis& fire = input->GetAxes()[2];
    // Codes of numbered joysticks start at 350, with 20 buttons each: 350 + (11 - 1) * 20 + 19 =
    // 569, the number checked after reading.
    fire.altNegativeButton = JoystickButtonKeyCode(11, 19);
    fire.negativeButton = 65;  // a code without a name is stored as ""
    fire.descriptiveName = "Shoot";
    fire.invert = true;
    ByteVector bytes = WriteObject(*input);
    EXPECT_NE(FindText(bytes, "joystick 11 button 19"), std::string_view::npos);
    EXPECT_NE(FindText(bytes, "left ctrl"), std::string_view::npos);

    // Emptied first, so the 18 axes counted below must have come from the bytes and not from the
    // copy's own defaults.
    copy->GetAxes().clear();
    // The result is the number of bytes consumed. Equality with the full size shows that reading
    // and writing agree on the layout to the last byte.
    EXPECT_EQ(ReadObject(*copy, bytes), bytes.size());
    ASSERT_EQ(copy->GetAxes().size(), 18u);
    const InputAxis& read = copy->GetAxes()[2];
    EXPECT_EQ(read.GetName(), "Fire1");
    EXPECT_EQ(read.descriptiveName, "Shoot");
    EXPECT_EQ(read.positiveButton, StringToKeyCode("left ctrl"));
    EXPECT_EQ(read.altPositiveButton, 323);
    EXPECT_EQ(read.altNegativeButton, 569);
    // The 65 set above was written as an empty name, and an empty name reads back as 0, so such a
    // code does not survive the trip.
    EXPECT_EQ(read.negativeButton, 0);
    EXPECT_TRUE(read.invert);
    EXPECT_EQ(read.gravity, 1000.0f);
    EXPECT_EQ(copy->GetAxes()[10].dead, 0.19f);
    EXPECT_EQ(copy->GetAxes()[10].type, InputAxis::kJoystickAxis);
}

TEST_F(InputSettingsTest, AStoredKeyNameWithACapitalIsNoKey)
{
    // Cutting the list to six leaves "Jump", at index 5, as the last axis stored.
    input->GetAxes().resize(6);  // ... "Jump" is "space"
    ByteVector bytes = WriteObject(*input);
    const size_t at = FindText(bytes, "space");
    ASSERT_NE(at, std::string_view::npos);
    // Overwrites one byte in place, so the string keeps its length and the fields after it stay
    // where they were. The stored name becomes "Space".
    bytes[at] = 'S';
    ReadObject(*copy, bytes);
    ASSERT_EQ(copy->GetAxes().size(), 6u);
    EXPECT_EQ(copy->GetAxes()[5].GetName(), "Jump");
    // Key names are matched with their case, so "Space" gives code 0. The axis itself still loads,
    // as its name shows.
    EXPECT_EQ(copy->GetAxes()[5].positiveButton, 0);
}

TEST_F(InputSettingsTest, TypeTreeNamesTheStoredFields)
{
    TypeTree tree;
    BuildObjectTypeTree(*input, tree);
    EXPECT_EQ(tree.m_Type, "InputManager");
    EXPECT_EQ(tree.m_Version, 2);
    const TypeTree* axes = tree.FindChild("m_Axes");
    ASSERT_NE(axes, nullptr);
    EXPECT_EQ(axes->m_Type, "vector");
    EXPECT_EQ(axes->m_MetaFlag & 2048u, 2048u);
    // A vector node describes its elements two levels down: its child "Array" has a child "data",
    // which is the layout of one element.
    const TypeTree* element = axes->FindChild("Array")->FindChild("data");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->m_Type, "InputAxis");
    EXPECT_EQ(element->m_Version, 3);

    const struct
    {
        const char* name;
        const char* type;
    } fields[] = {{"m_Name", "string"},          {"descriptiveName", "string"}, {"descriptiveNegativeName", "string"},
                  {"negativeButton", "string"},  {"positiveButton", "string"},  {"altNegativeButton", "string"},
                  {"altPositiveButton", "string"}, {"gravity", "float"},        {"dead", "float"},
                  {"sensitivity", "float"},      {"snap", "bool"},              {"invert", "bool"},
                  {"type", "int"},               {"axis", "int"},               {"joyNum", "int"}};
    // This must stop the test on a mismatch, because the loop indexes the table by child position
    // and an extra child would read past its end.
    ASSERT_EQ(element->children.size(), std::size(fields));
    size_t i = 0;
    for (const TypeTree& field : element->children)
    {
        // Comparing by position checks the order as well as the names. The order is part of the
        // stored format, since fields are written one after another.
        EXPECT_EQ(field.m_Name, fields[i].name);
        EXPECT_EQ(field.m_Type, fields[i].type);
        ++i;
    }
    // The stream aligns after the two bools.
    EXPECT_NE(element->FindChild("invert")->m_MetaFlag & kMetaFlagAlignBytes, 0u);
}

TEST_F(InputSettingsTest, OldDataGainsSubmitAndCancelAndKeepsKeysItDoesNotStore)
{
    OldStoredInputManager stored;
    stored.axes.resize(1);
    stored.axes[0].name = "Throttle";
    stored.axes[0].negativeButton = "s";
    TypeTree tree;
    BuildValueTypeTree(stored, tree, "InputManager");
    // The old structs declare no version, which counts as 1. The added axes checked below depend
    // on the stored version being older than the current 2.
    ASSERT_EQ(tree.m_Version, 1);
    ByteVector bytes = WriteValue(stored);

    // Reads with the stored layout beside the bytes, so fields are matched by name and those
    // missing from the old data can be left alone.
    ReadObjectSafe(*copy, tree, bytes);
    const InputManager::InputAxes& axes = copy->GetAxes();
    // One stored axis plus two "Submit" and one "Cancel" makes four.
    ASSERT_EQ(axes.size(), 4u);
    EXPECT_EQ(axes[0].GetName(), "Throttle");
    EXPECT_EQ(axes[0].negativeButton, StringToKeyCode("s"));
    EXPECT_EQ(axes[0].sensitivity, 2.0f);
    // Not stored: the axis keeps the key it had (the reset's first default axis).
    EXPECT_EQ(axes[0].positiveButton, StringToKeyCode("right"));
    EXPECT_EQ(axes[1].GetName(), "Submit");
    EXPECT_EQ(axes[2].GetName(), "Submit");
    EXPECT_EQ(axes[3].GetName(), "Cancel");

    // Data of the current version gains nothing.
    TypeTree current;
    BuildObjectTypeTree(*input, current);
    // The copy holds four axes at this point. Ending with 18, and not 21, shows that the list was
    // replaced and the three extra axes were not added again.
    ReadObjectSafe(*copy, current, WriteObject(*input));
    EXPECT_EQ(copy->GetAxes().size(), 18u);
    EXPECT_EQ(copy->GetAxes()[5].positiveButton, StringToKeyCode("space"));
}

TEST_F(InputSettingsTest, TruncatedDataReadsWithoutHarm)
{
    ByteVector bytes = WriteObject(*input);
    StartLogCapture();
    // The cuts leave nothing, less than one 4-byte value, exactly one such value, half of the
    // data, and everything but the last byte.
    for (size_t size : {size_t(0), size_t(3), size_t(4), bytes.size() / 2, bytes.size() - 1})
    {
        ByteVector cut(kMemTempAlloc);
        cut.assign(bytes.begin(), bytes.begin() + size);
        // The same copy is read into each time, so every read starts from whatever the previous
        // cut left behind.
        ReadObject(*copy, cut);
        // An upper bound is enough here: a cut may lose axes, but must not yield more than the 18
        // that were written.
        EXPECT_LE(copy->GetAxes().size(), 18u);
    }
    // Corrupt data is reported, never silent.
    EXPECT_FALSE(CapturedLog().empty());
}
