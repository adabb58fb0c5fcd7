#pragma once
// What every fuzz target shares: the engine brought up once per process the
// way the player brings it up before its first level (runtime, class
// registry, class initialisers, object store, the data folder as the current
// folder), with no scripting runtime; and a few helpers for seed programs.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
//   {
//       StartFuzzEngine();
//       ... feed the bytes to one reader, then use what it read ...
//       return 0;
//   }

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Idempotent. The current folder becomes an empty private folder, so that
// names read from the input never reach real files.
void StartFuzzEngine();
// The private folder StartFuzzEngine made (empty until a target writes there).
const std::string& GetFuzzScratchFolder();

class Object;

// The readers of a stored object record.
enum StoredRecordReader
{
    kReadNative = 0,
    kReadSwapped = 1,
    kReadNative350f5 = 2,   // the "3.5.0f5" layout, native byte order
    kReadTypeTreeChecked = 3,  // through the class code's own type tree
};
// Reads the bytes into the object with the reader (Object's six transfer entries).
void ReadStoredRecord(Object& object, StoredRecordReader reader, const uint8_t* data, size_t size);
// Seed programs: the selector byte, then the object as the engine's native writer stores it.
std::vector<uint8_t> StoredRecordSeed(Object& object, uint8_t selector);
// The three seeds of a record target whose selector's low bits pick the reader
// (0 native, 1 swapped, 2 type-tree checked): <name>-native, -swapped and
// -typetree. There is no swapped writer: the swapped reader starts from the native bytes.
bool WriteStoredRecordSeeds(const std::string& folder, const std::string& name, Object& object, uint8_t classBits);
// A new object of the class, reset as the object store makes one.
Object* NewResetObject(int classID);
template <class T>
T* NewResetObject()
{
    return static_cast<T*>(NewResetObject(T::GetClassIDStatic()));
}

class TimeManager;
// The managers a target's components step with, in their slots as the loader
// leaves them (made, reset and finished), unless a manager is already there.
// The clock alone:
TimeManager& EnsureTimeManager();
// The clock and the physics manager (the fixed step needs both):
void EnsurePhysicsManagers();

// Seed programs: writes bytes to <folder>/<name>; false (with a message) on failure.
bool WriteSeed(const std::string& folder, const std::string& name, const void* bytes, size_t size);
bool WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes);
bool WriteSeed(const std::string& folder, const std::string& name, const std::string& bytes);
