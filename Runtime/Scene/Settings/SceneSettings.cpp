/*
 * Moves a level's baked occlusion bytes between serialized data and the culling runtime, and tells
 * the scene renderer registry when its occlusion state is stale. A reading transfer hands the
 * bytes to LoadOcclusionBytes, which keeps the result only if the runtime validates it; a writing
 * transfer copies the block back out. Both work on m_OcclusionData, which this object owns and
 * gives back to the runtime. The class callbacks create and destroy the registry, so the other
 * methods check it for null.
 */
#include "Runtime/Scene/Settings/SceneSettings.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Settings/Services/OcclusionServices.h"
#include "Runtime/Scene/Settings/Services/RenderingServices.h"

const char kDeprecatedOcclusionDataWarning[] =
    "Loading deprecated Occlusion Culling is not supported. Please rebake the occlusion culling data.";

namespace
{
typedef dynamic_array<UInt8> ByteArray;
} // namespace

IMPLEMENT_CLASS_HAS_INIT(SceneSettings)

SceneSettings* GetSceneSettings()
{
    return dynamic_object_cast<SceneSettings>(GetManagerFromSlot(kManagerSlotSceneSettings));
}

void SceneSettings::InitializeClass()
{
    RenderingServices::Get().CreateSceneRendererRegistry();
}

void SceneSettings::CleanupClass()
{
    RenderingServices::Get().DestroySceneRendererRegistry();
}

SceneSettings::SceneSettings(MemoryLabel label, ObjectCreationMode mode)
    : LevelGameManager(label, mode), m_OcclusionData(nullptr), m_PVSObjectsArray(kMemDynamicArray),
      m_PVSPortalsArray(kMemDynamicArray)
{
}

SceneSettings::~SceneSettings()
{
    // A registry still using this data must not keep it past its release.
    SceneRendererRegistryInterface* registry = RenderingServices::Get().GetSceneRendererRegistry();
    // Must run before the release below, while the pointer still identifies live data. Two nulls
    // also match, which merely invalidates a registry that holds no data.
    if (registry && registry->GetCurrentOcclusionData() == m_OcclusionData)
        registry->InvalidateOcclusion();
    OcclusionServices::Get().ReleaseOcclusionData(m_OcclusionData);
    m_OcclusionData = nullptr;
}

void SceneSettings::FinishLoading(ObjectLoadMode loadMode)
{
    LevelGameManager::FinishLoading(loadMode);
    if (SceneRendererRegistryInterface* registry = RenderingServices::Get().GetSceneRendererRegistry())
        registry->InvalidateOcclusion();
}

void SceneSettings::LoadOcclusionBytes(const UInt8* bytes, size_t size)
{
    OcclusionServices& runtime = OcclusionServices::Get();
    // The old data goes first, so empty or rejected bytes leave null rather than the previous
    // data.
    runtime.ReleaseOcclusionData(m_OcclusionData);
    m_OcclusionData = nullptr;
    if (size == 0)
        return;
    VisibilityData* loaded = runtime.LoadOcclusionData(bytes, size);
    // A failed load returns null, which validates as nonzero and so takes the warning path too;
    // releasing null does nothing.
    if (runtime.ValidateOcclusionData(loaded) == 0)
    {
        m_OcclusionData = loaded;
        return;
    }
    WarningString(kDeprecatedOcclusionDataWarning);
    runtime.ReleaseOcclusionData(loaded);
}

template <class TransferFunction>
void SceneSettings::ReadOcclusionData(TransferFunction& transfer)
{
    // Stored data without the field keeps the data held before the read.
    bool stored = true;
    // Without this check a missing field would leave the array empty, and size 0 would discard the
    // held data. Other readers count the field as stored.
    if constexpr (TransferFunction::IsSafeBinaryRead())
        stored = transfer.ActiveTypeHasField("m_PVSData");
    ByteArray bytes(kMemDynamicArray);
    transfer.Transfer(bytes, "m_PVSData");
    if (stored)
        LoadOcclusionBytes(bytes.data(), bytes.size());
}

template <class TransferFunction>
void SceneSettings::WriteOcclusionData(TransferFunction& transfer)
{
    ByteArray bytes(kMemDynamicArray);
    if (m_OcclusionData)
    {
        OcclusionServices& runtime = OcclusionServices::Get();
        const size_t size = runtime.GetOcclusionDataSize(m_OcclusionData);
        const UInt8* start = static_cast<const UInt8*>(runtime.GetOcclusionDataBytes(m_OcclusionData));
        if (start && size > 0)
            bytes.assign(start, start + size);
    }
    // Written even when empty, so the field keeps its place in the stream and reads back as no
    // data.
    transfer.Transfer(bytes, "m_PVSData");
}

template <class TransferFunction>
void SceneSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (TransferFunction::IsReading())
        ReadOcclusionData(transfer);
    else if constexpr (TransferFunction::IsWriting())
        WriteOcclusionData(transfer);
    else
    {
        // Type trees and reference remapping: the bytes hold no reference.
        ByteArray bytes(kMemDynamicArray);
        transfer.Transfer(bytes, "m_PVSData");
    }
    // Follows the bytes in every mode, because reading must match the order of writing.
    transfer.Transfer(m_PVSObjectsArray, "m_PVSObjectsArray");
    transfer.Transfer(m_PVSPortalsArray, "m_PVSPortalsArray");
}

IMPLEMENT_OBJECT_SERIALIZE(SceneSettings)
