/*
 * Tests boxes against planes, four planes per step, by picking one box corner per plane from the
 * signs of its components and summing plane times corner. A negative value at the farthest corner
 * means the box is wholly outside that plane; no negative value at the nearest corners means it is
 * inside them all. Tests on a PlaneSet read the entries built by BuildPlaneSet, while tests on a
 * view read its own planes and masks and first grow the box by the view's expansion.
 * PlanesCuttingBox produces the index list that BoxInsidePlanes can take.
 */
#include "Runtime/OcclusionCulling/Geometry/PlaneTests.h"

#include "Runtime/OcclusionCulling/Records/ViewRecord.h"

#include <emmintrin.h>

namespace occlusion
{
namespace
{
inline __m128 LoadMask(const std::uint32_t mask[4])
{
    return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
}

// The four plane values of the corners chosen per plane: the farthest along
// each normal (the mask's lanes take the maximum), or with nearest the other.
inline __m128 FourPlaneValues(const float* const planes[4], const std::uint32_t* const masks[4], __m128 minimum,
                              __m128 maximum, bool nearest)
{
    __m128 v[4];
    for (int i = 0; i < 4; ++i)
    {
        const __m128 mask = LoadMask(masks[i]);
        // For plane (1, 0, 0, -5) and a box with x from 2 to 8, the farthest corner gives 8 - 5 =
        // 3 and the nearest 2 - 5 = -3, so the plane cuts the box.
        const __m128 corner = nearest ? Select(mask, minimum, maximum) : Select(mask, maximum, minimum);
        v[i] = _mm_mul_ps(_mm_loadu_ps(planes[i]), corner);
    }
    // After the transpose v[0] holds the four x products and v[3] the four d terms, so the sum
    // leaves one plane's value in each lane.
    _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
    return _mm_add_ps(_mm_add_ps(v[0], v[1]), _mm_add_ps(v[2], v[3]));
}

// Box corners with w = 1, so that the product with a plane adds its d.
inline __m128 Corner(const Vec3& v)
{
    return _mm_setr_ps(v.x, v.y, v.z, 1.0f);
}

// The smallest plane value over planes [0, count), four planes per step: the
// last step repeats the last plane, which changes no minimum.
template <class PlaneAt>
inline __m128 LowestValue(int count, __m128 minimum, __m128 maximum, bool nearest, const PlaneAt& planeAt)
{
    // Only the sign of the result matters, so starting at 1 is enough although it caps larger
    // values. With no planes the 1 remains and the test passes.
    __m128 lowest = _mm_set1_ps(1.0f);
    for (int i = 0; i < count; i += 4)
    {
        const float* planes[4];
        const std::uint32_t* masks[4];
        for (int k = 0; k < 4; ++k)
            planeAt(i + k < count ? i + k : count - 1, planes[k], masks[k]);
        lowest = _mm_min_ps(lowest, FourPlaneValues(planes, masks, minimum, maximum, nearest));
    }
    return lowest;
}

inline bool NoneNegative(__m128 values)
{
    // Zero and not-a-number both pass the comparison, so a box that just touches a plane is not
    // counted as outside.
    return _mm_movemask_ps(_mm_cmplt_ps(values, _mm_setzero_ps())) == 0;
}

inline __m128 Expansion(const ViewRecord& view)
{
    // This load needs a 16-byte aligned array. Its fourth lane has to be 0, or the grown corners
    // would lose their w of 1 and scale each plane's d.
    return _mm_load_ps(view.expansion);
}
} // namespace

PlaneEntry MakePlaneEntry(const Plane& plane)
{
    PlaneEntry entry;
    entry.plane = plane;
    // A component of 0 may take either corner, since its product is 0 for any finite coordinate.
    for (int i = 0; i < 4; ++i)
        entry.mask[i] = plane[i] > 0.0f ? 0xFFFFFFFFu : 0u;
    return entry;
}

void BuildPlaneSet(PlaneSet& out, const Plane* planes, int count)
{
    // A negative count becomes an empty set, which lets every box through; 40 planes keep the
    // first 32.
    out.count = count < 0 ? 0 : count > kMaxPlaneSetEntries ? kMaxPlaneSetEntries : count;
    for (int i = 0; i < out.count; ++i)
        out.entries[i] = MakePlaneEntry(planes[i]);
}

bool BoxOutsidePlanes(const PlaneSet& set, const Box& box)
{
    const __m128 lowest = LowestValue(set.count, Corner(box.min), Corner(box.max), false,
                                      [&](int i, const float*& plane, const std::uint32_t*& mask) {
                                          plane = &set.entries[i].plane.a;
                                          mask = set.entries[i].mask;
                                      });
    return NoneNegative(lowest);
}

bool BoxOutsidePlanes(const PlaneEntry& entry, const Box& box)
{
    const __m128 corner = Select(LoadMask(entry.mask), Corner(box.max), Corner(box.min));
    // Not a number counts as inside, as in the four-lane tests.
    return !(HorizontalSum(_mm_mul_ps(_mm_loadu_ps(&entry.plane.a), corner)) < 0.0f);
}

bool BoxIntersectsView(const ViewRecord& view, const Box& box)
{
    const __m128 e = Expansion(view);
    const __m128 minimum = _mm_sub_ps(Corner(box.min), e);
    const __m128 maximum = _mm_add_ps(Corner(box.max), e);
    // Outside the view volume's box on some axis (its w lanes compare 1 with 1).
    const __m128 frustumMin = _mm_setr_ps(view.frustumMin[0], view.frustumMin[1], view.frustumMin[2], 1.0f);
    const __m128 frustumMax = _mm_setr_ps(view.frustumMax[0], view.frustumMax[1], view.frustumMax[2], 1.0f);
    // Catches boxes that lie beyond a corner of the volume yet are not fully behind any single
    // plane. A box starting at x = 12 against a maximum of 10 gives -2 and is rejected.
    if (!NoneNegative(_mm_min_ps(_mm_sub_ps(maximum, frustumMin), _mm_sub_ps(frustumMax, minimum))))
        return false;
    // Four planes per step, stopping at the first step that puts the box
    // outside: most boxes a view rejects fail its first four planes.
    const int count = view.planeCount;
    auto four = [&](int p0, int p1, int p2, int p3) {
        const float* planes[4] = {&view.testPlanes[p0].a, &view.testPlanes[p1].a, &view.testPlanes[p2].a,
                                  &view.testPlanes[p3].a};
        const std::uint32_t* masks[4] = {view.signMasks[p0], view.signMasks[p1], view.signMasks[p2], view.signMasks[p3]};
        return NoneNegative(FourPlaneValues(planes, masks, minimum, maximum, false));
    };
    // The usual view without extra planes, unrolled.
    if (count == 6)
        return four(0, 1, 2, 3) && four(4, 5, 5, 5);
    for (int i = 0; i < count; i += 4)
    {
        const float* planes[4];
        const std::uint32_t* masks[4];
        for (int k = 0; k < 4; ++k)
        {
            const int p = i + k < count ? i + k : count - 1;
            planes[k] = &view.testPlanes[p].a;
            masks[k] = view.signMasks[p];
        }
        if (!NoneNegative(FourPlaneValues(planes, masks, minimum, maximum, false)))
            return false;
    }
    return true;
}

bool BoxOutsidePlanes(const ViewRecord& view, const Box& box)
{
    return BoxIntersectsView(view, box);
}

bool BoxInsidePlanes(const ViewRecord& view, const Box& box, const PlaneList* list)
{
    // Growing the box makes this test stricter, whereas in BoxIntersectsView the same growth lets
    // more boxes through.
    const __m128 e = Expansion(view);
    const __m128 minimum = _mm_sub_ps(Corner(box.min), e);
    const __m128 maximum = _mm_add_ps(Corner(box.max), e);
    if (list == nullptr)
        return NoneNegative(LowestValue(view.planeCount, minimum, maximum, true,
                                        [&](int i, const float*& plane, const std::uint32_t*& mask) {
                                            plane = &view.testPlanes[i].a;
                                            mask = view.signMasks[i];
                                        }));
    PlaneEntry entries[kViewPlanes];
    const int count = list->count < kViewPlanes ? list->count : kViewPlanes;
    // List indices refer to view.planes, while signMasks goes with testPlanes, so the masks are
    // made afresh here. An empty list leaves nothing to fail and returns true.
    for (int i = 0; i < count; ++i)
        entries[i] = MakePlaneEntry(view.planes[list->index[i]]);
    return NoneNegative(LowestValue(count, minimum, maximum, true,
                                    [&](int i, const float*& plane, const std::uint32_t*& mask) {
                                        plane = &entries[i].plane.a;
                                        mask = entries[i].mask;
                                    }));
}

bool PlanesCuttingBox(const ViewRecord& view, const Box& box, float margin, PlaneList& out)
{
    const __m128 e = _mm_add_ps(Expansion(view), _mm_setr_ps(margin, margin, margin, 0.0f));
    const __m128 minimum = _mm_sub_ps(Corner(box.min), e);
    const __m128 maximum = _mm_add_ps(Corner(box.max), e);
    out.count = 0;
    // The kViewPlanes bound also protects out.index, so it must not exceed that array's 22
    // entries.
    for (int i = 0; i < view.planeCount && i < kViewPlanes; ++i)
    {
        const __m128 corner = Select(LoadMask(view.signMasks[i]), minimum, maximum);
        // A box wholly outside a plane is listed too, since its nearest corner is also negative.
        // planeOrder turns the position among the test planes into an index that BoxInsidePlanes
        // can look up in view.planes.
        if (HorizontalSum(_mm_mul_ps(_mm_loadu_ps(&view.testPlanes[i].a), corner)) <= 0.0f)
            out.index[out.count++] = view.planeOrder[i];
    }
    return out.count != 0;
}
} // namespace occlusion
