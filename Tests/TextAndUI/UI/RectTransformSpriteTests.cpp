// A rect added at run time to a game object that shows a sprite takes the
// sprite's size in world units and puts its pivot where the sprite's is.

#include "Runtime/Meshes/Components/SpriteRenderer.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Tests/TextAndUI/TestSupport/CanvasTestSupport.h"

#include <gtest/gtest.h>

namespace
{
class RectTransformSpriteTest : public CanvasTest
{
protected:
    void TearDown() override
    {
        for (Object* object : m_Assets)
            if (Object::IDToPointer(object->GetInstanceID()))
                DestroyOneObject(object);
        m_Assets.clear();
        CanvasTest::TearDown();
    }

    Sprite* NewSprite(const Rectf& rect, const Vector2f& pivot, float pixelsToUnits)
    {
        auto* texture = static_cast<Texture2D*>(
            Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        texture->InitTexture(64, 64, kTexFormatARGB32, 0);
        m_Assets.push_back(texture);
        auto* sprite = static_cast<Sprite*>(Object::CreateByClassID(ClassID(Sprite), 0, kMemSprites, kCreateObjectDefault));
        sprite->Reset();
        sprite->Initialize(*texture, rect, pivot, pixelsToUnits, 0, kSpriteMeshFullRect, Vector4f(0, 0, 0, 0));
        sprite->FinishLoading(kDefaultAwakeFromLoad);
        m_Assets.push_back(sprite);
        return sprite;
    }

    // A sprite game object that gets its rect afterwards, as a script's AddComponent does.
    RectTransform* AddRectTo(Sprite* sprite, bool withRenderer = true)
    {
        GameObject* go = CreateGameObject("sprite", "Transform", withRenderer ? "SpriteRenderer" : nullptr, nullptr);
        m_Objects.push_back(go);
        if (withRenderer)
            static_cast<SpriteRenderer*>(go->FindComponentExactClass(ClassID(SpriteRenderer)))
                ->SetSprite(PPtr<Sprite>(sprite));
        EngineString error;
        Component* added = AddComponent(*go, ClassID(RectTransform), ScriptClassHandle(), &error);
        EXPECT_NE(added, nullptr) << error.c_str();
        return static_cast<RectTransform*>(added);
    }

    std::vector<Object*> m_Assets;
};
} // namespace

TEST_F(RectTransformSpriteTest, TheRectTakesTheSpritesSizeInUnitsAndItsPivot)
{
    struct Case
    {
        Rectf rect;
        Vector2f pivot;
        float pixelsToUnits;
        Vector2f size, rectPivot;
    };
    const Case cases[] = {
        {Rectf(0, 0, 64, 32), Vector2f(0.5f, 0.5f), 100.0f, Vector2f(0.64f, 0.32f), Vector2f(0.5f, 0.5f)},
        // A sprite cut from the middle of its texture: only its own rectangle counts.
        {Rectf(16, 8, 32, 48), Vector2f(0.25f, 1.0f), 16.0f, Vector2f(2.0f, 3.0f), Vector2f(0.25f, 1.0f)},
        {Rectf(0, 0, 10, 40), Vector2f(0.0f, 0.0f), 10.0f, Vector2f(1.0f, 4.0f), Vector2f(0.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        RectTransform* rect = AddRectTo(NewSprite(c.rect, c.pivot, c.pixelsToUnits));
        ASSERT_NE(rect, nullptr);
        EXPECT_NEAR(rect->GetSizeDelta().x, c.size.x, 1e-5f) << c.rect.width;
        EXPECT_NEAR(rect->GetSizeDelta().y, c.size.y, 1e-5f) << c.rect.width;
        EXPECT_NEAR(rect->GetPivot().x, c.rectPivot.x, 1e-5f) << c.rect.width;
        EXPECT_NEAR(rect->GetPivot().y, c.rectPivot.y, 1e-5f) << c.rect.width;
    }
}

TEST_F(RectTransformSpriteTest, WithoutAUsableSpriteTheRectIsOneUnitAndWithoutARendererItKeepsItsDefault)
{
    // No sprite, and a stored ratio of 0 that would make the size endless: one unit square.
    for (Sprite* sprite : {static_cast<Sprite*>(nullptr), NewSprite(Rectf(0, 0, 64, 32), Vector2f(0.5f, 0.5f), 0.0f)})
    {
        RectTransform* rect = AddRectTo(sprite);
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->GetSizeDelta(), Vector2f(1.0f, 1.0f));
        EXPECT_EQ(rect->GetPivot(), Vector2f(0.5f, 0.5f));
    }

    // An empty rectangle gives an empty size and leaves the pivot where it was.
    RectTransform* empty = AddRectTo(NewSprite(Rectf(0, 0, 0, 32), Vector2f(0.0f, 0.0f), 100.0f));
    ASSERT_NE(empty, nullptr);
    EXPECT_NEAR(empty->GetSizeDelta().x, 0.0f, 1e-6f);
    EXPECT_NEAR(empty->GetSizeDelta().y, 0.32f, 1e-6f);
    EXPECT_EQ(empty->GetPivot(), Vector2f(0.5f, 0.5f));

    RectTransform* plain = AddRectTo(nullptr, false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetSizeDelta(), Vector2f(100.0f, 100.0f));
}
