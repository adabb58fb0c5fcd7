// LineRenderer: its points, visibility and bounds, the scripts' calls, and
// the ribbon it writes into the streaming buffer for the camera being rendered.

#include "Tests/Meshes/RibbonRendererFixture.h"

using LineRendererTest = RibbonRendererTest;

// The steps run on one component, so each starts from the point count the one before it left: two
// points after reset, none, one, then two again. Visibility is judged after a frame update,
// because that is where a line with enough points joins the scene.
TEST_F(LineRendererTest, ResetGivesAWhiteWorldSpaceLineAlongZAndTheCountDecidesVisibility)
{
    LineRenderer* line = NewLine();
    ASSERT_EQ(line->GetPositions().size(), 2u);
    EXPECT_EQ(line->GetPositions()[0], Vector3f(0, 0, 0));
    EXPECT_EQ(line->GetPositions()[1], Vector3f(0, 0, 1));
    EXPECT_TRUE(line->GetUseWorldSpace());
    EXPECT_EQ(Bytes(line->GetParameters().startColor), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(Bytes(line->GetParameters().endColor), (std::vector<int>{255, 255, 255, 255}));
    UpdateAllRenderersForFrame();
    EXPECT_TRUE(line->IsInScene());

    // A negative count is logged and taken as zero, not ignored: the two points are gone. The line
    // is out of the scene at once, with no frame update between the call and the check.
    line->SetVertexCount(-1);
    EXPECT_EQ(CountLogEntries(LogType_Error, "LineRenderer.SetVertexCount: Vertex count can't be set to negative value!"), 1);
    EXPECT_TRUE(line->GetPositions().empty());
    EXPECT_FALSE(line->GetVisible());
    EXPECT_FALSE(line->IsInScene());

    // One point makes no segment, so even after an update the line stays out; the second point is
    // what brings it back.
    line->SetVertexCount(1);
    UpdateAllRenderersForFrame();
    EXPECT_FALSE(line->IsInScene());
    line->SetVertexCount(2);
    UpdateAllRenderersForFrame();
    EXPECT_TRUE(line->IsInScene());

    // Out of range: logged, nothing stored, the bounds still marked changed.
    line->SetPosition(1, Vector3f(4, 0, 0));
    line->GetWorldAABB();
    // With two points the valid indices are 0 and 1, so 2 is the first one past the end and -1
    // tests the lower side. The log is not cleared between them, hence the counts 1 and then 2.
    line->SetPosition(2, Vector3f(9, 9, 9));
    EXPECT_EQ(CountLogEntries(LogType_Error, "LineRenderer.SetPosition index out of bounds!"), 1);
    line->SetPosition(-1, Vector3f(9, 9, 9));
    EXPECT_EQ(CountLogEntries(LogType_Error, "LineRenderer.SetPosition index out of bounds!"), 2);
    EXPECT_EQ(line->GetPositions()[1], Vector3f(4, 0, 0));

    // Components are clamped to 0..1 before they become bytes: 2.0 gives 255, -1.0 gives 0, and
    // 0.5 gives 127.5, which rounds up to 128.
    line->SetColors(ColorRGBAf(2.0f, -1.0f, 0.5f, 1.0f), ColorRGBAf(0, 0, 0, 0));
    EXPECT_EQ(Bytes(line->GetParameters().startColor), (std::vector<int>{255, 0, 128, 255}));
}

TEST_F(LineRendererTest, BoundsHoldThePointsInTheirSpaceWithoutTheWidths)
{
    GameObject* holder = nullptr;
    LineRenderer* line = NewLine(&holder);
    // If widths counted, a width of 8 would add 4 to the extent; the zero extent expected below
    // shows that they do not.
    line->SetWidth(8.0f, 8.0f);
    line->SetPosition(0, Vector3f(1, 2, 3));
    line->SetPosition(1, Vector3f(1, 2, 3));
    AABB box = line->GetWorldAABB();
    EXPECT_EQ(box.m_Center, Vector3f(1, 2, 3));
    EXPECT_EQ(box.m_Extent, Vector3f(0, 0, 0));

    // The points now span x 1 to 3, so the centre is 2. Moving the game object by 10 must leave
    // that as it is while the line is in world space.
    line->SetPosition(1, Vector3f(3, 2, 3));
    holder->GetTransform().SetPosition(Vector3f(10, 0, 0));
    box = line->GetWorldAABB();
    EXPECT_EQ(box.m_Center, Vector3f(2, 2, 3)) << "a world-space line stays where its points are";

    // The same points are now read as local: centre 2 plus the object's 10 gives 12, and the
    // extent is half of the 2 units between them. The flag alone has to refresh the box, as no
    // point changes here.
    line->SetUseWorldSpace(false);
    box = line->GetWorldAABB();
    EXPECT_EQ(box.m_Center, Vector3f(12, 2, 3)) << "a local-space line follows its game object";
    EXPECT_EQ(box.m_Extent, Vector3f(1, 0, 0));
}

TEST_F(LineRendererTest, TheRibbonFacesTheCameraWithInterpolatedWidthsColoursAndCoordinates)
{
    LineRenderer* line = NewLine();
    line->SetVertexCount(3);
    for (int i = 0; i < 3; ++i)
        line->SetPosition(i, Vector3f(float(i), 0, 0));
    // Widths run evenly from 1 to 3, so the middle point gets 2; the half widths expected below
    // are therefore 0.5, 1 and 1.5.
    line->SetWidth(1.0f, 3.0f);
    line->SetColors(ColorRGBAf(1, 0, 0, 1), ColorRGBAf(0, 0, 1, 0));

    for (const bool swizzle : {false, true})
    {
        SCOPED_TRACE(swizzle ? "BGRA device" : "RGBA device");
        GetGraphicsCaps().needsToSwizzleVertexColors = swizzle;
        // Emptied on each pass so that the size check counts this pass's chunk alone.
        device.stream.drawn.clear();
        line->Render(0, channels);
        // The capabilities are global. The flag goes back before the first ASSERT, which would
        // leave the test on failure and hand swapped colours to later tests.
        GetGraphicsCaps().needsToSwizzleVertexColors = false;
        ASSERT_EQ(device.stream.drawn.size(), 1u);
        EXPECT_EQ(device.stream.GetChunkChannels(), kLineChannels);
        EXPECT_EQ(device.stream.GetChunkRenderMode(), int(kChunkTriangleStrip));
        const std::vector<LineVertex> vertices = Vertices(device.stream.drawn[0]);
        // Each point gives two vertices, the lower edge first and then the upper one; the strip
        // and the indices 2i and 2i + 1 below depend on that order.
        ASSERT_EQ(vertices.size(), 6u);
        const float halfWidths[3] = {0.5f, 1.0f, 1.5f};
        // The middle colour lies halfway from opaque red to clear blue: 127.5 rounds to 128 in
        // red, blue and alpha alike.
        const std::vector<int> colors[3] = {{255, 0, 0, 255}, {128, 0, 128, 128}, {0, 0, 255, 0}};
        for (int i = 0; i < 3; ++i)
        {
            // In the camera's space: the point 10 in front, half the width either side across the line.
            const LineVertex& below = vertices[size_t(2 * i)];
            const LineVertex& above = vertices[size_t(2 * i + 1)];
            EXPECT_EQ(below.position, Vector3f(float(i), -halfWidths[i], -10.0f));
            EXPECT_EQ(above.position, Vector3f(float(i), halfWidths[i], -10.0f));
            EXPECT_FLOAT_EQ(below.u, 0.5f * float(i));
            EXPECT_EQ(below.v, 1.0f);
            EXPECT_EQ(above.v, 0.0f);
            std::vector<int> expected = colors[i];
            // A BGRA device wants red and blue exchanged in memory, while green and alpha keep
            // their places.
            if (swizzle)
                std::swap(expected[0], expected[2]);
            EXPECT_EQ(Bytes(below.color), expected);
            EXPECT_EQ(Bytes(above.color), expected);
        }
    }
    // Drawn with the camera-to-world matrix, so the camera's own view puts the vertices back.
    EXPECT_EQ(Matrix4x4f(device.GetWorldMatrix()).GetPosition(), Vector3f(0, 0, 10));
}

TEST_F(LineRendererTest, NothingIsDrawnFromOnePointOrWithoutACamera)
{
    LineRenderer* line = NewLine();
    // A new line already has the two points it needs, so only the missing camera can keep it from
    // drawing.
    camera.current = false;
    line->Render(0, channels);
    EXPECT_TRUE(device.stream.drawn.empty());
    camera.current = true;
    // With the camera back, the single point is the one reason left for drawing nothing.
    line->SetVertexCount(1);
    line->Render(0, channels);
    EXPECT_TRUE(device.stream.drawn.empty());
    // A long line leaves the stack and still draws every point.
    line->SetVertexCount(400);
    line->Render(0, channels);
    ASSERT_EQ(device.stream.drawn.size(), 1u);
    EXPECT_EQ(Vertices(device.stream.drawn[0]).size(), 800u);
}

TEST_F(LineRendererTest, TheFiveColourTableStepsIn8BitBlendsAndTheLastPointGrowsTheBox)
{
    const ColorRGBA32 table[5] = {{0, 0, 0, 255}, {255, 0, 0, 255}, {255, 255, 0, 255}, {0, 0, 255, 128}, {0, 0, 0, 0}};
    LineParameters line;
    line.colorTable = table;
    const int count = 9;
    std::vector<Vector3f> points;
    for (int i = 0; i < count; ++i)
        points.push_back(Vector3f(float(i), 0, 5));
    // The builder writes into memory the caller provides, two vertices a point: 18 for the 9
    // points here.
    std::vector<LineVertex> out(size_t(2 * count));
    MinMaxAABB box;
    line.outVertices = out.data();
    line.bounds = &box;
    Build3DLine(line, points.data(), count);
    for (int i = 0; i < count; ++i)
    {
        // v = t x 262143: the pair from the top two bits, the blend from the next eight.
        const int v = int(float(i) / float(count - 1) * 262143.0f);
        const int k = std::min(v >> 16, 3), f = (v & 0xFFFF) >> 8;
        // Integer division drops the fraction towards zero, so falling channels also stop short:
        // from 255 to 0 at blend 255 the step is -254 and leaves 1.
        const auto blend = [&](uint8_t from, uint8_t to) { return int(from) + (int(to) - int(from)) * f / 256; };
        const std::vector<int> expected = {blend(table[k].r, table[k + 1].r), blend(table[k].g, table[k + 1].g),
                                           blend(table[k].b, table[k + 1].b), blend(table[k].a, table[k + 1].a)};
        EXPECT_EQ(Bytes(out[size_t(2 * i)].color), expected) << i;
    }
    // 8-bit blends fall one step short: t = 0.5 just before the third colour, the end before the fifth.
    EXPECT_EQ(Bytes(out[8].color), (std::vector<int>{255, 254, 0, 255}));
    EXPECT_EQ(Bytes(out[16].color), (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(box.GetMin(), Vector3f(0, 0, 5));
    EXPECT_EQ(box.GetMax(), Vector3f(8, 0, 5));
}

namespace
{
// A line as older data stored it: the world-space flag under its old name.
struct OldLine
{
    bool m_WorldSpace = false;
    static const char* GetTypeString() { return "LineRenderer"; }
    template <class T>
    void Transfer(T& transfer)
    {
        // The reader matches stored fields by name, so this string is what makes the record an old
        // one.
        transfer.Transfer(m_WorldSpace, "m_WorldSpace");
        transfer.Align();
    }
};
} // namespace

// Two routes are tested: a record written and read in the present layout, and one in the old
// layout read through its own type tree.
TEST_F(LineRendererTest, TheStoredRecordKeepsPointsWidthsAndColoursAndOlderDataKeepsItsSpace)
{
    LineRenderer* line = NewLine();
    TypeTree tree;
    BuildObjectTypeTree(*line, tree);
    std::vector<std::string> names;
    for (const TypeTree& child : tree.children)
        names.push_back(child.m_Name.c_str());
    ASSERT_GE(names.size(), 3u);
    // Only the last three names are compared, as other fields come before them; the size check
    // above keeps the iterator arithmetic in range.
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"m_Positions", "m_Parameters", "m_UseWorldSpace"}));

    line->SetVertexCount(3);
    line->SetPosition(2, Vector3f(1, 2, 3));
    line->SetWidth(0.25f, 2.0f);
    line->SetColors(ColorRGBAf(1, 0, 0, 1), ColorRGBAf(0, 0, 1, 0.5f));
    line->SetUseWorldSpace(false);
    // The copy starts from reset values of two points and world space, so the count of three and
    // the cleared flag must come from the record.
    auto* copy = NewComponent<LineRenderer>();
    ReadObject(*copy, WriteObject(*line));
    ASSERT_EQ(copy->GetPositions().size(), 3u);
    EXPECT_EQ(copy->GetPositions()[2], Vector3f(1, 2, 3));
    EXPECT_EQ(copy->GetParameters().endWidth, 2.0f);
    EXPECT_EQ(Bytes(copy->GetParameters().endColor), (std::vector<int>{0, 0, 255, 128}));
    EXPECT_FALSE(copy->GetUseWorldSpace());

    // Reset leaves a world-space line: the old name's false must arrive.
    OldLine old;
    TypeTree oldTree;
    BuildValueTypeTree(old, oldTree, "LineRenderer");
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(0);
    write.GetCache().Open(&memory);
    write.Transfer(old, "Base");
    // Writing has to be finished before the reader below takes the vector's address and size.
    ASSERT_TRUE(write.GetCache().FinishWriting());
    auto* older = NewComponent<LineRenderer>();
    // This checks the premise: were the flag already false, the last expectation would hold
    // without anything having been read.
    ASSERT_TRUE(older->GetUseWorldSpace());
    MemoryCacheReader source(bytes.data(), bytes.size(), 256, "MemoryStream");
    SafeBinaryRead read;
    read.Start(oldTree, 0, bytes.size(), 0).Open(&source, 0, bytes.size());
    older->TransferWithSafeBinaryRead(read);
    read.GetCache().Finish();
    EXPECT_FALSE(older->GetUseWorldSpace());
}
