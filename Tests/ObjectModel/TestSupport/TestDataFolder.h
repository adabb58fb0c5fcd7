#pragma once
// A test's data folder: a temporary folder made the current folder so that
// relative file names land in it, and the teardown that leaves nothing behind:
// every live object destroyed (the store detaches them first), the store gone;
// the folder goes with its TempFolder.

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

// Makes the test's temporary folder the current folder and returns its path
// (empty, with a test failure already reported, when none could be made).
inline std::string UseAsDataFolder(const TempFolder& folder)
{
    if (!folder.Path().empty())
        SetCurrentFolder(folder.Path().c_str());
    return folder.Path();
}

inline void DestroyLiveObjectsAndStore()
{
    dynamic_array<Object*> live(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Object), &live, false);
    for (Object* object : live)
        DestroyOneObject(object);
    DestroyObjectStore();
}
