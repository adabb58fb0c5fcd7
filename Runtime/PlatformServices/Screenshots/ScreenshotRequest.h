#pragma once
// The pending screenshot: a script asks for one, and the end of the frame
// captures and saves it (the player shell's CaptureScreenshotIfRequested).

#include "Runtime/CoreServices/Strings/EngineString.h"

constexpr int kMaxScreenshotSuperSize = 16;

// Replaces any earlier request. The path is made absolute against the current
// folder (the data folder); the super-size factor is clamped to 0..16 (0 and 1
// both mean a plain capture).
void RequestScreenshot(const EngineString& path, int superSize);
// False when nothing is pending.
bool GetScreenshotRequest(EngineString& path, int& superSize);
void ClearScreenshotRequest();
