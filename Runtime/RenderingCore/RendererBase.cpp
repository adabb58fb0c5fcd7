/*
 * Supplies what a renderer answers when its class overrides nothing: no materials, layer 0, no
 * probe lighting, no scene node and a draw that does nothing. Transform information is refreshed
 * lazily: while a dirty flag is up, the next GetTransformInfo or GetWorldAABB call runs the
 * virtual UpdateTransformInfo before it returns. The rest range-checks lightmap indices and
 * recomputes the property block's hash on request.
 */
#include "Runtime/RenderingCore/RendererBase.h"

#include "Runtime/CoreServices/Hashing/MurmurHash.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/RenderingCore/LODGroup.h"
#include "Runtime/RenderingCore/BatchInstanceData.h"

RendererBase::RendererBase(RendererType type)
    : m_LightmapTilingOffset(1.0f, 1.0f, 0.0f, 0.0f),
      m_RendererType(type),
      m_LightmapIndex(kNoLightmapIndex),
      m_CastShadows(true),
      m_ReceiveShadows(true),
      m_IsVisibleInScene(false),
      m_TransformDirty(true),
      m_BoundsDirty(true),
      m_NeedsForwardRendering(false),
      m_CustomProperties(nullptr),
      m_CustomPropertiesHash(0),
      m_SortKey(0)
{
}

RendererBase::~RendererBase()
{
    // A group still counting the renderer among its claimed ones must forget it.
    if (m_LODGroup)
        m_LODGroup->RemoveRenderer(*this);
}

int RendererBase::GetSceneHandle() const
{
    return -1;
}

bool RendererBase::GetUseLightProbes() const
{
    return false;
}

Vector3f RendererBase::GetLightProbeInterpolationPosition(const Vector3f& boundsCenter)
{
    return boundsCenter;
}

void RendererBase::Render(int, const ChannelAssignments&)
{
}

void RendererBase::RenderBatch(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels)
{
    GfxDevice& device = GetGfxDevice();
    // Entries can name different renderers, so the matrix is set before each draw and the call
    // goes to the entry's renderer, not to this object.
    for (size_t i = 0; i < count; ++i)
    {
        device.SetWorldMatrixAndType(entries[i].xform.GetPtr(), entries[i].xformType);
        entries[i].renderer->Render(entries[i].subsetIndex, channels);
    }
}

void RendererBase::UpdateTransformInfo()
{
}

void RendererBase::RendererBecameVisible()
{
    m_IsVisibleInScene = true;
}

void RendererBase::RendererBecameInvisible()
{
    m_IsVisibleInScene = false;
}

int RendererBase::GetLayer() const
{
    return 0;
}

float RendererBase::GetSortingFudge() const
{
    return 0.0f;
}

int RendererBase::GetMaterialCount() const
{
    return 0;
}

MaterialReference RendererBase::GetMaterial(int) const
{
    return 0;
}

int RendererBase::GetSubsetIndex(int materialIndex) const
{
    return materialIndex;
}

int RendererBase::GetStaticBatchIndex() const
{
    return 0;
}

int RendererBase::GetMeshID() const
{
    return 0;
}

int16_t RendererBase::GetDistanceSortingOrder() const
{
    return 0;
}

void RendererBase::SetSceneHandle(int)
{
}

const TransformInfo& RendererBase::GetTransformInfo()
{
    // Either flag triggers the same full refresh. The flags drop only after the update, so an
    // override can still test which one was raised.
    if (m_TransformDirty || m_BoundsDirty)
    {
        UpdateTransformInfo();
        m_TransformDirty = false;
        m_BoundsDirty = false;
    }
    return m_TransformInfo;
}

const AABB& RendererBase::GetWorldAABB()
{
    return GetTransformInfo().worldAABB;
}

void RendererBase::SetLightmapIndex(int index)
{
    if (index < 0)
    {
        m_LightmapIndex = kNoLightmapIndex;
        return;
    }
    // 255 passes this check but equals kNoLightmapIndex, so it also means no lightmap; 254 is
    // stored, yet IsLightmappedForRendering turns it down.
    if (index > 255)
    {
        ErrorString("Lightmap index must be less than 256");
        m_LightmapIndex = kNoLightmapIndex;
        return;
    }
    m_LightmapIndex = static_cast<uint8_t>(index);
}

void RendererBase::UpdateCustomPropertiesHash()
{
    if (!m_CustomProperties)
    {
        m_CustomPropertiesHash = 0;
        return;
    }
    // The hash covers the contents, not the address, so two blocks with equal floats hash alike.
    // The size is in bytes: 8 floats give 32.
    m_CustomPropertiesHash = MurmurHash2A(m_CustomProperties->GetBufferBegin(),
                                          m_CustomProperties->GetBufferSize() * sizeof(float), 0x9747b28c);
}
