/*
 * Answers requests for a script class's serialized fields from files on disk, so that the runtime
 * behind the describer is asked only when an answer is missing. Each entry's key is made from the
 * previous entry's key and the request, so an entry stands for a whole sequence of requests, not
 * for one class. While entries are found, the requests are only remembered; the first miss replays
 * them to the runtime in order, and from then on the runtime gets every request. The encoder and
 * decoder turn a type tree and its bytes into one entry and back.
 */
#include "Tools/DataBuilder/ScriptFieldsCache.h"

#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Tools/DataBuilder/AssemblyTypeNames.h"
#include "Tools/DataBuilder/BuildCache.h"

#include <cstring>
#include <filesystem>

namespace databuilder
{
namespace
{
const char kEntryMagic[] = "ZSF1";
// Deeper than any layout the script serializer makes (it stops nesting classes
// after a few levels), shallow enough that a damaged entry cannot exhaust the stack.
constexpr int kMaxEntryDepth = 256;

// Lowest byte first whatever the machine: 0x01020304 is stored as 04 03 02 01, the order
// EntryReader::U32 puts together again.
void PutU32(std::string& out, UInt32 value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutText(std::string& out, const TypeTreeString& text)
{
    PutU32(out, static_cast<UInt32>(text.size()));
    out.append(text.data(), text.size());
}

void PutNode(std::string& out, const TypeTree& node)
{
    PutText(out, node.m_Type);
    PutText(out, node.m_Name);
    // The order of these five values, then the flag and the child count, is the entry format;
    // EntryReader::Node picks them by position, so both must change together.
    for (SInt32 value : {node.m_ByteSize, node.m_Index, node.m_IsArray, node.m_Version, node.byteOffset})
        PutU32(out, static_cast<UInt32>(value));
    PutU32(out, node.m_MetaFlag);
    PutU32(out, static_cast<UInt32>(node.children.size()));
    for (const TypeTree& child : node.children)
        PutNode(out, child);
}

// Reads what the Put functions wrote. It refers to the entry without owning it, so the string must
// outlive the reader. m_At never passes the end, which keeps the unsigned subtractions in the
// length checks from wrapping.
class EntryReader
{
public:
    explicit EntryReader(const std::string& entry) : m_Entry(entry) {}

    bool U32(UInt32& value)
    {
        if (m_Entry.size() - m_At < 4)
            return false;
        value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<UInt8>(m_Entry[m_At + static_cast<size_t>(i)]);
        m_At += 4;
        return true;
    }
    bool Text(TypeTreeString& text)
    {
        UInt32 size = 0;
        if (!U32(size) || m_Entry.size() - m_At < size)
            return false;
        text.assign(m_Entry.data() + m_At, size);
        m_At += size;
        return true;
    }
    // Parents come before their children, as PutNode writes them. The root has depth 0, so 257
    // levels are accepted. A false return can leave the node partly filled; DecodeScriptFields
    // resets the tree then.
    bool Node(TypeTree& node, int depth)
    {
        UInt32 values[7] = {};
        if (depth > kMaxEntryDepth || !Text(node.m_Type) || !Text(node.m_Name))
            return false;
        for (UInt32& value : values)
            if (!U32(value))
                return false;
        node.m_ByteSize = static_cast<SInt32>(values[0]);
        node.m_Index = static_cast<SInt32>(values[1]);
        node.m_IsArray = static_cast<SInt32>(values[2]);
        node.m_Version = static_cast<SInt32>(values[3]);
        node.byteOffset = static_cast<SInt32>(values[4]);
        node.m_MetaFlag = values[5];
        // Every child takes at least its two lengths and seven numbers.
        if (values[6] > (m_Entry.size() - m_At) / 36)
            return false;
        for (UInt32 i = 0; i < values[6]; ++i)
            if (!Node(node.AddChild(), depth + 1))
                return false;
        return true;
    }
    size_t Left() const { return m_Entry.size() - m_At; }
    const char* Here() const { return m_Entry.data() + m_At; }

private:
    const std::string& m_Entry;
    size_t m_At = 0;
};
} // namespace

std::string EncodeScriptFields(const TypeTree& fields, const std::vector<UInt8>& bytes)
{
    std::string out(kEntryMagic, 4);
    PutNode(out, fields);
    PutU32(out, static_cast<UInt32>(bytes.size()));
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return out;
}

bool DecodeScriptFields(const std::string& entry, TypeTree& fields, std::vector<UInt8>& bytes)
{
    if (entry.size() < 4 || std::memcmp(entry.data(), kEntryMagic, 4) != 0)
        return false;
    const std::string body = entry.substr(4);
    EntryReader reader(body);
    fields.Reset();
    UInt32 size = 0;
    // The byte count must match the rest of the entry exactly, so a shortened entry and one with
    // trailing data are both refused. The caller's bytes are untouched on refusal, while the tree
    // ends up empty.
    if (!reader.Node(fields, 0) || !reader.U32(size) || reader.Left() != size)
    {
        fields.Reset();
        return false;
    }
    bytes.assign(reinterpret_cast<const UInt8*>(reader.Here()), reinterpret_cast<const UInt8*>(reader.Here()) + size);
    return true;
}

ScriptFieldsCache::ScriptFieldsCache(std::string folder, std::function<bool(ContentKey& key)> baseParts,
                                     Describer describe)
    : m_Folder(std::move(folder)), m_BaseParts(std::move(baseParts)), m_Describe(std::move(describe))
{
}

// Makes the key the first entry builds on: the base parts, then each assembly's file name and
// content in the order given, so reordering the list gives other keys.
bool ScriptFieldsCache::StartChain(const ScriptFieldsRequest& request)
{
    ContentKey key("script fields chain 1");
    if (!m_BaseParts || !m_BaseParts(key))
        return false;
    // The runtime loads copies of the assemblies by file name: their folder does not matter.
    for (const std::string& path : request.assemblyPaths)
    {
        std::string content;
        if (!AssemblyContentWithoutVersionID(path, content))
            return false;
        key.Add(std::filesystem::path(path).filename().string());
        key.Add(content);
    }
    m_ChainKey = key.Hex();
    m_ChainAssemblies = request.assemblyPaths;
    return !m_ChainKey.empty();
}

bool ScriptFieldsCache::GoLive(std::string* error)
{
    m_Live = true;
    for (const ScriptFieldsRequest& earlier : m_Answered)
    {
        // The results are thrown away, since the caller had them from the cache; the calls only
        // bring the runtime to the state these requests would have left.
        TypeTree fields;
        std::vector<UInt8> bytes;
        if (!m_Describe(earlier, fields, bytes, error))
            return false;
    }
    m_Answered.clear();
    return true;
}

bool ScriptFieldsCache::Describe(const ScriptFieldsRequest& request, TypeTree& fields, std::vector<UInt8>& bytes,
                                 std::string* error)
{
    if (m_Folder.empty())
        return m_Describe(request, fields, bytes, error);
    if (!m_Started)
    {
        m_Started = true;
        if (!StartChain(request))
            m_ChainKey.clear();
    }
    // Once cleared, the chain key is never made again by this object: all later requests go to the
    // runtime and nothing more is read or stored.
    if (!m_ChainKey.empty() && request.assemblyPaths != m_ChainAssemblies)
        m_ChainKey.clear();
    if (m_ChainKey.empty())
    {
        if (!m_Live && !GoLive(error))
            return false;
        return m_Describe(request, fields, bytes, error);
    }

    ContentKey key("script fields entry 1");
    key.Add(m_ChainKey);
    key.Add(request.assemblyName);
    key.Add(request.nameSpace);
    key.Add(request.className);
    const std::string next = key.Hex();
    const std::string path = m_Folder + "/" + next;
    std::string entry;
    const bool kept = ReadCacheEntry(path, entry);
    // With A and B found and C missing, C goes on below: GoLive describes A and B, then C is
    // described and stored under a key that includes both. After that, entries no longer answer
    // requests, because a skipped one would leave the runtime behind the chain. Checking goes live
    // at the first request.
    if (!m_Live && !m_Checking)
    {
        if (kept && DecodeScriptFields(entry, fields, bytes))
        {
            m_Answered.push_back(request);
            m_ChainKey = next;
            ++m_FromCache;
            return true;
        }
    }
    if (!m_Live && !GoLive(error))
        return false;
    if (!m_Describe(request, fields, bytes, error))
    {
        // What the runtime holds after a failure is no state an entry could name.
        m_ChainKey.clear();
        return false;
    }
    const std::string made = EncodeScriptFields(fields, bytes);
    if (m_Checking && kept && entry != made)
    {
        if (error)
            *error = "the kept fields of '" + request.className + "' (" + path + ") differ from the runtime's";
        m_ChainKey.clear();
        return false;
    }
    // Also replaces an entry that was found but could not be decoded.
    if (!kept || entry != made)
        WriteCacheEntry(path, made);
    m_ChainKey = next;
    return true;
}
} // namespace databuilder
