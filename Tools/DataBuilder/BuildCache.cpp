/*
 * Hashes the inputs of a result into a hex name and keeps the result as a file under that name. A
 * key moves one way: parts are fed into a running SHA-256, one failed step marks it invalid for
 * good, and taking the digest ends it. Files added to a key are read through the same function
 * that loads entries. Writes go through a temporary file and a rename, so a reader finds a
 * complete entry or none.
 */
#include "Tools/DataBuilder/BuildCache.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <link.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace databuilder
{
namespace
{
EVP_MD_CTX* Digest(void* context)
{
    return static_cast<EVP_MD_CTX*>(context);
}

// Callback for dl_iterate_phdr; both returns are nonzero, which stops the walk after the first
// object, so a library's ID is never taken for the program's.
int FindBuildIDNote(dl_phdr_info* info, size_t, void* data)
{
    std::string& out = *static_cast<std::string*>(data);
    // The first object listed is the program itself.
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        const auto* note = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
        size_t at = 0;
        while (at + sizeof(ElfW(Nhdr)) <= header.p_memsz)
        {
            ElfW(Nhdr) head;
            std::memcpy(&head, note + at, sizeof(head));
            const size_t name = at + sizeof(head);
            // Name and descriptor are each padded to 4 bytes: with a 4-byte name and a 20-byte
            // descriptor, a note at 0 has its name at 12, its descriptor at 16 and its successor
            // at 36.
            const size_t desc = name + ((head.n_namesz + 3u) & ~size_t(3));
            const size_t next = desc + ((head.n_descsz + 3u) & ~size_t(3));
            if (next > header.p_memsz)
                break;
            if (head.n_type == NT_GNU_BUILD_ID && head.n_namesz == 4 && std::memcmp(note + name, "GNU", 4) == 0)
            {
                static const char digits[] = "0123456789abcdef";
                for (size_t j = 0; j < head.n_descsz; ++j)
                {
                    out.push_back(digits[note[desc + j] >> 4]);
                    out.push_back(digits[note[desc + j] & 15]);
                }
                return 1;
            }
            at = next;
        }
    }
    return 1;
}
} // namespace

ContentKey::ContentKey(const std::string& purpose) : m_Context(EVP_MD_CTX_new())
{
    m_Valid = m_Context && EVP_DigestInit_ex(Digest(m_Context), EVP_sha256(), nullptr) == 1;
    Add(purpose);
}

ContentKey::~ContentKey()
{
    EVP_MD_CTX_free(Digest(m_Context));
}

void ContentKey::Add(const void* data, size_t size)
{
    if (!m_Valid)
        return;
    const uint64_t length = size;
    // The length goes in first, so "ab" then "c" hashes differently from "a" then "bc"; an empty
    // part still counts through its zero length.
    m_Valid = EVP_DigestUpdate(Digest(m_Context), &length, sizeof(length)) == 1 &&
              (size == 0 || EVP_DigestUpdate(Digest(m_Context), data, size) == 1);
}

void ContentKey::Add(const std::string& part)
{
    Add(part.data(), part.size());
}

bool ContentKey::AddFile(const std::string& path)
{
    std::string bytes;
    if (!ReadCacheEntry(path, bytes))
    {
        m_Valid = false;
        return false;
    }
    Add(bytes);
    return m_Valid;
}

std::string ContentKey::Hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!m_Valid || EVP_DigestFinal_ex(Digest(m_Context), digest, &size) != 1)
    {
        m_Valid = false;
        return std::string();
    }
    // The context is finalized, so later parts are ignored and a second call returns an empty
    // string.
    m_Valid = false;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i)
    {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 15]);
    }
    return hex;
}

std::string ProgramBuildID()
{
    static const std::string id = [] {
        std::string found;
        dl_iterate_phdr(FindBuildIDNote, &found);
        return found;
    }();
    return id;
}

std::string BuildCacheFolder(const std::string& builtInFolder)
{
    // A variable set to an empty string still wins over the built-in folder, which is how caching
    // is turned off.
    if (const char* chosen = std::getenv("ZARVO_DATABUILDER_CACHE"))
        return chosen;
    return builtInFolder;
}

bool ReadCacheEntry(const std::string& path, std::string& bytes)
{
    bytes.clear();
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    char buffer[1 << 16];
    bool ok = true;
    for (;;)
    {
        const ssize_t got = read(descriptor, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            // Zero means end of file; a negative result is a read error, after which bytes may
            // hold a partial file, so callers must check the result.
            ok = got == 0;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    close(descriptor);
    return ok;
}

bool WriteCacheEntry(const std::string& path, const std::string& bytes)
{
    std::error_code code;
    const fs::path place(path);
    fs::create_directories(place.parent_path(), code);
    // The temporary file sits in the entry's own folder because rename cannot cross file systems.
    std::string temporary = place.parent_path().string();
    temporary += "/.";
    temporary += place.filename().string();
    temporary += ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        return false;
    bool ok = true;
    for (size_t written = 0; ok && written < bytes.size();)
    {
        const ssize_t put = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        ok = put > 0;
        if (ok)
            written += static_cast<size_t>(put);
    }
    // mkstemp creates the file for its owner only; this lets other users read the entry.
    ok = fchmod(descriptor, 0644) == 0 && ok;
    // The close comes before "&& ok" so that the descriptor is released even after a failed write.
    ok = close(descriptor) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}
} // namespace databuilder
