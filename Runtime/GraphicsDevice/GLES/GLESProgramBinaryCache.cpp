/*
 * Keeps linked programs on disk between runs. EnableProgramBinaryCache checks the driver and sets
 * s_Folder; while that is empty, LoadCachedProgram and SaveProgramBinary return at once, so it has
 * to run first, with a GL context current. GetProgramBinaryFileName turns a variant's two texts
 * into the name that loading and saving share. When a load gives false, the caller compiles, links
 * and saves under the same name.
 */
#include "Runtime/GraphicsDevice/GLES/GLESProgramBinaryCache.h"

#include "Platform/Posix/PosixSharedLibrary.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/GLESProgramServices.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace gles;

namespace
{
// libcrypto is opened by the first program that is cached, not at start.
#define ZARVO_DIGEST_FUNCTIONS(X) X(EVP_sha256) X(EVP_Digest)
ZARVO_LIBRARY_FUNCTIONS(DigestFunctions, ZARVO_DIGEST_FUNCTIONS)

const DigestFunctions* Digest()
{
    return DigestFunctions::Open("libcrypto.so.3", "OpenGL ES program binaries are not cached");
}

// No driver's program is larger; a bigger file is not a program of ours.
constexpr long kLargestBinaryFile = 64L * 1024 * 1024;

// Doubles as the cache's on switch: empty means off. It ends in "/", so a file name is appended
// directly.
std::string s_Folder;
} // namespace

bool EnableProgramBinaryCache()
{
    const EngineString& renderer = GetGraphicsCaps().rendererString;
    if (std::strstr(renderer.c_str(), "Immersion") || std::strstr(renderer.c_str(), "GC1000"))
        return false;
    const GLESExtensionFunctions& functions = GetGLESExtensionFunctions();
    if (!functions.glGetProgramBinary || !functions.glProgramBinary)
        return false;
    // Starts at 0 so that a query the driver rejects, which writes nothing, counts as no format.
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    if (formats <= 0)
        return false;
    // Without the game's temporary folder the cache would land in the file
    // system's root ("/ZarvoShaderCache/"): no cache then.
    const EngineString base = GLESProgramServices::Get().GetTemporaryCachePath();
    // The folder is tested first, so libcrypto is not opened when there is nowhere to save.
    if (base.empty() || !Digest())
        return false;
    s_Folder = std::string(base.c_str()) + "/ZarvoShaderCache/";
    if (!IsDirectoryCreated(s_Folder.c_str()))
        CreateDirectory(s_Folder.c_str());
    return true;
}

bool DetectGLESProgramBinaryCache(bool gles30)
{
    // Program binaries are core in OpenGL ES 3.0, so only a 2.0 context has to list the extension.
    if (!gles30 && !QueryGLESExtension("GL_OES_get_program_binary"))
        return false;
    return EnableProgramBinaryCache();
}

const std::string& GetShaderCacheFolder()
{
    return s_Folder;
}

// The name depends on the texts alone, not on the driver. A file that the present driver no longer
// accepts is therefore still found, and shows only in the link status LoadCachedProgram reads.
std::string GetProgramBinaryFileName(const std::string& vertexText, const std::string& fragmentText)
{
    const DigestFunctions* digest = Digest();
    if (!digest)
        return std::string();
    // Each text's length first, so that no two pairs of texts give the same bytes.
    std::vector<uint8_t> bytes;
    bytes.reserve(vertexText.size() + fragmentText.size() + 16);
    for (const std::string* text : {&vertexText, &fragmentText})
    {
        // With the lengths, "ab" + "c" and "a" + "bc" differ, though both join to "abc". The 16
        // bytes reserved above are these two 8-byte words.
        const uint64_t length = text->size();
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&length),
                     reinterpret_cast<const uint8_t*>(&length) + sizeof(length));
        bytes.insert(bytes.end(), text->begin(), text->end());
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int sumLength = 0;
    if (!digest->EVP_Digest(bytes.data(), bytes.size(), sum, &sumLength, digest->EVP_sha256(), nullptr) ||
        sumLength < 16)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    // Half of SHA-256's 32 bytes is kept, two digits a byte, high half first: 0xA7 gives "a7", and
    // 16 bytes give 32 digits.
    for (int i = 0; i < 16; ++i)
    {
        name += kHex[sum[i] >> 4];
        name += kHex[sum[i] & 15];
    }
    return name;
}

// Copies only the format word; binary points into bytes, which must outlive its use. Exactly 4
// bytes pass, with binarySize 0.
bool ParseProgramBinaryFile(const uint8_t* bytes, size_t size, uint32_t& format, const uint8_t*& binary,
                            size_t& binarySize)
{
    if (!bytes || size < sizeof(uint32_t))
        return false;
    std::memcpy(&format, bytes, sizeof(format));
    binary = bytes + sizeof(uint32_t);
    binarySize = size - sizeof(uint32_t);
    return true;
}

bool LoadCachedProgram(unsigned program, const std::string& fileName, const std::function<bool()>& bindAttributes)
{
    if (s_Folder.empty() || fileName.empty())
        return false;
    std::FILE* file = std::fopen((s_Folder + fileName).c_str(), "rb");
    if (!file)
        return false;
    // Stays empty when seeking, sizing or reading fails, and ParseProgramBinaryFile then turns it
    // down like a short file.
    std::vector<uint8_t> bytes;
    if (std::fseek(file, 0, SEEK_END) == 0)
    {
        const long size = std::ftell(file);
        if (size > 0 && size <= kLargestBinaryFile && std::fseek(file, 0, SEEK_SET) == 0)
        {
            bytes.resize(size_t(size));
            if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
                bytes.clear();
        }
    }
    std::fclose(file);

    uint32_t format = 0;
    const uint8_t* binary = nullptr;
    size_t binarySize = 0;
    // The attributes are bound only once a file has parsed, and before the driver gets the binary.
    if (!ParseProgramBinaryFile(bytes.data(), bytes.size(), format, binary, binarySize) || !bindAttributes())
        return false;
    GetGLESExtensionFunctions().glProgramBinary(program, format, binary, GLint(binarySize));
    // glProgramBinary returns nothing; a refused binary shows up as a link status of 0.
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked != 0;
}

void SaveProgramBinary(unsigned program, const std::string& fileName)
{
    if (s_Folder.empty() || fileName.empty())
        return;
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0)
        return;
    // Laid out as ParseProgramBinaryFile reads it: the format word in bytes 0 to 3, the driver's
    // binary from byte 4.
    std::vector<uint8_t> bytes(sizeof(uint32_t) + size_t(length));
    GLenum format = 0;
    GetGLESExtensionFunctions().glGetProgramBinary(program, length, nullptr, &format,
                                                   bytes.data() + sizeof(uint32_t));
    const uint32_t formatWord = format;
    std::memcpy(bytes.data(), &formatWord, sizeof(formatWord));
    // Written beside the file and moved over it, so a reader never meets half a binary.
    const std::string path = s_Folder + fileName;
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a short write; it can
    // also report buffered data that failed to reach the disk.
    if (std::fclose(file) == 0 && written)
        std::rename(partial.c_str(), path.c_str());
    else
        std::remove(partial.c_str());
}
