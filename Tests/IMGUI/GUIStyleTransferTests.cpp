// The native style's defaults, copies and stored form, through the real back-ends.

#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/ObjectModel/Serialization/RemapPPtrTransfer.h"
#include "Tests/IMGUI/LeftOnlyOffset.h"
#include "Tests/ObjectModel/Serialization/SerializationTestSupport.h"

#include <vector>

namespace
{
// Checks that a GUIStyle keeps its values when it is created, copied, stored and remapped.
// SampleStyle fills a style with telling values, the streamed writer turns it into bytes, and
// three readers bring it back: plain, byte-swapped and guided by a type tree.
// ExpectSameStoredFields compares each result with the source. The list of names in the type tree
// test and the byte sums in the round-trip test describe the same layout, so a change to the
// stored fields has to be made in both.
class GUIStyleTransfer : public SerializationTest
{
};

// Rich text and the two stretch flags are the reverse of a new style's defaults, so a reader that
// skipped them would be noticed. The edges of each offset differ from one another, which exposes
// swapped edges. The length of the name enters the byte sums below, and the remapping test looks
// for the IDs 11 and 21.
GUIStyle SampleStyle()
{
    GUIStyle style;
    style.m_Name = "button";
    // No test here follows this reference; they compare or remap its ID.
    style.m_Normal.background = PPtr<Texture2D>::FromInstanceID(11);
    style.m_OnFocused.textColor = ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f);
    style.m_Border = RectOffset{1, 2, 3, 4};
    style.m_Overflow = RectOffset{-1, -2, -3, -4};
    style.m_Font = PPtr<Font>::FromInstanceID(21);
    style.m_FontSize = 14;
    style.m_FontStyle = 1;
    style.m_Alignment = 4;
    style.m_WordWrap = true;
    style.m_RichText = false;
    style.m_TextClipping = 1;
    style.m_ImagePosition = GUIStyle::kImageAbove;
    style.m_ContentOffset = Vector2f(2.0f, -3.0f);
    style.m_FixedWidth = 80.0f;
    style.m_FixedHeight = 20.0f;
    style.m_StretchWidth = false;
    style.m_StretchHeight = true;
    return style;
}

// Takes one background and one colour channel as samples of the eight states. The clip offset is
// not compared because it is not among the stored fields, although InitCopy does copy it. EXPECT
// rather than ASSERT lets one run report each field that differs.
void ExpectSameStoredFields(const GUIStyle& a, const GUIStyle& b)
{
    EXPECT_EQ(a.m_Name, b.m_Name);
    EXPECT_EQ(a.m_Normal.background, b.m_Normal.background);
    EXPECT_EQ(a.m_OnFocused.textColor.b, b.m_OnFocused.textColor.b);
    EXPECT_EQ(a.m_Border, b.m_Border);
    EXPECT_EQ(a.m_Overflow, b.m_Overflow);
    EXPECT_EQ(a.m_Font, b.m_Font);
    EXPECT_EQ(a.m_FontSize, b.m_FontSize);
    EXPECT_EQ(a.m_FontStyle, b.m_FontStyle);
    EXPECT_EQ(a.m_Alignment, b.m_Alignment);
    EXPECT_EQ(a.m_WordWrap, b.m_WordWrap);
    EXPECT_EQ(a.m_RichText, b.m_RichText);
    EXPECT_EQ(a.m_TextClipping, b.m_TextClipping);
    EXPECT_EQ(a.m_ImagePosition, b.m_ImagePosition);
    EXPECT_EQ(a.m_ContentOffset, b.m_ContentOffset);
    EXPECT_EQ(a.m_FixedWidth, b.m_FixedWidth);
    EXPECT_EQ(a.m_FixedHeight, b.m_FixedHeight);
    EXPECT_EQ(a.m_StretchWidth, b.m_StretchWidth);
    EXPECT_EQ(a.m_StretchHeight, b.m_StretchHeight);
}

class RecordingRemapper : public RemapInstanceIDCallback
{
public:
    std::vector<InstanceID> seen;
    // Adding 1000 makes a rewritten ID easy to tell from an untouched one, and seen keeps the
    // order of the visits. A null reference, ID 0, comes back as 1000.
    InstanceID RemapInstanceID(InstanceID instanceID, TransferMetaFlags) override
    {
        seen.push_back(instanceID);
        return instanceID + 1000;
    }
};
} // namespace

TEST_F(GUIStyleTransfer, NewStylesAndCopies)
{
    // Init and InitCopy hand the style to the caller, who gives each one back through Cleanup as
    // at the end of this test.
    GUIStyle* style = GUIStyle::Init();
    // The default text colour is opaque: red is 0 while alpha is 1.
    EXPECT_EQ(style->m_Hover.textColor.a, 1.0f);
    EXPECT_EQ(style->m_Hover.textColor.r, 0.0f);
    EXPECT_FALSE(style->m_Hover.HasBackground());
    EXPECT_TRUE(style->m_RichText);
    EXPECT_TRUE(style->m_StretchWidth);
    EXPECT_FALSE(style->m_StretchHeight);
    EXPECT_EQ(style->m_Padding, RectOffset{});

    style->m_Name = "label";
    // Not a stored field, so this copy is the one place in these tests where its value is seen to
    // survive.
    style->m_ClipOffset = Vector2f(5.0f, 6.0f);
    GUIStyle* copy = GUIStyle::InitCopy(style);
    EXPECT_EQ(copy->m_Name, "label");
    EXPECT_EQ(copy->m_ClipOffset, Vector2f(5.0f, 6.0f));
    // A null source gives a new default style, not a null result.
    GUIStyle* fromNull = GUIStyle::InitCopy(nullptr);
    EXPECT_TRUE(fromNull->m_Name.empty());
    GUIStyle::Cleanup(style);
    GUIStyle::Cleanup(copy);
    GUIStyle::Cleanup(fromNull);
}

TEST_F(GUIStyleTransfer, TypeTreeNamesTheStoredFieldsInOrder)
{
    GUIStyle style;
    TypeTree tree;
    BuildTypeTree(style, tree, "GUIStyle");
    // The order matters as much as the names: streamed bytes carry no field names, so a field is
    // found by its position alone.
    const char* const names[] = {"m_Name",          "m_Normal",        "m_Hover",       "m_Active",      "m_Focused",
                                 "m_OnNormal",      "m_OnHover",       "m_OnActive",    "m_OnFocused",   "m_Border",
                                 "m_Margin",        "m_Padding",       "m_Overflow",    "m_Font",        "m_FontSize",
                                 "m_FontStyle",     "m_Alignment",     "m_WordWrap",    "m_RichText",    "m_TextClipping",
                                 "m_ImagePosition", "m_ContentOffset", "m_FixedWidth",  "m_FixedHeight", "m_StretchWidth",
                                 "m_StretchHeight"};
    // Has to stop the test on a mismatch, since the loop below indexes names once per child and
    // would run past its end.
    ASSERT_EQ(tree.children.size(), std::size(names));
    size_t i = 0;
    for (const TypeTree& field : tree.children)
        EXPECT_EQ(field.m_Name, names[i++]);

    const TypeTree* normal = tree.FindChild("m_Normal");
    EXPECT_EQ(normal->m_Type, "GUIStyleState");
    EXPECT_EQ(normal->FindChild("m_Background")->m_Type, "PPtr<Texture2D>");
    EXPECT_EQ(normal->FindChild("m_TextColor")->m_Type, "ColorRGBA");
    const TypeTree* border = tree.FindChild("m_Border");
    EXPECT_EQ(border->m_Type, "RectOffset");
    // Guards the call to back() below, which needs at least one child.
    ASSERT_EQ(border->children.size(), 4u);
    EXPECT_EQ(border->children.back().m_Name, "m_Bottom");
    EXPECT_EQ(tree.FindChild("m_Font")->m_Type, "PPtr<Font>");
    EXPECT_EQ(tree.FindChild("m_ContentOffset")->m_Type, "Vector2f");
}

TEST_F(GUIStyleTransfer, StoredBytesPadAfterTheFlagPairsAndRoundTripEveryWay)
{
    GUIStyle source = SampleStyle();
    ByteVector bytes = WriteStreamed(source);
    // Name (4 + 6, padded to 12), 8 states of 24, 4 offsets of 16, font 8,
    // 3 ints, 2 bools + 2 padding, 2 ints, vector 8, 2 floats, 2 bools + 2 padding.
    const size_t nameBytes = 12;
    // With the numbers put in: 12 + 192 + 64 + 8 + 12 = 288. A state takes 24 bytes, 8 for the
    // background reference and 16 for the four colour floats. The whole style is then 288 + 32 =
    // 320 bytes.
    const size_t flagsAt = nameBytes + 8 * 24 + 4 * 16 + 8 + 12;
    ASSERT_EQ(bytes.size(), flagsAt + 4 + 8 + 8 + 8 + 4);
    EXPECT_EQ(bytes[flagsAt], 1);      // word wrap
    EXPECT_EQ(bytes[flagsAt + 1], 0);  // rich text
    // The two padding bytes, written as zero, bring the next int back to a multiple of 4.
    EXPECT_EQ(bytes[flagsAt + 2], 0);
    EXPECT_EQ(bytes[flagsAt + 3], 0);
    // The last four bytes are the two stretch flags and their padding, hence the offsets of 4 and
    // 3 from the end.
    EXPECT_EQ(bytes[bytes.size() - 4], 0);  // stretch width
    EXPECT_EQ(bytes[bytes.size() - 3], 1);  // stretch height

    GUIStyle streamed;
    // The reader returns how many bytes it used. Using all of them shows that it skips the same
    // padding as the writer adds.
    EXPECT_EQ(ReadStreamed(streamed, bytes), bytes.size());
    ExpectSameStoredFields(streamed, source);

    GUIStyle swapped;
    // Writer and reader must agree on the swap flag, or the lengths and numbers would be read in
    // the wrong byte order.
    ByteVector swappedBytes = WriteStreamed<true>(source);
    EXPECT_EQ(ReadStreamed<true>(swapped, swappedBytes), swappedBytes.size());
    ExpectSameStoredFields(swapped, source);

    TypeTree tree;
    BuildTypeTree(source, tree, "GUIStyle");
    GUIStyle safe;
    // Reads the unswapped bytes with the help of the tree that describes them, so the tree has to
    // be built from the same type as was written.
    ReadSafe(safe, tree, bytes, "GUIStyle");
    ExpectSameStoredFields(safe, source);
}

TEST_F(GUIStyleTransfer, AnOffsetStoredWithOnlyItsLeftEdgeReadsTheRestAsZero)
{
    LeftOnlyOffset stored;
    TypeTree tree;
    // The tree bears the type name RectOffset but has a single child, m_Left, so the reader finds
    // no data for the other three edges.
    BuildTypeTree(stored, tree, "RectOffset");
    RectOffset read;
    ReadSafe(read, tree, WriteStreamed(stored), "RectOffset");
    // The 7 is the initial value in LeftOnlyOffset; the other edges keep the zeros of a new
    // RectOffset.
    EXPECT_EQ(read, (RectOffset{7, 0, 0, 0}));
}

TEST_F(GUIStyleTransfer, RemappingVisitsTheEightBackgroundsAndTheFont)
{
    GUIStyle style = SampleStyle();
    RecordingRemapper remapper;
    RemapPPtrTransfer remap(0, true);
    remap.SetRemapCallback(&remapper);
    remap.Transfer(style, "Base");
    // Eight backgrounds and one font. Unset references are visited too, or there would be just
    // two.
    ASSERT_EQ(remapper.seen.size(), 9u);
    // Visits follow the stored order: the normal state's background comes first and the font,
    // stored after the states, last.
    EXPECT_EQ(remapper.seen.front(), 11);
    EXPECT_EQ(remapper.seen.back(), 21);
    EXPECT_EQ(style.m_Normal.background.GetInstanceID(), 1011);
    // The hover background was never set, so its ID 0 was remapped like the others and the result
    // written back.
    EXPECT_EQ(style.m_Hover.background.GetInstanceID(), 1000);
    EXPECT_EQ(style.m_Font.GetInstanceID(), 1021);
}
