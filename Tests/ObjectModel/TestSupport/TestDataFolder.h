#pragma once
// A fresh data folder under /tmp for one test, made the current folder so that
// relative file names land in it, and the teardown that leaves nothing behind:
// every live object destroyed (the store detaches them first), the store gone,
// the folder removed.

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/Services/Files/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Returns the new folder's path, or an empty string (and a test failure) when none could be made.
inline std::string MakeTestDataFolder(const std::string& name)
{
    std::string pattern = "/tmp/zarvo-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
    {
        ADD_FAILURE() << "could not make a temporary folder " << pattern;
        return std::string();
    }
    SetCurrentFolder(pattern.c_str());
    return pattern;
}

inline void DestroyLiveObjectsAndStore()
{
    dynamic_array<Object*> live(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Object), &live, false);
    for (Object* object : live)
        DestroyOneObject(object);
    DestroyObjectStore();
}

inline void RemoveTestDataFolder(const std::string& folder)
{
    DestroyLiveObjectsAndStore();
    if (folder.empty())
        return;
    std::error_code code;
    std::filesystem::remove_all(folder, code);
}
