#pragma once
// The physics module's answer to the scene ray casts other modules ask for
// (RaycastInterface): installed while physics runs.

#include "Runtime/CoreServices/Modules/RaycastInterface.h"
#include "Runtime/CoreServices/Threads/Semaphore.h"

#include <atomic>

class PhysicsRaycastService : public RaycastInterface
{
public:
    // At most this many candidate shapes per CollideSegments call.
    static constexpr int kMaxCandidates = 256;

    size_t CollideSegments(const RaycastQuery* queries, size_t count, RaycastResult* results, uint32_t layerMask,
                           bool staticOnly) override;
    bool Raycast(const Vector3f& origin, const Vector3f& direction, float distance, uint32_t layerMask,
                 RaycastHitRecord& hit) override;

private:
    // The kit's per-shape ray casts run one at a time: a counter of those who
    // want in, and a semaphore the later ones sleep on.
    void Lock();
    void Unlock();

    std::atomic<int> m_Waiting{0};
    Semaphore m_Semaphore;
};
