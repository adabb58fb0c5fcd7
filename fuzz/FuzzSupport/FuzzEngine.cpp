/*
 * Starts the engine once per process inside a temporary folder that is deleted at exit, and
 * converts between live objects, stored records and seed files. Seed programs pass an object
 * through the native writer, put a selector byte in front and save the result; targets go the
 * other way, feeding input bytes through one of four readers into an object. Objects made here are
 * reset before use, and the manager helpers build on that to fill empty manager slots. The start
 * has to come before anything that needs the object store.
 */
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace
{
std::string s_ScratchFolder;

void RemoveScratchFolder()
{
    // Passing an error code keeps remove_all from throwing on a file system error, which would end
    // the process abnormally during exit.
    std::error_code ignored;
    std::filesystem::remove_all(s_ScratchFolder, ignored);
}
} // namespace

void StartFuzzEngine()
{
    static bool started = false;
    if (started)
        return;
    started = true;

    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp needs the six X's at the end and
    // overwrites them in place, so afterwards the string holds the real folder name.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarvo-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
    {
        perror("zarvo-fuzz: mkdtemp");
        std::abort();
    }
    s_ScratchFolder = pattern;
    std::atexit(RemoveScratchFolder);

    SetCurrentThreadAsMainThread();
    StartEngineRuntime();
    CreateObjectStore();
    // Moves into the scratch folder before the engine initialises, so relative names used from
    // then on resolve there.
    SetCurrentFolder(s_ScratchFolder.c_str());
    InitializeEngineNoGraphics();
}

const std::string& GetFuzzScratchFolder()
{
    return s_ScratchFolder;
}

bool WriteSeed(const std::string& folder, const std::string& name, const void* bytes, size_t size)
{
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        std::fprintf(stderr, "cannot write the seed %s\n", path.c_str());
        return false;
    }
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    // fclose comes first so the file is closed even after a short write. Its result counts too,
    // because buffered bytes may only fail to reach the disk at this point.
    return std::fclose(file) == 0 && written;
}

bool WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    return WriteSeed(folder, name, bytes.data(), bytes.size());
}

bool WriteSeed(const std::string& folder, const std::string& name, const std::string& bytes)
{
    return WriteSeed(folder, name, bytes.data(), bytes.size());
}

std::vector<uint8_t> StoredRecordSeed(Object& object, uint8_t selector)
{
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    object.TransferWithStreamedBinaryWrite(write);
    // Flushes what the cache still holds; the bytes are complete only after this call.
    write.GetCache().FinishWriting();
    std::vector<uint8_t> out(1, selector);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// The low two bits of classBits must be clear, as they carry the reader: classBits 4 gives
// selectors 4, 5 and 6. These number the target's own reader table, not StoredRecordReader, where
// 2 means the 3.5.0f5 layout.
bool WriteStoredRecordSeeds(const std::string& folder, const std::string& name, Object& object, uint8_t classBits)
{
    return WriteSeed(folder, name + "-native", StoredRecordSeed(object, classBits)) &&
           WriteSeed(folder, name + "-swapped", StoredRecordSeed(object, classBits | 1)) &&
           WriteSeed(folder, name + "-typetree", StoredRecordSeed(object, classBits | 2));
}

// Gives null, without a reset, when no object could be created for the class.
Object* NewResetObject(int classID)
{
    Object* object = Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault);
    if (object)
        object->Reset();
    return object;
}

TimeManager& EnsureTimeManager()
{
    if (!GetManagerFromSlot(kManagerSlotTimeManager))
    {
        TimeManager* time = NewResetObject<TimeManager>();
        time->FinishLoading(kDefaultAwakeFromLoad);
        SetManagerInSlot(kManagerSlotTimeManager, time);
    }
    return *static_cast<TimeManager*>(GetManagerFromSlot(kManagerSlotTimeManager));
}

void EnsurePhysicsManagers()
{
    EnsureTimeManager();
    if (!GetManagerFromSlot(kManagerSlotPhysicsManager))
    {
        PhysicsManager* physics = NewResetObject<PhysicsManager>();
        // Unlike the clock, this manager is already in its slot when FinishLoading runs.
        SetManagerInSlot(kManagerSlotPhysicsManager, physics);
        physics->FinishLoading(kDefaultAwakeFromLoad);
    }
}

void ReadStoredRecord(Object& object, StoredRecordReader reader, const uint8_t* data, size_t size)
{
    MemoryCacheReader memory(data, size, 256, "FuzzStream");
    if (reader == kReadSwapped)
    {
        StreamedBinaryRead<true> read(kReadWriteFromSerializedFile);
        read.GetCache().Open(&memory, 0, size);
        object.TransferWithStreamedBinaryReadSwapped(read);
        read.GetCache().Finish();
    }
    else if (reader == kReadTypeTreeChecked)
    {
        // A throwaway object of the same class describes the layout, so the object being filled is
        // not touched yet. It can go once the tree is built, but the tree has to live until the
        // read has finished.
        Object* model = Object::CreateByClassID(object.GetClassID(), 0, kMemBaseObject, kCreateObjectDefault);
        TypeTree tree;
        ProxyTransfer proxy(tree, kReadWriteFromSerializedFile, model, 0);
        model->TransferWithProxyTransfer(proxy);
        DestroyOneObject(model);
        SafeBinaryRead read;
        read.Start(tree, 0, size, kReadWriteFromSerializedFile).Open(&memory, 0, size);
        object.TransferWithSafeBinaryRead(read);
        read.GetCache().Finish();
    }
    else
    {
        // The 3.5.0f5 layout differs from the plain native read only by this extra flag; both use
        // the same unswapped reader.
        const TransferInstructionFlags flags =
            kReadWriteFromSerializedFile | (reader == kReadNative350f5 ? kSerializedFileFrom350f5 : 0);
        StreamedBinaryRead<false> read(flags);
        read.GetCache().Open(&memory, 0, size);
        object.TransferWithStreamedBinaryRead(read);
        read.GetCache().Finish();
    }
}
