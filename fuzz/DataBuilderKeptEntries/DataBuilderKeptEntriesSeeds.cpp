// Seeds: a kept entry of a small script's fields, and the engine's own assembly.

#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Tools/DataBuilder/BuildCache.h"
#include "Tools/DataBuilder/ScriptFieldsCache.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

// Writes one seed for each value of the selector's low bit into the folder named by the sole
// argument; exits with 2 on a wrong argument count and 1 if any step failed.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    TypeTree fields;
    fields.m_Type = "MonoBehaviour";
    fields.m_Name = "Base";
    TypeTree& speed = fields.AddChild();
    speed.m_Type = "float";
    speed.m_Name = "speed";
    speed.m_ByteSize = 4;
    TypeTree& label = fields.AddChild();
    label.m_Type = "string";
    label.m_Name = "label";
    label.m_ByteSize = -1;
    TypeTree& array = label.AddChild();
    array.m_Type = "Array";
    array.m_Name = "Array";
    array.m_IsArray = 1;
    array.m_ByteSize = -1;
    // Values follow the tree's order: 0, 0, 32, 64 is little-endian 2.5 for speed, then length 1
    // and 'x' for label.
    bool ok = WriteSeed(folder, "entry", std::string(1, '\0') +
                                             databuilder::EncodeScriptFields(fields, {0, 0, 32, 64, 1, 0, 0, 0, 'x'}));
    std::string assembly;
    // &= does not short-circuit, so the next seed is attempted even after a failed read.
    ok &= databuilder::ReadCacheEntry(ZARVO_ENGINE_ASSEMBLY, assembly);
    ok &= WriteSeed(folder, "engine-assembly", std::string(1, '\1') + assembly);
    return ok ? 0 : 1;
}
