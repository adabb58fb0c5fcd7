#pragma once
// The built-in resource files every data folder carries beside its levels:
// "Resources/zarvo default resources" and "Resources/zarvo_builtin_extra".
// They are written as the player's own files are, without type trees, and hold
// the built-in objects the player's code asks for by name: the default
// resources hold the player's own shaders (when the shader code is linked)
// and, with the program's mesh tools installed, the six primitive meshes, at
// the built-in table's IDs.
//
//   databuilder::DataBuilder builder;
//   databuilder::AddBuiltinResourceFiles(builder);
//   builder.WriteDataFolder("Game_Data");
//
// A description asks for them with "builtinResources": true. With
// DataFolderHooks::builtinResourceCopies installed (the program keeps copies
// it made before), the objects are only named, for other files' references,
// and the files are copied: the shader texts' ES translations are skipped.

namespace databuilder
{
class DataBuilder;

extern const char* const kDefaultResourcesFile;
extern const char* const kBuiltinExtraResourcesFile;
// The name other files refer to the default resources by, the one the player's built-in table loads it under.
extern const char* const kDefaultResourcesExternalName;
// The object name of the permission dialog's script in the default resources;
// the scripting manager lists it, so that the player can add it by class name.
extern const char* const kUserAuthorizationDialogScript;
// The terrain component's engine script (path ID 12000 in the default resources);
// a scene's terrain is a MonoBehaviour whose m_Script names it.
extern const char* const kTerrainScript;

// Adds both files when the builder does not have them yet.
void AddBuiltinResourceFiles(DataBuilder& builder);
} // namespace databuilder
