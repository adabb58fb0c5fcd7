#pragma once
// The application's folders as scripts see them (Application.dataPath and its
// kin). All are engine paths ("/" separators, UTF-8):
//
//   GetDataPath()              the data folder beside the executable ("…/Game_Data")
//   GetStreamingAssetsPath()   "…/Game_Data/StreamingAssets"
//   GetPersistentDataPath()    <the user's LocalLow folder>/<company>/<product>
//   GetTemporaryCachePath()    <the user's temporary folder>/<company>/<product>
//
// The last two end with the company folder name: the player settings' company
// and product names made safe for the file system. Earlier versions made them
// safe by another rule; a folder that such a version created is used when it
// exists, so that a game finds its saved data again. Both folders are created
// when missing, at every call; "" when the base folder is unknown or the folder
// cannot be made. Main thread (they read the player settings).

#include "Runtime/CoreServices/Strings/EngineString.h"

// Every byte that is 0, not ASCII (each byte of a multi-byte UTF-8 character),
// or neither a letter, a digit nor white space becomes "_".
EngineString SanitiseFolderName(const EngineString& name);
// The rule of earlier versions: scanning from the last byte to the first, a
// byte failing the same test turns the byte after it (if any) into "_"; the
// failing byte itself stays. "Acme & Co." gives "Acme &_Co.".
EngineString SanitiseFolderNameLegacy(const EngineString& name);

// "<company>/<product>" of the player settings under the current or the legacy rule.
EngineString GetCompanyFolderName(bool legacy);

EngineString GetDataPath();
EngineString GetStreamingAssetsPath();
EngineString GetPersistentDataPath();
EngineString GetTemporaryCachePath();

// Moves a finished download into place (write-through; fails when the target
// exists) and clears the target's temporary flag. False when the move fails.
bool MoveTemporaryFileIntoPlace(const EngineString& from, const EngineString& to);
