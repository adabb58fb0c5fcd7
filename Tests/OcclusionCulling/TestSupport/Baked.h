#pragma once
// A scene baked for a test, which fails when the baker refuses it.

#include "Tools/DataBuilder/Occlusion/OcclusionBaker.h"

#include <gtest/gtest.h>

#include <string>

namespace occltest
{
// Bakes or fails the test.
struct Baked
{
    explicit Baked(const databuilder::OcclusionBakeDescription& scene)
    {
        std::string error;
        EXPECT_TRUE(databuilder::BakeOcclusion(scene, result, &error)) << error;
    }
    // The baked cell of a described cell (which the scenes here never cut).
    const databuilder::BakedCell& Of(int described) const
    {
        for (const databuilder::BakedCell& c : result.cells)
            if (c.described == described)
                return c;
        ADD_FAILURE() << "no baked cell for " << described;
        return result.cells[0];
    }
    databuilder::OcclusionBakeResult result;
};

} // namespace occltest
