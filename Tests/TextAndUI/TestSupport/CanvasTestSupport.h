/*
 * Extends the font fixture so UI code can run in a test without a real window. Set-up runs the
 * font fixture first, then installs the screen and the window rectangle; tear-down goes the
 * opposite way, so objects are destroyed while those services still stand. Objects made without a
 * parent are kept in m_Objects until then, and a child goes with its root.
 */
#pragma once
// Canvases in tests: a fixed screen, rect-transform game objects made and
// destroyed with the test, canvases of a render mode and cameras.

#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/TextAndUI/UI/Canvas.h"
#include "Runtime/TextAndUI/UI/CanvasGroup.h"
#include "Runtime/TextAndUI/UI/RectTransform.h"
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

#include <vector>

class FixedScreen : public ScreenManagerInterface
{
public:
    int GetWidth() const override { return width; }
    int GetHeight() const override { return height; }
    int width = 800;
    int height = 600;
};

class CanvasTest : public FontTest
{
protected:
    void SetUp() override
    {
        FontTest::SetUp();
        ScreenManagerInterface::Install(&m_Screen);
        // The window's size differs from the 800 by 600 screen, so a result shows which of the two
        // it was computed from.
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 1920.0f, 1080.0f));
    }
    void TearDown() override
    {
        // Newest roots go first. A test must not destroy a recorded root itself, since this loop
        // would then dereference a dead pointer.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyGameObjectHierarchy(**it);
        m_Objects.clear();
        ScreenManagerInterface::Install(nullptr);
        FontTest::TearDown();
    }

    GameObject* Make(const char* name, const char* component = nullptr, Transform* parent = nullptr)
    {
        GameObject* go = CreateGameObject(name, "RectTransform", component, nullptr);
        // Only a root is recorded: listing a child as well would destroy it twice.
        if (parent)
            go->GetTransform().SetParent(parent, Transform::kLocalPositionStays);
        else
            m_Objects.push_back(go);
        return go;
    }
    // The cast is unchecked. It holds for objects from Make, but not for a camera, which has a
    // plain Transform.
    static RectTransform& Rect(GameObject* go) { return static_cast<RectTransform&>(go->GetTransform()); }
    static Canvas* CanvasOf(GameObject* go)
    {
        return static_cast<Canvas*>(go->FindComponentExactClass(ClassID(Canvas)));
    }
    static CanvasGroup* GroupOf(GameObject* go)
    {
        return static_cast<CanvasGroup*>(go->FindComponentExactClass(ClassID(CanvasGroup)));
    }
    // With a parent, mode is ignored.
    Canvas* MakeCanvas(const char* name, int mode, Transform* parent = nullptr)
    {
        Canvas* canvas = CanvasOf(Make(name, "Canvas", parent));
        // A nested canvas's mode setter would reach the root's.
        if (!parent)
            canvas->SetRenderMode(mode);
        return canvas;
    }
    GameObject* MakeCamera(const Vector3f& position)
    {
        GameObject* go = CreateGameObject("camera", "Transform", "Camera", nullptr);
        m_Objects.push_back(go);
        go->GetTransform().SetPosition(position);
        return go;
    }

    FixedScreen m_Screen;
    std::vector<GameObject*> m_Objects;
};
