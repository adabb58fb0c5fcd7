/*
 * Keeps one UI element's vertices, colour, material, texture and mask state, and copies them into
 * the draw elements of the canvas that holds it. Setters store the value, set dirty bits and queue
 * the renderer with the manager; the sync later applies the pending bits to the main element and,
 * for masks, the mask-end element. Structural changes such as a new parent, a new sibling order or
 * a switched mask state instead mark canvases' hierarchies dirty. Relinking through AddToCanvas
 * then requests every sync step, so a fresh element is filled completely. Elements borrow the
 * renderer's vertex array, so freeing it must go together with refreshing or unlinking them.
 */
#include "Runtime/TextAndUI/UI/CanvasRenderer.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Scene/Transform/TransformTypes.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextAndUI/UI/Canvas.h"
#include "Runtime/TextAndUI/UI/CanvasGroup.h"
#include "Runtime/TextAndUI/UI/CanvasManager.h"
#include "Runtime/Textures/Texture.h"

#include <cstring>

IMPLEMENT_CLASS_HAS_INIT(CanvasRenderer)
IMPLEMENT_OBJECT_SERIALIZE(CanvasRenderer)

namespace
{
Canvas* NearestCanvas(GameObject* go)
{
    return go ? static_cast<Canvas*>(FindComponentInParents(*go, ClassID(Canvas))) : nullptr;
}

// The canvas and its ancestors up to and including the first that already has elements.
void MarkAncestorsHierarchyDirty(Canvas* canvas)
{
    // The walk starts at the parent because the callers have already marked the canvas itself.
    for (Canvas* c = canvas ? canvas->GetParentCanvas() : nullptr; c; c = c->GetParentCanvas())
    {
        c->SetHierarchyDirty();
        if (!c->GetElementList().elements.empty())
            break;
    }
}

Material* ResolveMaterial(InstanceID id)
{
    return dynamic_object_cast<Material>(Object::IDToPointer(id));
}

// The ID is zeroed even when the material is already gone, so a second call does nothing.
void DestroyMaterial(InstanceID& id)
{
    if (Material* material = ResolveMaterial(id))
        DestroyOneObject(material);
    id = 0;
}
} // namespace

// The fraction is dropped before the shift: 0 gives 1, 1 gives 2 and 2.9 gives 4. A value of 33
// wraps to a shift of 1 and gives 2 again. Shifting an unsigned 1 keeps a shift of 31 defined.
int CanvasMaskStencilBit(float s)
{
    // Any stored value gives a defined shift: the count is taken modulo 32.
    const int shift = int(s) & 31;
    return int(1u << shift);
}

CanvasRenderer::CanvasRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_Color(1.0f, 1.0f, 1.0f, 1.0f), m_Vertices(nullptr), m_VertexCount(0), m_Material(0),
      m_MaskMaterial(0), m_MaskEndMaterial(0), m_Texture(0), m_DirtyBits(0), m_IsMask(false), m_Canvas(0)
{
}

// Unlinking comes before FreeVertices because the elements hold a plain pointer to the vertex
// array. The manager's queues also hold plain renderer pointers, so the renderer has to leave them
// before it is gone; the manager itself may already have been destroyed by then.
CanvasRenderer::~CanvasRenderer()
{
    if (m_MainLink.list)
        RemoveElement(m_MainLink, *m_MainLink.list);
    if (m_MaskEndLink.list)
        RemoveElement(m_MaskEndLink, *m_MaskEndLink.list);
    ReleaseMaskMaterials();
    FreeVertices();
    if (CanvasManager* manager = GetCanvasManager())
        manager->DequeueRendererEverywhere(this);
}

void CanvasRenderer::InitializeClass()
{
    RegisterMessageCallback(
        ClassID(CanvasRenderer), kOnTransformChanged,
        [](Object* receiver, int, MessageData& data) {
            static_cast<CanvasRenderer*>(receiver)->OnRendererTransformChanged(static_cast<int>(data.data));
        },
        kIntMessageParameter);
    RegisterMessageCallback(
        ClassID(CanvasRenderer), kOnCanvasGroupChanged,
        [](Object* receiver, int, MessageData&) {
            static_cast<CanvasRenderer*>(receiver)->MarkDirty(kCanvasDirtyGroupAlpha);
        },
        0);
}

// None of the renderer's own fields is serialized. After loading they hold the constructor's
// values until something sets them: white, no vertices, no material, not a mask.
template <class TransferFunction>
void CanvasRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

Canvas* CanvasRenderer::GetCanvas() const
{
    return dynamic_object_cast<Canvas>(Object::IDToPointer(m_Canvas));
}

void CanvasRenderer::SetCanvas(Canvas* canvas)
{
    m_Canvas = canvas ? canvas->GetInstanceID() : 0;
}

void CanvasRenderer::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    GameObject* go = GetGameObjectPtr();
    // A renderer that is already linked needs no rebuild to find its place, and an inactive one is
    // not announced to any canvas here.
    if (!go || !go->IsActiveInHierarchy() || m_MainLink.IsLinked() || (int(loadMode) & 0x1))
        return;
    Canvas* canvas = NearestCanvas(go);
    SetCanvas(canvas);
    if (!canvas)
        return;
    canvas->SetHierarchyDirty();
    // A canvas without elements may not yet appear in its parents' lists, so the ancestors are
    // asked to rebuild as well.
    if (canvas->GetElementList().elements.empty())
        MarkAncestorsHierarchyDirty(canvas);
}

void CanvasRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_MainLink.list && m_MainLink.list->owner)
        m_MainLink.list->owner->SetHierarchyDirty();
}

// Without a canvas or a manager nothing is queued, but the dirty bits stay set and are applied by
// the first sync that gets through.
void CanvasRenderer::Enqueue()
{
    Canvas* canvas = GetCanvas();
    CanvasManager* manager = GetCanvasManager();
    if (canvas && manager)
        manager->EnqueueRenderer(canvas, this);
}

void CanvasRenderer::MarkDirty(uint16_t bits)
{
    m_DirtyBits |= bits;
    Enqueue();
}

void CanvasRenderer::SetColor(const ColorRGBAf& color)
{
    if (color.r != m_Color.r || color.g != m_Color.g || color.b != m_Color.b || color.a != m_Color.a)
        m_Color = color;
    MarkDirty(kCanvasDirtyColor);
}

// Callers that leave elements linked must call RefreshElementVertices afterwards, once the new
// array and count are in place.
void CanvasRenderer::FreeVertices()
{
    if (m_Vertices)
        ZARVO_FREE(m_Vertices, GetMemoryLabel());
    m_Vertices = nullptr;
    m_VertexCount = 0;
}

void CanvasRenderer::RefreshElementVertices()
{
    // An unlinked renderer has a null list or an index of -1, and the upper bound guards against a
    // list that has become shorter than the stored index.
    for (CanvasElementLink* link : {&m_MainLink, &m_MaskEndLink})
        if (link->list && link->drawIndex >= 0 && link->drawIndex < int(link->list->elements.size()))
        {
            CanvasDrawElement& e = link->list->elements[link->drawIndex];
            e.vertices = m_Vertices;
            e.vertexCount = m_VertexCount;
        }
}

// With an unchanged count the array is overwritten in place, so pointers in the elements stay
// valid. With a changed count, say 4 to 8, the old array is freed before the copy; the source must
// therefore not be the renderer's own array in that case.
void CanvasRenderer::SetVertices(const UIVertex* vertices, int count)
{
    if (!vertices || count < 0)
        count = 0;
    if (count != m_VertexCount)
    {
        FreeVertices();
        if (count > 0)
            m_Vertices = static_cast<UIVertex*>(ZARVO_MALLOC(GetMemoryLabel(), sizeof(UIVertex) * size_t(count)));
        m_VertexCount = count;
        // An element synced later (its object inactive) would otherwise keep the freed array.
        RefreshElementVertices();
    }
    if (count > 0)
        std::memcpy(m_Vertices, vertices, sizeof(UIVertex) * size_t(count));
    // New positions change the local bounds, and the canvas rectangle is derived from those
    // bounds, so all three steps are requested together.
    MarkDirty(kCanvasDirtyRect | kCanvasDirtyBounds | kCanvasDirtyVertices);
}

Material* CanvasRenderer::GetMaterial() const
{
    return ResolveMaterial(m_Material);
}

void CanvasRenderer::SetMaterial(Material* material, Texture* texture)
{
    const InstanceID materialID = material ? material->GetInstanceID() : 0;
    const InstanceID textureID = texture ? texture->GetInstanceID() : 0;
    const bool materialChanged = materialID != m_Material;
    const bool changed = materialChanged || textureID != m_Texture;
    m_Material = materialID;
    m_Texture = textureID;
    // The mask copies derive from the material alone, so a change of texture keeps them. The old
    // copies are released first because MakeMaskMaterials overwrites their IDs without destroying
    // anything.
    if (materialChanged)
    {
        ReleaseMaskMaterials();
        if (m_IsMask)
            MakeMaskMaterials();
    }
    if (changed)
        MarkDirty(kCanvasDirtyMaterial);
}

void CanvasRenderer::SetIsMask(bool mask)
{
    if (mask == m_IsMask)
        return;
    m_IsMask = mask;
    if (mask)
        MakeMaskMaterials();
    else
        ReleaseMaskMaterials();
    // A mask needs a second, mask-end element, so the list has to be rebuilt; syncing the existing
    // element would not add one.
    if (m_MainLink.list && m_MainLink.list->owner)
        m_MainLink.list->owner->SetHierarchyDirty();
    MarkDirty(kCanvasDirtyMaterial);
}

void CanvasRenderer::Clear()
{
    FreeVertices();
    RefreshElementVertices();
    m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    if (m_Material)
    {
        m_Material = 0;
        ReleaseMaskMaterials();
        if (m_IsMask)
            MakeMaskMaterials();
    }
    m_Texture = 0;
    // The bits are rect, bounds, material, vertices and colour, plus kCanvasDirtyEvenInactive, so
    // that the cleared state reaches the elements even while the game object is inactive. The mask
    // flag is left as it was.
    MarkDirty(0x26d);
}

// Expects that no copies exist, which the callers ensure. The copies take the material's
// properties as they are now. With a "_Stencil" of 1 the bit is 2: the mask gets read mask 1,
// write mask 2 and stencil 3, while the mask-end copy gets read mask 3, write mask 2 and stencil
// 3. Limiting the write mask to the new bit leaves the bits of enclosing masks untouched.
void CanvasRenderer::MakeMaskMaterials()
{
    Material* material = ResolveMaterial(m_Material);
    if (!material)
        return;
    static const FastPropertyName stencil("_Stencil"), stencilOp("_StencilOp"), readMask("_StencilReadMask"),
        writeMask("_StencilWriteMask"), colorMask("_ColorMask");
    const bool hasStencil = material->HasProperty(stencil);
    const float s = hasStencil ? material->GetFloat(stencil) : 0.0f;
    const int value = int(s);
    const int bit = CanvasMaskStencilBit(s);

    if (Material* mask = Material::CreateMaterialCopy(*material, kHideAndDontSave))
    {
        if (mask->HasProperty(stencilOp))
            mask->SetFloat(stencilOp, 2.0f);
        if (hasStencil && mask->HasProperty(readMask))
            mask->SetFloat(readMask, float(value));
        if (hasStencil && mask->HasProperty(writeMask))
            mask->SetFloat(writeMask, float(bit));
        if (hasStencil)
            mask->SetFloat(stencil, float(value | bit));
        m_MaskMaterial = mask->GetInstanceID();
    }
    if (Material* end = Material::CreateMaterialCopy(*material, kHideAndDontSave))
    {
        end->SetFloat(stencilOp, 1.0f);
        end->SetFloat(colorMask, 0.0f);
        if (hasStencil && end->HasProperty(readMask))
            end->SetFloat(readMask, float(value | bit));
        if (hasStencil && end->HasProperty(writeMask))
            end->SetFloat(writeMask, float(bit));
        if (hasStencil)
            end->SetFloat(stencil, float(value | bit));
        m_MaskEndMaterial = end->GetInstanceID();
    }
}

void CanvasRenderer::ReleaseMaskMaterials()
{
    DestroyMaterial(m_MaskMaterial);
    DestroyMaterial(m_MaskEndMaterial);
}

// The nearest canvas is looked up afresh and remembered even when it is not the one asking; only a
// match links an element. All steps are marked because the appended element has none of this
// renderer's data yet.
Canvas* CanvasRenderer::AddToCanvas(Canvas* canvas, bool maskEnd)
{
    Canvas* found = NearestCanvas(GetGameObjectPtr());
    SetCanvas(found);
    if (found && found == canvas)
    {
        AppendElement(maskEnd ? m_MaskEndLink : m_MainLink, canvas->GetElementList());
        m_DirtyBits |= kCanvasDirtyAllSteps;
        Enqueue();
    }
    return found;
}

void CanvasRenderer::OnRendererTransformChanged(int mask)
{
    CanvasManager* manager = GetCanvasManager();
    if (mask & kParentChanged)
    {
        // This must precede SetCanvas: GetCanvas still names the old canvas here, and afterwards
        // the renderer would stay in the old canvas's queue.
        if (manager)
            manager->DequeueRenderer(GetCanvas(), this);
        Canvas* canvas = NearestCanvas(GetGameObjectPtr());
        SetCanvas(canvas);
        // The element may still sit in the former canvas's list, so that canvas has to rebuild too
        // in order to drop it.
        Canvas* linked = m_MainLink.list ? m_MainLink.list->owner : nullptr;
        if (canvas)
        {
            canvas->SetHierarchyDirty();
            if (linked && linked != canvas)
                linked->SetHierarchyDirty();
            if (canvas->GetElementList().elements.empty())
                MarkAncestorsHierarchyDirty(canvas);
        }
        else if (linked)
            linked->SetHierarchyDirty();
    }
    if ((mask & kSiblingOrderChanged) && m_MainLink.list && m_MainLink.list->owner)
        m_MainLink.list->owner->SetHierarchyDirty();
    if (mask & (kPositionChanged | kRotationChanged | kScaleChanged))
    {
        Canvas* canvas = GetCanvas();
        // Pixel-perfect canvases in the screen modes depend on where an element lands, so a mere
        // move is reported to the game object as a change of dimensions.
        if (canvas && canvas->GetRenderMode() != Canvas::kWorldSpace && canvas->GetPixelPerfect())
        {
            MessageData data;
            GetGameObject().SendMessage(kOnRectTransformDimensionsChange, data);
        }
    }
    // A pending rebuild relinks the renderer and marks every step, so queueing single steps now
    // would be wasted work.
    if (m_MainLink.list && m_MainLink.list->owner && m_MainLink.list->owner->IsHierarchyDirty())
        return;
    MarkDirty(kCanvasDirtyRect | kCanvasDirtyMatrix | kCanvasDirtyMaskKind | kCanvasDirtyGroupAlpha |
              kCanvasDirtyOrder);
}

// The order of the steps matters: the rectangle reads the matrix and local bounds written above
// it, and the material is chosen by the mask kind written above it.
void CanvasRenderer::SyncElement(CanvasElementLink& link, bool maskEnd, uint16_t bits)
{
    if (!link.list || link.drawIndex < 0 || link.drawIndex >= int(link.list->elements.size()))
        return;
    Canvas* canvas = link.list->owner;
    CanvasDrawElement& e = link.list->elements[link.drawIndex];
    if (bits & kCanvasDirtyOrder)
        e.order = maskEnd ? m_MainLink.drawIndex : link.drawIndex;
    if (bits & kCanvasDirtyMatrix)
    {
        Matrix4x4f local;
        GetGameObject().GetTransform().GetLocalToWorldMatrix(local);
        MultiplyAffineMatrices(canvas->GetCanvasMatrix(), local, e.matrix);
    }
    if (bits & kCanvasDirtyVertices)
    {
        e.vertices = m_Vertices;
        e.vertexCount = m_VertexCount;
    }
    if (bits & kCanvasDirtyBounds)
    {
        e.localBounds.Init();
        for (int i = 0; i < m_VertexCount; ++i)
            e.localBounds.Encapsulate(m_Vertices[i].position);
    }
    if (bits & kCanvasDirtyRect)
    {
        if (e.localBounds.IsValid())
        {
            // The box is taken over the transformed corners, so it stays axis-aligned under
            // rotation. Bounds from (0, 0) to (100, 50) moved by (10, 20) give a rectangle at (10,
            // 20) of size 100 by 50.
            const MinMaxAABB box(TransformAABBByCorners(AABB(e.localBounds), e.matrix));
            e.canvasRect = Rectf(box.m_Min.x, box.m_Min.y, box.m_Max.x - box.m_Min.x, box.m_Max.y - box.m_Min.y);
        }
        else
            e.canvasRect = Rectf();
    }
    if (bits & kCanvasDirtyMaskKind)
        e.maskKind = maskEnd ? kCanvasElementMaskEnd : (m_IsMask ? kCanvasElementMask : kCanvasElementPlain);
    if (bits & kCanvasDirtyColor)
        e.color = m_Color;
    if (bits & kCanvasDirtyGroupAlpha)
    {
        Transform* stop = canvas ? canvas->GetGameObject().GetTransformPtr() : nullptr;
        e.groupAlpha = GroupAlpha(GetGameObject().GetTransformPtr(), stop, 1.0f);
    }
    if (bits & kCanvasDirtyMaterial)
    {
        e.material = e.maskKind == kCanvasElementMask      ? m_MaskMaterial
                     : e.maskKind == kCanvasElementMaskEnd ? m_MaskEndMaterial
                                                           : m_Material;
        e.texture = m_Texture;
    }
    if (canvas)
        canvas->SetBatchesDirty();
}

// The early returns leave the dirty bits in place, so the work of an unlinked or inactive renderer
// is postponed, not lost.
void CanvasRenderer::SyncToCanvas()
{
    if (m_DirtyBits == 0 || (!m_MainLink.IsLinked() && !m_MaskEndLink.IsLinked()))
        return;
    GameObject* go = GetGameObjectPtr();
    if ((!go || !go->IsActiveInHierarchy()) && !(m_DirtyBits & kCanvasDirtyEvenInactive))
        return;
    if (!go)
        return;
    // Both elements get the same snapshot of the bits, since each needs every pending change.
    const uint16_t bits = m_DirtyBits;
    m_DirtyBits = 0;
    SyncElement(m_MainLink, false, bits);
    SyncElement(m_MaskEndLink, true, bits);
}
