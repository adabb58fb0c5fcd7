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

// Seed programs: the object's record as the engine's streamed writer stores
// it in a file, behind the selector byte a target reads first.
std::vector<uint8_t> WriteStoredRecord(Object& object, uint8_t selector);
// Seed programs: writes bytes to <folder>/<name>; false (with a message) on failure.
bool WriteSeed(const std::string& folder, const std::string& name, const void* bytes, size_t size);
bool WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes);
bool WriteSeed(const std::string& folder, const std::string& name, const std::string& bytes);
