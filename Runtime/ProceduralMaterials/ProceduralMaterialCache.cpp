// The disk cache of generated outputs (loading behaviours 4 and 5): one
// folder per material in the caching manager's current cache, named by the
// sixteen bytes of m_Hash, with the folder's info file and one "%u.cache"
// file per output:
//
//   bytes 0-11   the output record's head: a 4-byte slot without meaning,
//                width, height (16-bit), pixel format, channel order, mip count, 1 spare
//   bytes 12-15  the byte count of the pixels (32-bit)
//   bytes 16-    the pixels of every mip level
//
// Cache files are outside bytes: one is used only when its length is its
// byte count + 16 and that count is what its width, height and mip count
// take in the texture's format, since the upload reads that many bytes.

#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"

#include "Platform/Substance/SubstanceEngine.h"
#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
constexpr size_t kHeadBytes = 12;
constexpr size_t kCacheHeaderBytes = 16;
// The engine's largest output side ("$outputsize" 12).
constexpr int kLargestSide = 4096;

bool CachesOutputs(int behavior)
{
    return behavior == 4 || behavior == 5;
}

// The name comes from the upper 32 bits of the texture's UID, the half that linking leaves alone,
// so a file is found again after its output was renumbered. UID 0x0000002A00000007 gives
// "42.cache".
std::string CacheFileName(const ProceduralTexture& texture)
{
    return std::to_string(unsigned(texture.GetSubstanceTextureUID() >> 32)) + ".cache";
}

// Closes the file on each way out of ReadCacheFile and WriteCacheFile. Their callers delete a
// failed file by its path afterwards, and some systems refuse to delete a file that is still open.
struct CacheFile
{
    std::FILE* file = nullptr;
    ~CacheFile()
    {
        if (file)
            std::fclose(file);
    }
};

// Puts the bytes together lowest first, whatever the byte order of the processor. Each byte is
// widened before its shift, since 128 or more shifted by 24 does not fit a signed int. Bytes 16,
// 0, 1, 0 give 65552.
uint32_t ReadU32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Stores the low 16 bits, lowest byte first, as ReadCacheFile expects them: 300 becomes 44, 1.
void WriteU16(uint8_t* bytes, unsigned value)
{
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
}

void WriteU32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}

// The byte count a head's shape takes in the format; 0 for a shape no output has.
size_t ShapeBytes(int width, int height, int mipCount, int textureFormat)
{
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide)
        return 0;
    const int full = CalculateMipMapCount(width, height, 1);
    // A mip count of 0 stands for the full chain. With a full chain of 3 levels, the counts 0 and
    // 3 give the same size and 4 gives 0.
    const int mips = mipCount ? mipCount : full;
    if (mips > full)
        return 0;
    return CalculateMipChainSize(width, height, textureFormat, mips);
}

// An info file that cannot be read and one without names look the same to the callers: an empty
// list. The clear drops names that a failed read may have left behind.
std::vector<EngineString> ReadNames(const std::string& folder)
{
    std::vector<EngineString> names;
    std::uint64_t time = 0;
    if (!ReadFolderInfo(EngineString(folder.c_str()), &time, &names))
        names.clear();
    return names;
}

void Unlist(std::vector<EngineString>& names, const std::string& name)
{
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const EngineString& listed) { return std::string(listed.c_str()) == name; }),
                names.end());
}
} // namespace

// The callers take an empty result as having no folder to work with and stop there.
std::string ProceduralMaterial::GetCacheFolder() const
{
    std::string name;
    for (UInt8 byte : m_Hash.bytes)
        name += std::to_string(int(byte));
    const EngineString path = GetCachingManager().GetCurrentCache().GetFolderPath(EngineString(name.c_str()), true);
    return std::string(path.c_str());
}

// Reads one output into a buffer from SubstanceSystem::OnMalloc and hands it over in the map,
// whose holder must free it or pass it on. The path is filled in before anything can fail, because
// LoadFromCache deletes the file by it after a false.
bool ProceduralMaterial::ReadCacheFile(std::string& path, std::map<ProceduralTexture*, SubstanceOutput>& outputs,
                                       const std::string& folder, ProceduralTexture& texture, bool checkOnly) const
{
    path = folder + "/" + CacheFileName(texture);
    CacheFile cache;
    cache.file = std::fopen(path.c_str(), "rb");
    if (!cache.file)
        return false;
    uint8_t header[kCacheHeaderBytes];
    if (std::fseek(cache.file, 0, SEEK_END) != 0)
        return false;
    const long length = std::ftell(cache.file);
    // A failed ftell gives -1, which this minimum length turns away together with files too short
    // for a header.
    if (length < long(kCacheHeaderBytes) || std::fseek(cache.file, 0, SEEK_SET) != 0 ||
        std::fread(header, 1, sizeof header, cache.file) != sizeof header)
        return false;
    // The file can name any 32-bit count, so the length test below adds the header in 64 bits:
    // 0xFFFFFFFF + 16 would wrap to 15 in 32 bits.
    const uint32_t size = ReadU32(header + kHeadBytes);
    const int width = header[4] | header[5] << 8, height = header[6] | header[7] << 8, mips = header[10];
    // The size is trusted only when the file holds it and the upload would read exactly it.
    if (uint64_t(length) != uint64_t(size) + kCacheHeaderBytes ||
        size != ShapeBytes(width, height, mips, texture.GetTextureFormat()))
        return false;
    if (checkOnly)
        return true;
    SubstanceOutput output;
    std::memset(&output, 0, sizeof output);
    output.level0Width = uint16_t(width);
    output.level0Height = uint16_t(height);
    output.pixelFormat = header[8];
    output.channelsOrder = header[9];
    output.mipmapCount = uint8_t(mips);
    output.buffer = SubstanceSystem::OnMalloc(size, 16);
    // After a short read the buffer is dropped and the map stays as it was, so a partly filled
    // output does not reach the upload.
    if (!output.buffer || std::fread(output.buffer, 1, size, cache.file) != size)
    {
        SubstanceSystem::OnFree(output.buffer);
        return false;
    }
    // An earlier entry for this texture owns its buffer, which would leak if the record were
    // simply overwritten.
    SubstanceOutput& entry = outputs[&texture];
    SubstanceSystem::OnFree(entry.buffer);
    entry = output;
    return true;
}

// Reads as many bytes from the output's buffer as its shape and format take, so the buffer must
// hold them all. A false can leave a partly written file behind, which SaveToCache deletes by the
// path set here first.
bool ProceduralMaterial::WriteCacheFile(std::string& path, const std::string& folder, ProceduralTexture& texture,
                                        const SubstanceOutput& output) const
{
    path = folder + "/" + CacheFileName(texture);
    const int state = texture.GetUploadState();
    // For a texture in one of these two states a file already on disk is kept as it is, and true
    // lets the caller list it.
    if ((state == ProceduralTexture::kGeneratedUploaded || state == ProceduralTexture::kBakedUploaded) &&
        IsFileCreated(EngineString(path.c_str())))
        return true;
    // ReadCacheFile checks with the same function, so what is written here passes its size test. A
    // 256 by 128 output of 4 bytes a pixel with one mip level takes 131072 bytes, and its file is
    // 131088 bytes long.
    const size_t size = ShapeBytes(output.level0Width, output.level0Height, output.mipmapCount,
                                   texture.GetTextureFormat());
    if (!output.buffer || size == 0 || size > 0xFFFFFFFFu)
        return false;
    // Room for pixels and header is asked for before the file is opened, so a refusal creates no
    // file.
    if (!GetCachingManager().GetCurrentCache().FreeSpace(size + kCacheHeaderBytes))
        return false;
    uint8_t header[kCacheHeaderBytes] = {};
    WriteU16(header + 4, output.level0Width);
    WriteU16(header + 6, output.level0Height);
    header[8] = output.pixelFormat;
    header[9] = output.channelsOrder;
    header[10] = output.mipmapCount;
    WriteU32(header + kHeadBytes, uint32_t(size));
    CacheFile cache;
    cache.file = std::fopen(path.c_str(), "wb");
    if (!cache.file)
        return false;
    // fwrite may have filled just the stdio buffer. The flush brings out a full disk while it can
    // still be reported, since the destructor drops the result of fclose.
    return std::fwrite(header, 1, sizeof header, cache.file) == sizeof header &&
           std::fwrite(output.buffer, 1, size, cache.file) == size && std::fflush(cache.file) == 0;
}

// Hands the outputs found on disk to the system and puts their package UIDs into the set. True
// means that no resolved texture is left to compute. After a partial read the result is false, and
// StartComputation uses the set to compute just the rest.
bool ProceduralMaterial::LoadFromCache(std::set<unsigned>& cached)
{
    if (!CachesOutputs(m_LoadingBehavior) || (GetFlags() & kProceduralInputsChangedSinceCache))
        return false;
    const std::string folder = GetCacheFolder();
    if (folder.empty())
        return false;
    std::vector<EngineString> names = ReadNames(folder);
    if (names.empty())
        return false;
    bool result = true;
    std::map<ProceduralTexture*, SubstanceOutput> read;
    for (ProceduralTexture* texture : m_ResolvedTextures)
    {
        if (!texture)
            continue;
        std::string path;
        if (ReadCacheFile(path, read, folder, *texture, false))
            cached.insert(unsigned(texture->GetSubstanceTextureUID() >> 32));
        else
        {
            // A file that cannot be used leaves both the disk and the list, or the info file
            // written below would still name it.
            result = false;
            DeleteFileOrDirectory(EngineString(path.c_str()));
            Unlist(names, CacheFileName(*texture));
        }
    }
    // What was read is uploaded, not computed again, even when a file failed.
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->SetCurrentOutputs(read);
    else
        for (auto& entry : read)
            SubstanceSystem::OnFree(entry.second.buffer);
    if (names.empty())
    {
        DeleteFileOrDirectory(EngineString(folder.c_str()));
        return false;
    }
    // One time value goes to the info file and to the cache, so that the two agree on the folder's
    // last use.
    const std::uint64_t now = GetCacheTimeNow();
    WriteFolderInfo(EngineString(folder.c_str()), names, now);
    GetCachingManager().GetCurrentCache().UpdateFolderTime(EngineString(folder.c_str()), now);
    if (result)
        LogString((std::string("Procedural material ") + GetName() + ": its outputs were read from the disk cache").c_str());
    return result;
}

void ProceduralMaterial::SaveToCache(std::map<ProceduralTexture*, SubstanceOutput>& outputs,
                                     const std::set<unsigned>& cached)
{
    // The first flag stops later computations from saving again, the second keeps results of
    // changed inputs out of this folder.
    if (!CachesOutputs(m_LoadingBehavior) || (GetFlags() & (kProceduralCacheSaved | kProceduralInputsChangedSinceCache)))
        return;
    const std::string folder = GetCacheFolder();
    if (folder.empty())
        return;
    std::vector<EngineString> names = ReadNames(folder);
    for (auto& entry : outputs)
    {
        ProceduralTexture& texture = *entry.first;
        // LoadFromCache has just read this output from its file, so that file stands.
        if (cached.count(unsigned(texture.GetSubstanceTextureUID() >> 32)))
            continue;
        std::string path;
        const std::string name = CacheFileName(texture);
        if (WriteCacheFile(path, folder, texture, entry.second))
        {
            // The list starts from the existing info file and may already hold this name, which
            // would otherwise be written back twice.
            if (std::none_of(names.begin(), names.end(),
                             [&](const EngineString& listed) { return std::string(listed.c_str()) == name; }))
                names.push_back(EngineString(name.c_str()));
        }
        else
        {
            DeleteFileOrDirectory(EngineString(path.c_str()));
            Unlist(names, name);
        }
    }
    if (names.empty())
    {
        DeleteFileOrDirectory(EngineString(folder.c_str()));
        return;
    }
    WriteFolderInfo(EngineString(folder.c_str()), names, GetCacheTimeNow());
    // Set after the info file is written. When no name was left the method has returned above
    // without the flag, so a later computation tries again.
    AddFlags(kProceduralCacheSaved);
}

bool ProceduralMaterial::IsCachedDataAvailable() const
{
    const std::string folder = GetCacheFolder();
    if (folder.empty() || ReadNames(folder).empty())
        return false;
    // Stays empty because the check stops before a buffer is allocated, so nothing has to be freed
    // on return.
    std::map<ProceduralTexture*, SubstanceOutput> unused;
    for (ProceduralTexture* texture : m_ResolvedTextures)
    {
        std::string path;
        if (texture && !ReadCacheFile(path, unused, folder, *texture, true))
            return false;
    }
    return true;
}
