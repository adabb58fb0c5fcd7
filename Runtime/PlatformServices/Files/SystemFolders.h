#pragma once
// Folders the system gives the player, as engine paths ("/" separators).

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

// The user's temporary folder with its trailing "/" ($TMPDIR or /tmp/ here);
// empty when the system cannot say. Cached after the first success.
EngineString GetTempFolder();
// The user's LocalLow application-data folder ($XDG_DATA_HOME or
// ~/.local/share here); empty when the system cannot say. Cached after the first success.
EngineString GetLocalAppDataLowFolder();
// The user's folder for disposable caches ($XDG_CACHE_HOME or ~/.cache here),
// looked up on every call; empty when the system cannot say.
EngineString GetUserCacheFolder();

// The canonical path of the running executable, and its folder.
EngineString GetExecutablePath();
EngineString GetExecutableFolder();
