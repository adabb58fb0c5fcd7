// What the data builder reads back from its cache folder, which any process
// of the user may have written: a kept script-fields entry (the selector's
// low bit clear), and an assembly file through the readers that name a
// compiled assembly by its contents. A decoded entry encodes to the very bytes
// it came from; an assembly keeps its size when its version ID is left out.

#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Tools/DataBuilder/AssemblyTypeNames.h"
#include "Tools/DataBuilder/ScriptFieldsCache.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
size_t CountNodes(const TypeTree& node)
{
    size_t count = 1;
    for (const TypeTree& child : node.children)
        count += CountNodes(child);
    return count;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0)
    {
        TypeTree fields;
        std::vector<UInt8> values;
        if (!databuilder::DecodeScriptFields(bytes, fields, values))
            return 0;
        if (databuilder::EncodeScriptFields(fields, values) != bytes || CountNodes(fields) > bytes.size())
            __builtin_trap();
        return 0;
    }
    static const std::string path = "/tmp/zarvo-fuzz-assembly-" + std::to_string(getpid()) + ".dll";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    std::vector<databuilder::AssemblyTypeName> types;
    std::string error;
    databuilder::ReadAssemblyTypeNames(path, types, &error);
    std::string content;
    if (databuilder::AssemblyContentWithoutVersionID(path, content) && content.size() != bytes.size())
        __builtin_trap();
    std::remove(path.c_str());
    return 0;
}
