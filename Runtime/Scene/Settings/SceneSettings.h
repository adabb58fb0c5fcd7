#pragma once
// SceneSettings (manager slot 17): the level manager that carries a level's
// baked occlusion-culling data. Every level has one, read with the level or
// created empty when the level holds none; it is destroyed before the next
// level replaces the current one, and never changed in between.
//
// The stored bytes ("m_PVSData") are handed to the occlusion culling runtime
// when the object is read; data the runtime cannot use is logged and dropped,
// and the level runs without occlusion culling. The two reference arrays tie
// the data's numbers to the level's objects:
//   - object user index k stands for renderer k of GetPVSObjectsArray;
//   - gate user index k stands for portal k - n of GetPVSPortalsArray, where n
//     is the number of renderers.
// The render loop's scene renderer registry is the only reader: every
// FinishLoading tells it to rebuild its occlusion state from slot 17 before the
// next camera renders, and so does destroying the settings whose data it uses.
//
// Reading may run on the loading thread (it touches only this object and the
// runtime's own allocations); FinishLoading and destruction run on the main thread.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/Scene/Settings/TableClassReference.h"

struct VisibilityData;

// Logged when the stored occlusion bytes cannot be used.
extern const char kDeprecatedOcclusionDataWarning[];

class SceneSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(SceneSettings, LevelGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<TableClassPPtr<ClassID(Renderer)>> RendererReferences;
    typedef dynamic_array<TableClassPPtr<ClassID(OcclusionPortal)>> PortalReferences;

    SceneSettings(MemoryLabel label, ObjectCreationMode mode);

    // Class callbacks: the scene renderer registry lives from engine
    // initialisation to shut-down (RenderingServices).
    static void InitializeClass();
    static void CleanupClass();

    // Whatever the mode: the registry rebuilds its occlusion state before the next camera.
    void FinishLoading(ObjectLoadMode loadMode) override;

    // The loaded occlusion data, or null (never for settings created from code).
    const VisibilityData* GetOcclusionData() const { return m_OcclusionData; }
    const RendererReferences& GetPVSObjectsArray() const { return m_PVSObjectsArray; }
    const PortalReferences& GetPVSPortalsArray() const { return m_PVSPortalsArray; }

protected:
    ~SceneSettings() override;

private:
    template <class TransferFunction>
    void ReadOcclusionData(TransferFunction& transfer);
    template <class TransferFunction>
    void WriteOcclusionData(TransferFunction& transfer);
    // Replaces the held data with what the bytes load into (none when they are empty or unusable).
    void LoadOcclusionBytes(const UInt8* bytes, size_t size);

    VisibilityData* m_OcclusionData;
    RendererReferences m_PVSObjectsArray;
    PortalReferences m_PVSPortalsArray;
};

// The SceneSettings of manager slot 17, or null.
SceneSettings* GetSceneSettings();
