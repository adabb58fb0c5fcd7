#pragma once
// NavMeshLayers (manager slot 15): the 32 navigation areas ("layers") of the
// project, each a name, a traversal cost and an edit type. Area i is what
// polygons, links and walkable masks (bit i) refer to; the costs are every
// filter's defaults, those of path calculation on the mesh, and a changed
// one reaches every agent of the crowd at once.
//
//   NavMeshLayers* layers = GetNavMeshLayers();
//   int jump = layers->GetNavMeshLayerFromName("Jump");   // 2; names are case-sensitive
//   layers->SetLayerCost(jump, 3.0f);

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <cstdint>

struct NavMeshLayerData
{
    // Bits of editType (editor information): the name, the cost may be edited.
    static constexpr std::int32_t kEditName = 1;
    static constexpr std::int32_t kEditCost = 2;

    EngineString name;
    float cost = 1.0f;
    std::int32_t editType = kEditName | kEditCost;

    static const char* GetTypeString() { return "NavMeshLayerData"; }
    // In the header: stored layers are read and written wherever a file's
    // shape is (tests and tools too), not only inside NavMeshLayers.
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // What the editor may not change is marked so in the type tree.
        transfer.Transfer(name, "name", (editType & kEditName) ? kNoTransferMetaFlags : kMetaFlagClassBit4);
        transfer.Transfer(cost, "cost", (editType & kEditCost) ? kNoTransferMetaFlags : kMetaFlagClassBit4);
        transfer.Transfer(editType, "editType", kMetaFlagHidden | kMetaFlagClassBit4);
    }
};

class NavMeshLayers : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(NavMeshLayers, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kLayerCount = 32;
    static constexpr int kBuiltinLayerCount = 3;

    NavMeshLayers(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;

    // An area outside 0..31 logs "Index out of bounds": the cost reads 0 and nothing is stored.
    float GetLayerCost(int area) const;
    void SetLayerCost(int area, float cost);
    // The first area of exactly that name, else -1.
    int GetNavMeshLayerFromName(const EngineString& name) const;
    const NavMeshLayerData& GetLayer(int area) const { return m_Layers[area]; }

protected:
    ~NavMeshLayers() override;

private:
    NavMeshLayerData m_Layers[kLayerCount];
};

// The manager in slot 15, or null.
NavMeshLayers* GetNavMeshLayers();
