/*
 * Keeps a canvas's draw elements in step with the transform hierarchy and numbers its renderers in
 * drawing order. A link stores its list and indices while the slot stores the link's address, so
 * both sides must be undone together. Adding or removing an element marks the owner dirty; the
 * next Canvas::RebuildElementList then empties the list, walks the hierarchy, closes masks and
 * gives nested canvases placeholder elements. AssignRenderOrder finally merges slots and nested
 * canvases into one running count.
 */
#include "Runtime/TextAndUI/UI/CanvasElementList.h"

#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/TextAndUI/UI/Canvas.h"
#include "Runtime/TextAndUI/UI/CanvasRenderer.h"
#include "Runtime/TextAndUI/UI/RectTransform.h"

#include <algorithm>

namespace
{
void MarkRebuild(CanvasElementList& list)
{
    if (list.owner)
    {
        list.owner->SetBatchesDirty();
        list.owner->SetHierarchyDirty();
    }
}

void Unlink(CanvasElementLink& link)
{
    link = CanvasElementLink();
}

// Own components first, then each child in child order; inactive ones too.
void CollectRenderers(Transform& transform, dynamic_array<CanvasRenderer*>& out)
{
    GameObject& go = transform.GetGameObject();
    for (int i = 0, n = go.GetComponentCount(); i < n; ++i)
        if (go.GetComponentClassIDAtIndex(i) == ClassID(CanvasRenderer))
            out.push_back(static_cast<CanvasRenderer*>(&go.GetComponentAtIndex(i)));
    for (int i = 0, n = transform.GetChildrenCount(); i < n; ++i)
        if (Transform* child = transform.GetChild(i))
            CollectRenderers(*child, out);
}

bool IsOnOrBelow(Transform* ancestor, Transform* t)
{
    for (; t; t = t->GetParent())
        if (t == ancestor)
            return true;
    return false;
}
} // namespace

CanvasElementList::CanvasElementList(Canvas* owner_) : owner(owner_), slots(kMemDynamicArray), elements(kMemDynamicArray)
{
}

void AppendElement(CanvasElementLink& link, CanvasElementList& list)
{
    link.list = &list;
    link.drawIndex = int(list.elements.size());
    link.slot = int(list.slots.size());
    list.elements.emplace_back();
    list.slots.push_back(&link);
    MarkRebuild(list);
}

void RemoveElement(CanvasElementLink& link, CanvasElementList& list)
{
    if (link.list == &list)
    {
        // Only the slot is emptied; the element stays in place, so the indices of the other links
        // remain right until the rebuild.
        if (link.slot >= 0 && link.slot < int(list.slots.size()))
            list.slots[link.slot] = nullptr;
        Unlink(link);
    }
    MarkRebuild(list);
}

void ClearElements(CanvasElementList& list)
{
    for (CanvasElementLink* link : list.slots)
        if (link && link->list == &list)
            Unlink(*link);
    list.slots.clear();
    list.elements.clear();
}

void FreeElements(CanvasElementList& list)
{
    ClearElements(list);
    list.slots.clear_dealloc();
    list.elements.clear_dealloc();
}

bool OrderNestedCanvases(Canvas* a, Canvas* b)
{
    if (a->GetRenderMode() != Canvas::kScreenSpaceOverlay && a->GetSortingLayerValue() != b->GetSortingLayerValue())
        return a->GetSortingLayerValue() < b->GetSortingLayerValue();
    if (a->GetSortingOrder() != b->GetSortingOrder())
        return a->GetSortingOrder() < b->GetSortingOrder();
    // Unassigned (-1) after every assigned place.
    const float oa = a->GetOrderInParent(), ob = b->GetOrderInParent();
    if (oa == ob)
        return false;
    if (oa == -1.0f)
        return false;
    if (ob == -1.0f)
        return true;
    return oa < ob;
}

void Canvas::RebuildElementList()
{
    if (!m_HierarchyDirty)
        return;
    Transform* own = GetGameObject().GetTransformPtr();
    dynamic_array<CanvasRenderer*> renderers(kMemTempAlloc);
    if (own)
        CollectRenderers(*own, renderers);

    ClearElements(m_Elements);
    // -1 means not placed yet in this walk. A nested canvas with no renderer below it keeps the -1
    // and so sorts last among equals.
    for (Canvas* nested : m_NestedCanvases)
        nested->m_OrderInParent = -1.0f;
    dynamic_array<CanvasRenderer*> masks(kMemTempAlloc);
    int nestedCounter = 0;
    const Matrix4x4f canvasMatrix = GetCanvasMatrix();

    for (CanvasRenderer* r : renderers)
    {
        Transform* rt = r->GetGameObject().GetTransformPtr();
        // Renderers come parent first, so a mask ends at the first renderer outside its sub-tree.
        // With mask M over child A, then sibling B: A leaves M open, B closes it, and the elements
        // run M, A, end of M, B.
        while (!masks.empty())
        {
            CanvasRenderer* top = masks.back();
            if (top == r || IsOnOrBelow(top->GetGameObject().GetTransformPtr(), rt))
                break;
            top->AddToCanvas(this, true);
            masks.pop_back();
        }
        if (r->GetIsMask())
            masks.push_back(r);
        Canvas* found = r->AddToCanvas(this, false);
        if (!found || found == this)
            continue;
        // The nested canvas directly below this one stands for everything further down.
        Canvas* c = found;
        while (c->m_ParentCanvas && c->m_ParentCanvas != this)
            c = c->m_ParentCanvas;
        // The climb can end without meeting this canvas, and a second renderer of the same nested
        // canvas finds it already placed; neither adds an element.
        if (c->m_ParentCanvas != this || c->m_OrderInParent != -1.0f)
            continue;
        // This link lives only for one pass of the loop, so its address must leave the slots again
        // before the pass ends.
        CanvasElementLink placeholder;
        AppendElement(placeholder, m_Elements);
        m_Elements.slots.pop_back();  // a nested canvas has an element but no renderer slot
        CanvasDrawElement& e = m_Elements.elements.back();
        Matrix4x4f local;
        local.SetIdentity();
        if (Transform* ct = c->GetGameObject().GetTransformPtr())
            ct->GetLocalToWorldMatrix(local);
        MultiplyAffineMatrices(canvasMatrix, local, e.matrix);
        Rectf rect;
        if (RectTransform* crt = c->GetRectTransform())
            rect = crt->GetRect();
        e.localBounds.Init();
        e.localBounds.Encapsulate(Vector3f(rect.x, rect.y, 0.0f));
        e.localBounds.Encapsulate(Vector3f(rect.x + rect.width, rect.y, 0.0f));
        e.localBounds.Encapsulate(Vector3f(rect.x, rect.y + rect.height, 0.0f));
        e.localBounds.Encapsulate(Vector3f(rect.x + rect.width, rect.y + rect.height, 0.0f));
        // Every corner is transformed, since two opposite corners of a rotated rectangle would not
        // bound it.
        const AABB world = TransformAABBByCorners(AABB(e.localBounds), e.matrix);
        const MinMaxAABB box(world);
        e.canvasRect = Rectf(box.m_Min.x, box.m_Min.y, box.m_Max.x - box.m_Min.x, box.m_Max.y - box.m_Min.y);
        e.nested = true;
        e.vertexCount = 0;
        c->m_OrderInParent = float(nestedCounter++);
    }
    while (!masks.empty())
    {
        masks.back()->AddToCanvas(this, true);
        masks.pop_back();
    }
    std::sort(m_NestedCanvases.begin(), m_NestedCanvases.end(), OrderNestedCanvases);

    int counter = 0;
    // A nested canvas without its own sorting shares the count of its sorting root, so the root
    // renumbers everything from 0.
    if (IsRootCanvas() || m_OverrideSorting)
        AssignRenderOrder(counter);
    else
        GetSortingRoot()->AssignRenderOrder(counter);
    // Cleared last, since AppendElement calls SetHierarchyDirty on this very canvas during the
    // walk.
    m_HierarchyDirty = false;
    m_BatchesDirty = true;
}

// j is the place in elements and s the place in slots, which has none for nested canvases, so j
// falling short of drawIndex marks a nested canvas's place. With A at drawIndex 0, a nested canvas
// at 1 and B at 2: A gets 0, at j 1 the nested canvas numbers its own elements, then B takes the
// next number.
void Canvas::AssignRenderOrder(int& counter)
{
    size_t next = 0;
    int j = 0;
    for (int s = 0; s < int(m_Elements.slots.size());)
    {
        CanvasElementLink* link = m_Elements.slots[s];
        if (!link)
        {
            // A removed renderer still fills its place in elements, so j moves on too, but no
            // number is spent.
            ++s;
            ++j;
            continue;
        }
        if (j < link->drawIndex && next < m_NestedCanvases.size())
            m_NestedCanvases[next++]->AssignRenderOrder(counter);
        else
        {
            link->renderOrder = counter++;
            ++s;
        }
        ++j;
    }
    while (next < m_NestedCanvases.size())
        m_NestedCanvases[next++]->AssignRenderOrder(counter);
}
