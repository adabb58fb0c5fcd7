#pragma once
// What the scene queries take and give: sweep flags and hits, and the
// reports that all-hits queries call once per hit or batch of shapes.
//
//   NxSweepQueryHit hits[8];
//   NxU32 found = scene->linearCapsuleSweep(capsule, NxVec3(0, -10, 0), NX_SF_STATICS | NX_SF_DYNAMICS,
//                                           nullptr, 8, hits, nullptr, layerMask);
//
// Active groups are a mask of shape groups: bit i takes shapes of group i.

#include "Platform/PhysicsKit/NxFoundation.h"

class NxShape;
class NxRaycastHit;

enum NxSweepFlags
{
    NX_SF_STATICS = 1 << 0,
    NX_SF_DYNAMICS = 1 << 1,
    NX_SF_ASYNC = 1 << 2,
    NX_SF_ALL_HITS = 1 << 3,
};

// Which of a ray hit's fields the caller asks for (the kit always fills them all).
enum NxRaycastBit
{
    NX_RAYCAST_SHAPE = 1 << 0,
    NX_RAYCAST_IMPACT = 1 << 1,
    NX_RAYCAST_NORMAL = 1 << 2,
    NX_RAYCAST_FACE_INDEX = 1 << 3,
    NX_RAYCAST_DISTANCE = 1 << 4,
    NX_RAYCAST_UV = 1 << 5,
    NX_RAYCAST_FACE_NORMAL = 1 << 6,
    NX_RAYCAST_MATERIAL = 1 << 7,
};

// A shape met by a sweep: t is the fraction of the motion at first touch.
struct NxSweepQueryHit
{
    NxF32 t = 0;
    NxShape* hitShape = nullptr;
    NxShape* sweepShape = nullptr;  // the swept actor's own shape (actor sweeps)
    void* userData = nullptr;
    NxU32 internalFaceID = 0;
    NxU32 faceID = 0;
    NxVec3 point;   // on the hit shape
    NxVec3 normal;  // of the hit shape's surface, against the motion
};

class NxUserRaycastReport
{
public:
    virtual ~NxUserRaycastReport() = default;
    // False stops the query.
    virtual bool onHit(const NxRaycastHit& hit) = 0;
};

template <class T>
class NxUserEntityReport
{
public:
    virtual ~NxUserEntityReport() = default;
    // A batch of found entities; false stops the query.
    virtual bool onEvent(NxU32 count, T* entities) = 0;
};
