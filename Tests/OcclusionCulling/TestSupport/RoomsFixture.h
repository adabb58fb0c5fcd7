#pragma once
// The camera tests' four rooms (BakedScenes.h), baked and loaded for each
// test, and the looks from room A the suites share: along x through the
// doorway and B's window, along z at the door, back at D's wall, and across
// the room's corner.

#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Tests/OcclusionCulling/TestSupport/Baked.h"
#include "Tests/OcclusionCulling/TestSupport/BakedScenes.h"

#include <gtest/gtest.h>

namespace occltest
{
struct Look
{
    occlusion::Vec3 eye, target;
};
inline const Look kRoomLooks[] = {
    {{2, 2, 5}, {12, 2, 5}}, {{5, 2, 3}, {5, 1.5f, 13}}, {{8, 2, 5}, {-2, 2, 5}}, {{1, 1.5f, 1}, {9, 1, 9}}};

class BakedRooms : public ::testing::Test
{
protected:
    BakedRooms() : scene(RoomsScene({5, 2, 5})), baked(scene) {}
    void SetUp() override
    {
        data = LoadVisibilityDataFromMemory(baked.result.block.data(), baked.result.block.size(), nullptr);
        ASSERT_NE(data, nullptr);
    }
    void TearDown() override { ReleaseVisibilityData(data, nullptr); }

    databuilder::OcclusionBakeDescription scene;
    Baked baked;
    VisibilityData* data = nullptr;
};
} // namespace occltest
