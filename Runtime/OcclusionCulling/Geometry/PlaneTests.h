#pragma once
// Boxes against plane sets, four lanes at a time. Every test takes, per
// plane, the box corner farthest along the normal (or the nearest one) chosen
// by the plane's sign mask, and is conservative in the direction it states:
// a box that touches a plane is not outside it.

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"

#include <cstdint>

namespace occlusion
{
struct ViewRecord;

// A plane and its sign mask: all ones in the lanes where its component is > 0.
struct alignas(16) PlaneEntry
{
    Plane plane;
    std::uint32_t mask[4];
};

constexpr int kMaxPlaneSetEntries = 32;
struct alignas(16) PlaneSet
{
    PlaneEntry entries[kMaxPlaneSetEntries];
    int count;
};

// Indices into a view's planes.
struct PlaneList
{
    int count;
    int index[22];
};

PlaneEntry MakePlaneEntry(const Plane& plane);
// Up to 32 planes (more are dropped).
void BuildPlaneSet(PlaneSet& out, const Plane* planes, int count);

// True when the box is not fully outside any of the planes.
bool BoxOutsidePlanes(const PlaneSet& set, const Box& box);
bool BoxOutsidePlanes(const PlaneEntry& entry, const Box& box);
// The view's planes, the box grown by the view's expansion; false too when the
// box lies outside the view volume's box.
bool BoxOutsidePlanes(const ViewRecord& view, const Box& box);
bool BoxIntersectsView(const ViewRecord& view, const Box& box);
// True when the box, grown by the expansion, lies inside every plane of the
// list (the view's ordered planes without one).
bool BoxInsidePlanes(const ViewRecord& view, const Box& box, const PlaneList* list = nullptr);
// The planes whose nearest corner of the box (grown by the expansion and the
// margin) gives 0 or less: they still cut it. True when there is one.
bool PlanesCuttingBox(const ViewRecord& view, const Box& box, float margin, PlaneList& out);
} // namespace occlusion
