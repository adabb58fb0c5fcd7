#pragma once
// Clips the data builder makes, stored and read back into fresh clips as the
// player reads them, for the suites that check what the builder stores.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tools/DataBuilder/Clips/ClipDescription.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

class Avatar;

inline AnimationClip* NewAnimationClip()
{
    auto* clip = static_cast<AnimationClip*>(
        Object::CreateByClassID(ClassID(AnimationClip), 0, kMemAnimation, kCreateObjectDefault));
    clip->Reset();
    return clip;
}

// Built (a humanoid clip over avatar, when given), written and read into a fresh clip.
inline AnimationClip* BuildAndReadClip(const nlohmann::json& description, const Avatar* avatar = nullptr)
{
    AnimationClip* built = NewAnimationClip();
    std::string error;
    EXPECT_TRUE(databuilder::BuildDescribedClip(*built, description, &error, avatar)) << error;
    const ByteVector bytes = WriteObject(*built);
    DestroyOneObject(built);
    AnimationClip* read = NewAnimationClip();
    ReadObject(*read, bytes);
    read->FinishLoading(kDidLoadFromDisk);
    return read;
}
