#pragma once
// What the scene settings ask of the occlusion culling runtime: turning a
// level's baked bytes into loaded occlusion data, checking it, and giving it
// back. The runtime sits above the scene and installs its implementation at
// start-up:
//
//   OcclusionServices::Install(&s_OcclusionServices);
//
// Until then no bytes can be loaded: LoadOcclusionData answers null, and the
// other operations give the runtime's answers for "no data".

#include "Runtime/CoreServices/Modules/Service.h"

#include <cstddef>

// Loaded occlusion data, owned by the runtime.
struct OcclusionData;

class OcclusionServices : public Service<OcclusionServices>
{
public:
    static constexpr const char* kServiceName = "The occlusion culling runtime";
    static constexpr const char* kMissingText =
        "Occlusion culling is not built into this player: every renderer in a camera's view is drawn, and stored occlusion data is not loaded";
    virtual ~OcclusionServices();

    // Newly allocated data copied from the bytes (the runtime owns the block);
    // null when the bytes do not hold complete data of the runtime's format.
    virtual OcclusionData* LoadOcclusionData(const void* bytes, size_t size);
    // 0 when the runtime can use the data; another value for null, a wrong
    // identification or byte order, another format version, or a misaligned block.
    virtual int ValidateOcclusionData(const OcclusionData* data);
    // Frees loaded data; nothing for null.
    virtual void ReleaseOcclusionData(OcclusionData* data);
    // The byte size of loaded data as its header gives it; 0 for null and for data the runtime marked invalid.
    virtual size_t GetOcclusionDataSize(const OcclusionData* data);
    // The first byte of the loaded block, which GetOcclusionDataSize bytes
    // follow; null for null. Writing a level copies the block from here.
    virtual const void* GetOcclusionDataBytes(const OcclusionData* data);
};

