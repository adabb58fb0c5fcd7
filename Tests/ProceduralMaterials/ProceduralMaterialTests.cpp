// Procedural materials without the generation worker: inputs applied at
// once with their clamping and change marks, the cache sizes, the stored
// record in its current and older layouts, and presets.

#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/SafeBinaryRead.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Shader.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

namespace
{
// Checks how a procedural material stores the inputs it is given, and what survives when it is
// written, read from an older layout or exported as a preset. The tests put inputs straight into
// the list that GetInputs returns, so starting values meet no clamping, and then call the setters,
// which find an input by name. Materials come from the fixture's Make, which records them for
// TearDown to destroy. For the old layout, ReadThroughTree writes a small record with its own type
// tree and reads it into a real material.
SubstanceInput MakeSubstanceInput(const std::string& name, int internalType, unsigned uid, float value,
                                  int type = 0)
{
    SubstanceInput input;
    input.name = name;
    input.internalType = internalType;
    input.internalIdentifier = uid;
    input.type = type;
    input.value.scalar[0] = value;
    return input;
}

class ProceduralMaterialTest : public SceneTest
{
protected:
    // Destroys the materials in the order they were made, also after a failed ASSERT has ended a
    // test early. A test must not destroy an object from Make itself, since its stale pointer
    // would be used again here.
    void TearDown() override
    {
        for (Object* object : m_Made)
            DestroyOneObject(object);
    }

    ProceduralMaterial* Make()
    {
        auto* material = static_cast<ProceduralMaterial*>(
            Object::CreateByClassID(ClassID(ProceduralMaterial), 0, kMemBaseObject, kCreateObjectDefault));
        m_Made.push_back(material);
        return material;
    }

    std::vector<Object*> m_Made;
};

// The record as data before version 3 stored it: one maximum size, the
// loading behaviour in the flags.
struct ProceduralMaterialVersion2
{
    EngineString name;
    int maximumSize = 0;
    unsigned flags = 0;
    EngineString prototypeName;
    static const char* GetClassStringStatic() { return "ProceduralMaterial"; }
    template <class T>
    void Transfer(T& t)
    {
        t.SetVersion(2);
        t.Transfer(name, "m_Name");
        // The name's length varies, so without this the int after it could start off a four-byte
        // boundary. The order of the calls is the order of the bytes.
        t.Align();
        t.Transfer(maximumSize, "m_MaximumSize");
        t.Transfer(flags, "m_Flags");
        t.Transfer(prototypeName, "m_PrototypeName");
        t.Align();
    }
};

// Feeds an old record to an object in three passes. The proxy pass describes the fields in a type
// tree, the write pass turns the same fields into bytes, and the safe reader uses the tree to find
// its way in bytes whose layout differs from the object's own. Tree and bytes must come from the
// same record, or they would not match.
void ReadThroughTree(Object& object, ProceduralMaterialVersion2& stored)
{
    TypeTree tree;
    ProxyTransfer proxy(tree, kReadWriteFromSerializedFile, &stored, 0);
    proxy.TransferObjectRoot(stored);
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    write.TransferObjectRoot(stored);
    // Must come before the reader is made: the write cache may still hold bytes, and the vector's
    // address and size are final only afterwards.
    write.GetCache().FinishWriting();
    MemoryCacheReader reader(bytes.data(), bytes.size(), 4096);
    SafeBinaryRead read;
    read.Start(tree, 0, bytes.size(), kReadWriteFromSerializedFile).Open(&reader, 0, bytes.size());
    object.TransferWithSafeBinaryRead(read);
    read.GetCache().Finish();
}
} // namespace

TEST_F(ProceduralMaterialTest, InputsAreClampedToTheirEnumerationsAndRanges)
{
    ProceduralMaterial* material = Make();
    SubstanceInput choice = MakeSubstanceInput("choice", 4, 1, 2, kSubstanceInputKindEnum);
    // The values 2, 5 and 9 differ from their indexes 0, 1 and 2, so a mix-up of value and index
    // shows in the checks below.
    choice.enumValues = {{2, "two"}, {5, "five"}, {9, "nine"}};
    SubstanceInput clamped = MakeSubstanceInput("clamped", 4, 2, 0);
    clamped.flags |= kSubstanceInputClamp;
    clamped.minimum = 0;
    clamped.maximum = 10;
    SubstanceInput rounded = MakeSubstanceInput("rounded", 4, 3, 0);
    SubstanceInput ranged = MakeSubstanceInput("ranged", 0, 4, 0);
    ranged.flags |= kSubstanceInputClamp;
    ranged.minimum = -1;
    ranged.maximum = 1;
    material->GetInputs() = {choice, clamped, rounded, ranged};

    const struct
    {
        const char* name;
        float given, stored;
    } cases[] = {
        {"choice", 5.7f, 5.7f},  // truncates to an item's value: kept as given
        {"choice", 4.0f, 2.0f},  // no item: the first
        {"clamped", 12.6f, 10.0f},
        {"clamped", -3.0f, 0.0f},
        {"rounded", 2.5f, 3.0f},
        {"rounded", -2.5f, -2.0f},  // halves round up
        {"rounded", -3.0f, -3.0f},  // a whole number stays what it is
        {"rounded", -3.0f, -3.0f},
        {"ranged", 7.0f, 1.0f},
        {"ranged", -0.25f, -0.25f},
    };
    for (const auto& c : cases)
    {
        // Rounding works like floor(x + 0.5): 2.5 gives floor(3.0) = 3, -2.5 gives floor(-2.0) =
        // -2 and -3 gives floor(-2.5) = -3. A cast to int in place of the floor would turn that
        // last -2.5 into -2, which the rows for -3 would catch.
        material->SetInputFloat(c.name, c.given);
        EXPECT_EQ(material->GetInputFloat(c.name), c.stored) << c.name << " given " << c.given;
    }
    // The enum getter answers with the item's index, not its value. The last row for this input
    // gave 4, which became the first item's value 2, hence index 0.
    EXPECT_EQ(material->GetInputEnum("choice"), 0);
    material->SetInputEnum("choice", 2);
    EXPECT_EQ(material->GetInputFloat("choice"), 9.0f);
    EXPECT_EQ(material->GetInputEnum("choice"), 2);
    material->SetInputEnum("choice", 3);
    EXPECT_EQ(material->GetInputFloat("choice"), 9.0f) << "an index past the items changes nothing";
}

// The mark is cleared by hand between the steps, since one left from the step before would hide
// whether the next call set it.
TEST_F(ProceduralMaterialTest, AnInputIsMarkedChangedOnlyWhenItsValueChanges)
{
    ProceduralMaterial* material = Make();
    SubstanceInput picture = MakeSubstanceInput("picture", 5, 2, 0, kSubstanceInputKindTexture);
    material->GetInputs() = {MakeSubstanceInput("a", 1, 1, 0), picture};
    material->SetLoadingBehavior(4);
    const float value[4] = {0.5f, 0.25f, 9.0f, 9.0f};
    material->SetInputValue("a", value);
    SubstanceInput& a = *material->FindInput("a");
    EXPECT_TRUE(a.flags & kSubstanceInputChanged);
    EXPECT_TRUE(material->GetFlags() & kProceduralInputsChangedSinceCache) << "behaviour 4 keeps a disk cache";
    EXPECT_EQ(a.value.scalar[2], 0.0f) << "two floats: the others are not taken";
    a.flags &= ~unsigned(kSubstanceInputChanged);
    // Differs from the first array only in the third and fourth numbers, which an input of
    // internal type 1 does not use.
    const float same[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    material->SetInputValue("a", same);
    EXPECT_FALSE(a.flags & kSubstanceInputChanged) << "the same value of its two components";

    SubstanceInput& image = *material->FindInput("picture");
    for (int i = 0; i < 2; ++i)
    {
        image.flags &= ~unsigned(kSubstanceInputChanged);
        material->ApplyInputValue("picture", SubstanceValue());
        EXPECT_TRUE(image.flags & kSubstanceInputChanged) << "a texture input, every time";
    }

    EXPECT_FALSE(material->IsInputCached("a"));
    material->SetInputCached("a", true);
    EXPECT_TRUE(material->IsInputCached("a"));
    material->ClearCache();
    EXPECT_FALSE(material->IsInputCached("a"));
}

TEST_F(ProceduralMaterialTest, AbsentInputsAnswerNothingAndCacheSizesReadOneStepLarger)
{
    ProceduralMaterial* material = Make();
    // Filled with ones, so that the zeros checked next prove the getter writes all four numbers
    // even when the input is missing.
    float vector[4] = {1, 1, 1, 1};
    material->GetInputVector("none", vector);
    EXPECT_EQ(std::vector<float>(vector, vector + 4), std::vector<float>(4, 0.0f));
    EXPECT_EQ(material->GetInputFloat("none"), 0.0f);
    EXPECT_FALSE(material->GetInputBool("none"));
    EXPECT_EQ(material->GetInputEnum("none"), -1);
    EXPECT_FALSE(material->IsInputCached("none"));
    material->SetInputFloat("none", 1.0f);
    EXPECT_FALSE(material->HasInput("none"));

    // Sizes 0 to 2 read back one larger, 3 stays 3, and 4 and 5 read as 0. Passing the getter's
    // answer back to the setter therefore changes the size: 1 would then read as 2.
    const int expected[] = {1, 2, 3, 3, 0, 0};
    for (int size = 0; size < 6; ++size)
    {
        material->SetCacheSize(size);
        EXPECT_EQ(material->GetCacheSize(), expected[size]) << size;
    }
    EXPECT_FALSE(material->RebuildTexturesImmediately());
}

// Marks of the running state, such as cached and changed since the cache, are gone after the round
// trip, while settings like the clamp flag survive. The input comes back with the push mark,
// although nothing has set its value since the reading.
TEST_F(ProceduralMaterialTest, AReadRecordPushesEveryInputAgainAndNamesItsPrototype)
{
    ProceduralMaterial* material = Make();
    material->SetName("bricks");
    material->SetLoadingBehavior(3);
    material->SetFlags(kProceduralStoredLoadingBehavior | kProceduralReadable | kProceduralInputsChangedSinceCache);
    SubstanceInput warm = MakeSubstanceInput("warm", 0, 7, 0.5f);
    warm.flags = kSubstanceInputCached | kSubstanceInputClamp;
    warm.alteredTexturesUID = {3, 9};
    material->GetInputs() = {warm};
    const ByteVector bytes = WriteObject(*material);
    // Writing changes the material itself, not just the bytes: code that needs this mark must look
    // at it before the write.
    EXPECT_EQ(material->GetFlags() & kProceduralInputsChangedSinceCache, 0u) << "cleared by writing";
    EXPECT_EQ(material->GetPrototypeName(), "bricks");

    ProceduralMaterial* read = Make();
    EXPECT_EQ(ReadObject(*read, bytes), bytes.size());
    EXPECT_EQ(read->GetLoadingBehavior(), 3) << "a stored behaviour overrides the flags' bit";
    EXPECT_EQ(read->GetFlags(), unsigned(kProceduralReadable));
    EXPECT_EQ(read->GetPrototypeName(), "bricks");
    ASSERT_EQ(read->GetInputs().size(), 1u);
    const SubstanceInput& input = read->GetInputs()[0];
    EXPECT_EQ(input.flags, unsigned(kSubstanceInputClamp | kSubstanceInputPushNext));
    EXPECT_EQ(input.alteredTexturesUID, (std::set<unsigned>{3, 9}));
    EXPECT_EQ(input.value.scalar[0], 0.5f);
    EXPECT_EQ(input.internalIdentifier, 7u);
}

// Two old flag words are read, one with bits 0x1, 0x4 and 0x10000, the other with 0x4 alone. Bit
// 0x1 becomes the loading behaviour, giving 1 and 0. Both leave the same flags in the material, so
// neither 0x1 nor 0x10000 shows up in GetFlags.
TEST_F(ProceduralMaterialTest, OlderRecordsGiveTheirMaximumSizeAndTheBehaviourOfTheirFlags)
{
    for (unsigned flags : {0x1u | 0x4u | 0x10000u, 0x4u})
    {
        ProceduralMaterialVersion2 stored{"stone", 10, flags, ""};
        ProceduralMaterial* material = Make();
        // Turned off first, so that the check below sees what the reading sets and not a value
        // that was there before.
        material->SetGenerateMipmaps(false);
        ReadThroughTree(*material, stored);
        EXPECT_TRUE(material->GetGenerateMipmaps()) << "a layout without the field generates mip maps";
        EXPECT_EQ(material->GetWidth(), 10);
        EXPECT_EQ(material->GetHeight(), 10);
        EXPECT_EQ(material->GetLoadingBehavior(), int(flags & 1)) << flags;
        EXPECT_EQ(material->GetFlags(), unsigned(kProceduralAnimated)) << flags;
        EXPECT_EQ(material->GetPrototypeName(), "stone") << "an empty prototype name reads as the object's";
    }
}

TEST_F(ProceduralMaterialTest, APresetWritesEveryInputAndReadsBackWhatItMay)
{
    ProceduralMaterial* material = Make();
    SubstanceInput colour = MakeSubstanceInput("colour", 3, 13, 0.25f);
    colour.value.scalar[3] = 1.0f;
    material->GetInputs() = {MakeSubstanceInput("a", 0, 11, 0.5f), MakeSubstanceInput("b", 4, 12, 3.0f), colour,
                             MakeSubstanceInput("image", 5, 14, 0.0f), MakeSubstanceInput("$randomseed", 4, 15, 1.0f),
                             MakeSubstanceInput("$outputsize", 8, 16, 9.0f),
                             MakeSubstanceInput("$normalformat", 4, 17, 0.0f),
                             MakeSubstanceInput("subtype", 0, 18, 0.0f)};
    const std::string preset = material->GetPreset();
    // The type decides how a value is written: 0 gives six decimals, 3 four such numbers joined by
    // commas, 4 a whole number, 8 two whole numbers and 5 an empty string.
    EXPECT_EQ(preset,
              "<sbspresets formatversion=\"1.0\" count=\"1\">\n"
              " <sbspreset pkgurl=\"\" description=\"\" label=\"\">\n"
              " <presetinput identifier=\"a\" uid=\"11\" type=\"0\" value=\"0.500000\"/>\n"
              " <presetinput identifier=\"b\" uid=\"12\" type=\"4\" value=\"3\"/>\n"
              " <presetinput identifier=\"colour\" uid=\"13\" type=\"3\" value=\"0.250000,0.000000,0.000000,1.000000\"/>\n"
              " <presetinput identifier=\"image\" uid=\"14\" type=\"5\" value=\"\"/>\n"
              " <presetinput identifier=\"$randomseed\" uid=\"15\" type=\"4\" value=\"1\"/>\n"
              " <presetinput identifier=\"$outputsize\" uid=\"16\" type=\"8\" value=\"9,0\"/>\n"
              " <presetinput identifier=\"$normalformat\" uid=\"17\" type=\"4\" value=\"0\"/>\n"
              " <presetinput identifier=\"subtype\" uid=\"18\" type=\"0\" value=\"0.000000\"/>\n"
              " </sbspreset>\n"
              "</sbspresets>\n");

    // Under a locale whose decimal point is a comma the text must not change.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    {
        // Commas separate the values of a preset, so a decimal comma would break the format:
        // 0,500000 would read as two values for an input that takes one. Where neither locale is
        // installed the block is skipped.
        EXPECT_EQ(material->GetPreset(), preset);
        EXPECT_TRUE(material->SetPreset(preset));
        EXPECT_EQ(material->GetInputFloat("a"), 0.5f);
        std::setlocale(LC_NUMERIC, "C");
    }

    const std::string changed =
        "<sbspresets formatversion=\"1.0\" count=\"1\">\n"
        " <sbspreset pkgurl=\"\" description=\"\" label=\"\">\n"
        " <presetinput identifier=\"a\" uid=\"11\" type=\"4\" value=\"0.75\"/>\n"   // not its type
        " <presetinput identifier=\"b\" uid=\"12\" type=\"4\" value=\"7,8\"/>\n"     // two values for one
        " <presetinput identifier=\"colour\" uid=\"13\" type=\"3\" value=\"0.5,0.5,0.5,0.5\"/>\n"
        " <presetinput identifier=\"image\" uid=\"14\" type=\"5\" value=\"\"/>\n"
        " <presetinput identifier=\"$randomseed\" uid=\"15\" type=\"4\" value=\"42\"/>\n"
        " <presetinput identifier=\"$outputsize\" uid=\"16\" type=\"8\" value=\"5,5\"/>\n"
        " <presetinput identifier=\"$normalformat\" uid=\"17\" type=\"4\" value=\"1\"/>\n"
        " <presetinput identifier=\"subtype\" uid=\"18\" type=\"0\" value=\"0.5\"/>\n"  // "type" in its name
        " <presetinput identifier=\"a\" uid=\"11\" type=\"0\" value=\"0.125\"/>";     // no closing lines
    // True means that the text was accepted as a preset, not that each line was applied: the first
    // line for a and the one for b are passed over.
    EXPECT_TRUE(material->SetPreset(changed));
    EXPECT_EQ(material->GetInputFloat("a"), 0.125f);
    EXPECT_EQ(material->GetInputFloat("b"), 3.0f);
    float vector[4];
    material->GetInputVector("colour", vector);
    EXPECT_EQ(vector[3], 0.5f);
    EXPECT_EQ(material->GetInputFloat("$randomseed"), 42.0f);
    // Type and number of values fit for this input and the next, yet the import keeps the
    // material's own 9 and 0.
    EXPECT_EQ(material->GetInputFloat("$outputsize"), 9.0f);
    EXPECT_EQ(material->GetInputFloat("$normalformat"), 0.0f);
    EXPECT_EQ(material->GetInputFloat("subtype"), 0.0f);

    // The text now opens with a header that lacks formatversion, and the complete header on its
    // second line does not make up for it.
    EXPECT_FALSE(material->SetPreset("<sbspresets count=\"1\">\n" + changed));
    EXPECT_EQ(material->GetInputFloat("a"), 0.125f);
}

TEST_F(ProceduralMaterialTest, PresetAttributesSplitAtCommasUpToTheClosingQuote)
{
    std::vector<std::string> values;
    // Two commas in a row keep an empty piece between them, so 1,,2 counts as three values; the x
    // after the closing quote is left out.
    EXPECT_EQ(ProceduralMaterial::ParsePresetAttribute("value=\"1,,2\" x", "value", values), 3);
    EXPECT_EQ(values, (std::vector<std::string>{"1", "", "2"}));
    EXPECT_EQ(ProceduralMaterial::ParsePresetAttribute("value=\"", "value", values), 0) << "too short";
    EXPECT_EQ(ProceduralMaterial::ParsePresetAttribute("value=\"3", "value", values), 1) << "no closing quote";
    EXPECT_EQ(ProceduralMaterial::ParsePresetAttribute("value = \"3\"", "value", values), 0);
    size_t position = 0;
    const std::string text = "one\ntwo";
    // The position is the caller's and moves on with each call. At the end of the text the result
    // is an empty string, so comparing the position with the size tells when to stop.
    EXPECT_EQ(ProceduralMaterial::ReadPresetLine(position, text), "one");
    EXPECT_EQ(ProceduralMaterial::ReadPresetLine(position, text), "two");
    EXPECT_EQ(position, text.size());
    EXPECT_EQ(ProceduralMaterial::ReadPresetLine(position, text), "");
}

// The rate counts milliseconds: 42 asks for at least 0.042 s between updates. Starting from 0,
// 0.03 is too early and 0.05 is taken; 0.08 comes only 0.03 later and is skipped; 0.093 comes
// 0.043 later and is taken. The step to 0.01 goes backwards and is taken at once, so a clock that
// starts again does not hold the animation up.
TEST_F(ProceduralMaterialTest, AnimationAdvancesTimeOncePerUpdateRateAndWhenTimeGoesBack)
{
    ProceduralMaterial* material = Make();
    SubstanceInput time;
    time.name = "$time";
    material->GetInputs() = {time};
    material->SetAnimationUpdateRate(42);
    const struct
    {
        float now;
        float expected;
    } steps[] = {{0.03f, 0.0f}, {0.05f, 0.05f}, {0.08f, 0.05f}, {0.093f, 0.093f}, {0.01f, 0.01f}};
    for (const auto& step : steps)
    {
        material->UpdateAnimation(step.now);
        EXPECT_FLOAT_EQ(material->GetInputFloat("$time"), step.expected) << step.now;
    }
    material->SetAnimationUpdateRate(0);
    material->UpdateAnimation(5.0f);
    EXPECT_FLOAT_EQ(material->GetInputFloat("$time"), 0.01f) << "a rate of 0 never animates";
}
