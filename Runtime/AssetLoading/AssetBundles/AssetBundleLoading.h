#pragma once
// Making asset bundles: their files are registered with the object store
// under their own names, the AssetBundle object of the first file is found
// (or made) and checked against the running scripts and classes, and only a
// bundle that passes is handed out. Every failure logs one error and leaves
// nothing of the bundle registered, so the same bundle can be tried again.

#include "Runtime/AssetLoading/AssetBundles/AssetBundle.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstdint>
#include <vector>

class ObjectStore;
class PreloadManagerOperation;
class WebStream;

constexpr char kAssetBundleUnknownName[] = "<unknown>";

// An uncompressed ("ZarvoRaw") bundle file on disk; null when it cannot be opened or used.
AssetBundle* CreateAssetBundleFromFile(const EngineString& path);

// A whole streamed web file ("ZarvoWeb" or "ZarvoRaw") in memory, unpacked
// before this returns; null without bytes (silently) or when it cannot be used.
AssetBundle* CreateAssetBundleFromMemoryImmediate(const std::uint8_t* bytes, size_t length, bool checkCompatibility);

// The bundle of a stream's files, registered with the object store as they
// lie in its blocks; the same bundle again for a stream that made one already.
AssetBundle* CreateAssetBundleFromWebStream(WebStream* stream, const EngineString& displayName,
                                            bool checkCompatibility);

// The background form of CreateAssetBundleFromMemoryImmediate: the bytes are
// copied, unpacked on the stream's thread, and the bundle made on the main
// thread when the loading thread hands the operation over. The caller holds
// the returned reference.
PreloadManagerOperation* CreateAssetBundleCreateRequest(const std::uint8_t* bytes, size_t length);
// The request's bundle once it is done (loaded if needed); null before or after a failure.
AssetBundle* GetAssetBundleOfRequest(PreloadManagerOperation& request);
// Creation without the script and runtime checks, asked for before the request is done.
void DisableAssetBundleRequestChecks(PreloadManagerOperation& request);

// Closes and forgets the files of a bundle that could not be made.
void UnregisterFiles(ObjectStore& store, const std::vector<AssetBundle::PackedFile>& files);

// Whether the names are those a bundle build writes (the first, or the second
// after a level file, named "BuildPlayer-...", or the first "CustomAssetBundle..." or "CAB...").
bool IsAssetBundleFileList(const std::vector<EngineString>& names);

// The AssetBundle stored at local ID 1 (else 2) of the registered file, or null.
AssetBundle* FindAssetBundleInFile(const EngineString& fileName);

// Finds or makes the bundle of registered files, records them on it and, when
// asked, checks it; a bundle that fails is unloaded with all it loaded.
AssetBundle* SetupAssetBundle(const EngineString& displayName, const EngineString& firstFileName,
                              std::vector<AssetBundle::PackedFile> files, WebStream* stream, bool checkCompatibility);

// Warnings for every mismatching script and class hash; false with the error
// text for the first kind of mismatch found.
bool CheckAssetBundleCompatibility(AssetBundle& bundle, const EngineString& displayName, EngineString& error);

// Destroys the objects loaded from the bundle's files (unloadAllLoadedObjects)
// or leaves them in memory detached from the files, destroys the bundle and
// closes its files.
void UnloadAssetBundle(AssetBundle& bundle, bool unloadAllLoadedObjects);
