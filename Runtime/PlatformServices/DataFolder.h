#pragma once
// The player's data folder: the folder beside the executable that holds the
// game's files ("mainData", the levels, "Managed", "Mono" ...), with "/"
// separators and no trailing one. Player start-up finds it once and stores it
// here; everything else only reads it.

#include "Runtime/CoreServices/Strings/EngineString.h"

// Empty until start-up has set it.
const EngineString& GetDataFolder();
void SetDataFolder(const EngineString& folder);
