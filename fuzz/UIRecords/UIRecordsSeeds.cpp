// Seeds: a stretched rect transform, an overlay and a camera canvas, a canvas
// group and a canvas renderer, written by the engine's own writer behind each selector byte
// the target reads.

#include "Runtime/TextAndUI/UI/Canvas.h"
#include "Runtime/TextAndUI/UI/CanvasGroup.h"
#include "Runtime/TextAndUI/UI/CanvasRenderer.h"
#include "Runtime/TextAndUI/UI/RectTransform.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

namespace
{
// Sets up loose UI components, attached to no game object, and stores them as seed records. New
// makes an object by class ID and resets it; main changes the fields it wants, writes the record
// and destroys the object, which New leaves to its caller. The last argument of each write is the
// target's class number shifted left by two, from 0 to 12.
template <class T>
T* New(int classID)
{
    T* object = static_cast<T*>(Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    return object;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    RectTransform* rect = New<RectTransform>(ClassID(RectTransform));
    rect->SetAnchorMin(Vector2f(0.0f, 0.0f));
    rect->SetAnchorMax(Vector2f(1.0f, 1.0f));
    // With the anchors at the parent's corners, the size is the parent's plus this delta: 100 by
    // 50 gives 80 by 40.
    rect->SetSizeDelta(Vector2f(-20.0f, -10.0f));
    rect->SetPivot(Vector2f(0.0f, 1.0f));
    ok &= WriteStoredRecordSeeds(folder, "stretched", *rect, 0);
    DestroyOneObject(rect);

    Canvas* canvas = New<Canvas>(ClassID(Canvas));
    canvas->SetRenderMode(Canvas::kScreenSpaceOverlay);
    canvas->SetSortingOrder(-3);
    ok &= WriteStoredRecordSeeds(folder, "overlay", *canvas, 4);
    // The same canvas serves for the second seed, and its sorting order is not set again.
    canvas->SetRenderMode(Canvas::kScreenSpaceCamera);
    canvas->SetPlaneDistance(12.0f);
    canvas->SetPixelPerfect(true);
    ok &= WriteStoredRecordSeeds(folder, "camera", *canvas, 4);
    DestroyOneObject(canvas);

    CanvasGroup* group = New<CanvasGroup>(ClassID(CanvasGroup));
    group->SetAlpha(0.5f);
    group->SetIgnoreParentGroups(true);
    ok &= WriteStoredRecordSeeds(folder, "group", *group, 8);
    DestroyOneObject(group);

    CanvasRenderer* renderer = New<CanvasRenderer>(ClassID(CanvasRenderer));
    ok &= WriteStoredRecordSeeds(folder, "renderer", *renderer, 12);
    DestroyOneObject(renderer);
    return ok ? 0 : 1;
}
