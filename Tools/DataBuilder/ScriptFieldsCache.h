#pragma once
// Script fields described once: describing a class starts the scripting
// runtime (a copy of it in a temporary folder, the engine assembly, the game's
// assemblies), and a game built again from the same scripts gets the same
// answers. The cache hands them back without starting the runtime.
//
// An answer depends on the class and on every class described before it in
// the same runtime (a constructor may change static state the next one reads),
// so each entry's key chains the key of the one before it, starting from a
// base that names the program, the runtime and the assemblies' contents.
// Once one answer is missing, the runtime starts, the
// classes answered from the cache so far are described again in their order,
// and from then on every class is described and stored.
//
//   ScriptFieldsCache cache(folder + "/fields", [](ContentKey& key) { return key.AddFile(runtime); }, describe);
//   hooks.describeScriptFields = [&](auto& request, auto& fields, auto& bytes, auto* error) {
//       return cache.Describe(request, fields, bytes, error);
//   };

#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <functional>
#include <string>
#include <vector>

class TypeTree;

namespace databuilder
{
class ContentKey;

// An entry's bytes: the fields' tree and a new instance's bytes for them.
std::string EncodeScriptFields(const TypeTree& fields, const std::vector<UInt8>& bytes);
// False for bytes that are no whole entry (a damaged or foreign file).
bool DecodeScriptFields(const std::string& entry, TypeTree& fields, std::vector<UInt8>& bytes);

class ScriptFieldsCache
{
public:
    using Describer = std::function<bool(const ScriptFieldsRequest& request, TypeTree& fields,
                                         std::vector<UInt8>& bytes, std::string* error)>;
    // baseParts names what every answer depends on besides the assemblies
    // (the program, the runtime, the engine assembly); an empty folder
    // describes every class directly.
    ScriptFieldsCache(std::string folder, std::function<bool(ContentKey& key)> baseParts, Describer describe);

    bool Describe(const ScriptFieldsRequest& request, TypeTree& fields, std::vector<UInt8>& bytes, std::string* error);

    // Checking: every class is described by the runtime, and one whose kept
    // answer differs from the runtime's fails with both named.
    void SetChecking(bool checking) { m_Checking = checking; }

    // How many answers came from the cache (for the tests).
    int GetAnswersFromCache() const { return m_FromCache; }

private:
    bool StartChain(const ScriptFieldsRequest& request);
    bool GoLive(std::string* error);

    std::string m_Folder;
    std::function<bool(ContentKey& key)> m_BaseParts;
    Describer m_Describe;
    // The key the next answer chains from; empty when answers are not cached.
    std::string m_ChainKey;
    bool m_Started = false;
    bool m_Live = false;
    bool m_Checking = false;
    std::vector<std::string> m_ChainAssemblies;
    std::vector<ScriptFieldsRequest> m_Answered;
    int m_FromCache = 0;
};
} // namespace databuilder
