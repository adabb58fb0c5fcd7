#include "Runtime/PlatformServices/DataFolder.h"

namespace
{
EngineString& DataFolderStorage()
{
    // Built on first use, so a caller from a static initialiser finds it ready.
    static EngineString* folder = new EngineString();
    return *folder;
}
} // namespace

const EngineString& GetDataFolder()
{
    return DataFolderStorage();
}

void SetDataFolder(const EngineString& folder)
{
    EngineString& stored = DataFolderStorage();
    stored = folder;
    while (stored.size() > 1 && stored.back() == '/')
        stored.pop_back();
}
