#pragma once
// The engine started as far as the settings managers need, and managers read
// from stored data as the loader reads them. Free of the test framework, so
// benchmarks and fuzz targets start the same way the tests do.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"

typedef dynamic_array<UInt8> ByteVector;

inline void StartSceneManagers()
{
    StartEngineRuntime();
    static bool started = false;
    if (!started)
    {
        RegisterClassCallbackSets();
        ClassRegistry::RegisterAllClasses();
        InitializeManagerTableClassIDs();
        ClassRegistry::RunInitializeCallbacks();
        started = true;
    }
}

// The same with the message table and its support matrix, which components
// that handle messages (animators, renderers) need before their first object.
inline void StartSceneManagersWithMessages()
{
    StartSceneManagers();
    CreateMessageDispatchTable();
    if (!GetMessageDispatchTable().IsSupportMatrixBuilt())
        BuildMessageDispatchSupport();
}

// A manager as the loader makes one from code: created, reset, finished and entered in its slot.
template <class T>
T* CreateManagerInSlot(int slot)
{
    Object* object = Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    object->Reset();
    object->FinishLoading(kDefaultAwakeFromLoad);
    SetManagerInSlot(slot, object);
    return static_cast<T*>(object);
}

template <class T>
bool WriteValueInto(T& data, ByteVector& bytes)
{
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    write.Transfer(data, "Base");
    return write.GetCache().FinishWriting();
}

// Reads through a stored type tree, after resetting the object as the object reader does.
inline void ReadObjectSafe(Object& object, const TypeTree& stored, const ByteVector& bytes)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    SafeBinaryRead read;
    read.Start(stored, 0, bytes.size(), kReadWriteFromSerializedFile).Open(&memory, 0, bytes.size());
    object.Reset();
    object.TransferWithSafeBinaryRead(read);
    object.CheckConsistency();
    read.GetCache().Finish();
}

template <class T>
void BuildValueTypeTree(T& data, TypeTree& tree, const char* typeName)
{
    tree.Reset();
    ProxyTransfer proxy(tree, kReadWriteFromSerializedFile, &data, static_cast<int>(sizeof(T)));
    proxy.TransferWithTypeString(data, "Base", typeName);
}

// Stored player settings that hold only the two names.
struct StoredPlayerSettingsNames
{
    EngineString companyName;
    EngineString productName;
    static const char* GetTypeString() { return "PlayerSettings"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(companyName, "companyName");
        transfer.Transfer(productName, "productName");
    }
};

// No player settings, as before the loader has read them.
inline void RemovePlayerSettings()
{
    Object* previous = GetManagerFromSlot(kManagerSlotPlayerSettings);
    SetManagerInSlot(kManagerSlotPlayerSettings, nullptr);
    if (previous)
        DestroyOneObject(previous);
}

// Player settings in their slot (in place of any before), read from stored
// data that holds only the two names (every other field keeps its default),
// as a game's data gives them.
inline PlayerSettings* CreateNamedPlayerSettings(const char* companyName, const char* productName)
{
    StoredPlayerSettingsNames stored = {companyName, productName};
    StartSceneManagers();
    RemovePlayerSettings();
    PlayerSettings* settings = CreateManagerInSlot<PlayerSettings>(kManagerSlotPlayerSettings);
    TypeTree tree;
    BuildValueTypeTree(stored, tree, "PlayerSettings");
    ByteVector bytes(kMemTempAlloc);
    WriteValueInto(stored, bytes);
    ReadObjectSafe(*settings, tree, bytes);
    return settings;
}
