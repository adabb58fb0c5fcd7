/*
 * Keeps a table of asset files addressed by a numeric index, opens them on demand or explicitly,
 * and translates between instance IDs and the (file ID, path ID) pairs stored in files. A path
 * name becomes an index through the derived store, the index selects a slot, and the slot holds
 * the open file with its two file-ID tables. Loading an object asks the remapper for its index and
 * path ID, opens that file, pushes the index on the active-file stack and reads; references met
 * during the read are resolved against the top of that stack. Closing a file empties its slot but
 * leaves the index and the instance IDs valid, so the file can be opened again later. The
 * constructor publishes the store as the global instance and Shutdown withdraws it.
 */
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"

#include <vector>

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"
#include "Runtime/ObjectModel/AssetFile/AssetFileFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationList.h"
#include "Runtime/ObjectModel/ObjectStore/Remapper.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/TypeConversions.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <algorithm>
#include <atomic>

namespace
{
std::atomic<ObjectStore*> s_ObjectStore{nullptr};

// Stored-object IDs handed out after the global managers are loaded lie above this.
constexpr InstanceID kFirstIDAfterGlobalManagers = 10000;
// Handed to InitializeRead for files opened from disk, both on demand and explicitly; the loaders
// for files in memory take no such count.
constexpr size_t kDefaultCachedBlockCount = 2;

const char* const kBuiltinResourcePaths[] = {"library/zarvo default resources", "library/zarvo_web_old",
                                             "library/zarvo editor resources"};

// The companion files of an asset file, by resource-image slot.
const char* const kResourceImageExtensions[kResourceImageSlotCount] = {"resG", "res", "resS"};

// The order in which m_PathRemaps is kept sorted. Lookups use lower_bound with this comparison and
// then confirm the hit with StrICmp, so both must treat case alike or existing entries would be
// missed.
bool LessNoCase(const EngineString& a, const EngineString& b)
{
    return StrICmp(a.c_str(), b.c_str()) < 0;
}

// A ".." segment between "/" or "\" separators.
bool HasParentSegment(const EngineString& path)
{
    // Walks the segments one by one so that only a whole ".." counts. "a/../b" gives the segments
    // "a", ".." and "b" and is reported; "a..b" is a single segment of length 4 and is not.
    size_t start = 0;
    // With start equal to the size the last segment is empty, as after the slash in "a/"; end then
    // equals start, the length is 0, and the next step ends the loop.
    while (start <= path.size())
    {
        size_t end = path.find_first_of("/\\", start);
        if (end == EngineString::npos)
            end = path.size();
        if (end - start == 2 && path[start] == '.' && path[start + 1] == '.')
            return true;
        start = end + 1;
    }
    return false;
}
} // namespace

// ---- The conversions references call while a file is read or written.

InstanceID SerializedFileIDToInstanceID(SInt32 fileID, SInt32 pathID)
{
    // Without a store a reference reads as 0, the same result that FileIDToInstanceID gives for a
    // null reference.
    ObjectStore* store = GetObjectStore();
    return store ? store->FileIDToInstanceID(fileID, pathID) : 0;
}

void InstanceIDToSerializedFileID(InstanceID instanceID, SInt32& fileID, SInt32& pathID)
{
    // Cleared here as well as in the store, so the caller gets a null reference even when no store
    // exists.
    fileID = 0;
    pathID = 0;
    if (ObjectStore* store = GetObjectStore())
        store->InstanceIDToFileID(instanceID, fileID, pathID);
}

// ---- ObjectStore

ObjectStore::ObjectStore()
    : m_Remapper(ZARVO_NEW(Remapper, kMemSerialization)()), m_CachedBlockCount(kDefaultCachedBlockCount),
      m_ActiveFiles(kMemSerialization), m_ActivationList(ZARVO_NEW(ActivationList, kMemSerialization)()),
      m_IntegrationAllowed(false), m_ShutDown(false)
{
    // The release store pairs with the acquire load in GetObjectStore: a thread that sees the
    // pointer also sees the members initialised above.
    s_ObjectStore.store(this, std::memory_order_release);
}

ObjectStore::~ObjectStore()
{
    Shutdown();
    // After the store lock: the list destroys objects that were never integrated.
    ZARVO_DELETE(m_ActivationList, kMemSerialization);
    m_ActivationList = nullptr;
}

void ObjectStore::Shutdown()
{
    // Shutdown runs twice for a PlayerObjectStore, first from its own destructor and then from the
    // base destructor; the second call must not touch the remapper that is already deleted.
    if (m_ShutDown)
        return;
    m_ShutDown = true;
    {
        Mutex::AutoLock lock(m_StoreLock);
        for (size_t i = 0; i < m_Files.size(); ++i)
            CloseFileAtIndex(static_cast<int>(i));
        ZARVO_DELETE(m_Remapper, kMemSerialization);
        m_Remapper = nullptr;
        ClearTypeConversions();
    }
    m_Files.clear();
    m_PathRemaps.clear();
    m_StreamPaths.clear();
    // A failed compare_exchange writes the value it found into its first argument, so a modifiable
    // copy of this is needed. The exchange clears the global pointer only if it still names this
    // store.
    ObjectStore* self = this;
    s_ObjectStore.compare_exchange_strong(self, nullptr);
}

// Returns the slot and grows the table to reach it: with 3 slots, index 5 resizes to 6 and leaves
// 3 and 4 empty. The index must not be negative, since the cast would turn it into a huge size.
ObjectStore::FileSlot& ObjectStore::Slot(int fileIndex)
{
    if (static_cast<size_t>(fileIndex) >= m_Files.size())
        m_Files.resize(static_cast<size_t>(fileIndex) + 1);
    return m_Files[static_cast<size_t>(fileIndex)];
}

// Unlike Slot, this never grows the table, so an index that has a name but no slot yet simply
// yields null.
AssetFile* ObjectStore::GetOpenFileAtIndex(int fileIndex)
{
    Mutex::AutoLock lock(m_StoreLock);
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= m_Files.size())
        return nullptr;
    return m_Files[static_cast<size_t>(fileIndex)].file;
}

// The file-ID tables go with the file because they describe its reference list;
// RegisterFileReferences builds them anew when the file is opened again. The caller holds the
// store lock.
void ObjectStore::CloseFileAtIndex(int fileIndex)
{
    FileSlot& slot = Slot(fileIndex);
    if (slot.file)
        ZARVO_DELETE(slot.file, kMemSerialization);
    slot.file = nullptr;
    slot.localToGlobal.clear();
    slot.globalToLocal.clear();
}

void ObjectStore::AdvanceInstanceIDCounter()
{
    Mutex::AutoLock lock(m_StoreLock);
    m_Remapper->RaiseCounter(kFirstIDAfterGlobalManagers);
}

bool ObjectStore::IsBuiltinResourcePath(const EngineString& pathName)
{
    for (const char* builtin : kBuiltinResourcePaths)
        if (StrICmp(pathName.c_str(), builtin) == 0)
            return true;
    return false;
}

// Binary search that ignores case. It takes no lock itself, so callers must hold the store lock;
// pathToOpen may be null when only the existence of a remap matters.
bool ObjectStore::FindPathRemap(const EngineString& pathName, EngineString* pathToOpen)
{
    auto found = std::lower_bound(m_PathRemaps.begin(), m_PathRemaps.end(), pathName,
                                  [](const std::pair<EngineString, EngineString>& entry, const EngineString& name) {
                                      return LessNoCase(entry.first, name);
                                  });
    if (found == m_PathRemaps.end() || StrICmp(found->first.c_str(), pathName.c_str()) != 0)
        return false;
    if (pathToOpen)
        *pathToOpen = found->second;
    return true;
}

void ObjectStore::SetPathRemap(const EngineString& pathName, const EngineString& pathToOpen)
{
    Mutex::AutoLock lock(m_StoreLock);
    auto found = std::lower_bound(m_PathRemaps.begin(), m_PathRemaps.end(), pathName,
                                  [](const std::pair<EngineString, EngineString>& entry, const EngineString& name) {
                                      return LessNoCase(entry.first, name);
                                  });
    // lower_bound returns the first entry not less than the name, which may be a different name or
    // the end; only an equal one counts as existing.
    const bool exists = found != m_PathRemaps.end() && StrICmp(found->first.c_str(), pathName.c_str()) == 0;
    if (pathToOpen.empty())
    {
        if (exists)
            m_PathRemaps.erase(found);
        return;
    }
    // Overwriting in place keeps the order, since the old and new names differ at most in case.
    // Otherwise found is exactly the position where an insertion keeps the vector sorted.
    if (exists)
        *found = std::make_pair(pathName, pathToOpen);
    else
        m_PathRemaps.insert(found, std::make_pair(pathName, pathToOpen));
}

EngineString ObjectStore::RemapPath(const EngineString& pathName)
{
    Mutex::AutoLock lock(m_StoreLock);
    EngineString pathToOpen;
    if (FindPathRemap(pathName, &pathToOpen))
        return pathToOpen;
    return MakeAbsolutePath(pathName);
}

// Files opened here are marked neither explicit nor memory, which is what lets UnloadUnusedFiles
// close them. Each failure leaves the slot empty, so the next demand tries again.
AssetFile* ObjectStore::OpenFileAtIndex(int fileIndex)
{
    Mutex::AutoLock lock(m_StoreLock);
    if (fileIndex < 0)
        return nullptr;
    if (AssetFile* open = Slot(fileIndex).file)
        return open;
    const EngineString pathName = GetPathName(fileIndex);
    if (pathName.empty())
        return nullptr;
    const EngineString pathToOpen = RemapPath(pathName);
    if (!IsFileCreated(pathToOpen))
        return nullptr;

    // Tested on the name and not on the path to open, so a built-in file keeps its flag when a
    // path remap sends it elsewhere.
    const TransferInstructionFlags loadFlags = IsBuiltinResourcePath(pathName) ? kBuiltinResourceFile : 0;
    ResourceImageGroup images;
    for (int slot = 0; slot < kResourceImageSlotCount; ++slot)
    {
        // The extension is appended to the full path: "data/level0" looks for "data/level0.resG"
        // in slot 0. Companions that do not exist leave their slot as it was.
        const EngineString imagePath = pathToOpen + "." + kResourceImageExtensions[slot];
        if (IsFileCreated(imagePath))
            images.resourceImages[slot] =
                ZARVO_NEW(ResourceImage, kMemSerialization)(imagePath, slot == kResourceImageSlotResS);
    }

    AssetFile* file = ZARVO_NEW(AssetFile, kMemSerialization)();
    if (!file->InitializeRead(pathToOpen, images, asset_file_format::kFileBlockSize, m_CachedBlockCount, loadFlags, 0))
    {
        ZARVO_DELETE(file, kMemSerialization);
        return nullptr;
    }
    // The file must be in its slot before RegisterFileReferences, which fetches it from there.
    // Registering gives the referenced names indices without opening them, so files that refer to
    // each other cause no endless chain.
    Slot(fileIndex).file = file;
    RegisterFileReferences(fileIndex);
    return file;
}

// The name receives an index even when the file then fails to open, and it keeps that index for
// later attempts.
AssetFile* ObjectStore::GetAssetFile(const EngineString& pathName)
{
    Mutex::AutoLock lock(m_StoreLock);
    return OpenFileAtIndex(InsertPathName(pathName, true));
}

// Looks the name up without creating it, so a query does not add entries to the path table.
bool ObjectStore::IsFileOpen(const EngineString& pathName)
{
    Mutex::AutoLock lock(m_StoreLock);
    const int index = InsertPathName(pathName, false);
    return index != -1 && GetOpenFileAtIndex(index) != nullptr;
}

// Relative names without a ".." segment pass at once. Others need a path remap, matched without
// regard to case, or a registered stream name. The caller holds the store lock, which
// FindPathRemap relies on; the stream lock is taken inside it.
bool ObjectStore::IsAllowedExternalPath(const EngineString& pathName)
{
    if (!IsAbsolutePath(pathName) && !HasParentSegment(pathName))
        return true;
    // Names the game registered itself may point anywhere.
    if (FindPathRemap(pathName, nullptr))
        return true;
    Mutex::AutoLock lock(m_StreamLock);
    return m_StreamPaths.count(pathName) != 0;
}

// Fills both directions of the file-ID translation. File IDs count from 1 in the order of the
// external references, and 0 stands for the file itself. If two references share an index, both
// file IDs resolve to it, while the reverse table keeps the later one.
void ObjectStore::RegisterFileReferences(int fileIndex)
{
    AssetFile* file = Slot(fileIndex).file;
    const size_t count = file->GetExternalReferenceCount();
    for (size_t i = 0; i < count; ++i)
    {
        const ExternalReference& reference = file->GetExternalReference(i);
        if (!IsAllowedExternalPath(reference.pathName))
        {
            ErrorString(Format("The file '%s' references '%s', which lies outside the data folder; references to it "
                               "resolve to nothing.",
                               file->GetPathName().c_str(), reference.pathName.c_str()));
            // Skipping leaves a gap rather than renumbering. With three references and the second
            // refused, file IDs 1 and 3 are mapped, and FileIDToInstanceID returns 0 for file ID
            // 2.
            continue;
        }
        const int global = InsertExternalReference(reference, true);
        if (global == -1)
            continue;
        // The slot is looked up again: creating an index may have added slots.
        FileSlot& slot = Slot(fileIndex);
        slot.localToGlobal[static_cast<SInt32>(i + 1)] = global;
        slot.globalToLocal[global] = static_cast<SInt32>(i + 1);
    }
    FileSlot& slot = Slot(fileIndex);
    // Written after the loop so that a file listing itself among its references is still written
    // back as file ID 0.
    slot.localToGlobal[0] = fileIndex;
    slot.globalToLocal[fileIndex] = 0;
}

bool ObjectStore::CanLoadStreamAt(int fileIndex, bool logRefusal)
{
    if (Slot(fileIndex).file == nullptr)
        return true;
    // Loading over the open file would orphan it and re-point its objects' IDs.
    if (logRefusal)
        ErrorString("Tryng to load a stream which is already loaded.");
    return false;
}

// The set can hold a name more than once, and IsStreamLoaded requires exactly one entry. Names are
// added only after a load has succeeded.
void ObjectStore::AddStreamPath(const EngineString& pathName)
{
    Mutex::AutoLock lock(m_StreamLock);
    m_StreamPaths.insert(pathName);
}

bool ObjectStore::LoadStream(const EngineString& pathName, const EngineString& realPath, EngineString* refusal)
{
    return LoadStreamFromDisk(pathName, realPath, kAssetFileRead, 0, true, refusal);
}

bool ObjectStore::LoadStreamAtOffset(const EngineString& pathName, const EngineString& realPath,
                                     TransferInstructionFlags loadFlags, UInt32 baseOffset)
{
    return LoadStreamFromDisk(pathName, realPath, loadFlags, baseOffset, false);
}

// Opens realPath as given, with no path remap and no companion images. The name gets its index
// before the checks, so it stays known after a refused or failed load.
bool ObjectStore::LoadStreamFromDisk(const EngineString& pathName, const EngineString& realPath,
                                     TransferInstructionFlags loadFlags, UInt32 baseOffset, bool logRefusal,
                                     EngineString* refusal)
{
    Mutex::AutoLock lock(m_StoreLock);
    const int index = InsertPathName(pathName, true);
    if (!CanLoadStreamAt(index, logRefusal))
    {
        if (refusal)
            *refusal = "another file is open under its name";
        return false;
    }
    if (!IsFileCreated(realPath))
    {
        if (refusal)
            *refusal = "it does not exist";
        return false;
    }
    AssetFile* file = ZARVO_NEW(AssetFile, kMemSerialization)();
    if (!file->InitializeRead(realPath, ResourceImageGroup(), asset_file_format::kFileBlockSize, m_CachedBlockCount,
                              loadFlags, baseOffset))
    {
        // The reason belongs to the file object and has to be copied out before that object is
        // deleted.
        if (refusal)
            *refusal = file->GetRefusalReason();
        ZARVO_DELETE(file, kMemSerialization);
        return false;
    }
    // Keeps UnloadUnusedFiles away from the file. A reopening on demand would go through
    // RemapPath(pathName) at offset 0 and could miss both realPath and baseOffset.
    file->SetExplicitlyLoaded(true);
    Slot(index).file = file;
    RegisterFileReferences(index);
    AddStreamPath(pathName);
    return true;
}

bool ObjectStore::LoadMemoryStream(const EngineString& pathName, const void* memory, UInt32 baseOffset, size_t size)
{
    // The remapped path is only passed along with the bytes; the content comes from memory.
    // LoadMemoryFile calls the lambda before it returns, so capturing by reference is sound.
    return LoadMemoryFile(pathName, [&](AssetFile& file, TransferInstructionFlags loadFlags) {
        return file.InitializeReadFromMemory(RemapPath(pathName), memory, size, baseOffset, loadFlags);
    });
}

bool ObjectStore::LoadMemoryBlocksStream(const EngineString& pathName, const dynamic_array<const UInt8*>& blocks,
                                         UInt32 baseOffset, size_t size)
{
    return LoadMemoryFile(pathName, [&](AssetFile& file, TransferInstructionFlags loadFlags) {
        return file.InitializeReadFromMemoryBlocks(RemapPath(pathName), blocks, size, baseOffset, loadFlags);
    });
}

// The part common to both memory loaders: it checks the slot, picks the flags and registers the
// result, while initialize supplies the bytes. When initialize fails, the new file is deleted and
// the slot stays empty.
bool ObjectStore::LoadMemoryFile(const EngineString& pathName,
                                 const std::function<bool(AssetFile&, TransferInstructionFlags)>& initialize)
{
    Mutex::AutoLock lock(m_StoreLock);
    const int index = InsertPathName(pathName, true);
    if (!CanLoadStreamAt(index, true))
        return false;
    const TransferInstructionFlags loadFlags =
        IsBuiltinResourcePath(pathName) ? (kBuiltinResourceFile | kAssetFileRead) : kAssetFileRead;
    AssetFile* file = ZARVO_NEW(AssetFile, kMemSerialization)();
    if (!initialize(*file, loadFlags))
    {
        ZARVO_DELETE(file, kMemSerialization);
        return false;
    }
    // Exempts the file from UnloadUnusedFiles; reopening on demand reads from disk and could not
    // get these bytes back.
    file->SetMemoryFile(true);
    Slot(index).file = file;
    RegisterFileReferences(index);
    AddStreamPath(pathName);
    return true;
}

bool ObjectStore::IsStreamLoaded(const EngineString& pathName)
{
    Mutex::AutoLock lock(m_StoreLock);
    Mutex::AutoLock streams(m_StreamLock);
    return m_StreamPaths.count(pathName) == 1;
}

// Closes whatever file is open under the name, including one opened on demand. The erase removes
// every entry equal to the name; when no file is open, nothing changes.
void ObjectStore::UnloadStream(const EngineString& pathName)
{
    Mutex::AutoLock lock(m_StoreLock);
    const int index = InsertPathName(pathName, false);
    if (index == -1 || GetOpenFileAtIndex(index) == nullptr)
        return;
    CloseFileAtIndex(index);
    Mutex::AutoLock streams(m_StreamLock);
    m_StreamPaths.erase(pathName);
}

// What decides is how a file was opened, not whether objects from it are alive. With 5 files open,
// 2 of them explicit or in memory, it closes 3 and reports 2 as still loaded.
void ObjectStore::UnloadUnusedFiles()
{
    Mutex::AutoLock lock(m_StoreLock);
    int closed = 0;
    int kept = 0;
    for (size_t i = 0; i < m_Files.size(); ++i)
    {
        AssetFile* file = m_Files[i].file;
        if (file == nullptr)
            continue;
        if (file->IsMemoryFile() || file->IsExplicitlyLoaded())
        {
            ++kept;
            continue;
        }
        CloseFileAtIndex(static_cast<int>(i));
        ++closed;
    }
    PrintConsole("Unloading %d Unused Serialized files (Serialized files now loaded: %d / Dirty serialized files: %d)\n",
                 closed, kept, 0);
}

int ObjectStore::GetClassIDAt(const EngineString& pathName, SInt32 pathID)
{
    Mutex::AutoLock lock(m_StoreLock);
    AssetFile* file = GetAssetFile(pathName);
    if (file == nullptr || !file->IsAvailable(pathID))
        return -1;
    return file->GetClassID(pathID);
}

// ---- Objects and references

namespace
{
// Objects whose FinishLoading runs on this thread, outermost first. Finishing
// one can load another on demand, whose repair may drop a component that is
// still further up this list: such a component must outlive its own frame.
thread_local std::vector<Object*> t_FinishingLoad;
} // namespace

Object* ObjectStore::LoadObject(InstanceID instanceID)
{
    Mutex::AutoLock lock(m_StoreLock);
    // A live object is never read a second time under the same ID.
    if (Object* live = Object::IDToPointer(instanceID))
        return live;
    // Nor is one that the loading thread has read and not yet handed over.
    if (Object* threadLoaded = ActivateCompletedThreadLoadedObject(instanceID))
        return threadLoaded;
    int fileIndex;
    SInt32 pathID;
    if (!m_Remapper->InstanceIDToSerializedObject(instanceID, fileIndex, pathID) || fileIndex == -1)
        return nullptr;
    AssetFile* file = OpenFileAtIndex(fileIndex);
    if (file == nullptr)
        return nullptr;
    Object* object = nullptr;
    // References inside the object are translated by FileIDToInstanceID, which takes the top of
    // this stack as the file they are relative to. A load nested in the read pushes its own index
    // and pops it again, which restores this one.
    PushActiveFile(fileIndex);
    file->ReadObject(pathID, instanceID, kCreateObjectDefault, true, &object);
    PopActiveFile();
    if (object)
    {
        // Entered only around FinishLoading, so that IsObjectFinishingLoad can see the object
        // while nested loads run. Push and pop must stay paired, since the list mirrors the call
        // stack.
        t_FinishingLoad.push_back(object);
        object->FinishLoading(kDidLoadFromDisk);
        t_FinishingLoad.pop_back();
    }
    return object;
}

// Sees only the loads of the calling thread, because the list is thread-local.
bool IsObjectFinishingLoad(const Object* object)
{
    for (const Object* loading : t_FinishingLoad)
    {
        if (loading == object)
            return true;
    }
    return false;
}

bool ObjectStore::ReloadFromDisk(Object* object)
{
    Mutex::AutoLock lock(m_StoreLock);
    int fileIndex;
    SInt32 pathID;
    // The null test comes first because the lookup needs the object's ID; both cases end in the
    // same message.
    if (object == nullptr || !m_Remapper->InstanceIDToSerializedObject(object->GetInstanceID(), fileIndex, pathID))
    {
        ErrorString("Trying to reload asset from disk that is not stored on disk");
        return false;
    }
    AssetFile* file = OpenFileAtIndex(fileIndex);
    if (file == nullptr)
    {
        ErrorString("Trying to reload asset but can't find object on disk");
        return false;
    }
    PushActiveFile(fileIndex);
    // Passing the address of the existing pointer, along with the object's own ID, makes the read
    // fill this object instead of producing a second one.
    file->ReadObject(pathID, object->GetInstanceID(), kCreateObjectDefault, true, &object);
    PopActiveFile();
    object->FinishLoading(kDidLoadFromDisk);
    return true;
}

// Answers without reading the object, though it may open the file. A live object that was never
// stored has no remapper entry and yields false.
bool ObjectStore::IsObjectAvailable(InstanceID instanceID)
{
    Mutex::AutoLock lock(m_StoreLock);
    if (IsActivationPending(instanceID))
        return true;
    int fileIndex;
    SInt32 pathID;
    if (!m_Remapper->InstanceIDToSerializedObject(instanceID, fileIndex, pathID))
        return false;
    AssetFile* file = OpenFileAtIndex(fileIndex);
    if (file == nullptr || !file->IsAvailable(pathID))
        return false;
    // A class that is unknown to the registry or abstract cannot be instantiated, so its stored
    // data does not count as available.
    const ClassInfo* info = ClassRegistry::FindClassInfo(file->GetClassID(pathID));
    return info != nullptr && !info->isAbstract;
}

void ObjectStore::MakeObjectUnpersistent(InstanceID instanceID, int mode)
{
    Object* object = Object::IDToPointerLocked(instanceID);
    // A live object that is not persistent has no file to be detached from. When no object is
    // alive, the work goes on, since the ID may still be mapped to a stored one.
    if (object && !object->IsPersistent())
        return;
    Mutex::AutoLock lock(m_StoreLock);
    int fileIndex;
    SInt32 pathID;
    if (m_Remapper->InstanceIDToSerializedObject(instanceID, fileIndex, pathID))
    {
        if (mode == 1)
        {
            if (AssetFile* file = OpenFileAtIndex(fileIndex))
                file->MarkObjectRemoved(pathID);
        }
        m_Remapper->Remove(instanceID);
    }
    if (object)
        object->SetIsPersistent(false);
}

// Only hands out an ID: the file is not opened, and neither it nor the path ID is checked for
// existence.
InstanceID ObjectStore::GetInstanceIDFor(const EngineString& pathName, SInt32 pathID)
{
    Mutex::AutoLock lock(m_StoreLock);
    return m_Remapper->GetOrCreateInstanceID(InsertPathName(pathName, true), pathID);
}

// Drops the remapper's entries only; an open file stays open and the name keeps its index. The
// list of removed IDs is required by RemoveFile and is not used further.
bool ObjectStore::ForgetFile(const EngineString& pathName)
{
    Mutex::AutoLock lock(m_StoreLock);
    const int index = InsertPathName(pathName, false);
    if (index == -1)
        return false;
    dynamic_array<InstanceID> removed(kMemTempAlloc);
    m_Remapper->RemoveFile(index, removed);
    return true;
}

void ObjectStore::GetLoadedInstanceIDs(const EngineString& pathName, std::set<InstanceID>& instanceIDs)
{
    Mutex::AutoLock lock(m_StoreLock);
    const int index = InsertPathName(pathName, false);
    if (index != -1)
        m_Remapper->CollectLoadedInstanceIDs(index, instanceIDs);
}

// Works without loading the referenced object. Example: while the file at index 4 is read, file ID
// 2 is looked up in slot 4; if it maps to index 7, the result is the ID for (7, pathID). Path ID 0
// is the null reference.
InstanceID ObjectStore::FileIDToInstanceID(SInt32 fileID, SInt32 pathID)
{
    if (pathID == 0)
        return 0;
    const int current = GetActiveFileIndex();
    if (current == -1)
        return 0;
    int global = current;
    if (fileID != 0)
    {
        const LocalToGlobalMap& table = Slot(current).localToGlobal;
        LocalToGlobalMap::const_iterator found = table.find(fileID);
        // No entry means that the reference was refused when the file was registered or that the
        // file ID is outside its list; both read as null.
        if (found == table.end())
            return 0;
        global = found->second;
    }
    return m_Remapper->GetOrCreateInstanceID(global, pathID);
}

// Both outputs stay 0 until the lookup has succeeded, and pathID is set last, so every early
// return leaves a complete null reference.
void ObjectStore::InstanceIDToFileID(InstanceID instanceID, SInt32& fileID, SInt32& pathID)
{
    fileID = 0;
    pathID = 0;
    int fileIndex;
    SInt32 storedPathID;
    if (instanceID == 0 || !m_Remapper->InstanceIDToSerializedObject(instanceID, fileIndex, storedPathID))
        return;
    const int current = GetActiveFileIndex();
    if (current == -1)
        return;
    FileSlot& slot = Slot(current);
    GlobalToLocalMap::const_iterator found = slot.globalToLocal.find(fileIndex);
    if (found != slot.globalToLocal.end())
    {
        fileID = found->second;
    }
    else
    {
        AssetFile* file = slot.file;
        if (file == nullptr)
            return;
        file->AddExternalReference(GetExternalReference(fileIndex));
        // The count after appending is the new file ID, matching the numbering from 1 in
        // RegisterFileReferences: a file with 3 references gets a fourth, with file ID 4. Both
        // tables are updated so that the next reference to the same file reuses it.
        fileID = static_cast<SInt32>(file->GetExternalReferenceCount());
        FileSlot& updated = Slot(current);
        updated.localToGlobal[fileID] = fileIndex;
        updated.globalToLocal[fileIndex] = fileID;
    }
    pathID = storedPathID;
}

// ---- PlayerObjectStore

PlayerObjectStore::PlayerObjectStore() = default;

PlayerObjectStore::~PlayerObjectStore()
{
    // The files go while the path tables they are named by still exist.
    Shutdown();
}

int PlayerObjectStore::InsertExternalReference(const ExternalReference& reference, bool create)
{
    return InsertPathName(reference.pathName, create);
}

// Takes no lock itself; ObjectStore calls it while holding the store lock. Indices are given in
// order and no name is removed, so an index stays valid for the life of the store.
int PlayerObjectStore::InsertPathName(const EngineString& pathName, bool create)
{
    auto found = m_PathToIndex.find(pathName);
    if (found != m_PathToIndex.end())
        return found->second;
    if (!create)
        return -1;
    // The size before the push is the position the name is about to take: the third name gets
    // index 2. The two tables must change together, because each is the inverse of the other.
    const int index = static_cast<int>(m_IndexToPath.size());
    m_IndexToPath.push_back(pathName);
    m_PathToIndex.insert(std::make_pair(pathName, index));
    return index;
}

// An unknown index yields an empty name, which OpenFileAtIndex takes as a sign to give up.
EngineString PlayerObjectStore::GetPathName(int fileIndex)
{
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= m_IndexToPath.size())
        return EngineString();
    return m_IndexToPath[static_cast<size_t>(fileIndex)];
}

ExternalReference PlayerObjectStore::GetExternalReference(int fileIndex)
{
    ExternalReference reference;
    reference.pathName = GetPathName(fileIndex);
    return reference;
}

// ---- The global instance

void CreateObjectStore()
{
    if (s_ObjectStore.load(std::memory_order_acquire) != nullptr)
        return;
    // The result is not kept because the base constructor registers the object in s_ObjectStore
    // itself.
    ZARVO_NEW(PlayerObjectStore, kMemSerialization)();
}

// Deletes through the virtual destructor, whose Shutdown resets the global pointer; a second call
// therefore finds null and does nothing.
void DestroyObjectStore()
{
    ObjectStore* store = s_ObjectStore.load(std::memory_order_acquire);
    if (store)
        ZARVO_DELETE(store, kMemSerialization);
}

ObjectStore* GetObjectStore()
{
    return s_ObjectStore.load(std::memory_order_acquire);
}
