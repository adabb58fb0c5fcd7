#pragma once
// The web request tests' check that a bundle they got names an asset under a
// path and that the asset loads with its name.

#include "Runtime/AssetLoading/AssetBundles/AssetBundle.h"

#include <gtest/gtest.h>

inline void ExpectBundleAsset(AssetBundle* bundle, const char* path, const char* name)
{
    ASSERT_NE(bundle, nullptr);
    auto range = bundle->GetAssetsWithName(path);
    ASSERT_NE(range.first, range.second);
    Object* asset = range.first->second.asset;
    ASSERT_NE(asset, nullptr);
    EXPECT_STREQ(asset->GetName(), name);
}
