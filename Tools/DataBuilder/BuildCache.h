#pragma once
// What the data builder keeps between runs: results that cost a run real time
// and depend only on inputs it can name (the program itself, the engine
// assembly, the installed scripting runtime, a game's compiled assemblies).
// Every entry is named by a SHA-256 of all of its inputs, so an entry found is
// one made from the very same bytes; nothing is ever looked up by date or path.
//
//   ContentKey key("script fields");
//   key.Add(ProgramBuildID());
//   if (!key.AddFile(assemblyPath)) ...           // unreadable: no caching
//   const std::string entry = BuildCacheFolder(fallback) + "/fields/" + key.Hex();
//   std::string bytes;
//   if (!ReadCacheEntry(entry, bytes)) { ...make...; WriteCacheEntry(entry, made); }
//
// The folder is ZARVO_DATABUILDER_CACHE when that is set (empty: no cache),
// else the one the program was built with. Entries are written to a
// temporary name and renamed, so builders running at once never read half of one.

#include <cstddef>
#include <string>

namespace databuilder
{
class ContentKey
{
public:
    // The purpose goes in first: two kinds of entry never share a key.
    explicit ContentKey(const std::string& purpose);
    ~ContentKey();
    ContentKey(const ContentKey&) = delete;
    ContentKey& operator=(const ContentKey&) = delete;

    // Each part is added with its length, so that parts never run into each other.
    void Add(const std::string& part);
    void Add(const void* data, size_t size);
    // The file's whole contents; false (and the key spoilt) when it cannot be read.
    bool AddFile(const std::string& path);
    // False when a part could not be added: such a key names nothing.
    bool IsValid() const { return m_Valid; }
    // The digest as 64 hex digits; the key takes no parts after it.
    std::string Hex();

private:
    void* m_Context;
    bool m_Valid = true;
};

// The GNU build ID of the running program as hex digits, empty when it has none:
// two programs with one ID were linked from the same code.
std::string ProgramBuildID();

// The cache folder, empty when caching is off.
std::string BuildCacheFolder(const std::string& builtInFolder);

// The whole entry; false when there is none (or it cannot be read).
bool ReadCacheEntry(const std::string& path, std::string& bytes);
// Writes the entry (making its folder) under a temporary name and renames it
// into place; false when it could not be written (the cache is then only slower).
bool WriteCacheEntry(const std::string& path, const std::string& bytes);
} // namespace databuilder
