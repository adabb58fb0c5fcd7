// The canvas tree: rect transforms laid out in their parents, canvases sized to
// the screen or a camera and linked into one another, groups' alpha, the
// manager's drawing order and the rectangle hit test and pixel snapping.

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/SafeBinaryRead.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/TextAndUI/UI/Canvas.h"
#include "Runtime/TextAndUI/UI/CanvasGroup.h"
#include "Runtime/TextAndUI/UI/CanvasManager.h"
#include "Runtime/TextAndUI/UI/RectTransform.h"
#include "Runtime/TextAndUI/UI/RectTransformUtility.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TextAndUI/TestSupport/CanvasTestSupport.h"

#include <cmath>
#include <limits>

namespace
{
// The tree's own tests share the canvas fixture.
class CanvasTreeTest : public CanvasTest
{
};

// Each field is compared on its own with gtest's float tolerance of four ULPs, and the
// expectations are non-fatal, so one call can report several wrong fields and the test goes on.
void ExpectRect(const Rectf& actual, float x, float y, float width, float height)
{
    EXPECT_FLOAT_EQ(actual.x, x);
    EXPECT_FLOAT_EQ(actual.y, y);
    EXPECT_FLOAT_EQ(actual.width, width);
    EXPECT_FLOAT_EQ(actual.height, height);
}
} // namespace

// ---- RectTransform.

TEST_F(CanvasTreeTest, ANewRectIsCentredOnItsPivotAndStretchedChildrenTakeTheParentsRectangle)
{
    // A plain Transform has no rectangle to anchor to, so the child's size comes from its own size
    // delta. With a size of 100 and a pivot of 0.5, the rectangle starts at -0.5 * 100 = -50. The
    // z of 7 must survive the layout, which works in x and y.
    GameObject* plain = CreateGameObject("plain", "Transform", nullptr);
    m_Objects.push_back(plain);
    GameObject* child = Make("child", nullptr, &plain->GetTransform());
    Rect(child).SetLocalPosition(Vector3f(0.0f, 0.0f, 7.0f));
    ExpectRect(Rect(child).GetRect(), -50.0f, -50.0f, 100.0f, 100.0f);
    EXPECT_EQ(Rect(child).GetLocalPosition(), Vector3f(0.0f, 0.0f, 7.0f));

    GameObject* parent = Make("parent");
    Rect(parent).SetSizeDelta(Vector2f(400.0f, 200.0f));
    ExpectRect(Rect(parent).GetRect(), -200.0f, -100.0f, 400.0f, 200.0f);
    GameObject* stretched = Make("stretched", nullptr, &Rect(parent));
    Rect(stretched).SetLocalPosition(Vector3f(0.0f, 0.0f, 3.0f));
    Rect(stretched).SetAnchorMin(Vector2f(0.0f, 0.0f));
    Rect(stretched).SetAnchorMax(Vector2f(1.0f, 1.0f));
    // Between spread anchors the size delta is added to the anchored span: 400 * (1 - 0) + 0 = 400
    // wide and 200 high. A delta left over from before would make the child larger than its
    // parent.
    Rect(stretched).SetSizeDelta(Vector2f(0.0f, 0.0f));
    ExpectRect(Rect(stretched).GetRect(), -200.0f, -100.0f, 400.0f, 200.0f);
    EXPECT_EQ(Rect(stretched).GetLocalPosition(), Vector3f(0.0f, 0.0f, 3.0f));

    // The parent grows: the stretched child follows.
    Rect(parent).SetSizeDelta(Vector2f(600.0f, 200.0f));
    ExpectRect(Rect(stretched).GetRect(), -300.0f, -100.0f, 600.0f, 200.0f);
}

TEST_F(CanvasTreeTest, MovesWithinTheToleranceChangeNothingAndScriptMovesBecomeTheAnchoredPosition)
{
    RectTransform& rect = Rect(Make("panel"));
    rect.SetAnchoredPosition(Vector2f(10.0f, 20.0f));
    // The first move above has already marked the transform as changed. The flag is cleared so
    // that the check below sees only the effect of the second, tiny move.
    rect.SetHasChanged(false);
    // Floats near 10 are about 9.5e-7 apart, so this argument really is a different number from
    // 10. It is the setter's tolerance that drops it, not rounding in the test.
    rect.SetAnchoredPosition(Vector2f(10.0f + 1e-6f, 20.0f));
    EXPECT_FALSE(rect.GetHasChanged());
    EXPECT_EQ(rect.GetAnchoredPosition(), Vector2f(10.0f, 20.0f));

    // A move of the transform itself moves the anchored position by as much.
    rect.SetLocalPosition(Vector3f(15.0f, 18.0f, 0.0f));
    // The transform moved from (10, 20) to (15, 18), that is by (5, -2), and the anchored position
    // took the same step.
    EXPECT_EQ(rect.GetAnchoredPosition(), Vector2f(15.0f, 18.0f));
    EXPECT_EQ(rect.GetLocalPosition(), Vector3f(15.0f, 18.0f, 0.0f));

    // The pivot moves the rectangle around the position.
    rect.SetPivot(Vector2f(0.0f, 0.0f));
    EXPECT_EQ(rect.GetLocalPosition(), Vector3f(15.0f, 18.0f, 0.0f));
    ExpectRect(rect.GetRect(), 0.0f, 0.0f, 100.0f, 100.0f);

    // The layout's own move (0x41) of a child anchored to the corner is not taken for a script's.
    RectTransform& child = Rect(Make("child", nullptr, &rect));
    // Both anchors sit on the parent's lower left corner. The parent's pivot is (0, 0) here, so
    // that corner is the parent's origin and the child's local position is zero.
    child.SetAnchorMin(Vector2f(0.0f, 0.0f));
    child.SetAnchorMax(Vector2f(0.0f, 0.0f));
    EXPECT_EQ(child.GetLocalPosition(), Vector3f(0.0f, 0.0f, 0.0f));
    // With the pivot at the upper right, the parent's rectangle runs from -100 to 0 and its lower
    // left corner lies at (-100, -100). The child follows its anchor there. Were that move read as
    // a script's, the anchored position would change too and the child would drift with every
    // layout.
    rect.SetPivot(Vector2f(1.0f, 1.0f));
    EXPECT_EQ(child.GetLocalPosition(), Vector3f(-100.0f, -100.0f, 0.0f));
    EXPECT_EQ(child.GetAnchoredPosition(), Vector2f(0.0f, 0.0f));
}

TEST_F(CanvasTreeTest, ReparentingWithTheWorldPoseKeptKeepsTheSizeAndTheWorldPosition)
{
    GameObject* a = Make("a");
    Rect(a).SetSizeDelta(Vector2f(400.0f, 200.0f));
    GameObject* b = Make("b");
    Rect(b).SetSizeDelta(Vector2f(50.0f, 80.0f));
    Rect(b).SetAnchoredPosition(Vector2f(300.0f, -40.0f));
    GameObject* child = Make("child", nullptr, &Rect(a));
    Rect(child).SetAnchorMin(Vector2f(0.0f, 0.0f));
    Rect(child).SetAnchorMax(Vector2f(1.0f, 1.0f));
    // Stretched over 400 x 200 with a delta of (-100, -20), the child measures 300 x 180. With the
    // same anchors and delta under b, which is 50 x 80, it would come out at -50 x 60, so the
    // reparenting has to rework the layout values to keep the size.
    Rect(child).SetSizeDelta(Vector2f(-100.0f, -20.0f));
    Rect(child).SetAnchoredPosition(Vector2f(12.0f, 6.0f));
    const Rectf before = Rect(child).GetRect();
    const Vector3f world = Rect(child).GetPosition();

    ASSERT_TRUE(Rect(child).SetParent(&Rect(b), Transform::kWorldPositionStays));
    const Rectf after = Rect(child).GetRect();
    EXPECT_FLOAT_EQ(after.width, before.width);
    EXPECT_FLOAT_EQ(after.height, before.height);
    const Vector3f moved = Rect(child).GetPosition();
    // The position is only near the old one because it is rebuilt relative to b: in x, 12 - 300 =
    // -288 is stored locally and 300 is added back for the world position.
    EXPECT_NEAR(moved.x, world.x, 1e-3f);
    EXPECT_NEAR(moved.y, world.y, 1e-3f);
}

TEST_F(CanvasTreeTest, TheOldAnchoredPositionNameIsReadFromStoredData)
{
    RectTransform& stored = Rect(Make("stored"));
    stored.SetAnchoredPosition(Vector2f(33.0f, -7.0f));
    TypeTree tree;
    BuildObjectTypeTree(stored, tree);
    // The renamed field is used through this pointer, so a missing field must end the test here.
    TypeTree* field = tree.FindChild("m_AnchoredPosition");
    ASSERT_NE(field, nullptr);
    field->m_Name = "m_Position";
    // The bytes are written from the object and not from the edited tree. Their layout stays that
    // of the current class, and only the name the tree gives the field is old, which isolates the
    // lookup by name.
    const ByteVector bytes = WriteObject(stored);

    // A second, fresh rect is the target, so (33, -7) can reach it only through the stored bytes.
    RectTransform& read = Rect(Make("read"));
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    SafeBinaryRead reader;
    reader.Start(tree, 0, bytes.size(), kReadWriteFromSerializedFile).Open(&memory, 0, bytes.size());
    read.TransferWithSafeBinaryRead(reader);
    EXPECT_EQ(read.GetAnchoredPosition(), Vector2f(33.0f, -7.0f));
}

// ---- Canvas.

TEST_F(CanvasTreeTest, ANestedCanvasLinksToTheNearestEnabledCanvasAndOverrideSortingMovesItToTheManager)
{
    Canvas* root = MakeCanvas("root", Canvas::kScreenSpaceOverlay);
    Canvas* middle = MakeCanvas("middle", Canvas::kWorldSpace, &root->GetGameObject().GetTransform());
    Canvas* inner = MakeCanvas("inner", Canvas::kWorldSpace, &middle->GetGameObject().GetTransform());
    CanvasManager& manager = *GetCanvasManager();
    EXPECT_EQ(inner->GetParentCanvas(), middle);
    // The canvas was created with world space, yet it reports the overlay mode: while nested, the
    // root's mode wins over its own.
    EXPECT_EQ(inner->GetRenderMode(), Canvas::kScreenSpaceOverlay);  // the root's

    // Disabling the middle canvas must relink the inner one at once, past its direct parent to the
    // root. It stays nested, so the manager still does not list it.
    middle->SetEnabled(false);
    EXPECT_EQ(inner->GetParentCanvas(), root);
    EXPECT_EQ(root->GetNestedCanvases(), std::vector<Canvas*>{inner});
    EXPECT_FALSE(manager.Contains(inner));

    // A canvas is either in its parent's nested list or in the manager's list. Overriding the
    // sorting moves it from the first to the second and makes it its own sorting root; switching
    // the override off must undo both.
    inner->SetOverrideSorting(true);
    EXPECT_TRUE(root->GetNestedCanvases().empty());
    EXPECT_TRUE(manager.Contains(inner));
    EXPECT_EQ(inner->GetSortingRoot(), inner);
    inner->SetOverrideSorting(false);
    EXPECT_EQ(root->GetNestedCanvases(), std::vector<Canvas*>{inner});
    EXPECT_FALSE(manager.Contains(inner));
    // A nested canvas has no place in the manager's list, so its order is the list's size, one
    // past the last valid index.
    EXPECT_EQ(inner->GetRenderOrder(), int(manager.GetCanvases().size()));
    EXPECT_EQ(inner->GetSortingRoot(), root);

    // The middle canvas comes back between the two: it takes the inner canvas from the root, whose
    // list then holds the middle one alone.
    middle->SetEnabled(true);
    EXPECT_EQ(inner->GetParentCanvas(), middle);
    EXPECT_TRUE(root->GetNestedCanvases() == std::vector<Canvas*>{middle});
}

TEST_F(CanvasTreeTest, InheritedValuesComeFromTheRootAndPixelPerfectFollowsTheOverrideUpwards)
{
    Canvas* root = MakeCanvas("root", Canvas::kScreenSpaceOverlay);
    Canvas* nested = MakeCanvas("nested", Canvas::kWorldSpace, &root->GetGameObject().GetTransform());
    nested->SetScaleFactor(3.0f);  // reaches the root
    EXPECT_EQ(root->GetStoredScaleFactor(), 3.0f);
    EXPECT_EQ(nested->GetScaleFactor(), 3.0f);

    root->SetPixelPerfect(true);
    // A pixel-perfect root alone does not make the nested canvas pixel perfect. Once the override
    // is set the answer turns true, although nothing here sets the nested canvas's own flag.
    EXPECT_FALSE(nested->GetPixelPerfect());
    nested->SetOverridePixelPerfect(true);
    EXPECT_TRUE(nested->GetPixelPerfect());

    root->SetScaleFactor(0.0f);
    EXPECT_EQ(root->GetStoredScaleFactor(), 0.0001f);
    root->SetScaleFactor(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(root->GetStoredScaleFactor(), 0.0001f);
    // The consistency check has a higher floor than the setter: a value of 0.0001 that the setter
    // accepted is raised to 0.001 here.
    root->CheckConsistency();
    EXPECT_EQ(root->GetStoredScaleFactor(), 0.001f);
    // NaN would fail every later comparison: it changes nothing here either.
    root->SetReferencePixelsPerUnit(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(root->GetStoredReferencePixelsPerUnit(), 100.0f);

    root->SetSortingLayerID(5);  // an overlay keeps its layer
    EXPECT_EQ(root->GetSortingLayerID(), 0u);
}

TEST_F(CanvasTreeTest, AnOverlayCoversTheScreenAndACameraCanvasTheCamerasView)
{
    Canvas* overlay = MakeCanvas("overlay", Canvas::kScreenSpaceOverlay);
    RectTransform& rect = Rect(&overlay->GetGameObject());
    ExpectRect(rect.GetRect(), -400.0f, -300.0f, 800.0f, 600.0f);
    // An overlay's units are screen pixels, so the centre of an 800 x 600 screen lies at (400,
    // 300) and the rectangle around the pivot reaches from corner to corner.
    EXPECT_EQ(rect.GetPosition(), Vector3f(400.0f, 300.0f, 0.0f));
    overlay->SetScaleFactor(2.0f);
    // Size and scale must multiply back to the screen: 400 * 2 = 800 and 300 * 2 = 600.
    EXPECT_EQ(rect.GetSizeDelta(), Vector2f(400.0f, 300.0f));
    EXPECT_EQ(rect.GetLocalScale(), Vector3f(2.0f, 2.0f, 2.0f));

    // The screen grows: the frame's rectangle pass follows it.
    m_Screen.width = 1024;
    GetPlayerLoopHooks().CanvasPreFrame();
    EXPECT_EQ(rect.GetSizeDelta(), Vector2f(512.0f, 300.0f));

    GameObject* cameraObject = MakeCamera(Vector3f(1.0f, 2.0f, 3.0f));
    auto* camera = static_cast<Camera*>(cameraObject->FindComponentExactClass(ClassID(Camera)));
    camera->SetFov(60.0f);
    Canvas* onCamera = MakeCanvas("camera canvas", Canvas::kWorldSpace);
    // The camera is assigned before the mode, because a camera canvas without a camera counts as
    // an overlay, as the end of this test shows.
    onCamera->SetWorldCamera(camera);
    onCamera->SetRenderMode(Canvas::kScreenSpaceCamera);
    RectTransform& cameraRect = Rect(&onCamera->GetGameObject());
    // Half the 60 degree field of view gives tan 30 = 0.577. At a plane distance of 100 the view
    // is 2 * 100 * 0.577 = 115.5 units high, and shared among 1080 pixels that makes about 0.107
    // units per pixel.
    const float scale = std::tan(30.0f / 180.0f * 3.1415927f) * 200.0f / 1080.0f;
    EXPECT_NEAR(cameraRect.GetLocalScale().x, scale, 1e-6f);
    EXPECT_NEAR(cameraRect.GetLocalScale().z, scale, 1e-6f);
    EXPECT_EQ(cameraRect.GetSizeDelta(), Vector2f(1920.0f, 1080.0f));
    const Vector3f placed = cameraRect.GetPosition();
    // The camera stands at z = 3 and the canvas lies 100 in front of it.
    EXPECT_NEAR(placed.z, 103.0f, 1e-3f);

    // Its camera destroyed, the canvas counts as an overlay and covers the screen.
    DestroyObjectImmediateChecked(camera, false);
    EXPECT_EQ(onCamera->GetRenderMode(), Canvas::kScreenSpaceOverlay);
    // The reported mode changes by itself, but the test asks for the new size explicitly. It is
    // 1024 x 600 because the screen was widened above and this canvas, unlike the overlay, has no
    // scale factor of 2.
    onCamera->UpdateCanvasRectTransform(false);
    EXPECT_EQ(cameraRect.GetSizeDelta(), Vector2f(1024.0f, 600.0f));
}

TEST_F(CanvasTreeTest, TheManagerListsOverlaysBySortingOrderAndCameraCanvasesFarthestFirst)
{
    Canvas* five = MakeCanvas("five", Canvas::kScreenSpaceOverlay);
    five->SetSortingOrder(5);
    Canvas* minusOne = MakeCanvas("minus one", Canvas::kScreenSpaceOverlay);
    minusOne->SetSortingOrder(-1);
    Canvas* laterFive = CanvasOf(Make("later five", "Canvas"));
    // The canvas is set up while disabled, so it enters the list on being enabled with its order
    // already 5. Equal orders keep the order of arrival, which puts it behind the first five.
    laterFive->SetEnabled(false);
    laterFive->SetRenderMode(Canvas::kScreenSpaceOverlay);
    laterFive->SetSortingOrder(5);
    laterFive->SetEnabled(true);

    auto* camera = static_cast<Camera*>(MakeCamera(Vector3f(0, 0, 0))->FindComponentExactClass(ClassID(Camera)));
    Canvas* near = MakeCanvas("near", Canvas::kWorldSpace);
    near->SetWorldCamera(camera);
    near->SetRenderMode(Canvas::kScreenSpaceCamera);
    Canvas* far = MakeCanvas("far", Canvas::kWorldSpace);
    far->SetWorldCamera(camera);
    far->SetRenderMode(Canvas::kScreenSpaceCamera);
    // Both canvases are already in camera mode when their distances change, so the list has to be
    // sorted again. The farther one is drawn first so that the nearer one covers it.
    near->SetPlaneDistance(10.0f);
    far->SetPlaneDistance(100.0f);

    const std::vector<Canvas*> expected{minusOne, five, laterFive, far, near};
    EXPECT_EQ(GetCanvasManager()->GetCanvases(), expected);
    // The render order is the index in the manager's list: three overlays take 0 to 2, so the
    // farthest camera canvas gets 3.
    EXPECT_EQ(far->GetRenderOrder(), 3);
}

// ---- Groups.

TEST_F(CanvasTreeTest, GroupsMultiplyUpwardsUnlessDisabledOrCutOff)
{
    Canvas* root = MakeCanvas("root", Canvas::kScreenSpaceOverlay);
    GameObject* rootObject = &root->GetGameObject();
    ASSERT_NE(AddComponentByName(*rootObject, "CanvasGroup", nullptr), nullptr);
    GroupOf(rootObject)->SetAlpha(0.5f);
    GameObject* panel = Make("panel", "CanvasGroup", &Rect(rootObject));
    GroupOf(panel)->SetAlpha(0.5f);
    GameObject* leaf = Make("leaf", nullptr, &Rect(panel));
    // The walk starts from the given alpha and multiplies each group on the way up: 1 * 0.5 * 0.5
    // = 0.25. The second argument ends the walk before that transform, so below only the panel's
    // 0.5 counts.
    EXPECT_FLOAT_EQ(GroupAlpha(&Rect(leaf), nullptr, 1.0f), 0.25f);
    EXPECT_FLOAT_EQ(GroupAlpha(&Rect(leaf), &Rect(rootObject), 1.0f), 0.5f);

    // A disabled group neither counts nor cuts off the ones above.
    GroupOf(panel)->SetIgnoreParentGroups(true);
    EXPECT_FLOAT_EQ(GroupAlpha(&Rect(leaf), nullptr, 1.0f), 0.5f);
    // The result is 0.5 again but from the other group: before, the panel's own alpha with the
    // root cut off, now the root's alpha with the panel skipped.
    GroupOf(panel)->SetEnabled(false);
    EXPECT_FLOAT_EQ(GroupAlpha(&Rect(leaf), nullptr, 1.0f), 0.5f);
    GroupOf(panel)->SetEnabled(true);

    // A nested canvas on the cut-off object keeps the root canvas's alpha out.
    Canvas* nested = CanvasOf(panel) ? CanvasOf(panel) : static_cast<Canvas*>(AddComponentByName(*panel, "Canvas", nullptr));
    EXPECT_EQ(nested->GetParentCanvas(), root);
    EXPECT_FLOAT_EQ(root->GetCanvasGroupAlpha(), 0.5f);
    EXPECT_FLOAT_EQ(nested->GetCanvasGroupAlpha(), 0.5f);
    // With the cut-off gone the nested canvas's alpha includes the root's group again, 0.5 * 0.5 =
    // 0.25, with no update call in between.
    GroupOf(panel)->SetIgnoreParentGroups(false);
    EXPECT_FLOAT_EQ(nested->GetCanvasGroupAlpha(), 0.25f);

    // The setter keeps what it is given; the consistency check clamps.
    GroupOf(panel)->SetAlpha(2.0f);
    EXPECT_EQ(GroupOf(panel)->GetAlpha(), 2.0f);
    GroupOf(panel)->CheckConsistency();
    EXPECT_EQ(GroupOf(panel)->GetAlpha(), 1.0f);
    // A stored NaN would poison every alpha below: the check makes it 0.
    GroupOf(panel)->SetAlpha(std::numeric_limits<float>::quiet_NaN());
    GroupOf(panel)->CheckConsistency();
    EXPECT_EQ(GroupOf(panel)->GetAlpha(), 0.0f);
}

// ---- Hit test and snapping.

TEST_F(CanvasTreeTest, WithoutACameraTheEdgeIsInsideAndJustOutsideIsNot)
{
    Canvas* overlay = MakeCanvas("overlay", Canvas::kScreenSpaceOverlay);
    GameObject* panel = Make("panel", nullptr, &Rect(&overlay->GetGameObject()));
    Rect(panel).SetAnchoredPosition(Vector2f(-100.0f, 0.0f));  // world 250..350 x 250..350
    const struct
    {
        Vector2f point;
        bool inside;
    } cases[] = {
        {{300.0f, 300.0f}, true}, {{250.0f, 300.0f}, true},  {{300.0f, 349.99f}, true},
        {{249.9f, 300.0f}, false}, {{300.0f, 350.1f}, false}, {{0.0f, 0.0f}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RectangleContainsScreenPoint(&Rect(panel), c.point, nullptr), c.inside)
            << c.point.x << ", " << c.point.y;
    // Without a rectangle there is nothing to limit the hit, so even a point far off the screen
    // counts as inside.
    EXPECT_TRUE(RectangleContainsScreenPoint(nullptr, Vector2f(-1e6f, 0.0f), nullptr));

    // The corners go round the outline, so neighbours in the array share an edge. From (13, 14)
    // the nearest point is the corner (10, 10), and offsets of 3 and 4 give a distance of 5.
    const Vector3f square[4] = {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}};
    EXPECT_EQ(PointToQuadDistance(square, 10.0f, 5.0f), 0.0f);
    EXPECT_FLOAT_EQ(PointToQuadDistance(square, 13.0f, 5.0f), 3.0f);
    EXPECT_FLOAT_EQ(PointToQuadDistance(square, 13.0f, 14.0f), 5.0f);
}

TEST_F(CanvasTreeTest, ACameraRayHitsAFacingRectangleAndMissesOneSeenEdgeOn)
{
    GameObject* cameraObject = MakeCamera(Vector3f(0.0f, 0.0f, -10.0f));
    auto* camera = static_cast<Camera*>(cameraObject->FindComponentExactClass(ClassID(Camera)));
    GameObject* panel = Make("panel");
    Rect(panel).SetSizeDelta(Vector2f(4.0f, 4.0f));
    // Right of the centre, within the rectangle's two units seen from ten.
    const Vector2f over(1000.0f, 560.0f);
    EXPECT_TRUE(RectangleContainsScreenPoint(&Rect(panel), over, camera));
    EXPECT_FALSE(RectangleContainsScreenPoint(&Rect(panel), Vector2f(10.0f, 10.0f), camera));
    // Turned by 90 degrees about y, the panel lies in the plane x = 0, which also holds the
    // camera. The ray to a point right of the centre leads away from that plane and never meets
    // the panel.
    Rect(panel).SetLocalEulerAngles(Vector3f(0.0f, 90.0f, 0.0f));
    EXPECT_FALSE(RectangleContainsScreenPoint(&Rect(panel), over, camera));
}

TEST_F(CanvasTreeTest, SnappingFollowsTheCanvasPixelGridAndLeavesWorldSpaceAlone)
{
    Canvas* overlay = MakeCanvas("overlay", Canvas::kScreenSpaceOverlay);
    overlay->SetScaleFactor(2.0f);  // 400 x 300 units: the rectangle starts at -200, -150
    GameObject* panel = Make("panel", nullptr, &Rect(&overlay->GetGameObject()));
    // At a scale of 2 a pixel is half a unit. 1.2 becomes 2.4 pixels, rounds to 2 and returns as
    // 1.0; -3.3 becomes -6.6, rounds to -7 and returns as -3.5.
    const Vector2f snapped = PixelAdjustPoint(Vector2f(1.2f, -3.3f), &Rect(panel), overlay);
    EXPECT_FLOAT_EQ(snapped.x, 1.0f);
    EXPECT_FLOAT_EQ(snapped.y, -3.5f);
    Rect(panel).SetSizeDelta(Vector2f(10.3f, 7.7f));
    // The edges are snapped, not the size. In x, -5.15 and 5.15 go to -5 and 5, so 10.3 shrinks to
    // 10; in y, -3.85 and 3.85 go to -4 and 4, so 7.7 grows to 8.
    const Rectf r = PixelAdjustRect(&Rect(panel), overlay);
    ExpectRect(r, -5.0f, -4.0f, 10.0f, 8.0f);

    // A world space canvas has no fixed pixel grid, so point and rectangle must come back as they
    // went in. A null rect gives an empty rectangle.
    overlay->SetRenderMode(Canvas::kWorldSpace);
    const Vector2f same = PixelAdjustPoint(Vector2f(1.2f, -3.3f), &Rect(panel), overlay);
    EXPECT_EQ(same, Vector2f(1.2f, -3.3f));
    const Rectf unchanged = PixelAdjustRect(&Rect(panel), overlay);
    EXPECT_EQ(unchanged, Rect(panel).GetRect());
    ExpectRect(PixelAdjustRect(nullptr, overlay), 0.0f, 0.0f, 0.0f, 0.0f);
}
