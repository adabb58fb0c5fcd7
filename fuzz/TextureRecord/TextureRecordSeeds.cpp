// Seeds: cube maps, volumes and sparse textures written by the engine's own
// writer in several formats, for each reader, behind the selector byte the
// target reads.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/SparseTexture.h"
#include "Runtime/Textures/Texture3D.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

// Builds each texture in memory, fills cube maps and volumes with a byte pattern and hands the
// object to WriteStoredRecordSeeds, whose last argument carries the class in bits 2 and 3 as the
// target decodes them. Sparse textures get no pixels and are created with a null device installed.
// A failed step clears ok without stopping the later seeds, and the exit code is then 1.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    struct CubeSeed
    {
        const char* name;
        int size, format;
        bool mips;
    };
    for (const CubeSeed& seed : {CubeSeed{"cube-argb32-mips", 8, kTexFormatARGB32, true},
                                 CubeSeed{"cube-rgba32", 4, kTexFormatRGBA32, false},
                                 CubeSeed{"cube-dxt1-mips", 8, kTexFormatDXT1, true}})
    {
        Cubemap* cube = NewResetObject<Cubemap>();
        ok &= cube->InitTexture(seed.size, seed.size, seed.format, seed.mips ? Texture2D::kMipmapMask : 0, 6);
        // The fill covers six faces of GetCompleteImageSize() bytes each. The cast keeps the low
        // byte, so i = 20 gives 260 and stores 4.
        for (int i = 0; i < 6 * cube->GetCompleteImageSize(); ++i)
            cube->GetRawImageData()[i] = std::uint8_t(i * 13);
        ok &= WriteStoredRecordSeeds(folder, seed.name, *cube, 0);
        DestroyOneObject(cube);
    }

    struct VolumeSeed
    {
        const char* name;
        int width, height, depth, format;
        bool mips;
    };
    for (const VolumeSeed& seed : {VolumeSeed{"volume-argb32-mips", 4, 4, 4, kTexFormatARGB32, true},
                                   VolumeSeed{"volume-alpha8", 4, 4, 16, kTexFormatAlpha8, false},
                                   VolumeSeed{"volume-rgb24-mips", 8, 2, 4, kTexFormatRGB24, true}})
    {
        Texture3D* volume = NewResetObject<Texture3D>();
        ok &= volume->InitTexture(seed.width, seed.height, seed.depth, seed.format, seed.mips);
        for (std::uint32_t i = 0; i < volume->GetDataSize(); ++i)
            volume->GetImageData()[i] = std::uint8_t(i * 7);
        // 4 >> 2 is 1, which the target's switch sends to its default case, the volume.
        ok &= WriteStoredRecordSeeds(folder, seed.name, *volume, 4);
        DestroyOneObject(volume);
    }

    // A sparse texture stores its description only; these as a script's Create left them.
    GfxDeviceNull device;
    SetGfxDevice(&device);
    GetGraphicsCaps().sparseTextureSupport = 1;
    GetGraphicsCaps().supportsTextureFormat[kTexFormatARGB32] = true;
    GetGraphicsCaps().supportsTextureFormat[kTexFormatDXT5] = true;
    SparseTexture* sparse = NewResetObject<SparseTexture>();
    ok &= sparse->Create(256, 128, kTexFormatARGB32, -1, false);
    ok &= WriteStoredRecordSeeds(folder, "sparse-argb32-mips", *sparse, 8);
    // Create runs again on the same object, so the second record is written from the new
    // description.
    ok &= sparse->Create(128, 128, kTexFormatDXT5, 1, true);
    ok &= WriteStoredRecordSeeds(folder, "sparse-dxt5", *sparse, 8);
    DestroyOneObject(sparse);
    // The device is a local, so the global pointer is cleared before main returns and destroys it.
    // The sparse texture goes first, while the device is still set.
    SetGfxDevice(nullptr);
    return ok ? 0 : 1;
}
