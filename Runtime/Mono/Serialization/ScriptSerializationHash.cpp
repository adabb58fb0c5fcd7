/*
 * Hashes a script class by running its field transfer through a back-end that fills a type tree,
 * then hashing that tree's layout.
 */
#include "Runtime/Mono/Serialization/ScriptSerializationHash.h"

#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Serialization/ScriptFieldTransfer.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/ObjectModel/Serialization/TypeTreeHash.h"

namespace
{
// Lends the free TransferScriptFields the Transfer member that the proxy calls on a value; it owns
// none of its pointers.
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

std::uint32_t GetScriptSerializationHash(ScriptingClassPtr klass)
{
    if (!klass)
        return 0;
    MonoScriptCache* cache = GetOrCreateScriptCache(klass, nullptr);
    // Held until the Release below, so the cache outlasts the transfer.
    if (cache)
        cache->Retain();
    // The type tree is built from scratch storage; the instance only has to
    // exist, so no constructor of the game's runs here.
    ScriptingObjectPtr instance = Scripting::InstantiateObject(klass);
    // Keeps the collector from reclaiming the instance during the transfer.
    ScriptingGCHandle handle = Scripting::NewGCHandle(instance);
    TypeTree tree;
    {
        // This scope ends the proxy before the handle is freed and the tree hashed.
        ScriptFields value{instance, klass, cache};
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, nullptr, 0);
        // The root's name and type are the same for every class, so the class's own name doesn't
        // enter here.
        proxy.TransferWithTypeString(value, "Base", "MonoBehaviour");
    }
    Scripting::FreeGCHandle(handle);
    if (cache)
        cache->Release();
    return HashTypeTreeLayout(tree);
}

std::uint32_t GetScriptSerializationHash(const MonoScript& script)
{
    // A script whose class is null hashes to 0.
    return GetScriptSerializationHash(script.GetClass());
}
