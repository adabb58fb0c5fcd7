#pragma once
// The one place that says which engine version this player is. Typeless data
// files must have been written by exactly this version, and the player names
// it in its log and crash reports.

inline constexpr const char* kZarvoEngineVersion = "4.6.3d1";
