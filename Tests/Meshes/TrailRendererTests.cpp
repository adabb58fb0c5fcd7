// TrailRenderer: the points it records as its object moves and forgets as
// they age, its bounds, the destruction of a faded trail's object, its
// stored record, and the ribbon it draws from the object to the tail.

#include "Runtime/Meshes/Components/TrailRenderer.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/Meshes/RibbonRendererFixture.h"

#include <iterator>

namespace
{
// The delayed-call manager's queue, as the scripting bridge hands calls to it.
class DelayedCalls : public ScriptingServices
{
public:
    DelayedCalls() { ScriptingServices::Install(this); }
    ~DelayedCalls() override { ScriptingServices::Install(nullptr); }
    bool CallDelayed(DelayedCallFunction* callback, InstanceID objectID, float delay, void*, float,
                     DelayedCallCleanupFunction*, DelayedCallMode) override
    {
        calls.push_back({callback, objectID, delay});
        return true;
    }
    DelayedCallFunction* GetDelayedDestroyCallback() override { return &DelayedDestroyCallback; }

    struct Call
    {
        DelayedCallFunction* callback;
        InstanceID objectID;
        float delay;
    };
    std::vector<Call> calls;
};

class TrailRendererTest : public RibbonRendererTest
{
protected:
    void SetUp() override
    {
        RibbonRendererTest::SetUp();
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        trail = NewRibbonRenderer<TrailRenderer>(&holder);
    }
    void TearDown() override
    {
        SetManagerInSlot(kManagerSlotTimeManager, nullptr);
        DestroyOneObject(time);
        RibbonRendererTest::TearDown();
    }

    // One frame at the time given, the object at x: the pending pass updates the trail.
    // A still object's transform is left alone (setting it counts as a move).
    void Frame(double at, float x)
    {
        time->SetTime(at);
        Transform& transform = holder->GetTransform();
        if (transform.GetPosition() != Vector3f(x, 0, 0))
            transform.SetPosition(Vector3f(x, 0, 0));
        UpdateAllRenderersForFrame();
    }
    size_t Draw()
    {
        device.stream.drawn.clear();
        trail->Render(0, channels);
        return device.stream.drawn.size();
    }

    TimeManager* time = nullptr;
    GameObject* holder = nullptr;
    TrailRenderer* trail = nullptr;
    DelayedCalls delayed;
};
} // namespace

TEST_F(TrailRendererTest, ResetFadesToTransparentWhiteAndScriptsStoreWhatTheyGive)
{
    EXPECT_EQ(trail->GetTime(), 5.0f);
    EXPECT_FLOAT_EQ(trail->GetMinVertexDistance(), 0.1f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Bytes(trail->GetColors().colors[i]), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(Bytes(trail->GetColors().colors[4]), (std::vector<int>{255, 255, 255, 0}));
    trail->SetTime(-1.0f);
    EXPECT_EQ(trail->GetTime(), -1.0f);
}

TEST_F(TrailRendererTest, EachPassUpdatesTheTrailOnceAndQueuesItForTheNext)
{
    // The trail queues itself again during the pass: the pass still ends.
    Frame(0.0, 0.0f);
    EXPECT_TRUE(trail->IsPendingSceneUpdate());
    EXPECT_EQ(trail->GetPointCount(), 1u);
    // A move of 0.06 a frame against the minimum distance 0.1: a point every second frame.
    for (int frame = 1; frame <= 6; ++frame)
    {
        Frame(0.1 * frame, 0.06f * float(frame));
        EXPECT_EQ(trail->GetPointCount(), size_t(1 + frame / 2)) << "frame " << frame;
    }
    EXPECT_FLOAT_EQ(trail->GetPoint(0).x, 0.36f);
    EXPECT_FLOAT_EQ(trail->GetPoint(1).x, 0.24f);
}

TEST_F(TrailRendererTest, AStillObjectRecordsNothingAndItsTrailStopsDrawingOnceItsPointsAreOld)
{
    Frame(0.0, 0.0f);
    Frame(1.0, 1.0f);
    ASSERT_EQ(trail->GetPointCount(), 2u);
    Frame(2.0, 1.0f);
    Frame(4.0, 1.0f);
    EXPECT_EQ(trail->GetPointCount(), 2u) << "standing still adds nothing";
    EXPECT_EQ(Draw(), 1u);
    // The point of time 0 ages out after 5 seconds; one point is not a trail.
    Frame(5.5, 1.0f);
    EXPECT_EQ(trail->GetPointCount(), 1u);
    EXPECT_EQ(Draw(), 0u);
    Frame(6.5, 1.0f);
    EXPECT_EQ(trail->GetPointCount(), 0u);
}

TEST_F(TrailRendererTest, AnAutodestructingTrailDestroysItsObjectOnlyAfterItOnceHeldTwoPoints)
{
    trail->SetAutodestruct(true);
    trail->SetTime(1.0f);
    Frame(0.0, 0.0f);
    Frame(2.0, 0.0f);
    Frame(4.0, 0.0f);
    EXPECT_TRUE(delayed.calls.empty()) << "a trail never drawn keeps its object";

    Frame(4.5, 1.0f);
    Frame(4.8, 2.0f);
    ASSERT_EQ(trail->GetPointCount(), 2u);
    EXPECT_TRUE(delayed.calls.empty());
    Frame(5.7, 2.0f);
    ASSERT_EQ(trail->GetPointCount(), 1u);
    ASSERT_EQ(delayed.calls.size(), 1u);
    EXPECT_EQ(delayed.calls[0].objectID, holder->GetInstanceID());
    EXPECT_EQ(delayed.calls[0].delay, -100.0f);
    EXPECT_EQ(delayed.calls[0].callback, &DelayedDestroyCallback);
}

TEST_F(TrailRendererTest, ReadDataWithoutAutodestructForgetsThatTheTrailWasDrawn)
{
    trail->SetTime(1.0f);
    Frame(0.0, 0.0f);
    Frame(0.5, 1.0f);
    ASSERT_EQ(trail->GetPointCount(), 2u);
    // The points stay (they are never stored); what was drawn does not.
    ReadObject(*trail, WriteObject(*trail));
    ASSERT_EQ(trail->GetPointCount(), 2u);
    trail->SetAutodestruct(true);
    Frame(1.2, 1.0f);
    ASSERT_EQ(trail->GetPointCount(), 1u);
    EXPECT_TRUE(delayed.calls.empty());
}

TEST_F(TrailRendererTest, MovingWithoutRenderingGrowsTheBoundsAndTheNextRenderShrinksThemToThePoints)
{
    trail->SetTime(1.5f);
    trail->SetStartWidth(0.5f);
    trail->SetEndWidth(0.2f);
    Frame(0.0, 0.0f);
    Frame(1.0, 5.0f);
    Frame(2.0, 10.0f);
    ASSERT_EQ(trail->GetPointCount(), 2u) << "the point of time 0 aged out";
    AABB box = trail->GetWorldAABB();
    EXPECT_EQ(box.GetMin(), Vector3f(-0.25f, -0.25f, -0.25f));
    EXPECT_EQ(box.GetMax(), Vector3f(10.25f, 0.25f, 0.25f));

    ASSERT_EQ(Draw(), 1u);
    box = trail->GetWorldAABB();
    EXPECT_EQ(box.GetMin(), Vector3f(4.75f, -0.25f, -0.25f));
    EXPECT_EQ(box.GetMax(), Vector3f(10.25f, 0.25f, 0.25f));
}

TEST_F(TrailRendererTest, TheRibbonRunsFromTheObjectToTheTailThroughTheFiveColours)
{
    trail->SetStartWidth(2.0f);
    trail->SetEndWidth(0.0f);
    trail->SetColor(0, ColorRGBA32(255, 0, 0, 255));
    Frame(0.0, 0.0f);
    Frame(0.1, 1.0f);
    Frame(0.2, 2.0f);
    // Moved since the last point, but too little to record one: the ribbon still starts at the object.
    holder->GetTransform().SetPosition(Vector3f(2.05f, 0, 0));
    ASSERT_EQ(Draw(), 1u);
    const std::vector<LineVertex> vertices = Vertices(device.stream.drawn[0]);
    ASSERT_EQ(vertices.size(), 6u);
    // Running towards -x, the first vertex of each pair is on the +y side.
    EXPECT_EQ(vertices[0].position, Vector3f(2.05f, 1.0f, -10.0f));
    EXPECT_EQ(vertices[1].position, Vector3f(2.05f, -1.0f, -10.0f));
    EXPECT_EQ(vertices[4].position, Vector3f(0.0f, 0.0f, -10.0f));
    EXPECT_EQ(Bytes(vertices[0].color), (std::vector<int>{255, 0, 0, 255}));
    // The middle is the third colour; the tail stops one 8-bit step short of
    // the fifth: 255 + (0 - 255) x 255 / 256 = 1.
    EXPECT_EQ(Bytes(vertices[2].color), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(Bytes(vertices[4].color), (std::vector<int>{255, 255, 255, 1}));
}

TEST_F(TrailRendererTest, TheStoredRecordHoldsTheSettingsButNotThePoints)
{
    TypeTree tree;
    BuildObjectTypeTree(*trail, tree);
    std::vector<std::string> names;
    for (const TypeTree& child : tree.children)
        names.push_back(child.m_Name.c_str());
    const std::vector<std::string> tail(names.end() - 6, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"m_Time", "m_StartWidth", "m_EndWidth", "m_Colors",
                                              "m_MinVertexDistance", "m_Autodestruct"}));
    const TypeTree& colors = *std::prev(tree.children.end(), 3);
    EXPECT_STREQ(colors.m_Type.c_str(), "Gradient");
    ASSERT_EQ(colors.children.size(), 5u);
    EXPECT_STREQ(colors.children.back().m_Name.c_str(), "m_Color[4]");

    trail->SetTime(3.0f);
    trail->SetStartWidth(0.75f);
    trail->SetColor(2, ColorRGBA32(1, 2, 3, 4));
    Frame(0.0, 0.0f);
    auto* copy = NewComponent<TrailRenderer>();
    ReadObject(*copy, WriteObject(*trail));
    EXPECT_EQ(copy->GetTime(), 3.0f);
    EXPECT_EQ(copy->GetStartWidth(), 0.75f);
    EXPECT_EQ(Bytes(copy->GetColors().colors[2]), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(copy->GetPointCount(), 0u);
}
