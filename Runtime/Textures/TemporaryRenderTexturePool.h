#pragma once
// TemporaryRenderTexturePool: hands out render textures for a frame's use and
// takes them back, so cameras, image filters, grab passes and scripts do not
// make and destroy device surfaces every frame. A released texture waits in
// the pool; a later request with the same description gets it back (the one
// released first); textures nobody asked for in more than the given number of
// frames are destroyed by Update.
//
//   RenderTexture* t = GetTemporaryRenderTexturePool().GetTempBuffer(-2, -2, 2, 7, 0, 0, 1);  // half the camera
//   ...
//   GetTemporaryRenderTexturePool().ReleaseTempBuffer(t);
//
// One pool per process (CreateTemporaryRenderTexturePool at engine start).
// Main thread only.

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <list>
#include <set>

class RenderTexture;

class TemporaryRenderTexturePool
{
public:
    // Request flags.
    enum
    {
        kFlagCubeMap = 1 << 0,
        kFlagDiscardOnReuse = 1 << 1,
        kFlagDepthSurfaceOption = 1 << 2,
    };
    // Read/write modes: 0 follows the colour space, 1 linear, 2 sRGB.
    enum
    {
        kReadWriteDefault = 0,
        kReadWriteLinear = 1,
        kReadWriteSRGB = 2,
    };

    TemporaryRenderTexturePool() = default;
    // Frees the pool's records, never the textures (ReleaseAll does that).
    ~TemporaryRenderTexturePool() = default;
    TemporaryRenderTexturePool(const TemporaryRenderTexturePool&) = delete;
    TemporaryRenderTexturePool& operator=(const TemporaryRenderTexturePool&) = delete;

    // A width or height below 1 takes the current camera's size, divided by
    // the value's magnitude when it is negative. Null for an impossible
    // request (bad anti-aliasing, bad cube size, no camera to size by).
    RenderTexture* GetTempBuffer(int width, int height, int depthFormat, int colorFormat, int flags,
                                 int readWriteMode, int antiAliasing);
    // Back into the pool, created and with its contents; null is ignored.
    void ReleaseTempBuffer(RenderTexture* texture);
    // One frame on: free textures older than maximumAge frames are destroyed (0: every free one).
    void Update(int maximumAge);
    // Destroys every texture the pool made, in use or free.
    void ReleaseAll();

    int GetCreatedCount() const { return m_CreatedCount; }
    int GetFrame() const { return m_Frame; }
    size_t GetFreeCount() const { return m_Free.size(); }

private:
    struct FreeEntry
    {
        int releaseFrame;
        InstanceID texture;
    };
    std::list<FreeEntry, stl_allocator<FreeEntry, kMemTexture>> m_Free;  // oldest first
    std::set<InstanceID, std::less<InstanceID>, stl_allocator<InstanceID, kMemTexture>> m_InUse;
    int m_CreatedCount = 0;
    int m_Frame = 0;
};

TemporaryRenderTexturePool& GetTemporaryRenderTexturePool();
bool IsTemporaryRenderTexturePool();
void CreateTemporaryRenderTexturePool();
void DestroyTemporaryRenderTexturePool();
