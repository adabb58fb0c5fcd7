#pragma once
// Starts the engine as far as the settings managers need: the runtime
// initialisers (tag registries), the class registry, the manager table's class
// IDs and the class initialisers (key-name maps). Each test runs in a process
// of its own, so every test starts clean. Also: a real-time source the tests
// move by hand, and helpers that write and read a whole object in memory.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

// Real time that moves only when told to (and by what the frame limiter sleeps).
class ManualClock : public RealTimeSource
{
public:
    ManualClock() { SetRealTimeSource(this); }
    ~ManualClock() { SetRealTimeSource(nullptr); }

    double GetTime() override
    {
        ++reads;
        return now;
    }
    void Sleep(double seconds) override
    {
        sleeps.push_back(seconds);
        // Like a real sleep, it wakes a little late.
        if (sleepAdvancesClock)
            now += seconds + 1e-7;
    }

    double now = 0;
    int reads = 0;
    bool sleepAdvancesClock = true;
    std::vector<double> sleeps;
};

class SceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneManagers();
        StartLogCapture();
    }
};

inline ByteVector WriteObject(Object& object, TransferInstructionFlags flags = kReadWriteFromSerializedFile)
{
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(flags);
    write.GetCache().Open(&memory);
    object.TransferWithStreamedBinaryWrite(write);
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

// Writes a plain value (a stand-in for stored data of another shape).
template <class T>
ByteVector WriteValue(T& data)
{
    ByteVector bytes(kMemTempAlloc);
    EXPECT_TRUE(WriteValueInto(data, bytes));
    return bytes;
}

// Writes a plain value as a file of the other byte order stores it.
template <class T>
ByteVector WriteValueSwapped(T& data, TransferInstructionFlags flags = kReadWriteFromSerializedFile)
{
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<true> write(flags);
    write.GetCache().Open(&memory);
    write.Transfer(data, "Base");
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

// Reads as the object store does: streamed, then CheckConsistency. Returns the end position.
inline size_t ReadObject(Object& object, const ByteVector& bytes,
                         TransferInstructionFlags flags = kReadWriteFromSerializedFile)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(flags);
    read.GetCache().Open(&memory, 0, bytes.size());
    object.TransferWithStreamedBinaryRead(read);
    object.CheckConsistency();
    return read.GetCache().Finish();
}

// The same for data of the other byte order.
inline size_t ReadObjectSwapped(Object& object, const ByteVector& bytes,
                                TransferInstructionFlags flags = kReadWriteFromSerializedFile)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<true> read(flags);
    read.GetCache().Open(&memory, 0, bytes.size());
    object.TransferWithStreamedBinaryReadSwapped(read);
    object.CheckConsistency();
    return read.GetCache().Finish();
}

inline void BuildObjectTypeTree(Object& object, TypeTree& tree)
{
    tree.Reset();
    ProxyTransfer proxy(tree, kReadWriteFromSerializedFile, &object, 0);
    object.TransferWithProxyTransfer(proxy);
}

