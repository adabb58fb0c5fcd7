#pragma once
// Where the game's data lies beside the executable.
//
// The data folder is the executable's path without its extension followed by
// "_Data" ("Game" -> "Game_Data"), else the folder "Data" beside the
// executable; either counts only when it holds the main data file "mainData".
// Start-up finds it once and stores it (SetDataFolder, DataFolder.h).

#include "Runtime/CoreServices/Strings/EngineString.h"

constexpr const char* kMainDataFileName = "mainData";

// Empty when neither folder holds "mainData".
EngineString FindDataFolder(const EngineString& executablePath);
// The scripting runtime's folder: "<data>/Mono/x86_64" when that folder
// exists, else "<data>/Mono/x86" when that does, else "<data>/Mono".
EngineString GetMonoFolder();
