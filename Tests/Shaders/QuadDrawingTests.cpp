// Quads drawn through immediate mode: the textured unit quad's corners, and
// the clear by quad with the built-in clear shader's pass for the flags.

#include "Runtime/Shaders/QuadDrawing.h"
#include "Tests/Shaders/ShaderAssetFixture.h"

#include <sstream>

namespace
{
// Keeps each vertex with the texture coordinate it was given.
class TexCoordDevice : public FixedFunctionRecordingDevice
{
public:
    // A texture coordinate is state that the next vertex picks up, so it is stored here and joined
    // to the position in ImmediateVertex.
    void ImmediateTexCoordAll(float u, float v, float) override
    {
        m_U = u;
        m_V = v;
    }
    void ImmediateVertex(float x, float y, float z) override
    {
        // The base class still records the vertex, as the tests read the z values from its
        // immediateVertices.
        FixedFunctionRecordingDevice::ImmediateVertex(x, y, z);
        corners.push_back({x, y, m_U, m_V});
    }
    struct Corner
    {
        float x, y, u, v;
    };
    std::vector<Corner> corners;

private:
    // No quad in these tests uses a negative coordinate, so a vertex sent before any texture
    // coordinate would show up as -1.
    float m_U = -1.0f;
    float m_V = -1.0f;
};

// A clear shader whose pass n sets the colour n / 10, so the pass used shows.
std::string ClearShaderText(int passes)
{
    std::ostringstream text;
    text << "Shader \"Hidden/Internal-Clear\" { SubShader {";
    for (int i = 0; i < passes; ++i)
        text << " Pass { Color (" << i / 10.0f << ", 0, 0, 1) }";
    text << " } }";
    return text.str();
}

class QuadDrawingTest : public ShaderAssetTest
{
protected:
    QuadDrawingTest() { SetGfxDevice(&quads); }
    // The destructor's body runs before the members go, so the base fixture's device is back in
    // place before quads is destroyed.
    ~QuadDrawingTest() override { SetGfxDevice(&recorder); }
    TexCoordDevice quads;
};
} // namespace

TEST_F(QuadDrawingTest, TheFlippedUnitQuadPutsTheTopOfTheTextureAtTheBottomCorner)
{
    for (bool flip : {true, false})
    {
        quads.corners.clear();
        DrawTexturedUnitQuad(quads, flip, 0.5f, 1.0f);
        ASSERT_EQ(quads.corners.size(), 4u);
        const TexCoordDevice::Corner& origin = quads.corners[0];
        EXPECT_EQ(origin.x, 0.0f);
        EXPECT_EQ(origin.y, 0.0f);
        EXPECT_EQ(origin.u, 0.0f);
        EXPECT_EQ(origin.v, flip ? 1.0f : 0.0f);
        // Corner 2 lies opposite the origin and gets the full extents passed in, u = 0.5 and v =
        // 1. Flipping swaps only v between the two corners.
        const TexCoordDevice::Corner& far = quads.corners[2];
        EXPECT_EQ(far.x, 1.0f);
        EXPECT_EQ(far.u, 0.5f);
        EXPECT_EQ(far.v, flip ? 0.0f : 1.0f);
        EXPECT_FLOAT_EQ(quads.immediateVertices[2], 0.1f);
    }
}

TEST_F(QuadDrawingTest, ClearingWithAQuadUsesThePassOfTheFlagsAndKeepsTheMatrices)
{
    InstallErrorShader();
    builtins.resources["Internal-Clear.shader"] = MakeShader(ClearShaderText(8));
    const float projection[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    // A projection other than the identity is set first, so the check at the end shows that the
    // clear put it back.
    quads.SetProjectionMatrix(projection);
    const float black[4] = {0, 0, 0, 1};
    ClearWithQuad(9, black, 1.0f, 0);  // bit 3 is no clear bit: pass 9 & 7 = 1
    EXPECT_EQ(quads.CountCalls("SetColor " + std::to_string(0.1f)), 1);
    ASSERT_EQ(quads.corners.size(), 4u);
    EXPECT_EQ(quads.corners[2].x, 1.0f);
    EXPECT_FLOAT_EQ(quads.immediateVertices[2], -100.0f);
    EXPECT_EQ(quads.GetProjectionMatrix()[0], 2.0f);
}

TEST_F(QuadDrawingTest, AClearShaderWithoutItsEightPassesDrawsNothing)
{
    InstallErrorShader();
    builtins.resources["Internal-Clear.shader"] = MakeShader(ClearShaderText(4));
    const float black[4] = {0, 0, 0, 1};
    const size_t before = quads.calls.size();
    // Pass 1 does exist among the four. The clear is refused because of the pass count, before any
    // pass is applied.
    ClearWithQuad(1, black, 1.0f, 0);
    EXPECT_EQ(quads.calls.size(), before);
    EXPECT_TRUE(quads.corners.empty());
}
