#pragma once
// Whether another instance of this player is already running.

#include "Runtime/CoreServices/Strings/EngineString.h"

// The name instances of one executable share: its path's last 30 characters,
// with every character that is not 0-9, A-Z or a-z turned into '-'.
EngineString MakeSingleInstanceName(const EngineString& executablePath);
// True when another instance of the executable runs; its window is then
// brought to the front. Without the single-instance module nothing can tell,
// and the answer is false (with a console note).
bool CheckSingleInstance(const EngineString& executablePath);
