/*
 * Checks two separate pieces: the InputEvent record, whose command name is a string each copy
 * holds for itself, and WeldVertices, which merges equal positions of a mesh. The weld takes
 * positions and 16-bit indices, shrinks the first, rewrites the second and fills a table from old
 * to new vertex numbers. Its result tells whether anything was merged; when it is false, the tests
 * require the mesh to be unchanged.
 */
#include "Runtime/CoreServices/Containers/InputEvent.h"
#include "Runtime/CoreServices/Containers/WeldVertices.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(InputEvent, NewRecordIsZeroApartFromItsType)
{
    InputEvent event;
    // The type is the one field that does not start at zero; a new record carries 11.
    EXPECT_EQ(event.m_Type, 11);
    EXPECT_EQ(event.m_MousePosition, Vector2f(0, 0));
    EXPECT_EQ(event.m_Delta, Vector2f(0, 0));
    EXPECT_EQ(event.m_Button, 0);
    EXPECT_EQ(event.m_Modifiers, 0);
    EXPECT_EQ(event.m_Pressure, 0.0f);
    EXPECT_EQ(event.m_ClickCount, 0);
    EXPECT_EQ(event.m_Character, 0);
    EXPECT_EQ(event.m_KeyCode, 0);
    EXPECT_EQ(event.m_CommandName, nullptr);
}

TEST(InputEvent, CopiesOwnTheirCommandNameAndSelfAssignmentKeepsIt)
{
    InputEvent source;
    source.m_Type = 13;
    source.m_KeyCode = 273;
    source.m_MousePosition = Vector2f(3, 4);
    source.SetCommandName("Copy");

    InputEvent copy(source);
    EXPECT_EQ(copy.m_Type, 13);
    EXPECT_EQ(copy.m_KeyCode, 273);
    EXPECT_EQ(copy.m_MousePosition, Vector2f(3, 4));
    ASSERT_NE(copy.m_CommandName, nullptr);
    // Equal text at a different address shows that the name was duplicated. With a shared pointer,
    // the end of one record would leave the other with a dangling name.
    EXPECT_NE(copy.m_CommandName, source.m_CommandName);
    EXPECT_STREQ(copy.m_CommandName, "Copy");

    InputEvent target;
    target.SetCommandName("Paste");
    // The target already holds a name, so the assignment has to replace it as well as copy the new
    // one.
    target = source;
    EXPECT_STREQ(target.m_CommandName, "Copy");
    EXPECT_NE(target.m_CommandName, source.m_CommandName);

    // The name is copied before the old one is freed: reading freed memory here
    // would be caught by the sanitizer.
    InputEvent& self = target;
    target = self;
    EXPECT_STREQ(target.m_CommandName, "Copy");
    EXPECT_EQ(target.m_KeyCode, 273);

    // Assigning from a record without a name must drop the old one and leave null, not keep the
    // earlier text. The type goes back to 11 with the rest of the fields.
    target = InputEvent();
    EXPECT_EQ(target.m_CommandName, nullptr);
    EXPECT_EQ(target.m_Type, 11);
}

namespace
{
dynamic_array<Vector3f> Positions(std::initializer_list<Vector3f> list)
{
    dynamic_array<Vector3f> positions;
    for (const Vector3f& v : list)
        positions.push_back(v);
    return positions;
}

dynamic_array<uint16_t> Indices(std::initializer_list<uint16_t> list)
{
    dynamic_array<uint16_t> indices;
    for (uint16_t i : list)
        indices.push_back(i);
    return indices;
}

// Turns the index array into a std::vector so that it can be compared with a literal list in one
// expectation.
std::vector<uint16_t> WeldValues(const dynamic_array<uint16_t>& array)
{
    return std::vector<uint16_t>(array.begin(), array.end());
}
} // namespace

TEST(WeldVertices, MergesEqualPositionsAndRewritesTheIndices)
{
    dynamic_array<Vector3f> positions = Positions({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}});
    // Vertex 2 repeats vertex 0, so the remap table is 0, 1, 0. Sending each index through it
    // turns 0, 1, 2, 2, 1, 0 into 0, 1, 0, 0, 1, 0.
    dynamic_array<uint16_t> indices = Indices({0, 1, 2, 2, 1, 0});
    dynamic_array<uint16_t> remap;
    EXPECT_TRUE(WeldVertices(positions, indices, remap));
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0], Vector3f(0, 0, 0));
    EXPECT_EQ(positions[1], Vector3f(1, 0, 0));
    EXPECT_EQ(WeldValues(remap), (std::vector<uint16_t>{0, 1, 0}));
    EXPECT_EQ(WeldValues(indices), (std::vector<uint16_t>{0, 1, 0, 0, 1, 0}));
}

TEST(WeldVertices, KeepsFirstOccurrenceOrderOnALargerMesh)
{
    // A grid of 50 x 50 positions, each written twice in a shuffled order.
    dynamic_array<Vector3f> positions;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 2500; ++i)
        {
            // 7 and 2500 share no factor, so the second pass meets each position exactly once, in
            // another order. For i = 400, 2800 % 2500 gives k = 300, which is the grid point (0,
            // 6).
            const int k = pass == 0 ? i : (i * 7) % 2500;
            positions.push_back(Vector3f(static_cast<float>(k % 50), static_cast<float>(k / 50), 0.5f));
        }
    dynamic_array<uint16_t> indices;
    // The indices start as the identity, so after the weld entry i directly shows where vertex i
    // went.
    for (uint16_t i = 0; i < 5000; ++i)
        indices.push_back(i);
    dynamic_array<uint16_t> remap;
    EXPECT_TRUE(WeldVertices(positions, indices, remap));
    ASSERT_EQ(positions.size(), 2500u);
    for (int i = 0; i < 2500; ++i)
    {
        // The first pass already holds every distinct position in order, so its vertices keep
        // their numbers. Vertex 2500 + i repeats position k and must point at k, the place of the
        // first occurrence.
        EXPECT_EQ(indices[i], i);
        const int k = (i * 7) % 2500;
        EXPECT_EQ(indices[2500 + i], k);
        EXPECT_EQ(positions[k], Vector3f(static_cast<float>(k % 50), static_cast<float>(k / 50), 0.5f));
    }
}

TEST(WeldVertices, DistinctPositionsOrBadIndicesChangeNothing)
{
    const struct
    {
        std::initializer_list<uint16_t> indices;
        // Whether the case must write to the log. Distinct positions are an ordinary outcome and
        // stay silent; index 3 is out of range for three vertices and is reported.
        bool logged;
    } cases[] = {{{0, 1, 2}, false}, {{0, 1, 3}, true}};
    StartLogCapture();
    for (const auto& c : cases)
    {
        // Emptied for each case, so that a message from an earlier one cannot satisfy or spoil the
        // check below.
        CapturedLog().clear();
        // -0 and +0 compare equal, so they weld: keep them out of the distinct case.
        dynamic_array<Vector3f> positions = Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        dynamic_array<uint16_t> indices = Indices(c.indices);
        dynamic_array<uint16_t> remap;
        EXPECT_FALSE(WeldVertices(positions, indices, remap));
        EXPECT_EQ(positions.size(), 3u);
        EXPECT_EQ(positions[2], Vector3f(0, 1, 0));
        // The bad index comes last in its list, so this also shows that the valid indices before
        // it were not rewritten.
        EXPECT_EQ(WeldValues(indices), std::vector<uint16_t>(c.indices));
        EXPECT_EQ(!CapturedLog().empty(), c.logged);
    }

    dynamic_array<Vector3f> none;
    dynamic_array<uint16_t> noIndices, remap;
    // An empty mesh has nothing to merge and gives false.
    EXPECT_FALSE(WeldVertices(none, noIndices, remap));
}
