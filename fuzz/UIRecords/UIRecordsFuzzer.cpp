// A stored rect transform, canvas, canvas group or canvas renderer record. The
// first byte picks the class (bits 2 and 3: 0 rect transform, 1 canvas, 2
// group, 3 canvas renderer) and the reader (low bits: native or swapped byte
// order, or the type-tree checked reader with the code's own tree); the rest
// is the record. The values read then lay out a small canvas tree: a canvas
// with a panel and a grouped child, sized by the frame's rectangle pass,
// hit-tested and pixel-snapped; the same bytes, taken as UI vertices, are the
// child's geometry, batched and drawn by the overlay pass.

#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextAndUI/UI/Canvas.h"
#include "Runtime/TextAndUI/UI/CanvasGroup.h"
#include "Runtime/TextAndUI/UI/CanvasManager.h"
#include "Runtime/TextAndUI/UI/CanvasRenderer.h"
#include "Runtime/TextAndUI/UI/RectTransform.h"
#include "Runtime/TextAndUI/UI/RectTransformUtility.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
template <class T>
T* ReadLoose(int classID, const uint8_t* data, size_t size, StoredRecordReader reader)
{
    T* object = static_cast<T*>(Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    ReadStoredRecord(*object, reader, data, size);
    return object;
}

RectTransform& RectOf(GameObject* go)
{
    return static_cast<RectTransform&>(go->GetTransform());
}

void LayOut(GameObject* root, Canvas* canvas, GameObject* panel, GameObject* leaf)
{
    if (PlayerLoopHook pass = GetPlayerLoopHooks().CanvasPreFrame)
        pass();
    if (PlayerLoopHook place = GetPlayerLoopHooks().CanvasCameraTargets)
        place();
    RectTransform& rect = RectOf(panel);
    rect.SetSizeDelta(Vector2f(40.0f, 30.0f));
    RectOf(leaf).SetAnchorMax(Vector2f(1.0f, 1.0f));
    RectangleContainsScreenPoint(&rect, Vector2f(10.0f, 10.0f), nullptr);
    PixelAdjustPoint(Vector2f(1.3f, 2.7f), &RectOf(leaf), canvas);
    PixelAdjustRect(&RectOf(leaf), canvas);
    if (canvas)
    {
        canvas->GetCanvasGroupAlpha();
        canvas->GetPixelPerfect();
        canvas->GetRenderOrder();
    }
    GroupAlpha(&RectOf(leaf), &RectOf(root), 1.0f);
    if (canvas)
    {
        canvas->UpdateCanvasBatches();
        canvas->GetRootCanvasBounds();
    }
    if (CanvasManager* manager = GetCanvasManager())
        manager->RenderOverlays();
}

// A material without a shader: its elements are batched, and drawing them finds no pass.
Material* PlainMaterial()
{
    static Material* material = [] {
        auto* made = static_cast<Material*>(Object::CreateByClassID(ClassID(Material), 0, kMemBaseObject, kCreateObjectDefault));
        made->Reset();
        return made;
    }();
    return material;
}

// The bytes as whole UI vertices (at most 64): every value reaches batching.
void FillRenderer(CanvasRenderer& renderer, const uint8_t* data, size_t size, bool mask)
{
    renderer.SetMaterial(PlainMaterial(), nullptr);
    std::vector<UIVertex> vertices(std::min<size_t>(size / sizeof(UIVertex), 64));
    if (!vertices.empty())
        std::memcpy(vertices.data(), data, vertices.size() * sizeof(UIVertex));
    renderer.SetVertices(vertices.data(), int(vertices.size()));
    renderer.SetIsMask(mask);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    const int kind = (data[0] >> 2) & 3;
    ++data;
    --size;

    GameObject* root = CreateGameObject("root", "RectTransform", nullptr);
    GameObject* panel = CreateGameObject("panel", "RectTransform", nullptr);
    GameObject* leaf = CreateGameObject("leaf", "RectTransform", nullptr);
    panel->GetTransform().SetParent(&root->GetTransform(), Transform::kLocalPositionStays);
    leaf->GetTransform().SetParent(&panel->GetTransform(), Transform::kLocalPositionStays);
    Canvas* canvas = nullptr;

    if (kind == 0)
    {
        // Only its layout values are taken: its stored hierarchy links name objects of no scene.
        RectTransform* stored = ReadLoose<RectTransform>(ClassID(RectTransform), data, size, reader);
        stored->GetChildrenInternal().clear();
        stored->GetParentPtrInternal().SetObject(nullptr);
        stored->CheckConsistency();
        stored->GetRect();
        RectTransform& target = RectOf(panel);
        target.SetAnchorMin(stored->GetAnchorMin());
        target.SetAnchorMax(stored->GetAnchorMax());
        target.SetAnchoredPosition(stored->GetAnchoredPosition());
        target.SetPivot(stored->GetPivot());
        target.SetSizeDelta(stored->GetSizeDelta());
        target.SetLocalPosition(stored->GetLocalPosition());
        DestroyOneObject(stored);
        canvas = static_cast<Canvas*>(AddComponentByName(*root, "Canvas", nullptr));
        if (canvas)
            canvas->SetRenderMode(Canvas::kScreenSpaceOverlay);
    }
    else if (kind == 1)
    {
        canvas = ReadLoose<Canvas>(ClassID(Canvas), data, size, reader);
        canvas->CheckConsistency();
        root->AttachComponent(*canvas);
        canvas->FinishLoading(kDidLoadFromDisk);
        Canvas* nested = static_cast<Canvas*>(AddComponentByName(*panel, "Canvas", nullptr));
        if (nested)
            nested->SetOverrideSorting(true);
    }
    else if (kind == 3)
    {
        CanvasRenderer* stored = ReadLoose<CanvasRenderer>(ClassID(CanvasRenderer), data, size, reader);
        stored->CheckConsistency();
        panel->AttachComponent(*stored);
        stored->FinishLoading(kDidLoadFromDisk);
        canvas = static_cast<Canvas*>(AddComponentByName(*root, "Canvas", nullptr));
        FillRenderer(*stored, data, size, true);
    }
    else
    {
        CanvasGroup* group = ReadLoose<CanvasGroup>(ClassID(CanvasGroup), data, size, reader);
        group->CheckConsistency();
        panel->AttachComponent(*group);
        group->FinishLoading(kDidLoadFromDisk);
        canvas = static_cast<Canvas*>(AddComponentByName(*root, "Canvas", nullptr));
    }
    if (auto* renderer = static_cast<CanvasRenderer*>(AddComponentByName(*leaf, "CanvasRenderer", nullptr)))
        FillRenderer(*renderer, data, size, false);
    LayOut(root, canvas, panel, leaf);
    DestroyGameObjectHierarchy(*root);
    return 0;
}
