#pragma once
// ObjectStore: the one process-wide manager of persistent objects. It knows
// every asset file by a path name and a file index, keeps the Remapper that
// ties each stored object's instance ID to (file index, path ID), opens asset
// files on demand, loads single objects when a reference to them is resolved,
// turns the (file ID, path ID) pairs of references into instance IDs while a
// file is read, and closes files that are no longer needed.
//
//   CreateObjectStore();                                 // engine initialisation
//   ObjectStore& store = *GetObjectStore();
//   store.LoadStream("mainData", dataFolder + "/mainData");
//   InstanceID id = store.GetInstanceIDFor("mainData", 1);
//   Object* settings = PPtr<Object>::Dereference(id);   // loaded through LoadObject
//   DestroyObjectStore();                                // shut-down
//
// Path names are what files call each other (external references); a name is
// opened at RemapPath(name): its path remap, else the name relative to the
// data folder (the current folder). Names that come from files may not leave
// the data folder: an absolute name or one with ".." is refused unless it is a
// registered stream or has a path remap.
//
// Threads: every public operation takes the store lock (re-entrant), except
// FileIDToInstanceID and InstanceIDToFileID, which run only inside a read or
// write that holds it, and the main thread's integration of thread-loaded
// objects, which only tries the activation lock. Lock order: store lock,
// activation lock, instance-ID map lock.
//
// Loading on another thread (the asset loader's thread) and integrating on the
// main thread:
//
//   // loading thread
//   store.LoadFileCompletelyThreaded("sharedassets0.assets", nullptr, nullptr, -1, false, &progress);
//   store.WaitForIntegration();              // returns once the main thread has integrated them
//   // main thread, once per frame
//   store.IntegrateThreadedObjects(0.010f);  // enter into the ID map and finish (mode 3) for up to 10 ms
//
// An object read on the loading thread is invisible (not in the instance-ID
// map) until the main thread integrates it, in load order and only while the
// loading thread waits in WaitForIntegration; or all at once through an
// ActivationQueue (ExtractActivationQueue, then RegisterAll and ActivateQueue).

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/ObjectModel/AssetFile/AssetFile.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

class ActivationList;
struct ActivationListNode;
class ActivationQueue;
class ConditionSignal;
class LoadProgress;
class Object;
class Remapper;

// True while `object` is being finished after an on-demand load on this thread
// (LoadObject), possibly further up the stack: repairs must not destroy it.
bool IsObjectFinishingLoad(const Object* object);

class ObjectStore
{
public:
    ObjectStore();
    virtual ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    // ---- The path-name table, filled in by the player's store.
    // The file index of the reference's path name (only the name counts); -1
    // when it has none and create is false.
    virtual int InsertExternalReference(const ExternalReference& reference, bool create) = 0;
    virtual int InsertPathName(const EngineString& pathName, bool create) = 0;
    // "" for an index that was never given.
    virtual EngineString GetPathName(int fileIndex) = 0;
    // The path name with an empty GUID and type 0.
    virtual ExternalReference GetExternalReference(int fileIndex) = 0;

    // ---- Store-wide.
    void Lock() { m_StoreLock.Lock(); }
    void Unlock() { m_StoreLock.Unlock(); }
    Mutex& GetStoreLock() { return m_StoreLock; }
    Mutex& GetActivationLock() { return m_ActivationLock; }
    // Makes every later stored-object ID larger than 10000 (after the global managers).
    void AdvanceInstanceIDCounter();
    Remapper& GetRemapper() { return *m_Remapper; }

    // ---- Files.
    // The path's file, opened on demand (the index is created when new); null when it cannot be opened.
    AssetFile* GetAssetFile(const EngineString& pathName);
    bool IsFileOpen(const EngineString& pathName);
    // Opens the file at realPath explicitly under pathName. Refused (false,
    // logged) while the name's file is open: the open file stays as it was.
    // With refusal, a file that cannot be read leaves there why, in words.
    bool LoadStream(const EngineString& pathName, const EngineString& realPath, EngineString* refusal = nullptr);
    // The same for a file stored at baseOffset inside a larger file; fails
    // quietly while the name's file is open.
    bool LoadStreamAtOffset(const EngineString& pathName, const EngineString& realPath,
                            TransferInstructionFlags loadFlags, UInt32 baseOffset);
    // Opens an asset file held in memory (the memory must outlive the file).
    // Refused like LoadStream while the name's file is open.
    bool LoadMemoryStream(const EngineString& pathName, const void* memory, UInt32 baseOffset, size_t size);
    // The same over memory held in blocks of 102400 bytes (a web stream's payload of `size` bytes).
    bool LoadMemoryBlocksStream(const EngineString& pathName, const dynamic_array<const UInt8*>& blocks,
                                UInt32 baseOffset, size_t size);
    // The name was opened explicitly exactly once and not closed since.
    bool IsStreamLoaded(const EngineString& pathName);
    // Closes the name's file and forgets its file-ID tables and stream entry.
    void UnloadStream(const EngineString& pathName);
    // Closes every file opened on demand; indices and instance IDs stay, so
    // each reopens on the next demand.
    void UnloadUnusedFiles();
    // Opens pathName at pathToOpen from now on; an empty pathToOpen removes the pair.
    void SetPathRemap(const EngineString& pathName, const EngineString& pathToOpen);
    // The remapped path (names compared ASCII case-insensitively), else the name made absolute.
    EngineString RemapPath(const EngineString& pathName);
    // -1 when the file does not open or lacks the path ID.
    int GetClassIDAt(const EngineString& pathName, SInt32 pathID);
    // The index's file, opened on demand.
    AssetFile* OpenFileAtIndex(int fileIndex);
    // The index's open file, or null (never opens).
    AssetFile* GetOpenFileAtIndex(int fileIndex);

    // ---- Objects and references.
    // Main thread: loads the object of a stored ID and finishes it (load mode 1).
    Object* LoadObject(InstanceID instanceID);
    // Rereads the object's data from its file into the same object.
    bool ReloadFromDisk(Object* object);
    // Whether an object can be produced under the ID (waiting for activation,
    // or stored in a file that opens).
    bool IsObjectAvailable(InstanceID instanceID);
    // Detaches the ID from its file (the remapper forgets it, a live object's
    // persistent flag is cleared); mode 1 also marks the object removed in its
    // file so it is never loaded again. Takes the store lock.
    void MakeObjectUnpersistent(InstanceID instanceID, int mode);
    // The instance ID of a stored object, given when new.
    InstanceID GetInstanceIDFor(const EngineString& pathName, SInt32 pathID);
    // Forgets every stored-object ID of the path's file; false when the path has no index.
    bool ForgetFile(const EngineString& pathName);
    void GetLoadedInstanceIDs(const EngineString& pathName, std::set<InstanceID>& instanceIDs);
    // Inside a read: the instance ID of a reference of the file being read.
    InstanceID FileIDToInstanceID(SInt32 fileID, SInt32 pathID);
    // Inside a write: the reference of an instance ID for the file being written
    // (a file not yet named by it is appended to its external references).
    void InstanceIDToFileID(InstanceID instanceID, SInt32& fileID, SInt32& pathID);

    // ---- The loading thread's side. These take the store lock (callers may hold
    // it already) and create objects without entering them into the instance-ID map.
    // Reads one object (a reference followed on the loading thread); an object
    // already read and waiting for integration is returned as it is. Null when
    // the ID has no file or the file does not open.
    Object* LoadObjectThreaded(InstanceID instanceID);
    // Reads every listed object that is neither waiting nor alive; progress
    // (may be null) advances once per entry, also for skipped ones.
    void LoadObjectsThreaded(const InstanceID* instanceIDs, int count, LoadProgress* progress);
    // Reads the listed objects of a file (count -1: all of them, adding their
    // number to the progress total). The instance IDs are written to
    // instanceIDs when it is given. With preallocate they form a fresh range
    // (first + 2 x path ID after the counter) and the objects are not
    // persistent. 0 on success; 1 when the file does not open or the range
    // would pass the largest instance ID (logged).
    enum
    {
        kLoadFileSucceeded = 0,
        kLoadFileFailed = 1,
    };
    int LoadFileCompletelyThreaded(const EngineString& pathName, const LocalIdentifierInFileType* pathIDs,
                                   InstanceID* instanceIDs, int count, bool preallocate, LoadProgress* progress);
    // Lets the main thread's time-sliced integration run and waits until it
    // has integrated everything read so far.
    void WaitForIntegration();
    // The asset loaders' name for the same wait.
    void AllowIntegrationAndWait() { WaitForIntegration(); }
    // Whether a loading thread waits in WaitForIntegration right now.
    bool IsIntegrationAllowed() const { return m_IntegrationAllowed.load(); }
    // Moves every waiting object into the queue (by priority) and empties the list.
    void ExtractActivationQueue(ActivationQueue& queue);

    // ---- The main thread's side.
    // Integrates waiting objects in load order (into the ID map, then
    // FinishLoading with mode 3) until none is left or timeLimit seconds have
    // passed; at least one when the first is complete. Does nothing unless the
    // loading thread waits in WaitForIntegration and the activation lock is free.
    void IntegrateThreadedObjects(float timeLimit);
    // Integrates every waiting object at once, in activation-queue order. For
    // moments when the loading thread is not reading (it waits for the main thread).
    void IntegrateAllThreadedObjects();
    bool HasObjectsToIntegrate();
    bool HasPendingIntegration() { return HasObjectsToIntegrate(); }
    // Activates a queue filled by ExtractActivationQueue (and registered): load mode 3.
    void ActivateQueue(ActivationQueue& queue);
    // Integrates one waiting object now (LoadObject asks for it); null when the ID
    // does not wait, or (logged) when its read is not complete.
    Object* ActivateThreadLoadedObject(InstanceID instanceID);
    // The ID waits for integration.
    bool IsActivationPending(InstanceID instanceID);

    // ---- The active-file stack: the files being read, innermost last.
    void PushActiveFile(int fileIndex) { m_ActiveFiles.push_back(fileIndex); }
    void PopActiveFile() { m_ActiveFiles.pop_back(); }
    // -1 when no file is being read.
    int GetActiveFileIndex() const { return m_ActiveFiles.empty() ? -1 : m_ActiveFiles.back(); }

    // "library/zarvo default resources", "library/zarvo_web_old", "library/zarvo editor resources", in any case.
    static bool IsBuiltinResourcePath(const EngineString& pathName);

protected:
    // Empties every table; the derived store's destructor calls it while its path tables still exist.
    void Shutdown();

private:
    // Under the activation lock.
    void EraseActivationNode(ActivationListNode* node);
    typedef std::map<SInt32, int, std::less<SInt32>, stl_allocator<std::pair<const SInt32, int>, kMemSerialization>>
        LocalToGlobalMap;
    typedef std::map<int, SInt32, std::less<int>, stl_allocator<std::pair<const int, SInt32>, kMemSerialization>>
        GlobalToLocalMap;
    struct FileSlot
    {
        AssetFile* file = nullptr;
        LocalToGlobalMap localToGlobal;
        GlobalToLocalMap globalToLocal;
    };

    FileSlot& Slot(int fileIndex);
    void CloseFileAtIndex(int fileIndex);
    void RegisterFileReferences(int fileIndex);
    // Whether a path name read from a file may be opened.
    bool IsAllowedExternalPath(const EngineString& pathName);
    bool FindPathRemap(const EngineString& pathName, EngineString* pathToOpen);
    // Refuses an explicit load over an open file; true when the index is free.
    bool CanLoadStreamAt(int fileIndex, bool logRefusal);
    bool LoadMemoryFile(const EngineString& pathName,
                        const std::function<bool(AssetFile&, TransferInstructionFlags)>& initialize);
    bool LoadStreamFromDisk(const EngineString& pathName, const EngineString& realPath,
                            TransferInstructionFlags loadFlags, UInt32 baseOffset, bool logRefusal,
                            EngineString* refusal = nullptr);
    void AddStreamPath(const EngineString& pathName);
    // The steps of a read on the loading thread: a node at the end of the
    // activation list, the object read into it (creation mode 1), and the
    // loader-thread finish with the completed mark.
    ActivationListNode* AppendActivationNode(InstanceID instanceID);
    Object* ReadIntoActivationNode(AssetFile& file, SInt32 pathID, ActivationListNode* node, bool persistent);
    void CompleteActivationNode(ActivationListNode* node);
    // Zeroes the IDs that wait for integration or name live objects.
    void ClearPendingAndLiveInstanceIDs(InstanceID* instanceIDs, int count);
    // ActivateThreadLoadedObject for an ID whose read is complete; null otherwise.
    Object* ActivateCompletedThreadLoadedObject(InstanceID instanceID);

    std::deque<FileSlot, stl_allocator<FileSlot, kMemSerialization>> m_Files;
    Remapper* m_Remapper;
    std::vector<std::pair<EngineString, EngineString>, stl_allocator<std::pair<EngineString, EngineString>, kMemSerialization>>
        m_PathRemaps;
    size_t m_CachedBlockCount;
    dynamic_array<int> m_ActiveFiles;
    std::multiset<EngineString, std::less<EngineString>, stl_allocator<EngineString, kMemSerialization>> m_StreamPaths;
    Mutex m_StoreLock;
    Mutex m_ActivationLock;
    Mutex m_StreamLock;
    // Guarded by the activation lock; the flag is also read without it.
    ActivationList* m_ActivationList;
    std::atomic<bool> m_IntegrationAllowed;
    bool m_ShutDown;
};

// The player's store: path names are kept in a sorted map and by index.
class PlayerObjectStore : public ObjectStore
{
public:
    PlayerObjectStore();
    ~PlayerObjectStore() override;

    int InsertExternalReference(const ExternalReference& reference, bool create) override;
    int InsertPathName(const EngineString& pathName, bool create) override;
    EngineString GetPathName(int fileIndex) override;
    ExternalReference GetExternalReference(int fileIndex) override;

private:
    std::map<EngineString, int, std::less<EngineString>, stl_allocator<std::pair<const EngineString, int>, kMemSerialization>>
        m_PathToIndex;
    std::vector<EngineString, stl_allocator<EngineString, kMemSerialization>> m_IndexToPath;
};

// The process-wide store: created during engine initialisation without
// graphics, destroyed at shut-down. GetObjectStore is null outside that span.
void CreateObjectStore();
void DestroyObjectStore();
ObjectStore* GetObjectStore();

// Notified whenever threaded loading changes state: a loading thread asks for
// integration, the main thread empties the activation list, queued loading work
// ends. The waits of both threads sleep on it instead of polling.
ConditionSignal& GetLoadingSignal();
