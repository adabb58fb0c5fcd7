#pragma once
// The audio module's registration and the helpers it shares with its classes.

// Registers the module's callbacks and publishes its interface (run once, by
// the module registry's static list, at engine start).
void RegisterAudioModule();

// The kit's sound type of a file extension (case does not matter): "ogg" 14,
// "mp2" and "mp3" 13, "wav" 20, "it" 10, "xm" 21, "s3m" 17, "mod" 12, else 0.
int AudioTypeFromExtension(const char* extension);
// An extension of a type the web request reads as audio (known, and not MPEG).
bool IsAudioTypeFileExtension(const char* extension);
// The extension of the file name a URL ends in (before any query), without the dot.
#include "Runtime/CoreServices/Strings/EngineString.h"
EngineString GetURLFileExtension(const char* url);
// The file name a URL ends in (before any query).
EngineString GetURLFileName(const char* url);
