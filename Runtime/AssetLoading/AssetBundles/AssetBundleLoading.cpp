/*
 * Turns a bundle file on disk, a finished web stream or a block of bytes into a live AssetBundle,
 * and takes it down again. Each route produces a list of packed files, registers them with the
 * object store as a unit, and hands them to SetupAssetBundle, which finds or creates the bundle
 * object and checks its compatibility. From then on the bundle's file list is the record of what
 * UnloadAssetBundle must close. Memory loads go through a WebStream, either waited for on the spot
 * or driven by a PreloadManager operation.
 */
#include "Runtime/AssetLoading/AssetBundles/AssetBundleLoading.h"

#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/AssetLoading/WebStream/StreamFileStore.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Runtime/AssetLoading/WebStream/WebStreamHeader.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/Serialization/ScriptSerializationHash.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"
#include "Runtime/PlatformServices/Files/FileAccessor.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Settings/BuildSettings.h"

#include <cstring>
#include <functional>
#include <set>

namespace
{
// The bytes up to the level table: 9 for the signature with its terminator, 14 for the two texts
// and 20 for five 32-bit numbers, 43 in all.
constexpr size_t kRawHeaderPrefix = 43;

bool StartsWith(const EngineString& text, const char* prefix)
{
    // A text shorter than the prefix differs at its terminator, so it fails without reading
    // further.
    return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The test for raw bundle files, where the bundle's own file has to come first.
// IsAssetBundleFileList is wider and also accepts a "BuildPlayer-" name in second place.
bool IsBundleFirstFileName(const EngineString& name)
{
    return StartsWith(name, "BuildPlayer-") || StartsWith(name, "CustomAssetBundle") || StartsWith(name, "CAB");
}

// Big-endian reads over a bounded buffer; any read past the end fails.
struct BigEndianCursor
{
    const std::uint8_t* cursor;
    const std::uint8_t* end;

    bool ReadU32(std::uint32_t& value)
    {
        // Compares the bytes left instead of advancing first, so no pointer beyond the buffer is
        // formed. On failure neither the cursor nor the value changes.
        if (end - cursor < 4)
            return false;
        value = ReadBigEndian32(cursor);
        cursor += 4;
        return true;
    }
    bool ReadString(EngineString& text) { return ReadWebStreamString(end, text, cursor); }
};

// Reads a count followed by name, offset and size for each file. Stored offsets count from the end
// of the header and are converted to positions in the whole file. The output may be partly filled
// when this returns false.
bool ReadRawBundleDirectory(const std::vector<std::uint8_t>& bytes, std::uint32_t headerSize, std::uint64_t fileLength,
                            std::vector<AssetBundle::PackedFile>& files)
{
    BigEndianCursor in{bytes.data(), bytes.data() + bytes.size()};
    std::uint32_t count = 0;
    if (!in.ReadU32(count))
        return false;
    // The count is not used to reserve memory. A count larger than the data ends at the first
    // failed read.
    for (std::uint32_t i = 0; i < count; ++i)
    {
        AssetBundle::PackedFile file;
        std::uint32_t offset = 0;
        if (!in.ReadString(file.name) || !in.ReadU32(offset) || !in.ReadU32(file.size))
            return false;
        // A file reaching past the bundle file would be read as zeros later; refuse it here.
        const std::uint64_t absolute = std::uint64_t(offset) + headerSize;
        // With a header of 100 bytes, a stored offset of 60 and a size of 40, the file starts at
        // 160 and needs a length of at least 200. The sums are made in 64 bits so they cannot
        // wrap, and the start must still fit the 32-bit field of PackedFile.
        if (absolute > 0xFFFFFFFFu || absolute + file.size > fileLength)
            return false;
        file.offset = static_cast<std::uint32_t>(absolute);
        files.push_back(std::move(file));
    }
    return true;
}

// Registers every file under one hold of the store's lock, refusing names
// that are open already. On failure nothing of the bundle stays registered,
// so a retry can succeed.
bool RegisterBundleFiles(const std::vector<AssetBundle::PackedFile>& files, const EngineString& displayName,
                         const char* sameFilesEnd,
                         const std::function<bool(ObjectStore&, const AssetBundle::PackedFile&)>& open)
{
    ObjectStore& store = *GetObjectStore();
    Mutex::AutoLock lock(store.GetStoreLock());
    // All names are tested before the first file is opened. A clash therefore needs no rollback,
    // and the rollback below cannot close a file that belongs to another bundle.
    for (const AssetBundle::PackedFile& packed : files)
    {
        if (store.IsFileOpen(packed.name))
        {
            ErrorString(Format("The asset bundle '%s' can't be loaded because another asset bundle with the same "
                               "files are already loaded%s",
                               displayName.c_str(), sameFilesEnd));
            return false;
        }
    }
    for (size_t i = 0; i < files.size(); ++i)
    {
        if (!open(store, files[i]))
        {
            // Undoes exactly the files opened so far: if the third one fails, i is 2 and files 0
            // and 1 are closed. The failed file itself is not in the list.
            UnregisterFiles(store, std::vector<AssetBundle::PackedFile>(files.begin(), files.begin() + i));
            ErrorString(Format("The asset bundle '%s' can't be loaded because it was not built with the right "
                               "version or build target.",
                               displayName.c_str()));
            return false;
        }
    }
    return true;
}

} // namespace

// Closes each file's stream and then makes the store forget its name, so that the name can be
// registered again. The caller must own every name in the list.
void UnregisterFiles(ObjectStore& store, const std::vector<AssetBundle::PackedFile>& files)
{
    for (const AssetBundle::PackedFile& file : files)
    {
        store.UnloadStream(file.name);
        store.ForgetFile(file.name);
    }
}

namespace
{
// Gives "Game.Menu" for a class Menu in namespace Game, and the bare class name when there is no
// namespace.
EngineString ScriptFullName(const AssetBundle::ScriptInfo& info)
{
    return info.nameSpace.empty() ? info.className : info.nameSpace + "." + info.className;
}
} // namespace

bool IsAssetBundleFileList(const std::vector<EngineString>& names)
{
    if (names.empty())
        return false;
    if (StartsWith(names[0], "BuildPlayer-"))
        return true;
    // The size is tested first, so a list of one name is never read past its end.
    if (names.size() >= 2 && StartsWith(names[1], "BuildPlayer-"))
        return true;
    return StartsWith(names[0], "CustomAssetBundle") || StartsWith(names[0], "CAB");
}

// Loads an uncompressed bundle in stages: a fixed prefix, the whole header, then the directory
// behind it. Every size is checked against the real file length before it is used to allocate, and
// registration starts only after the complete directory has been accepted, so the early returns
// have nothing to undo.
AssetBundle* CreateAssetBundleFromFile(const EngineString& path)
{
    FileAccessor file;
    if (!file.Open(path, kReadPermission, kFileOpenRetry))
        return nullptr;
    const std::uint64_t fileLength = GetFileLength(path);

    std::uint8_t prefix[kRawHeaderPrefix];
    // A file shorter than the prefix cannot be a bundle and is reported here.
    if (file.Read(0, prefix, sizeof(prefix)) != sizeof(prefix))
    {
        ErrorString("Error while reading asset bundle header!");
        return nullptr;
    }
    BigEndianCursor in{prefix, prefix + sizeof(prefix)};
    EngineString signature;
    if (!in.ReadString(signature))
        return nullptr;
    if (signature != kWebStreamRawSignature)
    {
        ErrorString(Format("This asset bundle was not created with UncompressedAssetBundle flag, expected id "
                           "'ZarvoRaw', got '%s'",
                           signature.c_str()));
        return nullptr;
    }
    std::uint32_t streamVersion = 0, reserved = 0, headerSize = 0, levelsNeeded = 0, levelCount = 0;
    EngineString text1, text2;
    if (!in.ReadU32(streamVersion) || !in.ReadString(text1) || !in.ReadString(text2) || !in.ReadU32(reserved) ||
        !in.ReadU32(headerSize) || !in.ReadU32(levelsNeeded) || !in.ReadU32(levelCount))
        return nullptr;
    // The level table is read from byte 43, where it lies when the two texts
    // take 14 bytes; any other layout would be misread, so it is refused.
    if (in.cursor != prefix + sizeof(prefix))
        return nullptr;
    // Both sizes come from the file: bound them by it before anything is sized.
    if (headerSize < kRawHeaderPrefix || headerSize > fileLength)
        return nullptr;

    // The header is read again from byte 0, so positions in this buffer equal positions in the
    // file.
    std::vector<std::uint8_t> header(headerSize);
    if (file.Read(0, header.data(), header.size()) != header.size())
        return nullptr;
    BigEndianCursor table{header.data() + kRawHeaderPrefix, header.data() + header.size()};
    // The level entries are read only to step over them, 8 bytes each. With one level,
    // completeSize lies at byte 51 and directorySize at byte 55. An excessive level count stops at
    // the end of the header.
    for (std::uint32_t i = 0; i < levelCount; ++i)
    {
        std::uint32_t compressedEnd = 0, uncompressedEnd = 0;
        if (!table.ReadU32(compressedEnd) || !table.ReadU32(uncompressedEnd))
            return nullptr;
    }
    std::uint32_t completeSize = 0, directorySize = 0;
    if (!table.ReadU32(completeSize) || !table.ReadU32(directorySize))
        return nullptr;
    // The subtraction cannot wrap, because headerSize was found to be no larger than the file.
    if (directorySize > fileLength - headerSize)
        return nullptr;

    std::vector<std::uint8_t> directory(directorySize);
    if (file.Read(static_cast<int32_t>(headerSize), directory.data(), directory.size()) != directory.size())
        return nullptr;
    // The directory is in memory and this handle is no longer needed; the store is given the path
    // and reads the packed files itself.
    file.Close();

    std::vector<AssetBundle::PackedFile> files;
    if (!ReadRawBundleDirectory(directory, headerSize, fileLength, files))
    {
        ErrorString("Failed to parsed asset bundle header");
        return nullptr;
    }
    // The empty test guards files[0], both here and where the first name is taken below.
    if (files.empty() || !IsBundleFirstFileName(files[0].name))
    {
        ErrorString("The zarvo3d file is not a valid asset bundle.");
        return nullptr;
    }

    // The file's own error ends with a full stop, the stream's without.
    const bool registered = RegisterBundleFiles(files, path, ".", [&](ObjectStore& store, const AssetBundle::PackedFile& packed) {
        // The offset already counts from the start of the bundle file, so it is passed on
        // unchanged.
        return store.LoadStreamAtOffset(packed.name, path, kAssetFileRead, packed.offset);
    });
    if (!registered)
        return nullptr;
    // The name is copied out because the list that holds it is moved away in the next call.
    const EngineString firstName = files[0].name;
    return SetupAssetBundle(path, firstName, std::move(files), nullptr, true);
}

// Looks for the bundle object under local IDs 1 and 2 of the file and takes the first whose class
// is AssetBundle or derives from it. A class ID of -1 means there is no such object. The stored
// class is tested first, so an unrelated object is not loaded just to be rejected.
AssetBundle* FindAssetBundleInFile(const EngineString& fileName)
{
    ObjectStore& store = *GetObjectStore();
    for (SInt32 localID : {1, 2})
    {
        const int classID = store.GetClassIDAt(fileName, localID);
        if (classID != -1 && ClassRegistry::IsDerivedFrom(classID, ClassID(AssetBundle)))
            return GetAssetBundleFromInstanceID(store.GetInstanceIDFor(fileName, localID));
    }
    return nullptr;
}

// Takes over files that are already registered. Every failure path closes them again, so a caller
// that gets null has nothing left to clean up in the store.
AssetBundle* SetupAssetBundle(const EngineString& displayName, const EngineString& firstFileName,
                              std::vector<AssetBundle::PackedFile> files, WebStream* stream, bool checkCompatibility)
{
    AssetBundle* bundle = FindAssetBundleInFile(firstFileName);
    if (!bundle)
    {
        bundle = dynamic_object_cast<AssetBundle>(
            Object::CreateByClassID(ClassID(AssetBundle), 0, kMemBaseObject, kCreateObjectDefault));
        if (!bundle)
        {
            // No bundle exists yet that could be unloaded, so the files are closed directly.
            UnregisterFiles(*GetObjectStore(), files);
            return nullptr;
        }
        bundle->Reset();
        bundle->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
        // Without its own object the bundle cannot say which runtime it was built for.
        bundle->SetRuntimeCompatibility(0);
    }
    // Set before the compatibility check, because UnloadAssetBundle on the failure path finds the
    // files through the bundle and refuses to run when HasFiles is false.
    bundle->SetFiles(std::move(files));
    bundle->SetHasFiles(true);
    if (stream)
    {
        // The bundle takes a reference of its own, and the stream remembers the bundle's ID so
        // that a later request for the same stream gets this bundle back.
        bundle->SetWebStream(stream);
        stream->SetAssetBundleInstanceID(bundle->GetInstanceID());
    }

    EngineString error;
    if (checkCompatibility && !CheckAssetBundleCompatibility(*bundle, displayName, error))
    {
        ErrorString(error);
        // Passing true also destroys objects already loaded from the refused files.
        UnloadAssetBundle(*bundle, true);
        return nullptr;
    }
    return bundle;
}

// Compares what the bundle was built against with what is running, in three steps: script hashes,
// class hashes, then the runtime mark. Within a step every mismatch is logged before the function
// gives up, so one attempt shows all outdated scripts. If a manager is absent, its step is
// skipped. The error text is set exactly when the result is false.
bool CheckAssetBundleCompatibility(AssetBundle& bundle, const EngineString& displayName, EngineString& error)
{
    error.clear();
    bool scriptsMatch = true;
    if (MonoManager* scripts = GetMonoManager())
    {
        for (const AssetBundle::ScriptInfo& info : bundle.GetScriptCompatibility())
        {
            MonoScript* script = scripts->FindRuntimeScriptByName(info.className, info.nameSpace, info.assemblyName);
            // A script unknown here, or one without a class, has nothing to compare against and
            // does not block the bundle.
            if (!script || !script->GetClass())
                continue;
            const std::uint32_t supported = GetScriptSerializationHash(*script);
            if (supported != info.hash)
            {
                WarningString(Format("AssetBundle loading failed because the %s script serialization hash does not "
                                     "match. Supported: %08x, loading: %08x\n",
                                     ScriptFullName(info).c_str(), supported, info.hash));
                scriptsMatch = false;
            }
        }
    }
    if (!scriptsMatch)
    {
        error = Format("The asset bundle '%s' could not be loaded because it references scripts that are not "
                       "compatible with the currently loaded ones. Rebuild the AssetBundle to fix this error.",
                       displayName.c_str());
        return false;
    }

    bool classesMatch = true;
    if (BuildSettings* settings = GetBuildSettings())
    {
        for (const auto& entry : bundle.GetClassCompatibility())
        {
            const UInt32 supported = settings->GetClassHash(entry.first);
            // A hash of 0 means the build settings have no value for this class, which counts as
            // no objection.
            if (supported != 0 && supported != entry.second)
            {
                WarningString(Format("AssetBundle loading failed because the %s class serialization hash does not "
                                     "match. Supported: %08x, loading: %08x\n",
                                     ClassRegistry::GetClassName(entry.first).c_str(), supported, entry.second));
                classesMatch = false;
            }
        }
    }
    if (!classesMatch)
    {
        error = Format("The asset bundle '%s' could not be loaded because it contains run-time classes of "
                       "incompatible version. Rebuild the AssetBundle to fix this error.",
                       displayName.c_str());
        return false;
    }

    // Reached with 0 when the bundle was stored in one of the two older layouts, or when
    // SetupAssetBundle had to create the object itself.
    if (bundle.GetRuntimeCompatibility() == 0)
    {
        error = Format("The asset bundle '%s' could not be loaded because it is not compatible with this newer "
                       "version of the Zarvo runtime. Rebuild the AssetBundle to fix this error.",
                       displayName.c_str());
        return false;
    }
    return true;
}

// Either destroys the objects loaded from the bundle's files or detaches them so they live on,
// then closes the files and destroys the bundle. The reference passed in must not be used
// afterwards. Preloading stays locked throughout, so no queued load works on files that are being
// closed.
void UnloadAssetBundle(AssetBundle& bundle, bool unloadAllLoadedObjects)
{
    // The flag is cleared during unloading and marks a bundle whose files are already gone.
    if (!bundle.HasFiles())
    {
        ErrorString("Resource file has already been unloaded.");
        return;
    }
    PreloadManager& preload = GetPreloadManager();
    preload.LockPreloading();
    ObjectStore& store = *GetObjectStore();
    // A copy is needed, because ClearFiles empties the bundle's list before UnregisterFiles uses
    // the names.
    const std::vector<AssetBundle::PackedFile> files = bundle.GetFiles();
    const InstanceID bundleID = bundle.GetInstanceID();
    for (const AssetBundle::PackedFile& file : files)
    {
        std::set<InstanceID> loaded;
        store.GetLoadedInstanceIDs(file.name, loaded);
        // The bundle object is itself loaded from one of these files. It is left out here because
        // it is still needed and is destroyed last.
        loaded.erase(bundleID);
        if (unloadAllLoadedObjects)
        {
            std::vector<InstanceID> ids(loaded.begin(), loaded.end());
            DestroyObjectsByInstanceID(ids.data(), static_cast<int>(ids.size()));
        }
        else
        {
            for (InstanceID id : loaded)
                store.MakeObjectUnpersistent(id, 0);
        }
    }
    bundle.ClearFiles();
    // The files go before the bundle: a stream-made bundle's files read from
    // the stream's blocks, which the bundle's reference keeps alive.
    UnregisterFiles(store, files);
    DestroyOneObject(&bundle);
    preload.UnlockPreloading();
}

// Creates the bundle of a stream, or returns the one already made from it. The stream must have a
// file store and no error; a null stream gives null.
AssetBundle* CreateAssetBundleFromWebStream(WebStream* stream, const EngineString& displayName, bool checkCompatibility)
{
    StreamFileStore* store = stream ? stream->GetFileStore() : nullptr;
    if (!store || stream->HasError())
        return nullptr;
    std::vector<WebStreamDirectoryEntry> entries;
    dynamic_array<const UInt8*> blocks(kMemTempAlloc);
    std::uint32_t payloadSize = 0;
    {
        // Entries, block pointers and size are taken together under the store's lock, so they
        // describe one state. The rest of the function works on these copies without holding it.
        Mutex::AutoLock lock(store->GetLock());
        entries = store->GetEntries();
        for (std::uint8_t* block : store->GetBlocks())
            blocks.push_back(block);
        payloadSize = store->GetProcessedSize();
    }
    if (entries.empty())
        return nullptr;
    // Tested before registration: the files of a live bundle are still open, so registering them
    // again would be refused as a duplicate. If that bundle has since been destroyed, the lookup
    // gives null and a new one is made.
    if (stream->GetAssetBundleInstanceID() != 0)
        if (AssetBundle* made = GetAssetBundleFromInstanceID(stream->GetAssetBundleInstanceID()))
            return made;
    std::vector<EngineString> names;
    for (const WebStreamDirectoryEntry& entry : entries)
        names.push_back(entry.name);
    if (!IsAssetBundleFileList(names))
    {
        ErrorString("The zarvo3d file is not a valid asset bundle.");
        return nullptr;
    }

    std::vector<AssetBundle::PackedFile> files;
    // The directory stores ends rather than sizes: a start of 100 and an end of 250 give a size of
    // 150.
    for (const WebStreamDirectoryEntry& entry : entries)
        files.push_back({entry.name, entry.startOffset, entry.endOffset - entry.startOffset});
    const bool registered =
        RegisterBundleFiles(files, displayName, "", [&](ObjectStore& store, const AssetBundle::PackedFile& packed) {
            // Inside this lambda, store is the object store passed in, not the stream's file store
            // of the same name outside. Offsets refer to the stream's payload, which is spread
            // over the blocks.
            return store.LoadMemoryBlocksStream(packed.name, blocks, packed.offset, payloadSize);
        });
    if (!registered)
        return nullptr;
    const EngineString firstName = files[0].name;
    return SetupAssetBundle(displayName, firstName, std::move(files), stream, checkCompatibility);
}

namespace
{
// Parses the header the way the bundle loader reports it; false (logged) when unusable.
bool CheckBundleHeader(const std::uint8_t* bytes, size_t length)
{
    WebStreamHeader header;
    // Used for its verdict alone; the parsed header is dropped. Too few bytes and malformed bytes
    // are told apart so that each gets its own message.
    const int parsed = ParseWebStreamHeader(header, bytes, bytes + length);
    if (parsed == kWebStreamNeedMoreData)
    {
        ErrorString("Asset bundle is incomplete");
        return false;
    }
    if (parsed != kWebStreamParsed)
    {
        ErrorString("Error parsing asset bundle");
        return false;
    }
    return true;
}

// Returns the stream with one reference held for the caller, who must release it. The priority is
// set before the data is fed in, so it is in place when work on the data begins.
WebStream* StartStream(const std::uint8_t* bytes, size_t length)
{
    WebStream* stream = ZARVO_NEW(WebStream, kMemFile)(0);
    stream->Retain();
    stream->SetThreadPriority(GetPreloadManager().GetThreadPriority());
    stream->FeedData(bytes, length, true);
    return stream;
}

// A background bundle load. The constructor checks the header and starts the stream, Perform waits
// for it, and IntegrateMainThread builds the bundle. The result is kept as an instance ID, so a
// bundle destroyed later is looked up as missing and not reached through a stale pointer.
class AssetBundleCreateRequest : public PreloadManagerOperation
{
public:
    AssetBundleCreateRequest(const std::uint8_t* bytes, size_t length)
    {
        if (!CheckBundleHeader(bytes, length))
        {
            // A bad header finishes the request at once with no stream. IsQueued is then false and
            // the request is never put in the queue, which is what lets Perform use m_Stream
            // without a test.
            SetFinished();
            return;
        }
        m_Stream = StartStream(bytes, length);
    }
    ~AssetBundleCreateRequest() override
    {
        if (m_Stream)
            m_Stream->Release();
    }

    bool IsQueued() const { return m_Stream != nullptr; }
    InstanceID GetBundleID() const { return m_Bundle; }
    // Has an effect only before IntegrateMainThread runs, where the flag is read.
    void DisableChecks() { m_CheckCompatibility = false; }

    float GetProgress() const override
    {
        // Without a stream the request has already ended, so it reports full progress. While
        // running, the stream is updated first and its value is also stored in the base
        // operation's progress, which needs the const_cast because this method is const.
        if (!m_Stream)
            return 1.0f;
        if (IsDone())
            return PreloadManagerOperation::GetProgress();
        m_Stream->Update();
        const float progress = m_Stream->GetProgress();
        const_cast<AssetBundleCreateRequest*>(this)->GetProgressValue().store(progress, std::memory_order_relaxed);
        return progress;
    }
    void Perform() override { m_Stream->WaitUntilDone(); }
    bool HasIntegrateMainThread() override { return true; }
    void IntegrateMainThread() override
    {
        AssetBundle* bundle = CreateAssetBundleFromWebStream(m_Stream, kAssetBundleUnknownName, m_CheckCompatibility);
        // The ID is stored before SetFinished, so whoever sees the request as done also finds the
        // result. A failed load leaves 0.
        m_Bundle = bundle ? bundle->GetInstanceID() : 0;
        SetFinished();
    }

private:
    // Holds the reference taken in StartStream until the request is destroyed. A bundle made from
    // the stream holds another, so it outlives the request.
    WebStream* m_Stream = nullptr;
    InstanceID m_Bundle = 0;
    bool m_CheckCompatibility = true;
};
} // namespace

// Does the same work as the request class in one blocking call. Null or empty input returns null
// without a message; other failures are logged.
AssetBundle* CreateAssetBundleFromMemoryImmediate(const std::uint8_t* bytes, size_t length, bool checkCompatibility)
{
    if (!bytes || length == 0)
        return nullptr;
    if (!CheckBundleHeader(bytes, length))
        return nullptr;
    WebStream* stream = StartStream(bytes, length);
    stream->WaitUntilDone();
    AssetBundle* bundle = nullptr;
    if (stream->HasError())
        ErrorString(stream->GetError());
    else
        bundle = CreateAssetBundleFromWebStream(stream, kAssetBundleUnknownName, checkCompatibility);
    // Gives up the reference from StartStream. On success the bundle has its own, which keeps the
    // blocks behind its files alive.
    stream->Release();
    return bundle;
}

PreloadManagerOperation* CreateAssetBundleCreateRequest(const std::uint8_t* bytes, size_t length)
{
    AssetBundleCreateRequest* request = ZARVO_NEW(AssetBundleCreateRequest, kMemManager)(bytes, length);
    // A request that failed in its constructor is returned already finished, so callers can poll
    // it in the same way as a queued one.
    if (request->IsQueued())
        GetPreloadManager().AddToQueue(request);
    return request;
}

AssetBundle* GetAssetBundleOfRequest(PreloadManagerOperation& request)
{
    AssetBundleCreateRequest* create = dynamic_cast<AssetBundleCreateRequest*>(&request);
    // Gives null for another kind of operation, for a request that is unfinished or failed, and
    // for a bundle that no longer exists.
    return create && create->GetBundleID() != 0 ? GetAssetBundleFromInstanceID(create->GetBundleID()) : nullptr;
}

void DisableAssetBundleRequestChecks(PreloadManagerOperation& request)
{
    // Operations of another kind are left alone.
    if (AssetBundleCreateRequest* create = dynamic_cast<AssetBundleCreateRequest*>(&request))
        create->DisableChecks();
}
