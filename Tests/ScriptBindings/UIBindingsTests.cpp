// Rect transforms, canvases and canvas groups driven by scripts: the layout
// messages their scripts receive, the values nested canvases take from the
// root, and the group messages of a re-parent.

#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/TextAndUI/UI/CanvasRenderer.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

namespace
{
class FixedScreen : public ScreenManagerInterface
{
public:
    int GetWidth() const override { return 640; }
    int GetHeight() const override { return 480; }
};

class UIBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        ScreenManagerInterface::Install(&screen);
        BindingScriptsTest::SetUp();
    }
    void TearDown() override
    {
        DestroyAllHierarchies();
        BindingScriptsTest::TearDown();
        ScreenManagerInterface::Install(nullptr);
    }
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "UICalls", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }
    FixedScreen screen;
};
} // namespace

TEST_F(UIBindings, LayoutMessagesGoToChangedDescendantsDeepestFirst)
{
    // "fixed" keeps its own rectangle; a tolerance-sized change sends nothing
    // and stores nothing; a script's move becomes the anchored position.
    EXPECT_EQ(Call("Layout"), "b,a,root | 0 True | 5 -2 | True 0 True 0 | 300x200");
}

TEST_F(UIBindings, NestedCanvasesTakeTheRootsValues)
{
    // The overriding nested canvas (order 0) is listed before the root (order 3).
    EXPECT_EQ(Call("Canvases"), "False True 2 2 ScreenSpaceOverlay | False True | 1 0 0 | 0.0001");
}

TEST_F(UIBindings, AGroupStoresItsAlphaUnclampedAndAReparentNotifiesItsSubtree)
{
    EXPECT_EQ(Call("Groups"), "2 True True False | group grouped,group below");
}

TEST_F(UIBindings, CanvasRenderersTakeTheScriptsVerticesAndRelayoutUnderPixelPerfectScreenCanvases)
{
    // No "UI/Default" shader without a built game: the default material is null.
    EXPECT_EQ(Call("Renderers"), "moved 0 | True True | 0.5 0.5 | -1 -1 False");
    const auto count = [](const char* name) {
        Transform* t = FindGameObjectByPath(name);
        auto* r = t ? static_cast<CanvasRenderer*>(t->GetGameObject().FindComponentExactClass(ClassID(CanvasRenderer)))
                    : nullptr;
        return r ? r->GetVertexCount() : -1;
    };
    EXPECT_EQ(count("renderers root/past the end"), 4);
    EXPECT_EQ(count("renderers root/negative"), 0);
    EXPECT_EQ(count("renderers root/from a list"), 8);
    EXPECT_EQ(count("renderers root/null list"), 0);
}
