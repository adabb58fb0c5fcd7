// Light probes (the walk, interpolation and the stored-index checks) and the
// lightmap settings (appending, the texture cache, binding a renderer's lightmap).

#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/Lighting/BakedLighting.h"
#include "Runtime/Rendering/Lighting/LightProbes.h"
#include "Runtime/Rendering/Managers/LightmapSettings.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/RenderLoopKeywords.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Creates an object by the class ID of T and resets it, so a test starts from the values Reset
// gives. The caller owns the result and has to pass it to DestroyOneObject. The cast relies on the
// class ID belonging to T itself.
template <class T>
T* NewProbeObject()
{
    T* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    return object;
}

// A renderer that can stand on the stack of a test. It answers the light probe question from a
// plain flag, while the remembered cell and the lightmap index come from the base class.
class ProbeRenderer : public RendererBase
{
public:
    explicit ProbeRenderer(RendererType type = kRendererMesh) : RendererBase(type) {}
    bool GetUseLightProbes() const override { return useProbes; }
    bool useProbes = true;
};

// Divides by the length, so a zero vector must not come in. The probes below all lie away from the
// centre they are measured from.
Vector3f Normalized(const Vector3f& v)
{
    return v / std::sqrt(Dot(v, v));
}

// Two cells sharing the face (1, 2, 3) and six hull cells around them.
// Probe i's coefficients are i + k / 100 for float k.
LightProbes* MakeTwoCellProbes()
{
    dynamic_array<Vector3f> positions;
    for (const Vector3f& p : {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1),
                              Vector3f(1, 1, 1)})
        positions.push_back(p);
    // The centre has to lie inside the hull, or some rays would not point outward. Its coordinates
    // add up to 1.2, just past the shared face where they add up to 1, so it lies in the second
    // cell.
    const Vector3f centre(0.4f, 0.4f, 0.4f);
    dynamic_array<Vector3f> rays;
    dynamic_array<LightProbeCoefficients> coefficients;
    for (size_t i = 0; i < positions.size(); ++i)
    {
        rays.push_back(Normalized(positions[i] - centre));
        LightProbeCoefficients c;
        // Each float of each probe gets its own value, so a mixed-up probe or coefficient shows in
        // a comparison. Float 26 of probe 4, for example, is 4.26.
        for (int k = 0; k < kSHFloatCount; ++k)
            c.sh[k] = float(i) + float(k) / 100.0f;
        coefficients.push_back(c);
    }
    // The two inner cells come first, and tests rely on hull cells starting at index 2. A fourth
    // corner of -1 marks a hull cell. The six hull triangles are the outer faces of both inner
    // cells; the shared face is not among them.
    const int corners[8][4] = {{0, 1, 2, 3}, {1, 2, 3, 4},  {0, 1, 2, -1}, {0, 1, 3, -1},
                               {0, 2, 3, -1}, {1, 2, 4, -1}, {1, 3, 4, -1}, {2, 3, 4, -1}};
    dynamic_array<Tetrahedron> cells;
    for (const auto& c : corners)
    {
        Tetrahedron cell;
        for (int i = 0; i < 4; ++i)
            cell.indices[i] = c[i];
        cells.push_back(cell);
    }
    // The builder works on the cells in place and has to run before SetData, which hands its
    // results to the asset. A failure is recorded here, but the helper still returns an object.
    EXPECT_TRUE(BuildLightProbeCells(positions, rays, cells));
    LightProbes* probes = NewProbeObject<LightProbes>();
    probes->SetData(positions, coefficients, cells, rays);
    return probes;
}

// The outputs of one lookup. The coefficients and weights start uninitialised, so a zero found in
// them later was written by the lookup.
struct Interpolated
{
    float sh[kSHFloatCount];
    float weights[4];
    float t = 0.0f;
    int cell = -1;
};

// The cell goes in as the starting point and comes back as the cell found, or -1 for none. With a
// renderer, the lookup starts from the cell that renderer remembers and stores the new one there.
Interpolated Interpolate(const LightProbes& probes, const Vector3f& position, RendererBase* renderer = nullptr,
                         int start = -1)
{
    Interpolated out;
    out.cell = start;
    probes.GetInterpolatedLightProbe(position, renderer, out.sh, out.cell, out.weights, out.t);
    return out;
}

// Gives each test its own two-cell probe set and destroys it afterwards, so a test may not destroy
// it itself.
class LightProbesTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        probes = MakeTwoCellProbes();
    }
    void TearDown() override { DestroyOneObject(probes); }
    LightProbes* probes = nullptr;
};
} // namespace

TEST_F(LightProbesTest, EveryCellGetsItsNeighboursAndTheBuilderFacesHullTrianglesOutward)
{
    const dynamic_array<Tetrahedron>& cells = probes->GetTetrahedra();
    // Neighbour n lies across the face opposite corner n. Corner 0 of the first cell is probe 0,
    // so its entry 0 leads over the shared face to the second cell.
    EXPECT_EQ(cells[0].neighbors[0], 1);  // across (1, 2, 3)
    EXPECT_EQ(cells[1].neighbors[3], 0);  // corner 3 of the second cell is probe 4
    for (size_t i = 0; i < cells.size(); ++i)
        for (int face = 0; face < 4; ++face)
            EXPECT_GE(cells[i].neighbors[face], 0) << "cell " << i << " face " << face;
    // For a hull cell the fourth weight tells the side: -1 means the point is behind the triangle.
    // A triangle wound the wrong way would take this inner point for one in front of it.
    for (size_t i = 2; i < cells.size(); ++i)
    {
        EXPECT_TRUE(cells[i].IsHull());
        // A point of the hull's inner cell lies behind the triangle.
        float weights[4], t;
        ASSERT_TRUE(probes->GetTetrahedronWeights(int(i), Vector3f(0.45f, 0.45f, 0.45f), weights, t));
        EXPECT_EQ(weights[3], -1.0f) << "cell " << i;
    }
}

TEST_F(LightProbesTest, AtAProbeItsWeightIsOneAndItsCoefficientsComeBackUnchanged)
{
    for (int probe = 0; probe < 5; ++probe)
    {
        // A probe is a corner of several cells, and the walk may end in any of them. The test
        // therefore looks up which corner holds the probe instead of expecting a fixed cell.
        const Interpolated at = Interpolate(*probes, probes->GetPositions()[size_t(probe)]);
        ASSERT_GE(at.cell, 0) << probe;
        const Tetrahedron& cell = probes->GetTetrahedra()[size_t(at.cell)];
        for (int i = 0; i < 4; ++i)
        {
            if (cell.indices[i] == probe)
            {
                EXPECT_NEAR(at.weights[i], 1.0f, 1e-5f) << probe;
            }
        }
        // This also covers a walk that ended in a cell without the probe, where the weight check
        // above finds no corner to compare.
        for (int k = 0; k < kSHFloatCount; ++k)
            EXPECT_NEAR(at.sh[k], probes->GetCoefficients()[size_t(probe)].sh[k], 1e-4f) << probe << " " << k;
    }
}

TEST_F(LightProbesTest, OutsideTheHullAHullCellBlendsItsThreeCorners)
{
    const Vector3f position(-1.0f, 0.2f, 0.3f);  // beyond the face x = 0
    const Interpolated out = Interpolate(*probes, position);
    // Index 2 is the first hull cell, so this rules out both inner cells and the -1 of a failed
    // walk before the index is used.
    ASSERT_GE(out.cell, 2);
    const Tetrahedron& cell = probes->GetTetrahedra()[size_t(out.cell)];
    ASSERT_TRUE(cell.IsHull());
    // The value t is how far the corners slide along their rays until their triangle holds the
    // position. It is above zero because the position lies outside the hull.
    EXPECT_GT(out.t, 0.0f);
    // A hull cell has no fourth probe, so nothing may be blended in for it.
    EXPECT_EQ(out.weights[3], 0.0f);
    EXPECT_NEAR(out.weights[0] + out.weights[1] + out.weights[2], 1.0f, 1e-5f);
    float expected = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_GE(out.weights[i], -1e-5f);
        // Float 0 of probe i is exactly i, so the blend must equal the weighted sum of the probe
        // numbers. Weights 0.2, 0.3 and 0.5 on probes 0, 2 and 3 would give 2.1.
        expected += out.weights[i] * float(cell.indices[i]);
    }
    EXPECT_NEAR(out.sh[0], expected, 1e-4f);
    // The three corners moved along their rays hold the position.
    const Vector3f q[3] = {probes->GetPositions()[size_t(cell.indices[0])] +
                               probes->GetHullRays()[size_t(cell.indices[0])] * out.t,
                           probes->GetPositions()[size_t(cell.indices[1])] +
                               probes->GetHullRays()[size_t(cell.indices[1])] * out.t,
                           probes->GetPositions()[size_t(cell.indices[2])] +
                               probes->GetHullRays()[size_t(cell.indices[2])] * out.t};
    // The weights adding up to 1 does not prove them right. Applying them to the moved corners
    // must rebuild the position, which ties the weights and t together.
    const Vector3f blended = q[0] * out.weights[0] + q[1] * out.weights[1] + q[2] * out.weights[2];
    EXPECT_NEAR(blended.x, position.x, 1e-3f);
    EXPECT_NEAR(blended.y, position.y, 1e-3f);
    EXPECT_NEAR(blended.z, position.z, 1e-3f);
}

TEST_F(LightProbesTest, ARendererMovingIntoTheNextCellReachesItInOneStepFromItsRememberedCell)
{
    ProbeRenderer renderer;
    // Called for its effect on the renderer. The coordinates add up to 0.3, less than 1, so the
    // point is in the first cell and that cell is remembered.
    Interpolate(*probes, Vector3f(0.1f, 0.1f, 0.1f), &renderer);
    EXPECT_EQ(renderer.GetLightProbeCellHint(), 0);

    float weights[4], t;
    int steps = -1;
    // These coordinates add up to 1.5, past the shared face, so the walk crosses one face from
    // cell 0 to cell 1. The step count starts at -1 to show that the call writes it.
    EXPECT_EQ(probes->FindTetrahedron(Vector3f(0.5f, 0.5f, 0.5f), renderer.GetLightProbeCellHint(), weights, t,
                                      &steps), 1);
    EXPECT_EQ(steps, 1);
    const Interpolated moved = Interpolate(*probes, Vector3f(0.5f, 0.5f, 0.5f), &renderer);
    EXPECT_EQ(moved.cell, 1);
    EXPECT_EQ(renderer.GetLightProbeCellHint(), 1);
    // Staying put takes no step at all.
    EXPECT_EQ(probes->FindTetrahedron(Vector3f(0.5f, 0.5f, 0.5f), 1, weights, t, &steps), 1);
    EXPECT_EQ(steps, 0);
}

TEST_F(LightProbesTest, StoredIndicesOutsideTheArraysEndTheWalkWithZeroAndNoCell)
{
    // One stored number to overwrite, and the cell the renderer remembers when the walk starts.
    struct Case
    {
        const char* what;
        int cell, field, value;  // field 0-3 a corner, 4-7 a neighbour
        int start;
    };
    // The set has probes 0 to 4 and cells 0 to 7, so 99, 42 and 8 are out of range. Field 4 is the
    // neighbour across the shared face, which the walk has to take. The last row leaves the cells
    // as they are and has only a bad starting cell.
    const Case cases[] = {
        {"corner past the probes", 0, 1, 99, 0},
        {"negative inner corner", 1, 3, -7, 1},
        {"neighbour past the cells", 0, 4, 42, 0},
        {"negative neighbour", 0, 4, -3, 0},
        {"remembered cell past the cells", 0, 0, 0, 8},
    };
    for (const Case& c : cases)
    {
        // A fresh set for each case keeps one broken number from reaching the next.
        LightProbes* broken = MakeTwoCellProbes();
        dynamic_array<Tetrahedron> cells = broken->GetTetrahedra();
        // Field 0 with value 0 stands for no change and writes the corner's own value back.
        if (c.field < 4)
            cells[size_t(c.cell)].indices[c.field] = c.field == 0 && c.value == 0 ? cells[0].indices[0] : c.value;
        else
            cells[size_t(c.cell)].neighbors[c.field - 4] = c.value;
        // The changed cells go in without another run of the builder, so the bad number reaches
        // the lookup and has to be caught there.
        broken->SetData(broken->GetPositions(), broken->GetCoefficients(), cells, broken->GetHullRays());
        ProbeRenderer renderer;
        renderer.SetLightProbeCellHint(c.start);
        // Far on the other side of the first cell's face (1, 2, 3), so the walk must move.
        const Interpolated out = Interpolate(*broken, Vector3f(0.6f, 0.6f, 0.6f), &renderer);
        // The renderer's remembered cell is reset along with the result, so its next lookup does
        // not start from the cell that failed.
        EXPECT_EQ(out.cell, -1) << c.what;
        EXPECT_EQ(renderer.GetLightProbeCellHint(), -1) << c.what;
        for (float v : out.sh)
            EXPECT_EQ(v, 0.0f) << c.what;
        DestroyOneObject(broken);
    }
}

TEST_F(LightProbesTest, AnEmptyAssetGivesZeroCoefficientsAndNoCell)
{
    LightProbes* empty = NewProbeObject<LightProbes>();
    // The start of 4 shows that the lookup sets the cell to -1 itself and does not just leave the
    // value it was given.
    const Interpolated out = Interpolate(*empty, Vector3f(1, 2, 3), nullptr, 4);
    EXPECT_EQ(out.cell, -1);
    for (float v : out.sh)
        EXPECT_EQ(v, 0.0f);
    for (float w : out.weights)
        EXPECT_EQ(w, 0.0f);
    DestroyOneObject(empty);
}

TEST_F(LightProbesTest, CoefficientsOfTheWrongLengthAreRefusedAndKeepTheOldOnes)
{
    LightProbes* one = NewProbeObject<LightProbes>();
    dynamic_array<Vector3f> positions(1, Vector3f(0, 0, 0));
    // One probe and no cells are enough here, because replacing coefficients depends on the probe
    // count. The positions are passed again as the rays.
    one->SetData(positions, dynamic_array<LightProbeCoefficients>(1, LightProbeCoefficients()), {}, positions);
    float data[kSHFloatCount];
    for (int k = 0; k < kSHFloatCount; ++k)
        data[k] = float(k);
    // The length counts floats, and one probe takes 27. Dividing 26 by 27 gives 0 whole sets,
    // which is the 0 in the message.
    EXPECT_FALSE(one->SetBakedCoefficients(data, 26));
    EXPECT_TRUE(LogContains("Number of coefficient sets (0) has to be equal to current light probe count (1)."));
    // A null pointer is refused even when the length is right.
    EXPECT_FALSE(one->SetBakedCoefficients(nullptr, 27));
    // The refused data holds 5 at this place, so the 0 shows that neither call wrote anything.
    EXPECT_EQ(one->GetCoefficients()[0].sh[5], 0.0f);
    EXPECT_TRUE(one->SetBakedCoefficients(data, 27));
    EXPECT_EQ(one->GetCoefficients()[0].sh[5], 5.0f);
    DestroyOneObject(one);
}

TEST_F(LightProbesTest, TheStoredFormReadsBackAsWritten)
{
    const ByteVector bytes = WriteObject(*probes);
    LightProbes* copy = NewProbeObject<LightProbes>();
    // The reader must use up exactly the bytes written; a field missing on one side would shift
    // this count.
    EXPECT_EQ(ReadObject(*copy, bytes), bytes.size());
    ASSERT_EQ(copy->GetCellCount(), probes->GetCellCount());
    ASSERT_EQ(copy->GetProbeCount(), probes->GetProbeCount());
    // Comparing the raw bytes covers the neighbours and whatever else a cell stores, not just its
    // corners.
    for (int i = 0; i < copy->GetCellCount(); ++i)
        EXPECT_EQ(std::memcmp(&copy->GetTetrahedra()[size_t(i)], &probes->GetTetrahedra()[size_t(i)],
                              sizeof(Tetrahedron)),
                  0);
    // The last float of the last probe, which an array cut short would lose.
    EXPECT_EQ(copy->GetCoefficients()[4].sh[26], probes->GetCoefficients()[4].sh[26]);
    EXPECT_EQ(copy->GetHullRays()[2].y, probes->GetHullRays()[2].y);
    DestroyOneObject(copy);
}

namespace
{
// Puts a recording device and fresh settings in place, so the free functions that look up the
// current settings find these. Objects added to the list are destroyed after each test.
class LightmapSettingsTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        SetGfxDevice(&device);
        settings = CreateManagerInSlot<LightmapSettings>(kManagerSlotLightmapSettings);
        // Drops messages from the setup, so the log checks see those of the test alone.
        CapturedLog().clear();
    }
    void TearDown() override
    {
        // The slot is emptied before the settings are destroyed, so it does not keep a dangling
        // pointer. The device goes last, after the textures and the shader system are gone.
        SetManagerInSlot(kManagerSlotLightmapSettings, nullptr);
        DestroyOneObject(settings);
        for (Object* object : made)
            DestroyOneObject(object);
        CleanupShaderSystem();
        SetGfxDevice(nullptr);
    }
    // The texture is noted for destruction. A test that destroys one itself has to take it off the
    // list, or it would be destroyed twice.
    Texture2D* MakeTexture()
    {
        Texture2D* texture = NewProbeObject<Texture2D>();
        made.push_back(texture);
        return texture;
    }
    // Makes equal entries that share one texture. Entries without a texture still count towards
    // the lightmap limit.
    static dynamic_array<LightmapData> Entries(size_t count, Texture2D* texture = nullptr)
    {
        LightmapData entry;
        entry.m_Lightmap = texture;
        return dynamic_array<LightmapData>(count, entry);
    }

    RecordingGfxDevice device;
    LightmapSettings* settings = nullptr;
    std::vector<Object*> made;
};
} // namespace

TEST_F(LightmapSettingsTest, AppendingStopsAtTwoHundredFiftyFourAndSaysHowManyWentIn)
{
    const std::string kMessage = "lightmaps limit. Appending only ";
    // With 250 stored, 4 of the next 10 fit below the limit of 254. The rest are dropped, and the
    // message names both numbers.
    settings->SetLightmaps(Entries(250));
    settings->AppendLightmaps(Entries(10));
    EXPECT_EQ(settings->GetLightmaps().size(), 254u);
    EXPECT_TRUE(LogContains("Can't append 10 lightmaps, since that would exceed the 254 lightmaps limit. Appending "
                            "only 4 lightmaps. Objects that use lightmaps past that limit won't get proper lightmaps."));
    CapturedLog().clear();
    settings->AppendLightmaps(Entries(1));
    EXPECT_EQ(settings->GetLightmaps().size(), 254u);
    EXPECT_TRUE(LogContains("Can't append 1 lightmaps, since that would exceed the 254 lightmaps limit. Appending only 0"));
    CapturedLog().clear();
    // Appending nothing stays silent even when the list is full.
    settings->AppendLightmaps({});
    EXPECT_TRUE(CapturedLog().empty());
    // The texture cache has one slot per lightmap, including entries without textures, so both can
    // be read with the same index.
    EXPECT_EQ(settings->GetLightmapTextures().size(), 254u);
}

TEST_F(LightmapSettingsTest, DualLightmapsInForwardNeedDualMode)
{
    // The field holds the stored wish. The question asked when rendering also needs the dual mode,
    // so the same field gives false once the mode changes.
    settings->SetUseDualLightmapsInForwardField(true);
    EXPECT_TRUE(settings->UseDualLightmapsInForward());  // the default mode is dual
    settings->SetLightmapsMode(kDirectionalLightmapsMode);
    EXPECT_FALSE(settings->UseDualLightmapsInForward());
    EXPECT_FALSE(UseDualLightmapsInForward());
    EXPECT_STREQ(GetLightmapsModeName(kDirectionalLightmapsMode), "Directional Lightmaps");
}

TEST_F(LightmapSettingsTest, ARendererDrawsWithItsLightmapOnlyWhenItsIndexNamesOneThatExists)
{
    Texture2D* checker = MakeTexture();
    Texture2D* gone = MakeTexture();
    dynamic_array<LightmapData> entries = Entries(1, checker);
    entries.push_back(Entries(1, gone)[0]);
    // Destroyed before the settings see the entries, so entry 1 refers to a texture that no longer
    // exists. It was the last one made, which is why removing the last list element is right.
    DestroyOneObject(gone);
    made.pop_back();
    settings->SetLightmaps(entries);
    EXPECT_EQ(settings->GetLightmapTextures()[1].lightmap, 0);  // a destroyed texture caches as none

    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    ProbeRenderer renderer;
    struct Case
    {
        int index;
        bool lightmapped;
    };
    // Index 0 has a texture, 1 has lost its texture, 2 is past the end and -1 means none. The good
    // index comes first, so the next case also shows the keyword being switched off again.
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, false}, Case{-1, false}})
    {
        renderer.SetLightmapIndex(c.index);
        EXPECT_EQ(IsRendererLightmapped(renderer), c.lightmapped) << c.index;
        EXPECT_EQ(SetupRendererLightmap(renderer.GetLightmapIndex(), Vector4f(1, 1, 0, 0), false), c.lightmapped);
        EXPECT_EQ(keywords.IsEnabled(RenderLoopKeywords::LightmapOn), c.lightmapped) << c.index;
        EXPECT_EQ(keywords.IsEnabled(RenderLoopKeywords::LightmapOff), !c.lightmapped) << c.index;
    }
}

TEST_F(LightmapSettingsTest, ProbesLightRenderersThatAskExceptIntermediateOnes)
{
    LightProbes* probes = MakeTwoCellProbes();
    made.push_back(probes);
    ProbeRenderer mesh;
    ProbeRenderer intermediate(kRendererIntermediate);
    EXPECT_FALSE(RendererUsesLightProbes(mesh));  // the level has no probes yet
    settings->SetLightProbes(probes);
    EXPECT_EQ(GetLightProbes(), probes);
    EXPECT_TRUE(RendererUsesLightProbes(mesh));
    // Its flag also asks for probes, so the renderer type alone decides here.
    EXPECT_FALSE(RendererUsesLightProbes(intermediate));
    mesh.useProbes = false;
    EXPECT_FALSE(RendererUsesLightProbes(mesh));

    // The probe SH adds to what the object already has, at its box centre.
    float sh[kSHFloatCount] = {};
    sh[0] = 1.0f;
    // The box centre is probe 4, whose float 0 is 4. Added to the 1 already there, this gives 5;
    // overwriting would give 4.
    AddLightProbesToSH(mesh, AABB(probes->GetPositions()[4], Vector3f(1, 1, 1)), sh);
    EXPECT_NEAR(sh[0], 5.0f, 1e-4f);
    // Probe 4 is no corner of the first cell, so the walk has to reach the second one.
    EXPECT_EQ(mesh.GetLightProbeCellHint(), 1);
}

TEST_F(LightmapSettingsTest, TheStoredFormReadsBackAsWritten)
{
    Texture2D* texture = MakeTexture();
    settings->SetLightmaps(Entries(3, texture));
    // The default mode is dual, so a copy that merely kept its reset values would fail.
    settings->SetLightmapsMode(kRNMMode);
    settings->SetUseDualLightmapsInForwardField(true);
    const ByteVector bytes = WriteObject(*settings);
    LightmapSettings* copy = NewProbeObject<LightmapSettings>();
    EXPECT_EQ(ReadObject(*copy, bytes), bytes.size());
    EXPECT_EQ(copy->GetLightmaps().size(), 3u);
    EXPECT_EQ(copy->GetLightmapsMode(), kRNMMode);
    EXPECT_TRUE(copy->GetUseDualLightmapsInForwardField());
    DestroyOneObject(copy);
}
