#pragma once
// The four hide flags an object keeps (bits 15-18 of its flag word). The player
// only stores and copies them, except that unloading unused assets keeps what
// carries kDontSave; scripts see the same values.

enum HideFlags : int
{
    kHideFlagsNone = 0,
    kHideInHierarchy = 1,
    kHideInInspector = 2,
    kDontSave = 4,
    kNotEditable = 8,
    kHideAndDontSave = kHideInHierarchy | kDontSave | kNotEditable,  // 13: what the engine makes for itself
    kHideFlagsAll = kHideInHierarchy | kHideInInspector | kDontSave | kNotEditable,
};

constexpr HideFlags operator|(HideFlags a, HideFlags b)
{
    return static_cast<HideFlags>(static_cast<int>(a) | static_cast<int>(b));
}
