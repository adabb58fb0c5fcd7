/*
 * Draws a material onto scene geometry by rendering the renderers it touches a second time. While
 * registered with the render manager, the component sits in a camera's render queue. When its turn
 * comes, it builds its matrices from the serialized fields and the transform, and tests the
 * camera's visible nodes against its own frustum. Renderers that pass are redrawn with the
 * projector's material. The matrices are rebuilt for each render, so field changes need no
 * notification, but the queue is handed over at registration. The device's matrices are saved
 * before the loop and restored after it.
 */
#include "Runtime/Rendering/Projector/Projector.h"

#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(Projector)
IMPLEMENT_OBJECT_SERIALIZE(Projector)

namespace
{
constexpr float kMinimumValue = 1e-8f;

// Values this close to 0 would make a degenerate projection: they keep their sign (+ for 0).
float AwayFromZero(float value)
{
    // The magnitude is tested, so negative values of normal size pass through: -60 stays -60,
    // while -1e-9 becomes -1e-8.
    if (std::fabs(value) >= kMinimumValue)
        return value;
    // Negative zero has its sign bit set, so the extra comparison is what sends it to +1e-8 like
    // plain zero.
    return std::signbit(value) && value != 0.0f ? -kMinimumValue : kMinimumValue;
}

Matrix4x4f Scale(float x, float y, float z)
{
    Matrix4x4f m;
    m.SetScale(Vector3f(x, y, z));
    return m;
}

Matrix4x4f Translate(float x, float y, float z)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(x, y, z));
    return m;
}

// The identity with row 0 replaced by (0, 0, 1, 0): x' is the local z.
Matrix4x4f DepthToX()
{
    Matrix4x4f m;
    m.SetIdentity();
    m.Get(0, 0) = 0.0f;
    m.Get(0, 2) = 1.0f;
    return m;
}

// A missing material, shader or runtime shader at any step yields false, so such a slot still
// receives the projection.
bool ShaderIgnoresProjectors(InstanceID materialID)
{
    Material* material = dynamic_object_cast<Material>(PPtr<Material>::Dereference(materialID));
    Shader* shader = material ? material->GetShader() : nullptr;
    const RuntimeShader* runtime = shader ? shader->GetRuntimeShader() : nullptr;
    return runtime && runtime->ignoreProjector;
}
} // namespace

Projector::Projector(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

Projector::~Projector() = default;

// Lets data saved under the two older spellings load into the current orthographic fields.
void Projector::InitializeClass()
{
    RegisterFieldRename("Projector", "m_IsOrthoGraphic", "m_Orthographic");
    RegisterFieldRename("Projector", "m_OrthoGraphicSize", "m_OrthographicSize");
}

// Names and order here define the saved layout. The alignment after the single bool puts the float
// that follows back on an aligned offset.
template <class TransferFunction>
void Projector::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_NearClipPlane, "m_NearClipPlane", kMetaFlagClassBit11);
    transfer.Transfer(m_FarClipPlane, "m_FarClipPlane", kMetaFlagClassBit11);
    transfer.Transfer(m_FieldOfView, "m_FieldOfView", kMetaFlagClassBit11);
    transfer.Transfer(m_AspectRatio, "m_AspectRatio");
    transfer.Transfer(m_Orthographic, "m_Orthographic");
    transfer.Align();
    transfer.Transfer(m_OrthographicSize, "m_OrthographicSize");
    transfer.Transfer(m_Material, "m_Material", kMetaFlagClassBit11);
    transfer.Transfer(m_IgnoreLayers, "m_IgnoreLayers");
}

// Leaves the material reference alone; the numbers match the member initializers in the class and
// must be changed together with them.
void Projector::Reset()
{
    Super::Reset();
    m_NearClipPlane = 0.1f;
    m_FarClipPlane = 100.0f;
    m_FieldOfView = 60.0f;
    m_AspectRatio = 1.0f;
    m_Orthographic = false;
    m_OrthographicSize = 10.0f;
    m_IgnoreLayers.m_Bits = 0;
}

// Keeps the near-to-far span from vanishing, because ComputeMatrices divides by it. An
// orthographic projector may have a negative near plane or a far plane below the near one, so only
// the gap is widened: near 5 and far 4.995 give far 4.99. A perspective one needs 0 < near < far:
// near -1 and far 0 become 0.01 and 0.02.
void Projector::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_Orthographic)
    {
        const float span = m_FarClipPlane - m_NearClipPlane;
        if (std::fabs(span) < 0.01f)
            m_FarClipPlane = m_NearClipPlane + (span < 0.0f ? -0.01f : 0.01f);
    }
    else
    {
        m_NearClipPlane = std::max(m_NearClipPlane, 0.01f);
        m_FarClipPlane = std::max(m_FarClipPlane, m_NearClipPlane + 0.01f);
    }
    m_FieldOfView = AwayFromZero(m_FieldOfView);
    m_AspectRatio = AwayFromZero(m_AspectRatio);
    m_OrthographicSize = AwayFromZero(m_OrthographicSize);
}

// The reference can hold the ID of any object, so the cast turns anything but a material into
// null.
Material* Projector::GetMaterial() const
{
    return dynamic_object_cast<Material>(PPtr<Material>::Dereference(m_Material.GetInstanceID()));
}

int Projector::GetRenderQueue() const
{
    const Material* material = GetMaterial();
    const int queue = material ? material->GetActualRenderQueue() : kDefaultQueue;
    // Projected geometry draws after the geometry it lands on.
    return queue == 2000 ? kDefaultQueue : queue;
}

// Removing first makes a repeated call harmless: the projector is never listed twice, and it moves
// to the queue its present material asks for.
void Projector::AddToManager()
{
    RenderManager* manager = GetRenderManagerPtr();
    if (!manager)
        return;
    manager->RemoveCameraRenderable(this);
    manager->AddCameraRenderable(this, GetRenderQueue());
}

void Projector::RemoveFromManager()
{
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->RemoveCameraRenderable(this);
}

// The orthographic size is half the height, and the aspect ratio widens only x: size 10 with
// aspect 2 spans -20..20 by -10..10.
Matrix4x4f Projector::GetProjectionMatrix() const
{
    Matrix4x4f projection;
    if (m_Orthographic)
        projection.SetOrtho(-m_AspectRatio * m_OrthographicSize, m_AspectRatio * m_OrthographicSize,
                            -m_OrthographicSize, m_OrthographicSize, m_NearClipPlane, m_FarClipPlane);
    else
        projection.SetPerspective(m_FieldOfView, m_AspectRatio, m_NearClipPlane, m_FarClipPlane);
    return projection;
}

// Each product applies its rightmost factor first, so a world position enters local space through
// w before anything else happens to it.
ProjectorMatrices Projector::ComputeMatrices(const Matrix4x4f& w) const
{
    ProjectorMatrices m;
    m.projection = GetProjectionMatrix();
    // The projection looks down negative z while the projector faces positive z, hence the flip.
    // Halving x and y and then adding 0.5 turns the -1..1 range into 0..1 texture coordinates
    // after the divide: the right edge, 1, becomes 0.5 + 0.5 = 1.
    m.projector = Translate(0.5f, 0.5f, 0.0f) * m.projection * Scale(1.0f, 1.0f, -1.0f) * Scale(0.5f, 0.5f, 1.0f) * w;
    const float inverseFar = 1.0f / m_FarClipPlane;
    // With the far plane at 100, a point 25 units ahead gets x = 0.25.
    m.distance = DepthToX() * Scale(inverseFar, inverseFar, inverseFar) * w;
    const float f = 1.0f / (m_FarClipPlane - m_NearClipPlane);
    // The near distance must be subtracted before scaling. With near 0.1 and far 100, local z
    // 50.05 gives 49.95 / 99.9 = 0.5.
    m.clip = DepthToX() * Scale(f, f, f) * Translate(-m_NearClipPlane, -m_NearClipPlane, -m_NearClipPlane) * w;
    m.frustum = m.projection * Scale(1.0f, 1.0f, -1.0f) * w;
    return m;
}

// Does nothing under a replacement shader, or when the camera's culling mask leaves out the
// projector's own layer.
void Projector::Render(const CameraCullResults& results)
{
    Material* material = GetMaterial();
    if (!material || results.replacementShader || !IsGfxDevice())
        return;
    RenderManager* manager = GetRenderManagerPtr();
    Camera* camera = manager ? manager->GetCurrentCameraPtr() : nullptr;
    GameObject* go = GetGameObjectPtr();
    if (!camera || !go || (camera->GetCullingMask() & go->GetLayerMask()) == 0)
        return;
    Shader* shader = material->GetShader();
    const int subShader = shader ? shader->GetActiveSubShaderIndex() : 0;
    const int passCount = material->GetPassCount();

    GfxDevice& device = GetGfxDevice();
    DeviceMatrixSnapshot saved(device);

    // The matrix without scale keeps the size of the projection independent of the object's scale.
    const ProjectorMatrices matrices = ComputeMatrices(go->GetTransform().GetWorldToLocalMatrixNoScale());
    Plane planes[6];
    // The frustum matrix starts from world space, so the planes can be compared directly with the
    // renderers' world bounds.
    ExtractProjectionPlanes(matrices.frustum, planes);
    BuiltinShaderParamValues& params = device.GetBuiltinParamValues();
    for (const VisibleNode& node : results.visibleNodes)
    {
        RendererBase* renderer = node.renderer;
        if (!renderer || (m_IgnoreLayers.m_Bits & (1u << renderer->GetLayer())) != 0)
            continue;
        const TransformInfo& info = renderer->GetTransformInfo();
        if (!IntersectAABBFrustum(info.worldAABB, planes))
            continue;
        // Folding in the renderer's world matrix lets the shader go straight from object-space
        // vertices to projector space, which is why these three are set again for each renderer.
        params.SetMatrixParam(kShaderMatProjector, matrices.projector * info.worldMatrix);
        params.SetMatrixParam(kShaderMatProjectorDistance, matrices.distance * info.worldMatrix);
        params.SetMatrixParam(kShaderMatProjectorClip, matrices.clip * info.worldMatrix);
        device.SetWorldMatrixAndType(info.worldMatrix.GetPtr(), info.transformType);
        for (int pass = 0; pass < passCount; ++pass)
        {
            const VertexChannelBinding* channels = material->SetPass(pass, subShader);
            if (!channels)
                continue;
            for (int slot = 0, slots = renderer->GetMaterialCount(); slot < slots; ++slot)
            {
                // The receiving surface's own material decides this, slot by slot, not the
                // projector's material.
                if (ShaderIgnoresProjectors(renderer->GetMaterial(slot)))
                    continue;
                renderer->Render(renderer->GetSubsetIndex(slot), reinterpret_cast<const ChannelAssignments&>(*channels));
            }
        }
    }
    // The loop leaves the last renderer's world matrix on the device; this puts back what was
    // there before.
    saved.Restore();
}
