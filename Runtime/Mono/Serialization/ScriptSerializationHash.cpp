#include "Runtime/Mono/Serialization/ScriptSerializationHash.h"

#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Serialization/ScriptFieldTransfer.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"

namespace
{
std::uint32_t HashNode(std::uint32_t crc, const TypeTree& node, std::uint32_t depth)
{
    // Terminators keep "ab"+"c" and "a"+"bc" apart.
    crc = Crc32Update(crc, node.m_Type.c_str(), node.m_Type.size() + 1);
    crc = Crc32Update(crc, node.m_Name.c_str(), node.m_Name.size() + 1);
    const std::uint32_t scalars[] = {depth, static_cast<std::uint32_t>(node.m_IsArray),
                                     static_cast<std::uint32_t>(node.m_Version),
                                     static_cast<std::uint32_t>(node.m_MetaFlag)};
    crc = Crc32Update(crc, scalars, sizeof(scalars));
    for (const TypeTree& child : node.children)
        crc = HashNode(crc, child, depth + 1);
    return crc;
}

struct ScriptFields
{
    ScriptingObjectPtr instance;
    ScriptingClassPtr klass;
    MonoScriptCache* cache;

    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferScriptFields(transfer, instance, klass, cache);
    }
};
} // namespace

std::uint32_t HashScriptFieldTree(const TypeTree& fields)
{
    std::uint32_t crc = Crc32Start();
    for (const TypeTree& child : fields.children)
        crc = HashNode(crc, child, 1);
    return Crc32Finish(crc);
}

std::uint32_t GetScriptSerializationHash(ScriptingClassPtr klass)
{
    if (!klass)
        return 0;
    MonoScriptCache* cache = GetOrCreateScriptCache(klass, nullptr);
    if (cache)
        cache->Retain();
    // The type tree is built from scratch storage; the instance only has to
    // exist, so no constructor of the game's runs here.
    ScriptingObjectPtr instance = Scripting::InstantiateObject(klass);
    ScriptingGCHandle handle = Scripting::NewGCHandle(instance);
    TypeTree tree;
    {
        ScriptFields value{instance, klass, cache};
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, nullptr, 0);
        proxy.TransferWithTypeString(value, "Base", "MonoBehaviour");
    }
    Scripting::FreeGCHandle(handle);
    if (cache)
        cache->Release();
    return HashScriptFieldTree(tree);
}

std::uint32_t GetScriptSerializationHash(const MonoScript& script)
{
    return GetScriptSerializationHash(script.GetClass());
}
