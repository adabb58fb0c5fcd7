/*
 * Maps texture IDs to native texture handles in one process-wide table. The table is created on
 * first need, and lookups and removals accept that it does not exist.
 */
#include "Runtime/GraphicsDevice/TextureHandleTable.h"

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <map>

namespace
{
typedef std::map<TextureID, intptr_t, std::less<TextureID>,
                 stl_allocator<std::pair<const TextureID, intptr_t>, kMemGfxDevice>>
    HandleMap;

HandleMap* s_Handles = nullptr;
} // namespace

namespace TextureHandleTable
{
void Initialize()
{
    if (!s_Handles)
        s_Handles = ZARVO_NEW(HandleMap, kMemGfxDevice)();
}

void UpdateTexture(TextureID texture, intptr_t nativeTexture)
{
    // Zero is not stored, so a 0 from GetNativeTexture means the ID has no entry.
    if (nativeTexture == 0)
    {
        RemoveTexture(texture);
        return;
    }
    Initialize();
    if (s_Handles)
        (*s_Handles)[texture] = nativeTexture;
}

void RemoveTexture(TextureID texture)
{
    if (s_Handles)
        s_Handles->erase(texture);
}

intptr_t GetNativeTexture(TextureID texture)
{
    if (!s_Handles)
        return 0;
    HandleMap::const_iterator found = s_Handles->find(texture);
    return found != s_Handles->end() ? found->second : 0;
}

void Cleanup()
{
    if (!s_Handles)
        return;
    ZARVO_DELETE(s_Handles, kMemGfxDevice);
    // Clearing the pointer lets a later Initialize or UpdateTexture build a new table.
    s_Handles = nullptr;
}
} // namespace TextureHandleTable
