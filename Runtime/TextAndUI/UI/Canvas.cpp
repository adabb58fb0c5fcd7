/*
 * Links canvases into a tree, sizes and places the root ones for the screen or a camera, and turns
 * their elements into batches. A canvas that is enabled sits in one of two lists: the manager's if
 * it has no parent canvas or overrides sorting, else its parent's nested list. Hierarchy and
 * transform messages keep that link current, and mode, camera and scale are read from the root.
 * Changes mostly set dirty flags, which UpdateCanvasBatches and GetCanvasBounds settle later.
 */
#include "Runtime/TextAndUI/UI/Canvas.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/TagsAndLayers/TagManager.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextAndUI/UI/CanvasManager.h"
#include "Runtime/TextAndUI/UI/RectTransform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(Canvas)
IMPLEMENT_OBJECT_SERIALIZE(Canvas)

namespace
{
// The load modes after which the stored sorting layer ID is looked up again.
constexpr int kSortingLayerLoadModes = 0x1 | 0x4 | 0x8;

// Used for both the canvas-hierarchy and the dimensions messages; an object without a transform
// gets nothing.
void SendToHierarchy(Component& component, const ScriptMessage& message)
{
    if (Transform* t = component.GetGameObject().GetTransformPtr())
    {
        MessageData data;
        t->SendMessageToHierarchy(message, data);
    }
}
} // namespace

Canvas::Canvas(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_RenderMode(kWorldSpace), m_BatchesDirty(false), m_HierarchyDirty(false),
      m_ParentCanvas(nullptr), m_OrderInParent(0.0f), m_ScaleFactor(1.0f), m_ReferencePixelsPerUnit(100.0f),
      m_PixelPerfect(false), m_OverridePixelPerfect(false), m_ReceivesEvents(true), m_PlaneDistance(100.0f),
      m_SortingLayerID(0), m_SortingOrder(0), m_OverrideSorting(false), m_BoundsDirty(true), m_SortingLayerValue(0),
      m_Elements(this)
{
    m_CanvasMatrix.SetIdentity();
}

Canvas::~Canvas()
{
    // A canvas destroyed while it was still listed must not leave a dangling entry.
    if (CanvasManager* manager = GetCanvasManager())
        manager->RemoveCanvas(this);
    // OnCanvasDisabled frees these as well; this covers a canvas destroyed without being disabled
    // first.
    DestroyBatchSets(m_Batches);
    FreeElements(m_Elements);
}

void Canvas::InitializeClass()
{
    RegisterMessageCallback(
        ClassID(Canvas), kOnTransformChanged,
        [](Object* receiver, int, MessageData& data) {
            // The message's integer is the mask of transform change bits.
            static_cast<Canvas*>(receiver)->OnCanvasTransformChanged(static_cast<int>(data.data));
        },
        kIntMessageParameter);
    RegisterMessageCallback(
        ClassID(Canvas), kOnCanvasHierarchyChanged,
        [](Object* receiver, int, MessageData&) {
            auto* canvas = static_cast<Canvas*>(receiver);
            // A canvas that is not enabled is in neither list, so it must not be linked.
            if (canvas->IsAddedToManager())
                canvas->RelinkToParentCanvas();
        },
        0);
    // The manager lives from here until CleanupClass. Outside that span GetCanvasManager can give
    // null, so its callers test it.
    CreateCanvasManager();
}

void Canvas::CleanupClass()
{
    DestroyCanvasManager();
}

template <class TransferFunction>
void Canvas::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    transfer.Transfer(m_Camera, "m_Camera", kMetaFlagClassBit11);
    transfer.Transfer(m_PlaneDistance, "m_PlaneDistance");
    transfer.Transfer(m_PixelPerfect, "m_PixelPerfect");
    transfer.Transfer(m_ReceivesEvents, "m_ReceivesEvents");
    transfer.Transfer(m_OverrideSorting, "m_OverrideSorting");
    transfer.Transfer(m_OverridePixelPerfect, "m_OverridePixelPerfect");
    transfer.Align();
    transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", kMetaFlagHidden);
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", kMetaFlagHidden);
}

void Canvas::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Loading may have replaced any serialized field, so both the element list and the batches are
    // redone at the next update.
    m_BatchesDirty = true;
    m_HierarchyDirty = true;
    if (IsAddedToManager() && loadMode == 0)
    {
        UpdateCanvasRectTransform(true);
        SendDimensionsChangeToHierarchy();
    }
    if ((int(loadMode) & kSortingLayerLoadModes) != 0)
        m_SortingLayerValue = SInt16(TagManager::GetSortingLayerValueFromUniqueID(int(m_SortingLayerID)));
}

void Canvas::CheckConsistency()
{
    Super::CheckConsistency();
    ValidateCanvas();
}

// ---- Effective values.

Canvas* Canvas::GetRootCanvas()
{
    // The parent links, not the transforms, define the root, so the result is only as current as
    // the last RelinkToParentCanvas.
    Canvas* c = this;
    while (c->m_ParentCanvas)
        c = c->m_ParentCanvas;
    return c;
}

Camera* Canvas::GetWorldCamera()
{
    return GetRootCanvas()->m_Camera.Get();
}

PPtr<Camera> Canvas::GetWorldCameraPPtr()
{
    return GetRootCanvas()->m_Camera;
}

int Canvas::GetRenderMode()
{
    Canvas* root = GetRootCanvas();
    // A camera canvas whose camera doesn't resolve acts as an overlay. Callers rely on this: when
    // the result is kScreenSpaceCamera, GetWorldCamera gives a camera and they use it without a
    // null test.
    if (root->m_RenderMode == kScreenSpaceCamera && !root->m_Camera.Get())
        return kScreenSpaceOverlay;
    return root->m_RenderMode;
}

float Canvas::GetScaleFactor()
{
    return GetRootCanvas()->m_ScaleFactor;
}

float Canvas::GetReferencePixelsPerUnit()
{
    return GetRootCanvas()->m_ReferencePixelsPerUnit;
}

bool Canvas::GetPixelPerfect()
{
    Canvas* c = this;
    while (c->m_ParentCanvas && c->m_OverridePixelPerfect)
        c = c->m_ParentCanvas;
    return c->m_PixelPerfect;
}

Canvas* Canvas::GetSortingRoot()
{
    // Stops at the first canvas that overrides sorting, which may be this one, or else at the
    // root.
    Canvas* c = this;
    while (!c->m_OverrideSorting && c->m_ParentCanvas)
        c = c->m_ParentCanvas;
    return c;
}

Rectf Canvas::GetPixelRect()
{
    if (GetRenderMode() == kScreenSpaceCamera)
        return GetWorldCamera()->GetScreenViewportRect(false);
    const ScreenManagerInterface& screen = ScreenManagerInterface::Get();
    return Rectf(0.0f, 0.0f, float(screen.GetWidth()), float(screen.GetHeight()));
}

int Canvas::GetRenderOrder()
{
    CanvasManager* manager = GetCanvasManager();
    return manager ? manager->GetRenderOrder(this) : 0;
}

Matrix4x4f Canvas::GetCanvasMatrix()
{
    // Uses the root's transform even for a nested canvas, so a whole canvas tree shares one space.
    Transform* t = GetRootCanvas()->GetGameObject().GetTransformPtr();
    Matrix4x4f m;
    m.SetIdentity();
    return t ? t->GetWorldToLocalMatrix() : m;
}

Matrix4x4f Canvas::GetRootLocalToWorld()
{
    Matrix4x4f m;
    m.SetIdentity();
    if (Transform* t = GetRootCanvas()->GetGameObject().GetTransformPtr())
        t->GetLocalToWorldMatrix(m);
    return m;
}

RectTransform* Canvas::GetRectTransform() const
{
    GameObject* go = GetGameObjectPtr();
    Transform* t = go ? go->GetTransformPtr() : nullptr;
    // The class is checked first because a canvas may sit on an object with a plain Transform;
    // callers get null for that.
    return t && t->IsDerivedFrom(ClassID(RectTransform)) ? static_cast<RectTransform*>(t) : nullptr;
}

// ---- Setters.

void Canvas::SetRenderMode(int mode)
{
    Canvas* root = GetRootCanvas();
    // Compares the stored mode, not the effective one: a camera canvas without a camera still
    // counts as kScreenSpaceCamera here.
    if (root->m_RenderMode == mode)
        return;
    root->m_RenderMode = mode;
    root->UpdateCanvasRectTransform(true);
}

void Canvas::SetWorldCamera(PPtr<Camera> camera)
{
    Canvas* root = GetRootCanvas();
    if (root->m_Camera != camera)
        root->m_Camera = camera;
}

void Canvas::SetPlaneDistance(float distance)
{
    // Stored on this canvas, not the root, and a nested canvas stops after storing it. The canvas
    // itself moves only when UpdateCanvasRectTransform next places it.
    m_PlaneDistance = distance;
    if (!IsRootCanvas())
        return;
    if (CanvasManager* manager = GetCanvasManager())
        manager->SortCanvases();
    m_BatchesDirty = true;
    m_HierarchyDirty = true;
}

void Canvas::SetScaleFactor(float factor)
{
    // std::max would hand a NaN first argument straight back, so the clamp below can't catch it.
    if (std::isnan(factor))
        return;
    Canvas* root = GetRootCanvas();
    // Clamped before the comparison, so setting 0 twice does the work only once. The lower limit
    // also keeps the size division in UpdateCanvasRectTransform away from zero.
    factor = std::max(factor, 0.0001f);
    if (factor == root->m_ScaleFactor)
        return;
    root->m_ScaleFactor = factor;
    root->UpdateCanvasRectTransform(true);
    root->SendDimensionsChangeToHierarchy();
}

void Canvas::SetReferencePixelsPerUnit(float value)
{
    Canvas* root = GetRootCanvas();
    // NaN would fail every later comparison: it changes nothing, as for the scale factor.
    if (std::isnan(value))
        return;
    value = std::max(value, 0.0001f);
    if (value == root->m_ReferencePixelsPerUnit)
        return;
    root->m_ReferencePixelsPerUnit = value;
    root->SendDimensionsChangeToHierarchy();
}

void Canvas::SetPixelPerfect(bool value)
{
    if (value == m_PixelPerfect)
        return;
    m_PixelPerfect = value;
    SendDimensionsChangeToHierarchy();
}

void Canvas::SetOverrideSorting(bool value)
{
    // A root is in the manager's list whatever the flag says, so without a parent the call has no
    // effect.
    if (!m_ParentCanvas || value == m_OverrideSorting)
        return;
    // The flag changes together with the list: true moves the canvas from its parent's nested list
    // to the manager's, false moves it back. m_ParentCanvas stays set either way, so mode and
    // scale still come from the root.
    m_OverrideSorting = value;
    CanvasManager* manager = GetCanvasManager();
    if (value)
    {
        LeaveNestedList();
        if (manager)
            manager->AddCanvas(this);
    }
    else
    {
        m_ParentCanvas->m_NestedCanvases.push_back(this);
        m_ParentCanvas->m_HierarchyDirty = true;
        if (manager)
            manager->RemoveCanvas(this);
    }
}

void Canvas::SetSortingOrder(int order)
{
    m_SortingOrder = SInt16(order);
    // The manager's list is sorted again here for overlay canvases only.
    if (GetRenderMode() == kScreenSpaceOverlay)
        if (CanvasManager* manager = GetCanvasManager())
            manager->SortCanvases();
}

void Canvas::SetSortingLayerID(int id)
{
    if (GetRenderMode() == kScreenSpaceOverlay)
        return;
    // An unknown layer ID falls back to layer 0 instead of being refused.
    if (!TagManager::IsSortingLayerUniqueIDValid(id))
        id = 0;
    if (unsigned(id) == m_SortingLayerID)
        return;
    m_SortingLayerID = unsigned(id);
    // The ID is what gets serialized; the value is a cached lookup, which FinishLoading repeats
    // after a load.
    m_SortingLayerValue = SInt16(TagManager::GetSortingLayerValueFromUniqueID(id));
}

EngineString Canvas::GetSortingLayerName() const
{
    return TagManager::GetSortingLayerNameFromUniqueID(int(m_SortingLayerID));
}

void Canvas::SetSortingLayerName(const EngineString& name)
{
    SetSortingLayerID(TagManager::GetSortingLayerUniqueIDFromName(std::string_view(name.c_str(), name.size())));
}

// ---- Linking.

void Canvas::AddToManager()
{
    OnCanvasEnabled();
}

void Canvas::RemoveFromManager()
{
    OnCanvasDisabled();
}

void Canvas::OnCanvasEnabled()
{
    if (CanvasManager* manager = GetCanvasManager())
        manager->AddCanvas(this);
    // Sent before the matrix and the parent's flags are handled: the relinking it triggers can
    // change m_ParentCanvas, and with it the root whose matrix is taken.
    SendToHierarchy(*this, kOnCanvasHierarchyChanged);
    RecomputeCanvasMatrix();
    m_BatchesDirty = true;
    m_HierarchyDirty = true;
    if (m_ParentCanvas)
    {
        m_ParentCanvas->m_BatchesDirty = true;
        m_ParentCanvas->m_HierarchyDirty = true;
    }
}

void Canvas::OnCanvasDisabled()
{
    // The same test as in RelinkToParentCanvas tells which of the two lists holds this canvas.
    if (!m_ParentCanvas || m_OverrideSorting)
    {
        if (CanvasManager* manager = GetCanvasManager())
            manager->RemoveCanvas(this);
    }
    else
        LeaveNestedList();
    // Canvases that relink on this message still point here through m_ParentCanvas and remove
    // themselves from m_NestedCanvases, so the links are cleared only afterwards.
    SendToHierarchy(*this, kOnCanvasHierarchyChanged);
    m_ParentCanvas = nullptr;
    m_NestedCanvases.clear();
    DestroyBatchSets(m_Batches);
    FreeElements(m_Elements);
}

// Leaves m_ParentCanvas set, because a canvas that starts to override sorting keeps its parent.
// Harmless when the canvas isn't listed.
void Canvas::LeaveNestedList()
{
    if (!m_ParentCanvas)
        return;
    std::vector<Canvas*>& list = m_ParentCanvas->m_NestedCanvases;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end())
        list.erase(it);
    m_ParentCanvas->m_HierarchyDirty = true;
}

void Canvas::MarkBoundsDirtyUpwards()
{
    // Each ancestor's cached bounds include those of its nested canvases, so the whole chain has
    // to be recomputed.
    for (Canvas* c = this; c; c = c->m_ParentCanvas)
        c->m_BoundsDirty = true;
}

// Finds the nearest enabled canvas above this one and moves the canvas to the list that fits.
// Leaving the old list depends on the old m_ParentCanvas, so the field changes only after that.
void Canvas::RelinkToParentCanvas()
{
    Canvas* found = nullptr;
    Transform* own = GetGameObject().GetTransformPtr();
    for (Transform* t = own ? own->GetParent() : nullptr; t;)
    {
        auto* candidate = static_cast<Canvas*>(FindComponentInParents(t->GetGameObject(), ClassID(Canvas)));
        if (!candidate)
            break;
        if (candidate->IsAddedToManager())
        {
            found = candidate;
            break;
        }
        // A canvas that isn't enabled is passed over: with A above a disabled B above this one,
        // the search resumes at B's parent and finds A.
        Transform* above = candidate->GetGameObject().GetTransformPtr();
        t = above ? above->GetParent() : nullptr;
    }
    // Also ends the call for a root that stays a root.
    if (found == m_ParentCanvas)
        return;

    // Both chains need new bounds: the old one loses this canvas's area and the new one gains it.
    // The old chain can be walked only while the link still stands.
    if (m_ParentCanvas)
        MarkBoundsDirtyUpwards();
    if (found)
        found->MarkBoundsDirtyUpwards();

    CanvasManager* manager = GetCanvasManager();
    if (!m_ParentCanvas || m_OverrideSorting)
    {
        if (manager)
            manager->RemoveCanvas(this);
    }
    else
        LeaveNestedList();

    if (!found || m_OverrideSorting)
    {
        // The list orders by the effective mode, which the new parent decides.
        m_ParentCanvas = found;
        if (manager)
            manager->AddCanvas(this);
        return;
    }
    // Only a nested canvas without its own sorting gets here; the parent is flagged so that its
    // element list is rebuilt with this canvas in it.
    found->m_NestedCanvases.push_back(this);
    found->m_HierarchyDirty = true;
    m_ParentCanvas = found;
}

void Canvas::OnCanvasTransformChanged(int mask)
{
    if (!IsAddedToManager())
        return;
    // Relinking comes before the matrix, since a new parent can mean a new root to measure from.
    if (mask & kParentChanged)
        RelinkToParentCanvas();
    // Sibling order affects the parent's element list, so it needs a rebuild and not just new
    // batches.
    if ((mask & kSiblingOrderChanged) && m_ParentCanvas)
        m_ParentCanvas->m_HierarchyDirty = true;
    RecomputeCanvasMatrix();
    if (m_ParentCanvas)
        m_ParentCanvas->m_BatchesDirty = true;
}

void Canvas::RecomputeCanvasMatrix()
{
    m_CanvasMatrix = GetCanvasMatrix();
}

void Canvas::SendDimensionsChangeToHierarchy()
{
    if (GetGameObjectPtr())
        SendToHierarchy(*this, kOnRectTransformDimensionsChange);
}

void Canvas::ValidateCanvas()
{
    // Written as a negated comparison so that NaN, which fails every comparison, is replaced too.
    if (!(m_ScaleFactor >= 0.001f))
        m_ScaleFactor = 0.001f;
    CanvasManager* manager = GetCanvasManager();
    if (m_ParentCanvas)
    {
        // Loaded data can change m_OverrideSorting without going through SetOverrideSorting, so
        // list membership is brought back in line with the flag here.
        std::vector<Canvas*>& list = m_ParentCanvas->m_NestedCanvases;
        const bool listed = std::find(list.begin(), list.end(), this) != list.end();
        if (!listed && !m_OverrideSorting)
        {
            list.push_back(this);
            m_ParentCanvas->m_HierarchyDirty = true;
            if (manager)
                manager->RemoveCanvas(this);
        }
        else if (listed && m_OverrideSorting)
        {
            LeaveNestedList();
            if (manager)
                manager->AddCanvas(this);
        }
    }
    if (manager && GetRenderMode() == kScreenSpaceOverlay)
        manager->SortCanvases();
}

// ---- Sizing and placement.

void Canvas::UpdateCanvasRectTransform(bool placeCamera)
{
    // Only a root in a screen-space mode is driven; a world-space canvas keeps the size and place
    // it was given.
    if (m_ParentCanvas || (m_RenderMode != kScreenSpaceOverlay && m_RenderMode != kScreenSpaceCamera))
        return;
    RectTransform* r = GetRectTransform();
    if (!r)
        return;
    // Anchors at the origin and a centred pivot make the size delta the full size and the anchored
    // position the centre.
    r->SetAnchorMin(Vector2f(0.0f, 0.0f));
    r->SetAnchorMax(Vector2f(0.0f, 0.0f));
    r->SetPivot(Vector2f(0.5f, 0.5f));

    const int mode = GetRenderMode();
    float w, h, s;
    if (mode == kScreenSpaceCamera)
    {
        Camera* camera = GetWorldCamera();
        const Rectf viewport = camera->GetScreenViewportRect(false);
        w = viewport.width;
        h = viewport.height;
        s = 1.0f;
        if (std::fabs(h) > 0.0f)
        {
            float t;
            // t is the height the camera sees at the plane distance, so t / h is world units per
            // pixel. With orthographic size 5 and a 1000-pixel viewport, t is 10 and s is 0.01. A
            // scale factor of 2 gives scale 0.02 and a height of 500, and 500 * 0.02 again covers
            // 10. A viewport of height 0 keeps s at 1.
            if (camera->GetOrthographic())
                t = 2.0f * camera->GetOrthographicSize();
            else
                t = std::tan(camera->GetFov() * 0.5f / 360.0f * 2.0f * 3.1415927f) * 2.0f * m_PlaneDistance;
            s = t / h;
        }
        s *= m_ScaleFactor;
    }
    else
    {
        const ScreenManagerInterface& screen = ScreenManagerInterface::Get();
        w = float(screen.GetWidth());
        h = float(screen.GetHeight());
        s = m_ScaleFactor;
    }

    // The factor shrinks the size as much as the scale grows: a 1920 by 1080 screen at factor 2
    // gives a 960 by 540 canvas drawn at twice the scale.
    const Vector2f size(w / m_ScaleFactor, h / m_ScaleFactor);
    if (size != r->GetSizeDelta())
        r->SetSizeDelta(size);
    int bits = 0;
    if (Vector3f(s, s, s) != r->GetLocalScale())
    {
        // Scale, rotation and camera placement change silently and collect bits, so listeners get
        // one message for all of them at the end.
        r->SetLocalScaleWithoutNotification(Vector3f(s, s, s));
        r->RecalculateTransformType();
        bits |= kScaleChanged;
    }
    if (mode == kScreenSpaceOverlay)
    {
        // The pivot is the centre, so half the screen size puts the lower left corner at (0, 0):
        // (960, 540) on a 1920 by 1080 screen.
        r->SetAnchoredPosition(Vector2f(w * 0.5f, h * 0.5f));
        if (r->GetRotation() != Quaternionf::identity())
        {
            r->SetRotationNoNotify(Quaternionf::identity());
            bits |= kRotationChanged;
        }
    }
    else if (placeCamera)
        bits |= PlaceInFrontOfCamera();
    if (bits)
        r->SendTransformChanged(bits);
    for (Canvas* nested : m_NestedCanvases)
        nested->UpdateCanvasRectTransform(true);
}

// Moves the canvas without notifying and returns the change bits; the caller must send them. 0
// means nothing moved.
int Canvas::PlaceInFrontOfCamera()
{
    Camera* camera = GetWorldCamera();
    Transform* own = GetGameObject().GetTransformPtr();
    if (!camera || !own)
        return 0;
    Transform* cameraTransform = camera->GetGameObject().GetTransformPtr();
    // A camera on the canvas or below it would move along with it, so every placement would push
    // both further away.
    if (!cameraTransform || IsChildOrSameTransform(cameraTransform, own))
        return 0;
    Vector3f cameraPosition;
    Quaternionf cameraRotation;
    cameraTransform->GetPositionAndRotation(cameraPosition, cameraRotation);
    // The offset is turned with the camera, so it runs along the view direction: an unrotated
    // camera at (0, 0, -10) with distance 100 puts the canvas at (0, 0, 90).
    const Vector3f p = cameraPosition + RotateVectorByQuat(cameraRotation, Vector3f(0.0f, 0.0f, m_PlaneDistance));
    int bits = 0;
    if (p != own->GetPosition())
    {
        own->SetPositionNoNotify(p);
        bits |= kPositionChanged;
    }
    if (cameraRotation != own->GetRotation())
    {
        own->SetRotationNoNotify(cameraRotation);
        bits |= kRotationChanged;
    }
    return bits;
}

// ---- Batches and bounds.

bool Canvas::UpdateCanvasBatches()
{
    const float alpha = GetCanvasGroupAlpha();
    // The order matters: the element list is renewed first, then queued renderers are synced, and
    // only then are batches built from the elements.
    if (m_HierarchyDirty)
        RebuildElementList();
    if (CanvasManager* manager = GetCanvasManager())
        manager->SyncQueuedRenderers(this);
    if (m_BatchesDirty)
    {
        // At alpha 0 the batches are built from no elements, so an invisible canvas has nothing to
        // draw.
        const int count = alpha > 0.0f ? int(m_Elements.elements.size()) : 0;
        BuildBatches(m_Elements.elements.data(), count, alpha, m_Batches);
        m_BatchesDirty = false;
        MarkBoundsDirtyUpwards();
    }
    for (const auto& [index, entry] : m_Batches)
        if (entry.GetSubMeshCount() > 0)
            return true;
    return false;
}

// The reference points at the cached m_Bounds, whose contents change at the next recompute after
// the flag is set.
const MinMaxAABB& Canvas::GetCanvasBounds()
{
    if (!m_BoundsDirty)
        return m_Bounds;
    m_Bounds.Init();
    for (const auto& [index, entry] : m_Batches)
    {
        const Mesh* mesh = entry.GetMesh();
        // A batch without a mesh counts as a point at the origin.
        m_Bounds.Encapsulate(mesh ? mesh->GetBounds() : AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)));
    }
    for (Canvas* nested : m_NestedCanvases)
    {
        const MinMaxAABB& inner = nested->GetCanvasBounds();
        // A nested canvas with nothing in it keeps the empty state from Init, whose corners must
        // not be merged in.
        if (inner.IsValid())
        {
            m_Bounds.Encapsulate(inner.m_Min);
            m_Bounds.Encapsulate(inner.m_Max);
        }
    }
    m_BoundsDirty = false;
    return m_Bounds;
}

// ---- Default materials.

namespace
{
// By instance ID: the engine's clean-up destroys every object, and a later start makes them again.
InstanceID s_DefaultMaterial = 0;
InstanceID s_DefaultTextMaterial = 0;

// Looks the material up by its ID and creates it when that no longer resolves. On a missing shader
// it logs an error and leaves the ID at 0, so the next call tries again.
Material* DefaultMaterial(InstanceID& id, const char* shaderName, const char* materialName)
{
    if (Material* existing = dynamic_object_cast<Material>(Object::IDToPointer(id)))
        return existing;
    ScriptMapper* mapper = GetScriptMapper();
    Shader* shader = mapper ? mapper->FindShader(shaderName) : nullptr;
    if (!shader)
    {
        ErrorString(Format("The shader \"%s\" of the default canvas materials is missing", shaderName));
        id = 0;
        return nullptr;
    }
    Material* material = Material::CreateMaterial(shader, kHideAndDontSave);
    if (material)
        material->SetName(materialName);
    id = material ? material->GetInstanceID() : 0;
    return material;
}
} // namespace

Material* Canvas::GetDefaultCanvasMaterial()
{
    return DefaultMaterial(s_DefaultMaterial, "UI/Default", "Default UI Material");
}

Material* Canvas::GetDefaultCanvasTextMaterial()
{
    return DefaultMaterial(s_DefaultTextMaterial, "UI/Default Font", "Default Text Material");
}
